#pragma once
// The flow frame: the whole writing text of a session laid out at one width into one vertical stack of
// placed items (paragraphs, empty items, tables, code/HTML/math blocks, rules), each with its layout, its
// origin and height, or the sentence that says why it could not be laid out. A frame also holds the
// prepared images and formulas with their positions, the content height, the caret of an empty document
// and how far glyph ink reaches beyond the boxes. Frames are immutable; a new frame reuses the paragraph
// layouts of the previous one wherever the text and its typography are proven unchanged.

#include "TMBCore/layout/TMBFlowAssetPlacement.h"
#include "TMBCore/layout/TMBChunkedVector.h"
#include "TMBCore/layout/TMBFlowAssets.h"
#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/layout/TMBParagraphLayout.h"
#include "TMBCore/layout/TMBSharedVector.h"
#include "TMBCore/layout/TMBTableLayout.h"
#include "TMBCore/layout/TMBTextBlockLayout.h"
#include "TMBCore/layout/TMBWritingTypography.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// Flow coordinates: points, x to the right, y downwards, in the view that draws the flow.
struct TMBFlowPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const TMBFlowPoint&, const TMBFlowPoint&) = default;
};

struct TMBFlowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const TMBFlowRect&, const TMBFlowRect&) = default;
};

// Extra vertical space the proposal overlay asks for: below the item that contains `offset` (anchored),
// or above the first item.
struct TMBFlowTrailingSpace {
    std::uint64_t offset = 0;
    bool anchored = false;
    double height = 0;

    friend bool operator==(const TMBFlowTrailingSpace&, const TMBFlowTrailingSpace&) = default;
};

enum class TMBPlacementKind : std::int32_t {
    paragraph = 0, // paragraph or heading with a good layout
    empty = 1,     // empty paragraph, heading or container slot, measured from its font
    table = 2,
    textBlock = 3, // fenced or indented code, HTML block, math block
    rule = 4,      // thematic break, 16 points high
    pending = 5,   // not laid out; `reason` says why
};

struct TMBPlacedFlowItem {
    // Points into the owner index and shares the ownership of the index's chunk that holds it (not of the
    // index): a later frame that takes this item over keeps no earlier index alive.
    std::shared_ptr<const TMBFlowItem> item{};
    TMBPlacementKind kind = TMBPlacementKind::pending;
    std::string reason{};
    std::optional<TMBFlowPoint> origin{}; // present only while every item before it was placed
    std::optional<double> height{};
    // A paragraph that an edit only moved keeps the previous frame's layout object, still bound to the
    // basis and offsets it was made for: read its caret geometry with TMBPlacedParagraphGeometry. Its
    // lines, metrics and ink (`local`) are the item's as they are.
    std::shared_ptr<const TMBCTParagraphLayout> paragraph{};
    // Held apart so that placing, copying and freeing the far more common paragraphs stays cheap. A table
    // that an edit only moved keeps the previous frame's layout object, likewise still bound where it was
    // made: read its cells with TMBPlacedTable.
    std::shared_ptr<const TMBCTTableLayout> table{};
    std::shared_ptr<const TMBCTTextBlockLayout> textBlock{};
    std::optional<double> availableWidth{};
    // A code block drawn inset: its box starts 12 points right and 8 lower, its lines are 24 points
    // narrower, and 16 points are added below it.
    bool codeInset = false;
    // Right-to-left text in a container: its lines end at the indent, its marks and bars are mirrored.
    bool indentedFromRight = false;
    double trailingSpace = 0;
};

// How the items below an edit move into the frame after it: `y` points lower (or higher) on the page and,
// when `index` is set, each tied to the item of that owner index at its new place.
struct TMBPlacedItemMove {
    double y = 0;
    std::shared_ptr<const TMBFlowOwnerIndex> index{};

    TMBPlacedItemMove& operator+=(const TMBPlacedItemMove& later)
    {
        y += later.y;
        if (later.index) {
            index = later.index;
        }
        return *this;
    }
    friend bool operator==(const TMBPlacedItemMove&, const TMBPlacedItemMove&) = default;
};

// A frame's items moved, or stood for while left for a later frame (pending, tied to the index's item).
template <>
struct TMBChunkTraits<TMBPlacedFlowItem> {
    using Move = TMBPlacedItemMove;
    static void move(TMBPlacedFlowItem& placed, const Move& by, std::size_t at);
    static TMBPlacedFlowItem standIn(const Move& by, std::size_t at);
};

namespace Detail {

// How far what the drawing draws for a placed item (glyphs, code background, table rules, rule) reaches
// above its origin and below its box (origin + height), in points, never negative.
struct TMBInkOverflow {
    double above = 0;
    double below = 0;
};

// Where the frame's items, placed in order from the top, reach the start of one chunk of `items`, and what
// the chunk holds: what a later frame needs to take whole chunks over unread.
struct TMBPlacedChunkStart {
    // How far the ink of the items above reaches; none when one of them is not known.
    std::optional<TMBInkOverflow> ink{};
    // Whether an item above is bound to its frame in any of the ways told below for the chunk's own items.
    bool boundAbove = false;
    // The ink of the chunk's own items, for a later frame that takes the chunk over moved.
    std::optional<TMBInkOverflow> inkWithin{};
    // Whether one of the chunk's own items is bound to its frame so that no move carries it over: a paragraph
    // whose layout cannot be read elsewhere, or an item not laid out. A later frame places it again.
    bool boundWithin = false;
    // Whether one of the chunk's own items is a code, HTML or math block: its layout is bound to its frame's
    // owner index, which a move rebinds.
    bool textBlocksWithin = false;
    // Whether one of the chunk's own items holds assets (pictures, formulas): they are prepared and placed in
    // the frame's own asset lists, which a later frame that takes the chunk over copies, moved.
    bool assetsWithin = false;
};

} // namespace Detail

// Geometry of an inset code block, in points.
namespace TMBCodeInset {
constexpr double left = 12;
constexpr double top = 8;
constexpr double narrower = 24;
constexpr double below = 16;
constexpr double minimumWidth = 25; // at or below this available width a code block is not inset
} // namespace TMBCodeInset

struct TMBFlowLayoutFrame {
    std::shared_ptr<const TMBProjectionBasis> basis{};
    std::uint64_t revision = 0;
    TMBWritingMode mode = TMBWritingMode::writing;
    double width = 0;
    double gap = 0;
    TMBFlowOwner root{};
    TMBChunkedVector<TMBPlacedFlowItem> items{}; // shared by the frame's copies and, in part, its successors
    std::optional<double> contentHeight{};
    std::optional<TMBFlowRect> emptyCaret{};
    std::vector<TMBPreparedFlowAsset> assets{};
    std::vector<TMBFlowAssetPlacement> assetPlacements{};
    std::optional<std::string> documentURL{};
    std::shared_ptr<const TMBDefaultTypographySnapshot> snapshot{};
    std::optional<Text::AttributedString> backing{};
    std::shared_ptr<const TMBFlowOwnerIndex> ownerIndex{};
    // How far glyph ink reaches above and below the items' boxes, when known for every item laid out (in
    // a frame that left items for later, for those laid out so far).
    double inkAbove = 0;
    double inkBelow = 0;
    bool inkKnown = false;
    // In a frame that left items for later: the ink of the items laid out, as their layouts measured it
    // before drawings beside them widened `inkAbove` and `inkBelow`; none when an item's ink is not known.
    // The frame that continues this one starts from it.
    std::optional<Detail::TMBInkOverflow> laidInk{};
    // The first item left unlaid because it starts below the operands' `layoutUntil` or is past their
    // `layoutBudget`: it and every item
    // after it are pending without origin, and a later frame made with this one as its previous lays
    // them out, reusing every item laid out here. None when the frame laid out every item.
    std::optional<std::size_t> deferredFrom{};
    // The operands the items were placed with besides width and gap, and where the placing from the top
    // reached the start of each chunk of `items` (as far as it went in order): a later frame of the same
    // operands takes the whole chunks above an edit over.
    TMBFlowPoint origin{};
    double indentStep = 0;
    std::vector<TMBFlowTrailingSpace> trailingSpaces{};
    TMBLayoutPurpose purpose = TMBLayoutPurpose::page;
    std::vector<Detail::TMBPlacedChunkStart> chunkStarts{};

    // Whether the frame still describes the session's revision, writing mode and texts.
    bool matches(const TMBLoftraSession& session) const;
};

// What a frame is laid out from besides the session. The writing page passes its typography's backing,
// fonts, URL, index and snapshot, the previous presentation's frame and the proposal overlay's spaces;
// the output view passes width max(its width − 16, 1), origin (8, 0), gap 12 and nothing to reuse.
struct TMBFlowFrameOperands {
    Text::AttributedString backing{};
    double width = 0;
    TMBFlowPoint origin{};
    double gap = 0;
    TMBSharedVector<TMBEmptyFlowFont> emptyFonts{};
    std::optional<std::string> documentURL{};
    double indentStep = 0;
    const TMBFlowLayoutFrame* previous = nullptr;
    std::shared_ptr<const TMBFlowOwnerIndex> ownerIndex{};
    std::shared_ptr<const TMBDefaultTypographySnapshot> snapshot{};
    std::vector<TMBFlowTrailingSpace> trailingSpaces{};
    TMBAssetEnvironment environment{};
    // When set, items that start below this y are not laid out yet (the page's first paint of a large
    // document needs only what is on the screen).
    std::optional<double> layoutUntil{};
    // When set, the items laid out beyond those taken over from `previous` hold at most about this many
    // writing units (at least one item is laid out): one slice of a deferred layout is bounded by its work,
    // the same on any machine.
    std::optional<std::uint64_t> layoutBudget{};
    TMBLayoutPurpose purpose = TMBLayoutPurpose::page;
};

// The operands of a typography, ready for the page: backing, fonts, URL, index and snapshot.
TMBFlowFrameOperands TMBFrameOperandsOf(const TMBWritingTypography& typography);

// Throws std::invalid_argument. An item that cannot be laid out (too deeply nested for the width, a table
// or text block that refuses, unresolved assets) does not refuse the frame: it stays pending with its
// reason, and the views show it as plain text.
TMBFlowLayoutFrame TMBPrepareFlowFrame(const TMBLoftraSession& session, const TMBFlowFrameOperands& operands);

// The caret geometry of a placed paragraph (or of an item's plain lines) at the item's place in the frame's
// basis; nothing without one. Throws std::invalid_argument.
std::optional<TMBDirectionalGeometry> TMBPlacedParagraphGeometry(const TMBFlowLayoutFrame& frame,
                                                                 const TMBPlacedFlowItem& placed);

// Whether the typographies of two snapshots share their defaults and role colours.
bool TMBCompatibleDefaultTypography(const TMBDefaultTypographySnapshot& a, const TMBDefaultTypographySnapshot& b);
// Whether slice `sliceA` of basis A is the same text typeset with the same spans as `sliceB` of basis B.
bool TMBDefaultTypographyRangeMatches(const TMBDefaultTypographySnapshot& snapshotA, const TMBProjectionBasis& basisA,
                                      TMBSlice sliceA, const TMBDefaultTypographySnapshot& snapshotB,
                                      const TMBProjectionBasis& basisB, TMBSlice sliceB);

namespace Detail {

// Proves ranges of frame A typeset exactly like ranges of frame B from the two typography snapshots;
// borrows both frames for one preparation. Queries in ascending order never rescan earlier spans.
class TMBDefaultTypographyRangeProof {
public:
    TMBDefaultTypographyRangeProof() = default;
    TMBDefaultTypographyRangeProof(const TMBFlowLayoutFrame& a, const TMBFlowLayoutFrame& b);

    bool empty() const { return snapshotA_ == nullptr; }
    bool matches(TMBSlice sliceA, TMBSlice sliceB);

private:
    const TMBDefaultTypographySnapshot* snapshotA_ = nullptr;
    const TMBDefaultTypographySnapshot* snapshotB_ = nullptr;
    const TMBProjectionBasis* basisA_ = nullptr;
    const TMBProjectionBasis* basisB_ = nullptr;
    std::size_t cursorA_ = 0;
    std::size_t cursorB_ = 0;
    std::uint64_t lastEndA_ = 0;
    std::uint64_t lastEndB_ = 0;
};

} // namespace Detail

} // namespace TMB::Loftra
