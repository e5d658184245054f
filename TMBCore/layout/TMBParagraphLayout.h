#pragma once
// Layout of one paragraph or heading: its own attributed text broken into lines at a width, measured with
// the paragraph style's minimum line height, with ink bounds and caret geometry in writing-text offsets.
// Every layout is bound to the exact basis, revision, writing mode and owner it was made for; a layout that
// could not be made is still returned, with its binding and the refusal sentence, and without geometry.

#include "TMBCore/layout/TMBDirectionalGeometry.h"
#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/platform/text/AttributedString.h"

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBCTParagraphBinding {
    std::shared_ptr<const TMBProjectionBasis> basis{};
    std::uint64_t revision = 0;
    TMBWritingMode mode = TMBWritingMode::writing;
    TMBBlockKind kind = TMBBlockKind::paragraph;
    TMBSlice source{};
    TMBSlice visual{}; // the paragraph's text, without the line feed after it
    std::int32_t level = 0;
    TMBFlowPath path{};

    // Bases are equal when they are one object or hold equal texts.
    friend bool operator==(const TMBCTParagraphBinding& a, const TMBCTParagraphBinding& b);
};

struct TMBCTParagraphLocalStorage;

// What the page reads of a paragraph's lines around it (container marks and bars, task boxes, its height),
// kept by a paragraph far from the screen without its lines.
struct TMBParagraphLinesSummary {
    std::size_t lineCount = 0;
    double height = 0; // the sum of the line heights
    double firstTop = 0;
    double firstHeight = 0;
    std::optional<double> firstBaseline{}; // from the first line's top, when it was measured
};

// Where a layout's lines are read from: the lines themselves or, for a paragraph far from the screen, what
// lays them out again the first time they are read, exactly as they were laid out.
class TMBParagraphLinesSource {
public:
    virtual ~TMBParagraphLinesSource() = default;
    virtual const TMBCTParagraphLocalStorage& lines() const = 0;
    virtual TMBParagraphLinesSummary summary() const = 0;
};

// The lines of one layout, immutable once complete and shared by every layout reused from it.
struct TMBCTParagraphLocalStorage final : TMBParagraphLinesSource {
    TMBCTParagraphLocalStorage() = default;
    // The geometry reads the lines and the backing of the storage it is in: a copy's would read these.
    TMBCTParagraphLocalStorage(const TMBCTParagraphLocalStorage&) = delete;
    TMBCTParagraphLocalStorage& operator=(const TMBCTParagraphLocalStorage&) = delete;

    struct Line {
        Graphics::Rect glyphBounds{}; // ink relative to the line's origin, y upwards
        double baseline = 0;          // from the line's top
    };

    Text::AttributedString backing{};
    // Every line once line breaking completed (none before), each with its range in paragraph-local
    // offsets; a long document keeps one for every line, so nothing here repeats what a line holds.
    std::vector<TMBCTDirectionalLine> ctLines{};
    std::vector<Line> lineMetrics{};
    Graphics::Rect inkBounds = Graphics::Rect::null(); // paragraph coordinates, y downwards
    bool inkValid = true;
    std::vector<std::uint64_t> runStarts{}; // first run evidence of each line, then the total
    // The lines of the layout's caret geometry, at the offsets it was made for, with their cells proven
    // from `ctLines` when asked for. Kept here, so that a layout rebound to an edit's new offsets shares
    // one object with the layout it came from, rather than two.
    TMBDirectionalGeometry::Storage geometry{};

    // The lines' ranges, in paragraph-local offsets.
    std::vector<TMBSlice> lineRanges() const;

    const TMBCTParagraphLocalStorage& lines() const override { return *this; }
    TMBParagraphLinesSummary summary() const override;
};

// A layout's lines, read through their source: a shared pointer to the storage, for every reader.
class TMBParagraphLines {
public:
    TMBParagraphLines() = default;
    template <class Source>
        requires std::derived_from<Source, TMBParagraphLinesSource>
    TMBParagraphLines(std::shared_ptr<Source> source) : source_(std::move(source))
    {
    }

    const TMBCTParagraphLocalStorage* get() const { return source_ ? &source_->lines() : nullptr; }
    const TMBCTParagraphLocalStorage& operator*() const { return source_->lines(); }
    const TMBCTParagraphLocalStorage* operator->() const { return &source_->lines(); }
    explicit operator bool() const { return source_ != nullptr; }
    // Without reading the lines of a paragraph far from the screen.
    TMBParagraphLinesSummary summary() const { return source_ ? source_->summary() : TMBParagraphLinesSummary{}; }
    const std::shared_ptr<const TMBParagraphLinesSource>& source() const { return source_; }
    // The same lines: one storage, or one source that lays them out again.
    friend bool operator==(const TMBParagraphLines&, const TMBParagraphLines&) = default;

private:
    std::shared_ptr<const TMBParagraphLinesSource> source_{};
};

// A layout's caret geometry, or the refusal that left it without one.
struct TMBCTParagraphDirectional {
    std::optional<TMBDirectionalGeometry> geometry{};
    std::string note{}; // empty with a geometry
};

struct TMBCTParagraphLayout {
    TMBCTParagraphBinding binding{};
    TMBParagraphLines local{};
    TMBCTParagraphDirectional directional{}; // `note` is the layout's error text
    // The run, edge and cell evidence of a layout proven with it, or of a refused adaptation; held apart (a
    // long document holds tens of thousands of layouts, and only the few made with evidence keep any).
    std::shared_ptr<const TMBCTDirectionalResult> evidence{};
    // What the frame's ink overflow reads of `local`, kept beside it so that placing a layout shared with
    // the previous frame reads no line storage: whether the lines were broken, and their ink when measured.
    bool hasLines = false;
    std::optional<Graphics::Rect> lineInk{};

    bool good() const { return directional.geometry.has_value(); }
    const std::string& error() const { return directional.note; }
    std::optional<Text::AttributedString> localBacking() const;
    // The sum of the line heights; 0 without lines.
    double height() const;
};

// Bindings; throw std::invalid_argument.
TMBCTParagraphBinding TMBBindCTParagraph(const TMBLoftraSession& session, const TMBVisualBlock& block);
TMBCTParagraphBinding TMBBindCTParagraph(const TMBLoftraSession& session, const TMBVisualBlock& block,
                                         std::shared_ptr<const TMBProjectionBasis> basis);
TMBCTParagraphBinding TMBBindCTParagraph(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                         std::size_t item);

// Layouts of a paragraph's own attributed text at a line width; refusals come back as the error text.
TMBCTParagraphLayout TMBLayoutCTParagraph(const TMBLoftraSession& session, const TMBCTParagraphBinding& binding,
                                          const Text::AttributedString& backing, double width);
TMBCTParagraphLayout TMBLayoutCTParagraph(const TMBLoftraSession& session, const TMBCTParagraphBinding& binding,
                                          const Text::AttributedString& backing, double width,
                                          const TMBFlowOwnerIndex& index, std::size_t item);

namespace Detail {

// Storage shared by the reused layouts of one frame: one allocation instead of one per paragraph. Layouts
// go in only while there is spare capacity, so the elements never move.
using TMBParagraphLayoutPool = std::shared_ptr<std::vector<TMBCTParagraphLayout>>;

// The layout of a paragraph item for frame preparation; keeps only the geometry of the directional result.
// A page's lines are proven as they are laid out, paper's only when a line's cells are asked for.
TMBCTParagraphLayout TMBLayoutCTParagraphSnapshot(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                                                  const Text::AttributedString& backing, double width,
                                                  TMBLayoutPurpose purpose = TMBLayoutPurpose::page);
// A previous snapshot rebound to the item's new offsets and basis, or null when it cannot be reused; the
// texts at the old and the new offsets are compared. (A frame whose typography proves a paragraph only
// moved shares the previous layout object instead.)
std::shared_ptr<const TMBCTParagraphLayout>
TMBReuseCTParagraphSnapshot(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                            const Text::AttributedString& backing, std::shared_ptr<const TMBCTParagraphLayout> previous,
                            const TMBParagraphLayoutPool& pool);
// The text of any item laid out as plain lines at a width, for an item whose own layout was refused: the
// page still shows and edits it. Bound to the item's owner path and writing slice; never throws.
TMBCTParagraphLayout TMBLayoutPlainTextSnapshot(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                                                const Text::AttributedString& backing, double width);
// Whether a range of the full backing equals a paragraph's local backing in characters and attributes.
bool TMBParagraphBackingRangeMatches(const Text::AttributedString& full, Text::TextRange range,
                                     const Text::AttributedString& local);

} // namespace Detail

} // namespace TMB::Loftra
