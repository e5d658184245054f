#pragma once
// Helpers shared inside the layout subsystem only: what layout reads of an editing session (kept in one
// place so that the session's bookkeeping can change behind it), kind conversions and text comparisons.

#include "TMBCore/layout/TMBDirectionalGeometry.h"
#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/platform/text/Line.h"
#include "TMBCore/session/TMBSession.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {
struct TMBAssetEnvironment;
struct TMBCTParagraphLayout;
struct TMBPreparedFlowAsset;
} // namespace TMB::Loftra

namespace TMB::Loftra::detail {

inline std::u16string_view sessionSource(const TMBLoftraSession& session)
{
    return *session.buffer.text;
}
// The source's length, read without joining its pieces.
inline std::uint64_t sessionSourceLength(const TMBLoftraSession& session)
{
    return session.buffer.text->size();
}
inline const TMBVisualMap& sessionMap(const TMBLoftraSession& session)
{
    return *session.visualMap();
}
inline const TMBBlock& sessionRoot(const TMBLoftraSession& session)
{
    return session.parseResult()->root;
}
inline std::uint64_t sessionRevision(const TMBLoftraSession& session)
{
    return session.buffer.revision;
}
inline const std::shared_ptr<const TMBParseGeneration>& sessionGeneration(const TMBLoftraSession& session)
{
    return session.generation();
}
inline const std::shared_ptr<const TMBPieceText>& sessionTextHandle(const TMBLoftraSession& session)
{
    return session.buffer.text;
}
// The layout follows a receipt of a paragraph or a heading, one record of the map; a container's
// receipt (its records may change in number) leaves the layout to its whole path.
inline const std::optional<TMBParagraphChangeReceipt>& sessionReceipt(const TMBLoftraSession& session)
{
    static const std::optional<TMBParagraphChangeReceipt> none;
    const std::optional<TMBParagraphChangeReceipt>& receipt = session.receipt();
    const TMBBlockList& blocks = session.parseResult()->root.children;
    if (!receipt || receipt->blockIndex >= blocks.size())
        return receipt;
    const TMBBlockKind kind = blocks[receipt->blockIndex].kind;
    return receipt->oldBlocks == 1 && receipt->newBlocks == 1 &&
                   (kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading)
               ? receipt
               : none;
}
// The receipt of the top-level block the last parse re-read alone, a container's included, or of the run
// of paragraphs and headings that replaced a run of blocks: the owner index follows every shape.
inline const std::optional<TMBParagraphChangeReceipt>& sessionBlockReceipt(const TMBLoftraSession& session)
{
    return session.receipt();
}
// A receipt as the items it names inside its list see it, when it names some: its source and writing
// ranges are theirs, since everything outside them only moved.
inline TMBParagraphChangeReceipt narrowedToItems(TMBParagraphChangeReceipt receipt)
{
    if (receipt.items) {
        receipt.oldSource = receipt.items->oldSource;
        receipt.newSource = receipt.items->newSource;
        receipt.oldVisual = receipt.items->oldVisual;
        receipt.newVisual = receipt.items->newVisual;
    }
    return receipt;
}
inline TMBWritingMode sessionMode(const TMBLoftraSession& session)
{
    return session.mode;
}

template <typename Kind>
TMBBlockKind blockKind(Kind kind)
{
    return static_cast<TMBBlockKind>(kind);
}

// Whether an offset lies within the text and not between the two units of a surrogate pair.
inline bool scalarBoundary(std::u16string_view text, std::uint64_t offset)
{
    if (offset > text.size()) {
        return false;
    }
    return !splitsSurrogatePair(text, offset);
}

// Whether two writing texts are one text: the same pieces, or the same one string they view (never read).
inline bool sameWriting(const TMBSharedText& a, const TMBSharedText& b)
{
    if (a.pieces() == b.pieces()) {
        return true;
    }
    return a.size() == b.size() && !a.empty() && !b.empty() && a.pieces()->holdsView() && b.pieces()->holdsView() &&
           a.view().data() == b.view().data();
}

// The same for a text held in pieces, reading only the units around the offset.
inline bool scalarBoundary(const TMBSharedText& text, std::uint64_t offset)
{
    if (offset > text.size()) {
        return false;
    }
    return offset == 0 || offset == text.size() || !isHighSurrogate(text[offset - 1]) || !isLowSurrogate(text[offset]);
}

inline bool finite(double value)
{
    return std::isfinite(value);
}

// The largest index the layout's text machinery addresses (a signed 64-bit index).
inline constexpr std::uint64_t maxTextIndex = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Whether a basis holds exactly the session's current source and writing text.
inline bool basisIsCurrent(const TMBProjectionBasis& basis, const TMBLoftraSession& session)
{
    return basis.source == TMBSharedText(session.buffer.text) &&
           basis.visual == TMBSharedText(sessionMap(session).text);
}

// How many units two texts share at their start.
std::size_t commonPrefix(std::u16string_view a, std::u16string_view b);
// How many units two texts share at their end, leaving both texts' first `prefix` units out.
std::size_t commonSuffix(std::u16string_view a, std::u16string_view b, std::size_t prefix);

// A basis over the session's current source and writing text; both texts are shared, not copied.
inline std::shared_ptr<const TMBProjectionBasis> currentBasis(const TMBLoftraSession& session)
{
    const auto& map = session.visualMap();
    return std::make_shared<const TMBProjectionBasis>(TMBProjectionBasis{.source = TMBSharedText(session.buffer.text),
                                                                         .visual = TMBSharedText(map->text),
                                                                         .generation = session.generation()});
}

// A basis for laying out one piece alone: no source, the piece's literal as writing text.
inline TMBProjectionBasis localBasis(std::u16string_view literal)
{
    return {.source = TMBSharedText(), .visual = TMBSharedText(literal), .generation = nullptr};
}

// The block a path of child indices leads to from the root, or null when an index is out of range.
const TMBBlock* blockAtPath(const TMBBlock& root, const TMBFlowPath& path);

// The owner snapshot of a block.
TMBFlowOwner descriptor(const TMBBlock& block, TMBFlowPath path);

// Which part of the session's parse flow items are built for: the projected blocks [begin, end) of its
// map, owned by the whole tree or, with `onlyChild`, by that one child of the root and its subtree (with
// `onlyItem` as well, by `items` children of it from that one, a list's items, and their subtrees).
struct FlowItemsPart {
    std::optional<std::size_t> onlyChild{};
    std::optional<std::size_t> onlyItem{};
    std::size_t items = 1;
    struct {
        std::size_t begin = 0;
        std::size_t end = 0;
    } blocks{};
};

// Appends the flow items of a part of the parse and their projection proofs (counted within the part);
// their gaps are left empty. Throws std::invalid_argument where projection and tree disagree. Into
// vectors for a part, into chunk lists' builders for the whole.
template <typename Items, typename Proofs>
void buildFlowItems(const TMBLoftraSession& session, FlowItemsPart part, Items& items, Proofs& proofs);

// Gives items [first, end) their gaps: the line feeds up to the next item, the last one's up to
// `stopAfter`; false where anything but line feeds lies between them or items overlap.
template <typename Items>
bool tileWithGaps(Items& items, std::size_t first, std::size_t end, std::uint64_t stopAfter,
                  const TMBSharedText& writing);

// The top-level block an item belongs to; none for the document's own empty slots.
inline std::optional<std::uint64_t> topLevelBlock(const TMBFlowItem& item)
{
    return item.owner.path.empty() ? std::nullopt : std::optional<std::uint64_t>(item.owner.path[0]);
}

// Whether an item belongs to the run of top-level blocks [first, first + count) that shows as `writing`: an
// item of one of them, or one of the document's own empty slots between them or, for a run that reaches the
// end of the text, after them (the last of those stands at the writing's end; elsewhere a line feed follows
// the run's last block, so no slot stands there).
inline bool inBlockRun(const TMBFlowItem& item, std::uint64_t first, std::uint64_t count, TMBSlice writing)
{
    if (const std::optional<std::uint64_t> block = topLevelBlock(item))
        return *block >= first && *block < first + count;
    return item.emptySlot && item.owner.kind == TMBBlockKind::document && item.projected.begin > writing.begin &&
           item.projected.end <= writing.end;
}

// The containers an item lies in, outermost first: its ancestors, then, for the empty slot of a list item
// or quote, the container that owns the slot, since the slot is that container's content and is marked and
// indented as such.
inline std::size_t containerChainLength(const TMBFlowItem& item)
{
    return item.ancestors.size() + (item.emptySlot ? 1 : 0);
}
inline const TMBFlowOwner& containerChainAt(const TMBFlowItem& item, std::size_t k)
{
    return k < item.ancestors.size() ? item.ancestors[k] : item.owner;
}

// How many list items and quotes an item lies in.
std::size_t containerDepth(const TMBFlowItem& item);

// How many container levels are indented at a flow width: at most as many steps as leave the text two
// thirds of the width. Containers nested deeper are drawn as the content of the deepest indented one,
// without bars or marks of their own.
std::size_t indentedLevels(double width, double indentStep);

// Whether the text's first strong character is right to left (false when it has none).
bool startsRightToLeft(std::u16string_view text);

// Whether an item's content is indented from the right, its list marks and quote bars standing right of
// it: a paragraph or heading in a list item or quote whose text starts right to left.
bool indentsFromRight(const TMBFlowItem& item, const Text::AttributedString& backing);

// The steps an item's content is indented by: its container depth, at most the indented levels.
std::size_t indentedDepth(const TMBFlowItem& item, double width, double indentStep);

// The asset a previous frame prepared that asset `asset` of item `item`, fitted to `available`, may take
// over as it is; null when there is none.
using CarriedAsset =
    std::function<const TMBPreparedFlowAsset*(std::size_t item, const TMBFlowAsset& asset, double available)>;

// Prepares the assets of items [first, end) of the index, typeset as `backing` tells, after those already in
// `assets` (kept in source order): a frame laid out in parts prepares each part's alone. A formula that
// `carried` answers for is taken over rather than laid out and drawn again.
void prepareItemAssets(const TMBFlowOwnerIndex& index, std::size_t first, std::size_t end,
                       const Text::AttributedString& backing, std::vector<TMBPreparedFlowAsset>& assets, double width,
                       const std::optional<std::string>& documentURL, double indentStep,
                       const TMBAssetEnvironment& environment, const CarriedAsset& carried = nullptr);

// Reserves the boxes of the assets from `first` on in `backing`, in which their items are laid out.
void reserveItemAssets(Text::AttributedString& backing, const std::vector<TMBPreparedFlowAsset>& assets,
                       std::size_t first);

} // namespace TMB::Loftra::detail

namespace TMB::Loftra::detail {

// One line of text wrapped at a width, with its top from the first line's top.
struct WrappedLine {
    std::shared_ptr<const Text::Line> line;
    double top = 0;
    double height = 0;
};

// What the glyphs of a line whose ink bounds are `bounds` (Text::Line::inkBounds) cover when the left end of
// its baseline is drawn at `baseline` (y downwards); null when no glyph leaves ink.
inline Graphics::Rect drawnInk(const Graphics::Rect& bounds, Graphics::Point baseline)
{
    if (bounds.isNull()) {
        return bounds;
    }
    return {baseline.x + bounds.x, baseline.y - bounds.maxY(), bounds.width, bounds.height};
}
inline Graphics::Rect drawnInk(const Text::Line& line, Graphics::Point baseline)
{
    return drawnInk(line.inkBounds(), baseline);
}

// The ink bounds of lines, kept for the lines met lately: a table's cells of one text share their lines, and
// measuring a line's glyphs asks the font for each one.
class LineInk {
public:
    const Graphics::Rect& bounds(const TMBCTDirectionalLine& line)
    {
        auto& [kept, bounds] = kept_[(reinterpret_cast<std::uintptr_t>(&line) / sizeof line) % kept_.size()];
        if (kept != &line) {
            kept = &line;
            bounds = line.line->inkBounds();
        }
        return bounds;
    }

private:
    std::array<std::pair<const TMBCTDirectionalLine*, Graphics::Rect>, 256> kept_{};
};

// Whether every edge of a rectangle is a finite number (a null rectangle has none).
inline bool finiteRect(const Graphics::Rect& rect)
{
    return rect.isNull() || (std::isfinite(rect.minX()) && std::isfinite(rect.maxX()) && std::isfinite(rect.minY()) &&
                             std::isfinite(rect.maxY()));
}

// The caret geometry of typeset lines, proven exactly as TMBAdaptDirectionalLines proves it, without the
// run and edge evidence (which a layout does not keep): the lines and cells, moved `shift` units on.
// Throws std::invalid_argument with the refusal.
struct AdaptedLines {
    std::vector<TMBDirectionalLine> lines;
    std::vector<TMBDirectionalCell> cells;
};
AdaptedLines adaptLines(const TMBProjectionBasis& basis, TMBSlice scope, const std::vector<TMBCTDirectionalLine>& lines,
                        std::uint64_t shift);
// The same proof of one line of `text`, keeping nothing. Throws std::invalid_argument with the refusal.
void proveLine(std::u16string_view text, const TMBCTDirectionalLine& line);
// The cells of one typeset line, proven again as the proof of all the lines proved them (with the same run
// ordinals), at the stored offsets. Throws std::invalid_argument with the refusal.
std::vector<TMBDirectionalCell> provenLineCells(const TMBTypesetCells& typeset, std::size_t line);
// The same, proven from `typesetLine`: the stored line with its glyphs shaped for this reading alone.
std::vector<TMBDirectionalCell> provenLineCells(const TMBTypesetCells& typeset, std::size_t line,
                                                const TMBCTDirectionalLine& typesetLine);

// Wraps attributed text into lines no wider than `width` (line feeds always break); proposal previews
// are measured and drawn with it.
std::vector<WrappedLine> wrapText(const Text::AttributedString& text, double width);

// A paragraph item's layout for frame preparation, as Detail::TMBLayoutCTParagraphSnapshot makes it, whose
// lines keep no glyphs once proven (they shape them again when drawn or read): for a paragraph out of
// sight, since glyphs take most of a large document's memory.
TMBCTParagraphLayout layoutParagraphWithoutGlyphs(const TMBFlowOwnerIndex& index, TMBWritingMode mode,
                                                  std::size_t item, const Text::AttributedString& backing,
                                                  double width);

// How far a frame that leaves the end of a document for later breaks the lines of a paragraph too long to
// lay out at once: down to `depth` points below its top, or `units` units of lines broken by this call,
// whichever comes first, and at least past paragraph-local offset `past` (the caret's line).
struct LineReach {
    double depth = std::numeric_limits<double>::infinity();
    std::uint64_t units = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t past = 0;
};

// Whether a paragraph's layout holds its first lines alone (its geometry reaches only as far as they do):
// the last of them keeps the typesetter that breaks the next ones.
bool partlyLaid(const TMBCTParagraphLayout& layout);

// Paragraph item `i` laid out for frame preparation as far as `reach` asks, as TMBLayoutCTParagraphSnapshot
// (or layoutParagraphWithoutGlyphs, `outOfSight`) lays it out whole, line for line: after the lines of
// `begun` when that is a partial layout of the item with the same binding and width.
TMBCTParagraphLayout layoutParagraphPart(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                                         const Text::AttributedString& backing, double width, const LineReach& reach,
                                         bool outOfSight, const TMBCTParagraphLayout* begun);

} // namespace TMB::Loftra::detail
