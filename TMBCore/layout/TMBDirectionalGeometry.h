#pragma once
// Caret and selection geometry of laid-out text in any direction. The adaptation turns typeset lines into
// a geometry only when it can prove, from the glyph runs the text layer reports, which run owns every
// composed character and where the caret stands at both of its ends; the geometry then answers carets at
// an offset (one per edge), the caret of a selection's active end and the rectangles of a selection.

#include "TMBCore/platform/graphics/Geometry.h"
#include "TMBCore/platform/text/Line.h"
#include "TMBCore/session/TMBSelection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TMB::Loftra {

// One typeset line as a layout supplies it, with its box in the piece's coordinates (y downwards).
struct TMBCTDirectionalLine {
    std::optional<Text::Line> line{};
    double originX = 0; // added to every caret position of the line (alignment shifts lines by this)
    double minX = 0;
    double maxX = 0;
    double top = 0;
    double height = 0;
};

struct TMBDirectionalLine {
    TMBSlice visual{};
    double minX = 0;
    double maxX = 0;
    double top = 0;
    double height = 0;

    friend bool operator==(const TMBDirectionalLine&, const TMBDirectionalLine&) = default;
};

// One composed character sequence of a line with the caret x at its start (edge 0) and end (edge 1).
struct TMBDirectionalCell {
    TMBSlice visual{};
    std::uint64_t line = 0;
    double leadingX = 0;
    double trailingX = 0;
    std::uint64_t run = 0;

    friend bool operator==(const TMBDirectionalCell&, const TMBDirectionalCell&) = default;
};

struct TMBDirectionalCaret {
    std::uint64_t offset = 0;
    TMBSelectionEdge edge = TMBSelectionEdge::leading;
    std::uint64_t line = 0;
    double x = 0;
    double top = 0;
    double height = 0;

    friend bool operator==(const TMBDirectionalCaret&, const TMBDirectionalCaret&) = default;
};

struct TMBSelectionFragment {
    TMBSlice visual{};
    std::uint64_t span = 0;
    std::uint64_t line = 0;
    std::uint64_t run = 0;
    double minX = 0;
    double maxX = 0;
    double top = 0;
    double height = 0;

    friend bool operator==(const TMBSelectionFragment&, const TMBSelectionFragment&) = default;
};

// What the text layer reported for one glyph run.
struct TMBCTRunEvidence {
    std::uint64_t line = 0;
    TMBSlice visual{};
    std::uint32_t status = 0; // Text::runRightToLeft, Text::runNonMonotonic
    Graphics::AffineTransform matrix{};
    std::vector<std::int64_t> stringIndices{};
    std::vector<Graphics::Point> positions{};
    std::vector<double> advances{}; // widths
};

// The record of one caret computation.
struct TMBCTEdgeEvidence {
    std::uint64_t offset = 0;
    TMBSelectionEdge edge = TMBSelectionEdge::leading;
    std::uint64_t line = 0;
    std::uint64_t run = 0;
    double primaryX = 0;
    double secondaryX = 0;
    double chosenX = 0;
    bool split = false;
};

// Typeset lines whose cells a geometry proves again, one line at a time, when they are asked for. A
// paragraph's cells take more memory than its glyphs, and only those of the lines near the caret, the
// pointer, a selection or a decoration are ever read. The pointers lead into the storage's owner.
struct TMBTypesetCells {
    std::u16string_view text{}; // what the lines' offsets index
    const std::vector<TMBCTDirectionalLine>* lines = nullptr;
    const std::vector<std::uint64_t>* runStarts = nullptr; // each line's first run among all the lines' runs
    std::uint64_t shift = 0;                               // from the lines' offsets to the stored ones
};

class TMBDirectionalGeometry {
public:
    struct Storage {
        TMBSlice visual{};
        std::vector<TMBDirectionalLine> lines{};
        std::vector<TMBDirectionalCell> cells{}; // in text order; none when `typeset` proves them when asked
        std::optional<TMBTypesetCells> typeset{};
    };
    // What a geometry far from the screen reads its storage from: the storage is made again when first
    // read, so that the geometry holds none while nothing reads it.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::shared_ptr<const Storage> storage() const = 0;
    };

    // Both validate the invariants and throw std::invalid_argument when one fails.
    TMBDirectionalGeometry(TMBProjectionBasis basis, TMBSlice visual, std::vector<TMBDirectionalLine> lines,
                           std::vector<TMBDirectionalCell> cells);
    TMBDirectionalGeometry(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual,
                           std::vector<TMBDirectionalLine> lines, std::vector<TMBDirectionalCell> cells);
    // Over a storage its owner keeps elsewhere (an aliasing pointer into a larger object); its `visual`
    // must be `visual`.
    TMBDirectionalGeometry(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual,
                           std::shared_ptr<const Storage> storage);
    // Over a storage made when first read, whose `visual` is `visual`; the source vouches for its lines.
    TMBDirectionalGeometry(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual,
                           std::shared_ptr<const Source> source);

    const std::shared_ptr<const TMBProjectionBasis>& basis() const { return basis_; }
    TMBSlice visual() const { return visual_; }
    std::shared_ptr<const Storage> storage() const;
    // Lines and cells in the offsets of the basis they were built for; add shift() to read them here.
    const std::vector<TMBDirectionalLine>& lines() const { return stored().lines; }
    std::vector<TMBDirectionalCell> lineCells(std::size_t line) const;
    std::int64_t shift() const;
    // The line and cell slices moved to this geometry's offsets.
    TMBSlice shifted(TMBSlice stored) const;

    bool scalarBoundary(std::size_t offset) const;
    // The same geometry placed at `visual` of another basis whose text there is the same; shares storage.
    TMBDirectionalGeometry rebound(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual) const;
    // The same, for a caller that has proven the text at `visual` the same: checks lengths and boundaries only.
    TMBDirectionalGeometry movedTo(std::shared_ptr<const TMBProjectionBasis> basis, TMBSlice visual) const;
    void checkBasis(const TMBProjectionBasis& basis) const;
    void checkSelection(const TMBSelectionSet& set) const;
    // At a boundary: edge 1 of the cell before, then edge 0 of the cell after.
    std::vector<TMBDirectionalCaret> caretsAt(std::size_t offset, const TMBProjectionBasis& basis) const;
    std::optional<TMBDirectionalCaret> activeCaret(const TMBSelectionSet& set, const TMBProjectionBasis& basis) const;
    std::vector<TMBSelectionFragment> fragments(const TMBSelectionSet& set, const TMBProjectionBasis& basis) const;

private:
    TMBDirectionalGeometry() = default;
    void validate() const;
    const Storage& stored() const;
    // The lines whose range (end included) meets [begin, end], as indices.
    std::pair<std::size_t, std::size_t> linesMeeting(std::uint64_t begin, std::uint64_t end) const;

    std::shared_ptr<const TMBProjectionBasis> basis_{};
    TMBSlice visual_{};
    std::shared_ptr<const Storage> storage_{};
    std::shared_ptr<const Source> source_{}; // instead of `storage_`
};

struct TMBCTDirectionalResult {
    std::optional<TMBDirectionalGeometry> geometry{}; // present only when every proof held
    std::vector<TMBCTRunEvidence> runs{};             // line by line
    std::vector<TMBCTEdgeEvidence> edges{};
    std::vector<TMBDirectionalCell> cells{}; // in text order
    std::string note{};                      // the refusal that stopped the adaptation; empty with a geometry

    TMBCTDirectionalResult() = default;
    TMBCTDirectionalResult(const TMBCTDirectionalResult&) = default;
    TMBCTDirectionalResult& operator=(const TMBCTDirectionalResult&) = default;
    TMBCTDirectionalResult(TMBCTDirectionalResult&& other) noexcept;
    TMBCTDirectionalResult& operator=(TMBCTDirectionalResult&& other) noexcept;

    // Moves every writing offset of the evidence (run ranges and glyph indices, edge offsets, cells).
    void shiftOffsets(std::uint64_t delta);
};

// Reads the lines' string indices as writing offsets of `basis` over `scope`; never throws a refusal:
// a failed proof leaves `geometry` absent and its sentence in `note`.
TMBCTDirectionalResult TMBAdaptDirectionalLines(const TMBProjectionBasis& basis, TMBSlice scope,
                                                const std::vector<TMBCTDirectionalLine>& lines);

// A basis for laying out one piece alone: no source, the piece's literal as writing text.
std::shared_ptr<const TMBProjectionBasis> TMBLocalBasis(std::u16string literal);

} // namespace TMB::Loftra
