// Flow frame preparation: every item of the owner index becomes one placed item, stacked top to bottom
// with the block gap (tighter inside tight lists, wider above headings), each laid out by its kind.
// Paragraphs outside the edited stretch keep the previous frame's line storage when their text and
// attributes are shown unchanged: in constant time when this frame's typography was derived from the
// previous frame's, else by the typography proof or an attribute comparison. An item whose own layout is
// refused keeps its reason but is still laid out as plain lines, so the rest of the document stays placed
// and the writer can still reach and edit it.

#include "TMBCore/layout/EditedParagraph.h"
#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/MovedTextBlock.h"
#include "TMBCore/layout/ParagraphBacking.h"
#include "TMBCore/layout/TMBFlowFrame.h"
#include "TMBCore/layout/TMBFlowHitTesting.h"
#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/layout/TableRelayout.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

constexpr double ruleHeight = 16;
constexpr double tightListSpacing = 4;
// A frame keeps the layouts it makes in pools that grow with what it has made: the first holds this many,
// each next one as many as the frame made before it, up to `layoutsPerPool`. A pool lives as long as one
// of its layouts does, so its spare room is held as long: an edit makes one or a few layouts and a slice
// of a long document's layout a dozen, and pools sized for more held several times the layouts in them.
constexpr std::size_t firstPoolLayouts = 8;
constexpr std::size_t layoutsPerPool = 64;
constexpr const char* deferredReason = "laid out later";
// How far above and below the place the page jumps to a frame lays out, in points: a screen of a tall
// window. The page scrolls the place into view, so that is what it shows until the slices catch up.
constexpr double aheadReach = 1500;
// A frame with a budget lays out in part a paragraph longer than its budget, but never one shorter than this:
// those take a millisecond or two whole, and laying one out in part costs a frame more.
constexpr std::uint64_t shortestLaidInPart = 1024;
constexpr std::size_t placedChunk = TMBChunkedVector<TMBPlacedFlowItem>::chunkSize;
// Items stand a whole number of these apart (each advance is rounded to it, far below a device pixel), so
// that an origin moved by the change in height above it is exactly the origin the sum from the top gives.
constexpr double placementGrid = 65536;

double onGrid(double y)
{
    return std::round(y * placementGrid) / placementGrid;
}

bool textBlockOwner(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode || kind == TMBBlockKind::htmlBlock ||
           kind == TMBBlockKind::mathBlock;
}

bool writingLeaf(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

// Whether a table item's cells hold assets (a table keeps its cells' assets, not an item's).
bool cellAssets(const TMBFlowItem& item)
{
    return std::any_of(item.rows.begin(), item.rows.end(), [](const TMBFlowRow& row) {
        return std::any_of(row.cells.begin(), row.cells.end(),
                           [](const TMBFlowCell& cell) { return !cell.assets.empty(); });
    });
}

// The fonts of items without text of their own, looked up by (path, offset). The typography hands them over
// in item order, so by offset: a frame searches them as they are instead of indexing every one per frame
// (per key and per slice of a long document); fonts in another order are searched in a sorted copy.
class EmptyFonts {
public:
    explicit EmptyFonts(const std::vector<TMBEmptyFlowFont>& fonts) : fonts_(&fonts)
    {
        if (!std::is_sorted(fonts.begin(), fonts.end(), earlier)) {
            sorted_ = fonts;
            std::stable_sort(sorted_.begin(), sorted_.end(), earlier);
            fonts_ = &sorted_;
        }
    }
    EmptyFonts(const EmptyFonts&) = delete;
    EmptyFonts& operator=(const EmptyFonts&) = delete;

    // The font of the one entry for the owner at the offset; `ambiguity` is refused for a second one.
    std::optional<Text::Font> find(const TMBFlowOwner& owner, std::uint64_t offset, const char* ambiguity) const
    {
        const TMBEmptyFlowFont* found = nullptr;
        const auto first = std::partition_point(fonts_->begin(), fonts_->end(),
                                                [offset](const TMBEmptyFlowFont& entry) { return entry.offset < offset; });
        for (auto at = first; at != fonts_->end() && at->offset == offset; ++at) {
            if (at->path == owner.path) {
                if (found) {
                    throw std::invalid_argument(ambiguity);
                }
                found = &*at;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        return found->font;
    }

    // Ascent + descent + leading of the owner's font at the offset; nothing without a font.
    std::optional<double> height(const TMBFlowOwner& owner, std::uint64_t offset) const
    {
        const auto font = find(owner, offset, "empty metric operand is ambiguous");
        if (!font) {
            return std::nullopt;
        }
        const double height = font->ascent() + font->descent() + std::max(font->leading(), 0.0);
        if (!finite(height) || height <= 0) {
            throw std::invalid_argument("empty terminal font metrics invalid");
        }
        return height;
    }

private:
    static bool earlier(const TMBEmptyFlowFont& a, const TMBEmptyFlowFont& b) { return a.offset < b.offset; }

    const std::vector<TMBEmptyFlowFont>* fonts_;
    std::vector<TMBEmptyFlowFont> sorted_;
};

// Whether a complete paragraph layout can be read at another place of a text as it stands: its geometry is
// carried by new offsets, and nothing else in it is bound to the offsets it was made for.
bool readableElsewhere(const TMBCTParagraphLayout& layout, std::uint64_t length)
{
    if (!layout.good() || !layout.local || layout.evidence) {
        return false;
    }
    const TMBSlice visual = layout.directional.geometry->visual();
    return visual.end - visual.begin == length;
}

// Folds into the record of its chunk how an item is bound to its frame where an edit leaves it alone: a
// text block to the frame's own index, an asset to its own asset list, and a paragraph is taken over as it
// stands only when its layout can be read elsewhere.
void foldBinding(Detail::TMBPlacedChunkStart& record, const TMBPlacedFlowItem& placed)
{
    const TMBFlowItem& item = *placed.item;
    record.assetsWithin = record.assetsWithin || !item.assets.empty() || cellAssets(item);
    switch (placed.kind) {
    case TMBPlacementKind::paragraph:
        record.boundWithin =
            record.boundWithin || !readableElsewhere(*placed.paragraph, item.projected.end - item.projected.begin);
        break;
    case TMBPlacementKind::textBlock:
        record.textBlocksWithin = true;
        break;
    case TMBPlacementKind::pending:
        record.boundWithin = true;
        break;
    case TMBPlacementKind::empty:
    case TMBPlacementKind::table:
    case TMBPlacementKind::rule:
        break;
    }
}

// Whether a chunk's own items are bound to their frame in any way.
bool boundAnyhow(const Detail::TMBPlacedChunkStart& record)
{
    return record.boundWithin || record.textBlocksWithin || record.assetsWithin;
}

// Items [first, end) of a frame.
struct ItemRange {
    std::size_t first = 0;
    std::size_t end = 0;
};

// The common stretches of the previous and the new writing text, and the proofs over them.
struct ReuseContext {
    const TMBFlowLayoutFrame* previous = nullptr;
    std::uint64_t prefix = 0;
    std::uint64_t suffix = 0;
    std::uint64_t oldLength = 0;
    std::uint64_t newLength = 0;
    // Present when this frame's typography was built from the previous frame's: then a range outside its
    // changed stretch is proven in constant time. It speaks of the typographies' backings; a frame's own
    // backing differs from its typography's only at the capsules of its assets, so the proof holds for a
    // range whose items hold no asset in either frame.
    std::optional<TMBTypographyDerivation> derivation;
    Detail::TMBDefaultTypographyRangeProof proof;
    std::size_t cursor = 0;
    std::uint64_t lastLookup = 0;

    // Whether the derivation proves `range` of this frame typeset exactly like `oldRange` of the previous.
    bool derivedAlike(TMBSlice range, TMBSlice oldRange) const
    {
        if (!derivation) {
            return false;
        }
        const TMBSlice changed = derivation->changed;
        if (range.end <= changed.begin) {
            return oldRange == range;
        }
        if (range.begin >= changed.end) {
            const std::uint64_t shift = derivation->previousEnd - changed.end; // wraps when the text shrank
            return oldRange == TMBSlice{range.begin + shift, range.end + shift};
        }
        return false;
    }
};

class FramePreparation {
public:
    FramePreparation(const TMBLoftraSession& session, const TMBFlowFrameOperands& operands,
                     std::optional<std::uint64_t> jumpTo)
        : session_(session), operands_(operands), fonts_(operands.emptyFonts), jumpTo_(jumpTo)
    {
    }

    TMBFlowLayoutFrame run()
    {
        const auto& op = operands_;
        if (!finite(op.width) || op.width <= 0 || !finite(op.origin.x) || !finite(op.origin.y) || !finite(op.gap) ||
            op.gap < 0 || !finite(op.indentStep) || op.indentStep < 0) {
            throw std::invalid_argument("invalid flow layout operands");
        }
        mode_ = sessionMode(session_);
        if (op.ownerIndex && op.ownerIndex->matches(session_)) {
            index_ = op.ownerIndex;
        } else {
            std::shared_ptr<const TMBProjectionBasis> basis;
            if (op.previous && op.previous->matches(session_)) {
                basis = op.previous->basis;
            }
            index_ = std::make_shared<const TMBFlowOwnerIndex>(session_, basis, nullptr);
        }
        const Text::AttributedString backing = op.backing;
        const TMBSharedText& visual = index_->basis->visual;
        // A typography's backing holds the writing text it was built from: the same string object needs no
        // comparison.
        const bool builtFromVisual = op.snapshot && op.snapshot->backing.sameObject(backing) &&
                                     sameWriting(op.snapshot->writing, visual);
        if (!builtFromVisual && !(visual == backing.string())) {
            throw std::invalid_argument("full backing differs from current projection");
        }
        frame_.basis = index_->basis;
        frame_.revision = index_->revision;
        frame_.root = index_->root;
        frame_.mode = mode_;
        frame_.width = op.width;
        frame_.gap = op.gap;
        frame_.origin = op.origin;
        frame_.indentStep = op.indentStep;
        frame_.trailingSpaces = op.trailingSpaces;
        frame_.purpose = op.purpose;
        if (op.snapshot && op.snapshot->backing.sameObject(op.backing)) {
            frame_.snapshot = op.snapshot;
            frame_.backing = backing;
        }
        // Assets are prepared item by item as the frame reaches them (see prepareAssetsOf); their boxes
        // change the backing's attributes only, so its characters stay the writing text compared above.
        assetBacking_ = backing;
        checkUnchanged("source or mode changed before private layout batch");
        frame_.documentURL = op.documentURL;
        frame_.ownerIndex = index_;

        prepareReuse();
        distributeTrailingSpaces();

        double y = op.origin.y + topSpace_;
        if (index_->items.empty()) {
            if (!index_->basis->visual.empty()) {
                throw std::invalid_argument("empty flow has projected characters");
            }
            if (const auto height = fonts_.height(index_->root, 0)) {
                frame_.contentHeight = *height;
                frame_.emptyCaret = TMBFlowRect{op.origin.x, op.origin.y, 0, *height};
            }
        } else {
            bool placing = true;
            bool inkKnown = true;
            continued_ = continuedItems();
            findAhead();
            std::optional<Detail::TMBInkOverflow> inkAbove;
            if (continued_ > 0) {
                const TMBFlowLayoutFrame& previous = *operands_.previous;
                frame_.assets = previous.assets;
                frame_.assetPlacements = previous.assetPlacements;
                frame_.items.append(previous.items, 0, continued_);
                inkAbove = continueChunkStarts(previous) ? inkAfter(frame_.chunkStarts.back()) : previous.laidInk;
            } else if (const std::size_t chunks = chunksAboveEdit(); chunks > 0) {
                // Placed exactly as the loop would place them; none holds assets.
                const TMBFlowLayoutFrame& previous = *operands_.previous;
                frame_.items.append(previous.items, 0, previous.items.chunk(chunks - 1).end);
                const auto records = static_cast<std::ptrdiff_t>(chunks);
                frame_.chunkStarts.assign(previous.chunkStarts.begin(), previous.chunkStarts.begin() + records);
                inkAbove = inkAfter(frame_.chunkStarts.back());
                boundAbove_ = frame_.chunkStarts.back().boundAbove || boundAnyhow(frame_.chunkStarts.back());
                recording_ = true;
            } else {
                recording_ = true;
            }
            takingChunks_ = chunksMayMove();
            // The items taken over: where the loop below would stand after the last of them.
            const std::size_t first = frame_.items.size();
            if (first > 0) {
                inkKnown = inkAbove.has_value();
                frame_.inkAbove = inkAbove ? inkAbove->above : 0;
                frame_.inkBelow = inkAbove ? inkAbove->below : 0;
                y = loopTop(frame_.items.back()) + advance(first - 1, frame_.items.back());
            }
            std::uint64_t spent = 0;
            for (std::size_t i = first; i < index_->items.size(); ++i) {
                if (placing && ahead_ && i == ahead_->first) {
                    i = placeAhead(y, inkKnown) - 1;
                    continue;
                }
                if (placing && takingChunks_) {
                    if (const std::size_t taken = takeMovedChunk(i, y, inkKnown); taken > 0) {
                        i += taken - 1;
                        continue;
                    }
                }
                // At least one item more than the frame continued from, so that every frame makes progress. A
                // frame with a budget stops before an item that would take it past the budget: a long item is
                // then the first of a frame of its own (a paragraph longer than the budget laid out in part).
                const bool belowPlace = op.layoutUntil && y > *op.layoutUntil;
                const bool budgetSpent = op.layoutBudget && spent + itemWork(index_->items[i]) > *op.layoutBudget;
                if (placing && (belowPlace || budgetSpent) && i > first) {
                    placing = deferFrom(i, y, inkKnown);
                    break;
                }
                prepareAssetsOf(i);
                reach_ = placing ? lineReach(i, y, spent) : std::nullopt;
                TMBPlacedFlowItem placed = place(i, placing ? std::optional<double>(y) : std::nullopt);
                reach_.reset();
                const std::optional<std::uint64_t> laidUnits = partlyLaidUnits(placed);
                spent += laidUnits ? *laidUnits : itemWork(index_->items[i]);
                placing = placing && placed.height.has_value();
                if (placing) {
                    placed.trailingSpace = trailing(i);
                    y += advance(i, placed);
                    if (!finite(y)) {
                        throw std::invalid_argument("flow placement overflow");
                    }
                }
                recordPlaced(placed, inkKnown);
                inkKnown = inkKnown && trackInk(placed);
                frame_.items.push_back(std::move(placed));
                if (placing && laidUnits) {
                    // The rest of the paragraph, and every item after it, waits for a later frame.
                    deferRest(i + 1);
                    placing = false;
                    break;
                }
            }
            // A frame that left items for later knows the ink of those it laid out.
            if (placing || frame_.deferredFrom) {
                frame_.inkKnown = inkKnown;
                if (!inkKnown) {
                    frame_.inkAbove = 0;
                    frame_.inkBelow = 0;
                }
            }
            if (frame_.deferredFrom && inkKnown) {
                frame_.laidInk = Detail::TMBInkOverflow{.above = frame_.inkAbove, .below = frame_.inkBelow};
            }
            if (placing) {
                frame_.contentHeight = y - op.origin.y;
            }
        }
        checkUnchanged("source or mode changed during private layout preparation");
        return std::move(frame_);
    }

private:
    void checkUnchanged(const char* refusal) const
    {
        if (sessionMode(session_) != mode_ || !index_->matches(session_)) {
            throw std::invalid_argument(refusal);
        }
    }

    // What laying out an item counts against a budget: its writing units, and one for the item itself. A
    // table's units count twice: each cell is set on one line to measure its column before it is laid out at
    // the column's width (measured: a table takes about twice a paragraph's time per unit).
    static std::uint64_t itemWork(const TMBFlowItem& item)
    {
        const std::uint64_t units = item.projected.end - item.projected.begin;
        return (item.owner.kind == TMBBlockKind::table ? 2 * units : units) + 1;
    }

    // How far paragraph item `i`, whose top the loop reaches at `y` with `spent` units of the budget spent,
    // is laid out when it is too long to lay out at once: as far as the place or the budget asks, and past
    // the place jumped to when that lies in it. None for the whole of it: in a frame that lays out every
    // item, for a shorter item (than TMBPartlyLaidUnits, or than the budget of a frame that has one, see
    // shortestLaidInPart) or one with assets (placed on its lines as a whole), below a place jumped to, and
    // beside items laid out ahead (which stand below every item laid out from the top).
    std::optional<detail::LineReach> lineReach(std::size_t i, double y, std::uint64_t spent) const
    {
        const auto& op = operands_;
        const TMBFlowItem& item = index_->items[i];
        const std::uint64_t partlyFrom =
            std::clamp(op.layoutBudget.value_or(TMBPartlyLaidUnits), shortestLaidInPart, TMBPartlyLaidUnits);
        if ((!op.layoutUntil && !op.layoutBudget) || ahead_ || op.purpose != TMBLayoutPurpose::page ||
            item.emptySlot || !writingLeaf(item.owner.kind) || !item.assets.empty() ||
            item.projected.end - item.projected.begin < partlyFrom ||
            (jumpTo_ && *jumpTo_ > item.projected.end)) {
            return std::nullopt;
        }
        detail::LineReach reach;
        if (jumpTo_ && *jumpTo_ > item.projected.begin) {
            reach.past = *jumpTo_ - item.projected.begin;
        }
        if (op.layoutUntil) {
            reach.depth = std::max(0.0, *op.layoutUntil - y);
        }
        if (op.layoutBudget) {
            reach.units = *op.layoutBudget > spent ? *op.layoutBudget - spent : 1;
        }
        return reach;
    }

    // The writing units of a paragraph whose first lines alone are laid out; none for any other item.
    static std::optional<std::uint64_t> partlyLaidUnits(const TMBPlacedFlowItem& placed)
    {
        if (placed.kind != TMBPlacementKind::paragraph || !placed.paragraph || !detail::partlyLaid(*placed.paragraph)) {
            return std::nullopt;
        }
        return placed.paragraph->local->ctLines.back().line->range().end;
    }

    // Prepares the assets of item `i` unless done: a frame that may stop early (at a place or once its
    // budget is spent) or take chunks of items over around the edit prepares each item's as it reaches the
    // item, so the parts it leaves for later or takes over cost nothing; a frame that lays out every item
    // prepares them all in one pass.
    void prepareAssetsOf(std::size_t i)
    {
        if (i < assetsPreparedUntil_) {
            return;
        }
        const auto& op = operands_;
        const bool itemByItem = op.layoutBudget || op.layoutUntil || takingChunks_;
        const std::size_t end = itemByItem ? i + 1 : index_->items.size();
        CarriedAsset carried;
        if (reuse_ && reuse_->derivation) {
            carried = [this](std::size_t item, const TMBFlowAsset& asset, double available) {
                return carriedFormula(previousItem(index_->items[item].projected), item, asset, available);
            };
        }
        const std::size_t preparedBefore = frame_.assets.size();
        prepareItemAssets(*index_, i, end, assetBacking_, frame_.assets, op.width, op.documentURL, op.indentStep,
                          op.environment, carried);
        reserveItemAssets(assetBacking_, frame_.assets, preparedBefore);
        assetsPreparedUntil_ = end;
    }

    // The previous frame's rendering of a formula of item `i`, which stands for `was` there, that the edit
    // only moved: the item is typeset as it was (so the formula has the same font and colour), the body is
    // the same, and a display formula has the same width to wrap at.
    const TMBPreparedFlowAsset* carriedFormula(const TMBPlacedFlowItem* was, std::size_t i, const TMBFlowAsset& asset,
                                               double available)
    {
        const TMBFlowItem& item = index_->items[i];
        if (!was || !reuse_->derivedAlike(item.projected, was->item->projected) ||
            (item.owner.kind == TMBBlockKind::mathBlock &&
             (was->item->owner.kind != TMBBlockKind::mathBlock ||
              was->availableWidth != std::optional<double>(available)))) {
            return nullptr;
        }
        const TMBFlowItem& old = *was->item;
        const std::vector<TMBPreparedFlowAsset>& assets = reuse_->previous->assets;
        const TMBOwnedAssets owned = TMBOwnedAssetsOf(old.owner, assets);
        const std::uint64_t at = asset.visual.begin - item.projected.begin;
        for (std::size_t k = owned.begin; k < owned.end; ++k) {
            const TMBPreparedFlowAsset& candidate = assets[k];
            if (candidate.asset.visual.begin - old.projected.begin == at && candidate.presentation &&
                candidate.reason.empty() && candidate.placeholder.empty() && candidate.asset.formula &&
                candidate.asset.formula->body == asset.formula->body) {
                return &candidate;
            }
        }
        return nullptr;
    }

    // Leaves item `first` and every item after it for a later frame: pending, without origin or layout.
    void deferRest(std::size_t first)
    {
        frame_.deferredFrom = first;
        if (continued_ > 0 && (!ahead_ || first >= ahead_->end)) {
            // The frame continued from left the same items of the same index for later.
            frame_.items.append(operands_.previous->items, first, index_->items.size());
            return;
        }
        appendStandIns(first);
    }

    // Item `first` and every item after it, pending: made only where something reads them, since most of a
    // long document waits unread.
    void appendStandIns(std::size_t first)
    {
        frame_.items.appendStandIns(index_->items.size() - first, {.index = index_});
    }

    // How far the loop moves down past item `i` placed as `placed`.
    double advance(std::size_t i, const TMBPlacedFlowItem& placed) const
    {
        return onGrid(*placed.height + (placed.codeInset ? TMBCodeInset::below : 0) + trailing(i) + spacingBelow(i));
    }

    // Where the loop stands when it reaches item `i` of a frame (an inset block's origin is lower).
    static double loopTop(const TMBPlacedFlowItem& placed)
    {
        return placed.origin->y - (placed.codeInset ? TMBCodeInset::top : 0);
    }

    // A stand-in for item `i`, not laid out yet, over `height` points from `y`.
    TMBPlacedFlowItem standIn(std::size_t i, double y, double height) const
    {
        return {.item = index_->items.shared(i),
                .kind = TMBPlacementKind::pending,
                .reason = deferredReason,
                .origin = TMBFlowPoint{operands_.origin.x, y},
                .height = height};
    }

    // Whether the previous frame's items were placed with this frame's operands, in order from the top and
    // with no spaces of the proposal overlay (which anchor at offsets of either text), and this frame's
    // typography was derived from its typography: then its layouts of the items the edit left alone are
    // this frame's, and only their places may differ.
    bool placedWithSameOperands() const
    {
        const auto& op = operands_;
        if (!reuse_ || !reuse_->derivation || op.layoutUntil || op.layoutBudget || jumpTo_) {
            return false;
        }
        const TMBFlowLayoutFrame& previous = *reuse_->previous;
        return !previous.deferredFrom && previous.contentHeight && previous.width == op.width &&
               previous.gap == op.gap && previous.origin == op.origin && previous.indentStep == op.indentStep &&
               previous.trailingSpaces.empty() && op.trailingSpaces.empty() && previous.purpose == op.purpose &&
               previous.documentURL == op.documentURL;
    }

    // How many whole chunks of items at the top the previous frame placed exactly as this one would: chunks
    // above the edited stretch, placed with the same operands, whose flow items are this index's very
    // records (its chunks shared) and none of which this frame would lay out again.
    std::size_t chunksAboveEdit() const
    {
        if (!placedWithSameOperands()) {
            return 0;
        }
        const TMBFlowLayoutFrame& previous = *reuse_->previous;
        const auto& items = index_->items;
        const std::uint64_t changed = reuse_->derivation->changed.begin;
        const std::size_t limit = std::min(previous.items.size(), items.size());
        std::size_t chunks = 0;
        for (; chunks < previous.chunkStarts.size(); ++chunks) {
            const auto chunk = previous.items.chunk(chunks);
            if (boundAnyhow(previous.chunkStarts[chunks]) || chunk.end > limit ||
                previous.items[chunk.end - 1].item->projected.end >= changed) {
                break;
            }
            // An item points into the chunk of records its frame's index held: where the first record of each
            // such chunk is this index's, the whole chunk is.
            for (std::size_t k = chunk.first; k < chunk.end; k = items.chunkEnd(k)) {
                if (previous.items[k].item.get() != &items[k]) {
                    return chunks;
                }
            }
        }
        return chunks;
    }

    // Whether the chunks of the previous frame's items outside the edit may be taken over, moved (see
    // takeMovedChunk): the operands are the same, and the origins of the items stand on the grid.
    bool chunksMayMove() const
    {
        return placedWithSameOperands() && reuse_->previous->ownerIndex &&
               onGrid(operands_.origin.y) == operands_.origin.y;
    }

    // Takes over the previous frame's chunk of items that starts at item `i`'s place there, moved to `y`:
    // when the chunk lies below the edited stretch, or it and the item after it above it (past a chunk the
    // frame placed again), no item of it is bound to its frame beyond what the move rebinds (its text
    // blocks) and what is placed again (its assets, see takeAssets), its ink is known, and this index holds
    // the very records the previous one held for its items and the item after it (its spacing below depends
    // on that). Returns the number of items taken, 0 when the chunk is placed again.
    std::size_t takeMovedChunk(std::size_t i, double& y, bool inkKnown)
    {
        const TMBFlowLayoutFrame& previous = *reuse_->previous;
        const auto& items = index_->items;
        const TMBSlice changed = reuse_->derivation->changed;
        const std::size_t oldCount = previous.items.size();
        // Items come in text order: once one lies below the edited stretch, every later one does.
        belowEdit_ = belowEdit_ || items[i].projected.begin >= changed.end;
        // Above the edited stretch an item has its old number; below it, the number as far from the end.
        if (belowEdit_ ? i + oldCount < items.size() : i >= oldCount) {
            return 0;
        }
        const std::size_t old = belowEdit_ ? i + oldCount - items.size() : i;
        const std::size_t c = previous.items.chunkOf(old);
        const auto chunk = previous.items.chunk(c);
        if (chunk.first != old || !chunk.held || c >= previous.chunkStarts.size()) {
            return 0;
        }
        const Detail::TMBPlacedChunkStart& record = previous.chunkStarts[c];
        const std::size_t count = chunk.end - chunk.first;
        if (record.boundWithin || !record.inkWithin ||
            (!belowEdit_ && (i + count >= items.size() || items[i + count].projected.end >= changed.begin))) {
            return 0;
        }
        const std::size_t checkedEnd = std::min(i + count + 1, items.size());
        for (std::size_t p = i; p < checkedEnd; p = items.chunkEnd(p)) {
            if (!items.sameStored(p, previous.ownerIndex->items, p - i + old)) {
                return 0;
            }
        }
        const double moved = y - previousTop(c);
        if (record.assetsWithin && !takeAssets(i, chunk, old, moved)) {
            return 0;
        }
        recordTaken(record, inkKnown);
        // Above the edit its records are the very ones at the very numbers: standing where it stood, the chunk
        // reads as it did and is taken as placed, so that no reader copies it. A text block in it is bound to
        // the previous index, so that chunk moves.
        const bool asPlaced = !belowEdit_ && moved == 0 && !record.textBlocksWithin;
        frame_.items.append(previous.items, chunk.first, chunk.end,
                            asPlaced ? TMBPlacedItemMove{} : TMBPlacedItemMove{.y = moved, .index = index_});
        y = (chunk.end < oldCount ? previousTop(c + 1) : previous.origin.y + *previous.contentHeight) + moved;
        return count;
    }

    // Prepares and places the assets of the items from `i` on that stand for those of `chunk` of the previous
    // frame's items (from item `old` on), `moved` lower: each asset is prepared as placing its item would
    // prepare it (a picture is asked of the loader, so that a raster decoded since is drawn) and placed on the
    // lines its paragraph keeps. Their boxes are not reserved in the frame's backing: nothing lays their
    // items out. False, with nothing prepared or placed, where an item with assets is not a paragraph or an
    // asset differs from the one its lines were broken around: then the chunk's items are placed again.
    bool takeAssets(std::size_t i, const TMBChunkedVector<TMBPlacedFlowItem>::ChunkView& chunk, std::size_t old,
                    double moved)
    {
        const auto& op = operands_;
        const std::size_t preparedBefore = frame_.assets.size();
        std::vector<TMBFlowAssetPlacement> placements;
        for (std::size_t k = 0; k < chunk.end - chunk.first; ++k) {
            // Read as stored: only the items with assets are moved here, not the whole chunk.
            const TMBPlacedFlowItem& stored = chunk.made ? (*chunk.made)[k] : (*chunk.held)[k];
            if (stored.item->assets.empty() && !cellAssets(*stored.item)) {
                continue;
            }
            TMBPlacedFlowItem was = stored;
            if (!chunk.made) {
                TMBChunkTraits<TMBPlacedFlowItem>::move(was, chunk.move, old + k);
            }
            TMBPlacedFlowItem placed = was;
            TMBChunkTraits<TMBPlacedFlowItem>::move(placed, {.y = moved, .index = index_}, i + k);
            if (was.kind == TMBPlacementKind::paragraph) {
                prepareItemAssets(*index_, i + k, i + k + 1, assetBacking_, frame_.assets, op.width, op.documentURL,
                                  op.indentStep, op.environment,
                                  [&](std::size_t item, const TMBFlowAsset& asset, double available) {
                                      return carriedFormula(&was, item, asset, available);
                                  });
            }
            if (was.kind != TMBPlacementKind::paragraph || !placeMovedParagraphAssets(placed, was, placements)) {
                frame_.assets.erase(frame_.assets.begin() + static_cast<std::ptrdiff_t>(preparedBefore),
                                    frame_.assets.end());
                return false;
            }
        }
        frame_.assetPlacements.insert(frame_.assetPlacements.end(), placements.begin(), placements.end());
        return true;
    }

    // Where the loop stood when it reached chunk `c` of the previous frame's items, read without making
    // the chunk if it was moved there.
    double previousTop(std::size_t c) const
    {
        const auto chunk = reuse_->previous->items.chunk(c);
        const TMBPlacedFlowItem& first = chunk.made ? chunk.made->front() : chunk.held->front();
        const double origin = chunk.made ? first.origin->y : first.origin->y + chunk.move.y;
        return origin - (first.codeInset ? TMBCodeInset::top : 0);
    }

    // The ink of the items above the chunk of `record` and of its own items; none when either is not known.
    static std::optional<Detail::TMBInkOverflow> inkAfter(const Detail::TMBPlacedChunkStart& record)
    {
        if (!record.ink || !record.inkWithin) {
            return std::nullopt;
        }
        return Detail::TMBInkOverflow{.above = std::max(record.ink->above, record.inkWithin->above),
                                      .below = std::max(record.ink->below, record.inkWithin->below)};
    }

    // The ink of the items placed so far; none when not known.
    std::optional<Detail::TMBInkOverflow> inkSoFar(bool inkKnown) const
    {
        if (!inkKnown) {
            return std::nullopt;
        }
        return Detail::TMBInkOverflow{.above = frame_.inkAbove, .below = frame_.inkBelow};
    }

    // Records a chunk of the previous frame's items about to be taken over below the items placed so far
    // (which `inkKnown` tells the ink of), and folds its ink into the frame's.
    void recordTaken(const Detail::TMBPlacedChunkStart& record, bool inkKnown)
    {
        if (recording_ && frame_.chunkStarts.size() == frame_.items.chunkCount()) {
            frame_.chunkStarts.push_back({.ink = inkSoFar(inkKnown),
                                          .boundAbove = boundAbove_,
                                          .inkWithin = record.inkWithin,
                                          .boundWithin = record.boundWithin,
                                          .textBlocksWithin = record.textBlocksWithin,
                                          .assetsWithin = record.assetsWithin});
        } else {
            recording_ = false;
        }
        boundAbove_ = boundAbove_ || boundAnyhow(record);
        if (inkKnown) {
            frame_.inkAbove = std::max(frame_.inkAbove, record.inkWithin->above);
            frame_.inkBelow = std::max(frame_.inkBelow, record.inkWithin->below);
        }
    }

    // Records, before `placed` is appended in order from the top below items whose ink `inkKnown` tells,
    // where a new chunk of items starts, and folds `placed` into its chunk's record.
    void recordPlaced(const TMBPlacedFlowItem& placed, bool inkKnown)
    {
        Detail::TMBPlacedChunkStart binding;
        foldBinding(binding, placed);
        const bool bound = boundAnyhow(binding);
        auto& starts = frame_.chunkStarts;
        const auto& items = frame_.items;
        if (!recording_ || starts.size() != items.chunkCount()) {
            recording_ = false;
            boundAbove_ = boundAbove_ || bound;
            return;
        }
        if (items.empty() || items.size() - items.chunk(items.chunkCount() - 1).first == placedChunk) {
            starts.push_back({.ink = inkSoFar(inkKnown), .boundAbove = boundAbove_, .inkWithin = Detail::TMBInkOverflow{}});
        }
        boundAbove_ = boundAbove_ || bound;
        fold(starts.back(), placed);
    }

    // Folds `placed` into the record of its chunk: its ink and how it is bound to its frame.
    static void fold(Detail::TMBPlacedChunkStart& record, const TMBPlacedFlowItem& placed)
    {
        const std::optional<Detail::TMBInkOverflow> ink = knownInk(placed);
        if (!ink) {
            record.inkWithin.reset();
        } else if (record.inkWithin) {
            record.inkWithin->above = std::max(record.inkWithin->above, ink->above);
            record.inkWithin->below = std::max(record.inkWithin->below, ink->below);
        }
        foldBinding(record, placed);
    }

    // Takes over the chunk records of the frame this one continues, none of whose items was laid out ahead,
    // where the items continued are cut into chunks as they were there. A paragraph that frame laid out in
    // part is laid out further here: the record of its chunk is folded again without it, from the items
    // taken over (at most a chunk of them). Without records a frame places its items from the top alone,
    // and every later frame looks for where its placing from the top stopped among all its items.
    // Whether the records were taken over.
    bool continueChunkStarts(const TMBFlowLayoutFrame& previous)
    {
        const std::size_t chunks = frame_.items.chunkCount();
        const std::size_t recorded = previous.chunkStarts.size();
        if (ahead_ || chunks == 0 || recorded < chunks || recorded > previous.items.chunkCount()) {
            return false;
        }
        const auto last = previous.items.chunk(chunks - 1);
        const std::size_t lastFirst = frame_.items.chunk(chunks - 1).first;
        const bool partly = continued_ != *previous.deferredFrom;
        if (last.first != lastFirst || last.end < continued_ || (!partly && recorded != chunks)) {
            return false;
        }
        frame_.chunkStarts.assign(previous.chunkStarts.begin(),
                                  previous.chunkStarts.begin() + static_cast<std::ptrdiff_t>(chunks));
        if (last.end > continued_) {
            Detail::TMBPlacedChunkStart& record = frame_.chunkStarts.back();
            record = {.ink = record.ink, .boundAbove = record.boundAbove, .inkWithin = Detail::TMBInkOverflow{}};
            for (std::size_t i = lastFirst; i < continued_; ++i) {
                fold(record, frame_.items[i]);
            }
        }
        boundAbove_ = frame_.chunkStarts.back().boundAbove || boundAnyhow(frame_.chunkStarts.back());
        recording_ = true;
        return true;
    }

    // Finds the items laid out ahead in the frame continued from, after the stand-ins it continues at.
    void findAhead()
    {
        const TMBFlowLayoutFrame* previous = operands_.previous;
        if (continued_ == 0 || !previous->deferredFrom || continued_ >= *previous->deferredFrom ||
            TMBPartlyLaidUntil(*previous)) {
            return;
        }
        const std::size_t end = *previous->deferredFrom;
        const auto first =
            std::partition_point(previous->items.begin() + static_cast<std::ptrdiff_t>(continued_),
                                 previous->items.begin() + static_cast<std::ptrdiff_t>(end),
                                 [](const TMBPlacedFlowItem& placed) { return TMBEstimatedPlacement(placed); });
        ahead_ = ItemRange{.first = static_cast<std::size_t>(first - previous->items.begin()), .end = end};
    }

    // The items laid out ahead in the frame continued from, placed from `y` now that every item above them
    // is laid out: their layouts stand, their origins move. Returns the index after them.
    std::size_t placeAhead(double& y, bool& inkKnown)
    {
        const TMBFlowLayoutFrame& previous = *operands_.previous;
        for (std::size_t i = ahead_->first; i < ahead_->end; ++i) {
            TMBPlacedFlowItem placed = previous.items[i];
            placed.origin->y += y - loopTop(placed);
            y += advance(i, placed);
            inkKnown = inkKnown && trackInk(placed);
            frame_.items.push_back(std::move(placed));
        }
        return ahead_->end;
    }

    // Leaves item `first` (where the loop stands at `y`) and the items after it for a later frame, keeping
    // the items laid out ahead in the frame continued from, or laying out those around the place jumped to.
    // Whether the frame still placed every item (a jump to its last screen laid out the rest).
    bool deferFrom(std::size_t first, double& y, bool& inkKnown)
    {
        const auto& items = index_->items;
        std::optional<std::size_t> target;
        if (jumpTo_) {
            const auto after = std::upper_bound(
                items.begin(), items.end(), *jumpTo_,
                [](std::uint64_t offset, const TMBFlowItem& item) { return offset < item.projected.begin; });
            target = static_cast<std::size_t>(after - items.begin()) - 1;
        }
        const bool targetAhead = target && ahead_ && *target >= ahead_->first && *target < ahead_->end;
        if (ahead_ && first < ahead_->first && (!target || targetAhead || *target < first)) {
            keepAhead(first, y);
            return false;
        }
        if (target && *target >= first) {
            return jumpAhead(first, *target, y, inkKnown);
        }
        deferRest(first);
        return false;
    }

    // Keeps the items laid out ahead in the frame continued from, with one stand-in from `y` down to them
    // for the items between. When the items laid out above reach further down, the items ahead move down
    // to where the part laid out says the items between end.
    void keepAhead(std::size_t first, double y)
    {
        const TMBFlowLayoutFrame& previous = *operands_.previous;
        const std::size_t aheadFirst = ahead_->first;
        const double top = loopTop(previous.items[aheadFirst]);
        frame_.deferredFrom = ahead_->end;
        if (y <= top) {
            frame_.items.push_back(standIn(first, y, top - y));
            frame_.items.append(previous.items, first + 1, previous.items.size());
            return;
        }
        const double moved = estimatedTop(first, aheadFirst, y) - top;
        frame_.items.push_back(standIn(first, y, top + moved - y));
        for (std::size_t i = first + 1; i < ahead_->end; ++i) {
            TMBPlacedFlowItem placed = previous.items[i];
            placed.origin->y += moved;
            frame_.items.push_back(std::move(placed));
        }
        frame_.items.append(previous.items, ahead_->end, previous.items.size());
    }

    // Where the items from `first` (at `y`) to `end` are estimated to end: as high per writing unit as the
    // items laid out above them are; never above `y`.
    double estimatedTop(std::size_t first, std::size_t end, double y) const
    {
        const auto& items = index_->items;
        const double laidUnits = static_cast<double>(items[first].projected.begin);
        const double units = static_cast<double>(items[end].projected.begin - items[first].projected.begin);
        const double perUnit = laidUnits > 0 ? (y - operands_.origin.y) / laidUnits : 0;
        return y + std::max(0.0, perUnit * units);
    }

    // Lays out item `target` with about a screen above and below it; the items between `first` (where the
    // loop stands at `y`) and them stand in with an estimated height. Items with assets are not laid out
    // ahead (assets are prepared in order): then the frame defers from `first`. Whether the frame placed
    // every item.
    bool jumpAhead(std::size_t first, std::size_t target, double& y, bool& inkKnown)
    {
        const auto& items = index_->items;
        // An item laid out ahead of the items above it, or nothing where it must wait for them: assets are
        // prepared in order, and an item that cannot be measured is left for later.
        const auto layAhead = [&](std::size_t i) -> std::optional<TMBPlacedFlowItem> {
            if (!items[i].assets.empty() || cellAssets(items[i])) {
                return std::nullopt;
            }
            TMBPlacedFlowItem placed = place(i, 0.0);
            if (!placed.height) {
                return std::nullopt;
            }
            return placed;
        };
        // Laid out at 0 first: their origins move once it is known where the first of them stands.
        std::vector<TMBPlacedFlowItem> around;
        std::size_t aheadFirst = target;
        for (double above = 0; aheadFirst > first && above < aheadReach;) {
            --aheadFirst;
            std::optional<TMBPlacedFlowItem> placed = layAhead(aheadFirst);
            if (!placed) {
                deferRest(first);
                return false;
            }
            above += advance(aheadFirst, *placed);
            around.push_back(std::move(*placed));
        }
        std::reverse(around.begin(), around.end());
        std::size_t aheadEnd = target;
        for (double below = 0; aheadEnd < items.size() && (aheadEnd == target || below < aheadReach); ++aheadEnd) {
            std::optional<TMBPlacedFlowItem> placed = layAhead(aheadEnd);
            if (!placed) {
                deferRest(first);
                return false;
            }
            below += advance(aheadEnd, *placed);
            around.push_back(std::move(*placed));
        }
        if (aheadFirst > first) {
            const double top = estimatedTop(first, aheadFirst, y);
            frame_.items.push_back(standIn(first, y, top - y));
            for (std::size_t i = first + 1; i < aheadFirst; ++i) {
                frame_.items.push_back(standIn(i, top, 0));
            }
            y = top;
        }
        for (std::size_t i = aheadFirst; i < aheadEnd; ++i) {
            TMBPlacedFlowItem& placed = around[i - aheadFirst];
            placed.origin->y += y;
            placed.trailingSpace = trailing(i);
            y += advance(i, placed);
            inkKnown = inkKnown && trackInk(placed);
            frame_.items.push_back(std::move(placed));
        }
        if (aheadEnd == items.size() && aheadFirst == first) {
            return true;
        }
        frame_.deferredFrom = aheadEnd;
        appendStandIns(aheadEnd);
        return false;
    }

    // How many items a frame that left the end of this very layout for later laid out from its top: they are
    // taken as they are, with the assets prepared for them (0 when the previous frame is not such a frame). Its
    // owner index, typography, document and every operand it placed items with must be this frame's: then
    // each item it placed (or took over, proven alike) stands where this frame would place it, unread.
    std::size_t continuedItems() const
    {
        const TMBFlowLayoutFrame* previous = operands_.previous;
        const auto& op = operands_;
        if (!previous || !previous->deferredFrom || *previous->deferredFrom == 0 ||
            *previous->deferredFrom > previous->items.size() || previous->ownerIndex != index_ ||
            previous->mode != mode_ || previous->width != op.width || previous->gap != op.gap ||
            previous->origin != op.origin || previous->indentStep != op.indentStep ||
            previous->trailingSpaces != op.trailingSpaces || previous->purpose != op.purpose || !frame_.snapshot ||
            previous->snapshot != frame_.snapshot || !previous->backing || !previous->backing->sameObject(op.backing) ||
            previous->documentURL != op.documentURL || topSpace_ != 0) {
            return 0;
        }
        // A paragraph laid out in part is laid out further, going on from its lines; the items a jump laid out
        // further down are placed once the frame reaches them.
        return std::min(*previous->deferredFrom - (TMBPartlyLaidUntil(*previous) ? 1 : 0), TMBLaidFromTop(*previous));
    }

    void prepareReuse()
    {
        const TMBFlowLayoutFrame* previous = operands_.previous;
        if (!previous || !previous->basis || previous->mode != mode_) {
            return;
        }
        reuse_.emplace();
        reuse_->previous = previous;
        reuse_->oldLength = previous->basis->visual.size();
        reuse_->newLength = index_->basis->visual.size();
        const auto& snapshot = frame_.snapshot;
        const auto& previousSnapshot = previous->snapshot;
        if (snapshot && snapshot->derivation && previousSnapshot &&
            snapshot->derivation->previousSerial == previousSnapshot->serial && previous->backing) {
            reuse_->derivation = snapshot->derivation;
            // The texts differ at most inside the changed stretch: no need to look for the common ends.
            reuse_->prefix = snapshot->derivation->changed.begin;
            reuse_->suffix = reuse_->newLength - snapshot->derivation->changed.end;
            return;
        }
        // Compared piece by piece: the pieces both texts share are equal unread.
        const TMBSharedText& before = previous->basis->visual;
        const TMBSharedText& after = index_->basis->visual;
        if (!before.empty() && !after.empty()) {
            reuse_->prefix = before.pieces()->commonPrefix(*after.pieces());
            reuse_->suffix = before.pieces()->commonSuffix(
                *after.pieces(), std::min(before.size(), after.size()) - reuse_->prefix);
        }
        reuse_->proof = Detail::TMBDefaultTypographyRangeProof(frame_, *previous);
    }

    void distributeTrailingSpaces()
    {
        for (const auto& space : operands_.trailingSpaces) {
            if (!finite(space.height) || space.height < 0) {
                throw std::invalid_argument("invalid trailing flow space");
            }
            if (space.height == 0) {
                continue;
            }
            if (!space.anchored) {
                topSpace_ += space.height;
                continue;
            }
            const auto& items = index_->items;
            const auto after = std::upper_bound(
                items.begin(), items.end(), space.offset,
                [](std::uint64_t offset, const TMBFlowItem& item) { return offset < item.projected.begin; });
            if (after == items.begin()) {
                topSpace_ += space.height;
            } else {
                // Made only for such a space: clearing one per item cost every key and slice of a long document.
                if (trailing_.empty()) {
                    trailing_.assign(items.size(), 0);
                }
                trailing_[static_cast<std::size_t>(after - items.begin()) - 1] += space.height;
            }
        }
    }

    // The space the proposal overlay asks for below item `i`.
    double trailing(std::size_t i) const { return trailing_.empty() ? 0 : trailing_[i]; }

    TMBPlacedFlowItem place(std::size_t i, std::optional<double> y)
    {
        const TMBFlowItem& item = index_->items[i];
        const auto& op = operands_;
        TMBPlacedFlowItem placed{.item = index_->items.shared(i)};
        const std::size_t depth = indentedDepth(item, op.width, op.indentStep);
        const double indent = op.indentStep * static_cast<double>(depth);
        // At least two thirds of the width (see indentedLevels).
        const double available = op.width - indent;
        placed.availableWidth = available;
        // Right-to-left text in a container is indented from the right; its lines end at the indent.
        placed.indentedFromRight = indentedFromRight(i);
        const double left = op.origin.x + (placed.indentedFromRight ? 0 : indent);
        if (y) {
            placed.origin = TMBFlowPoint{left, *y};
        }
        const TMBFlowOwner& owner = item.owner;
        const TMBSlice projected = item.projected;
        try {
            if (item.emptySlot || (writingLeaf(owner.kind) && projected.begin == projected.end)) {
                placeEmpty(placed, item);
            } else if (textBlockOwner(owner.kind)) {
                placeTextBlock(placed, i, available);
            } else if (owner.kind == TMBBlockKind::thematicBreak) {
                if (projected.begin != projected.end || !item.assets.empty()) {
                    throw std::invalid_argument("Rule must retain genuine zero text owner");
                }
                placed.height = ruleHeight;
                placed.kind = TMBPlacementKind::rule;
            } else if (owner.kind == TMBBlockKind::table) {
                placeTable(placed, i, available);
            } else if (writingLeaf(owner.kind)) {
                placeParagraph(placed, i, available);
            } else {
                placed.reason =
                    item.assets.empty() ? "structured provider unfinished" : "inline asset metrics/provider unfinished";
            }
        } catch (const std::invalid_argument& refusal) {
            const std::string sentence = refusal.what();
            if (sentence == "Rule must retain genuine zero text owner" ||
                sentence == "intrinsic paragraph height invalid" || sentence == "empty metric operand is ambiguous" ||
                sentence == "empty terminal font metrics invalid") {
                throw;
            }
            // A table or text block that refuses its layout is recorded, not fatal to the frame.
            placed.kind = TMBPlacementKind::pending;
            placed.reason = sentence;
            placed.height.reset();
            placed.table.reset();
            placed.textBlock.reset();
            placed.paragraph.reset();
        }
        if (placed.kind == TMBPlacementKind::pending && projected.begin != projected.end) {
            placeFallback(placed, i, y, available, y ? left : op.origin.x);
        }
        if (placed.origin && placed.height) {
            placeAssets(placed);
        }
        return placed;
    }

    // Whether item `i` is indented from the right: taken over from the previous frame's item where the edit
    // left the item's text alone and it stands as deep in containers, as reading its text costs a cache miss
    // per item of a long document.
    bool indentedFromRight(std::size_t i)
    {
        const TMBFlowItem& item = index_->items[i];
        if (reuse_) {
            if (const TMBPlacedFlowItem* was = previousItem(item.projected);
                was && was->item->owner.kind == item.owner.kind &&
                (containerDepth(*was->item) > 0) == (containerDepth(item) > 0)) {
                return was->indentedFromRight;
            }
        }
        return indentsFromRight(item, operands_.backing);
    }

    void placeEmpty(TMBPlacedFlowItem& placed, const TMBFlowItem& item)
    {
        const auto height = fonts_.height(item.owner, item.projected.begin);
        if (!height) {
            placed.reason = "explicit terminal-font metrics missing";
            return;
        }
        double value = *height;
        const Text::AttributedString& backing = operands_.backing;
        if (backing.length() > 0) {
            const std::size_t at = std::min<std::size_t>(item.projected.begin, backing.length() - 1);
            const auto& style = backing.attributesAt(at).paragraphStyle;
            if (style && finite(style->minimumLineHeight) && style->minimumLineHeight >= 0) {
                value = std::max(value, style->minimumLineHeight);
            }
        }
        placed.height = value;
        placed.kind = TMBPlacementKind::empty;
    }

    void placeTextBlock(TMBPlacedFlowItem& placed, std::size_t i, double available)
    {
        const TMBFlowItem& item = index_->items[i];
        const auto font = fonts_.find(item.owner, item.projected.begin, "ambiguous text block empty font");
        if ((item.owner.kind == TMBBlockKind::fencedCode || item.owner.kind == TMBBlockKind::indentedCode) &&
            available > TMBCodeInset::minimumWidth) {
            placed.codeInset = true;
            available -= TMBCodeInset::narrower;
            placed.availableWidth = available;
            if (placed.origin) {
                placed.origin->x += TMBCodeInset::left;
                placed.origin->y += TMBCodeInset::top;
            }
        }
        if (!TMBFlowAssetsResolved(item.owner, item.assets, frame_.assets)) {
            placed.reason = "Unresolved native asset";
            return;
        }
        placed.textBlock = reusedTextBlock(i, available, placed.codeInset, font);
        if (!placed.textBlock) {
            placed.textBlock = std::make_shared<const TMBCTTextBlockLayout>(
                TMBLayoutCTTextBlock(session_, *index_, i, assetBacking_, available, font, frame_.assets,
                                     TMBBackingCheck::provenByCaller, operands_.purpose));
        }
        placed.reason = placed.textBlock->error;
        if (placed.textBlock->complete) {
            placed.height = placed.textBlock->height;
            placed.kind = TMBPlacementKind::textBlock;
        }
    }

    void placeTable(TMBPlacedFlowItem& placed, std::size_t i, double available)
    {
        const TMBFlowItem& item = index_->items[i];
        const auto font = fonts_.find(item.owner, item.projected.begin, "ambiguous Table empty font");
        placed.table = reusedTable(i, available, font);
        if (!placed.table) {
            placed.table = std::make_shared<const TMBCTTableLayout>(tableLayout(i, available, font));
        }
        placed.reason = placed.table->note;
        // A right-to-left table stands at the right edge, as its text would.
        if (placed.origin && placed.table->rightToLeft && placed.table->width) {
            placed.origin->x += std::max(0.0, available - *placed.table->width);
        }
        if (placed.table->height) {
            placed.height = *placed.table->height;
            placed.kind = TMBPlacementKind::table;
        }
    }

    void placeParagraph(TMBPlacedFlowItem& placed, std::size_t i, double available)
    {
        const TMBFlowItem& item = index_->items[i];
        if (!TMBFlowAssetsResolved(item.owner, item.assets, frame_.assets)) {
            placed.reason =
                item.assets.empty() ? "structured provider unfinished" : "inline asset metrics/provider unfinished";
            return;
        }
        const TMBPlacedFlowItem* reusedFrom = nullptr;
        placed.paragraph = paragraphLayout(i, available, reusedFrom);
        paragraphReusedFrom_ = reusedFrom;
        const TMBCTParagraphLayout& layout = *placed.paragraph;
        if (reusedFrom && reusedFrom->height && reusedFrom->paragraph->local == layout.local) {
            // The same lines: their height was measured for the previous frame.
            placed.height = reusedFrom->height;
        } else if (layout.local.summary().lineCount > 0) {
            const double height = layout.height();
            if (!finite(height) || height <= 0) {
                throw std::invalid_argument("intrinsic paragraph height invalid");
            }
            placed.height = height;
        }
        if (layout.good()) {
            placed.kind = TMBPlacementKind::paragraph;
        } else {
            placed.reason = layout.error();
        }
    }

    // Plain lines for an item whose own layout was refused; the item stays pending with its reason.
    void placeFallback(TMBPlacedFlowItem& placed, std::size_t i, std::optional<double> y, double width, double x)
    {
        placed.kind = TMBPlacementKind::pending;
        if (!y) {
            return; // an item above has no height: nothing below is placed
        }
        const TMBSlice projected = index_->items[i].projected;
        auto layout = std::make_shared<const TMBCTParagraphLayout>(Detail::TMBLayoutPlainTextSnapshot(
            *index_, mode_, i, detail::sharedParagraphBacking(operands_.backing, {projected.begin, projected.end}, index_->basis->visual), width));
        if (!layout->good()) {
            return;
        }
        placed.table.reset();
        placed.textBlock.reset();
        placed.codeInset = false;
        placed.availableWidth = width;
        placed.paragraph = std::move(layout);
        placed.height = placed.paragraph->height();
        placed.origin = TMBFlowPoint{x, *y};
    }

    // The layout of paragraph item `i`; `reusedFrom` is the previous frame's item whose lines it reuses.
    std::shared_ptr<const TMBCTParagraphLayout> paragraphLayout(std::size_t i, double available,
                                                                const TMBPlacedFlowItem*& reusedFrom)
    {
        const TMBFlowItem& item = index_->items[i];
        const TMBSlice range = item.projected;
        std::optional<Text::AttributedString> provenBacking;
        // The items a slice of a deferred layout adds to the previous frame's are below the screen (the
        // screen is laid out first).
        const TMBFlowLayoutFrame* previous = operands_.previous;
        const bool belowScreen = operands_.layoutBudget && previous && previous->deferredFrom &&
                                 i >= (continued_ > 0 ? continued_ : *previous->deferredFrom);
        const TMBPlacedFlowItem* candidate = reuse_ ? reuseCandidate(range, available) : nullptr;
        // A layout of the first lines alone is never taken for a whole paragraph.
        const TMBCTParagraphLayout* begun =
            candidate && detail::partlyLaid(*candidate->paragraph) ? candidate->paragraph.get() : nullptr;
        if (candidate && !begun) {
            const TMBSlice oldRange = candidate->item->projected;
            // The typographies' proofs do not speak of the boxes reserved for assets, and assets are
            // placed on the lines of a layout bound to the item's own offsets: a paragraph that holds
            // assets (now or before) is reused only where its backing, boxes included, compares equal.
            const bool assets = !item.assets.empty() || !candidate->item->assets.empty();
            if (!assets && reuse_->derivedAlike(range, oldRange) && shareable(*candidate->paragraph, range)) {
                // Only moved: the same layout object, read at the item's new place.
                reusedFrom = candidate;
                return candidate->paragraph;
            }
            const Text::AttributedString& local = candidate->paragraph->local->backing;
            if ((!assets && reuse_->proof.matches(range, oldRange)) ||
                Detail::TMBParagraphBackingRangeMatches(assetBacking_, {range.begin, range.end}, local)) {
                if (auto reused = Detail::TMBReuseCTParagraphSnapshot(*index_, mode_, i, local,
                                                                      candidate->paragraph, pool())) {
                    reusedFrom = candidate;
                    return reused;
                }
                provenBacking = local;
            }
        }
        const Text::AttributedString backing =
            provenBacking ? *provenBacking
                          : detail::sharedParagraphBacking(assetBacking_, {range.begin, range.end}, index_->basis->visual);
        if (reach_) {
            // Too long to lay out at once: its first lines, going on from those of the previous frame's layout
            // when that is bound as this one is.
            return pooled(
                detail::layoutParagraphPart(*index_, mode_, i, backing, available, *reach_, belowScreen, begun));
        }
        if (belowScreen) {
            return pooled(detail::layoutParagraphWithoutGlyphs(*index_, mode_, i, backing, available));
        }
        if (const TMBCTParagraphLayout* before = candidate ? nullptr : editedParagraph(i, available)) {
            return pooled(detail::layoutEditedParagraph(*index_, mode_, i, backing, available, *before));
        }
        return pooled(
            Detail::TMBLayoutCTParagraphSnapshot(*index_, mode_, i, backing, available, operands_.purpose));
    }

    // The previous frame's layout of paragraph item `i` for a page before the edit inside it, whose lines the
    // edit left alone its new layout may keep: complete, at the same width, and without assets (whose boxes
    // each frame makes anew).
    const TMBCTParagraphLayout* editedParagraph(std::size_t i, double available)
    {
        const TMBFlowItem& item = index_->items[i];
        if (!reuse_ || operands_.purpose != TMBLayoutPurpose::page ||
            reuse_->previous->purpose != TMBLayoutPurpose::page || !item.assets.empty()) {
            return nullptr;
        }
        const TMBPlacedFlowItem* was = editedItem(item.projected);
        if (!was || was->kind != TMBPlacementKind::paragraph || !was->paragraph || !was->item->assets.empty() ||
            was->availableWidth != std::optional<double>(available)) {
            return nullptr;
        }
        return was->paragraph.get();
    }

    // Whether a previous layout, whose text and typography are proven the same, can stand at `range` as it
    // is: a complete snapshot whose geometry the new offsets can carry.
    bool shareable(const TMBCTParagraphLayout& layout, TMBSlice range) const
    {
        const TMBSharedText& text = index_->basis->visual;
        if (!readableElsewhere(layout, range.end - range.begin) || range.end > text.size()) {
            return false;
        }
        // The unit before the range and the one after it decide its ends' boundaries: where both are
        // outside the changed stretch, they are as they were where the layout was placed before.
        const TMBSlice changed = reuse_->derivation->changed;
        return range.end < changed.begin || range.begin > changed.end ||
               (scalarBoundary(text, range.begin) && scalarBoundary(text, range.end));
    }

    // The storage of the next layout this frame makes, with room for it: one allocation and one reference
    // count (which later frames sharing these layouts touch) for many layouts.
    const Detail::TMBParagraphLayoutPool& pool()
    {
        if (!pool_ || pool_->size() == pool_->capacity()) {
            pooledBefore_ += pool_ ? pool_->size() : 0;
            pool_ = std::make_shared<std::vector<TMBCTParagraphLayout>>();
            pool_->reserve(std::clamp(pooledBefore_, firstPoolLayouts, layoutsPerPool));
        }
        return pool_;
    }

    std::shared_ptr<const TMBCTParagraphLayout> pooled(TMBCTParagraphLayout layout)
    {
        // A slice of a long document's layout makes a dozen layouts that the document keeps while it is open:
        // pooled, thousands of slices would each keep their last pool's spare room as long.
        if (operands_.layoutBudget) {
            return std::make_shared<const TMBCTParagraphLayout>(std::move(layout));
        }
        const Detail::TMBParagraphLayoutPool& layouts = pool();
        layouts->push_back(std::move(layout));
        return std::shared_ptr<const TMBCTParagraphLayout>(layouts, &layouts->back());
    }

    // The previous frame's complete layout of a code, HTML or math block whose text, typography, width,
    // inset and empty-line font are unchanged, moved to item `i`; nothing when any of them may differ.
    std::shared_ptr<const TMBCTTextBlockLayout> reusedTextBlock(std::size_t i, double available, bool codeInset,
                                                                const std::optional<Text::Font>& emptyLineFont)
    {
        const TMBFlowItem& item = index_->items[i];
        if (!reuse_ || !item.assets.empty()) {
            return nullptr;
        }
        const TMBPlacedFlowItem* candidate = previousItem(item.projected);
        if (!candidate || candidate->kind != TMBPlacementKind::textBlock || !candidate->textBlock ||
            !candidate->textBlock->complete || candidate->codeInset != codeInset ||
            candidate->availableWidth != std::optional<double>(available) || !candidate->item->assets.empty() ||
            candidate->item->owner.kind != item.owner.kind || !typesetAlike(item, *candidate->item)) {
            return nullptr;
        }
        try {
            return std::make_shared<const TMBCTTextBlockLayout>(
                Detail::TMBReboundCTTextBlock(*candidate->textBlock, *index_, i, mode_, emptyLineFont));
        } catch (const std::invalid_argument&) {
            return nullptr; // laid out afresh instead
        }
    }

    // The previous frame's complete layout of a table whose text, typography, width, rows, cells and empty
    // font are unchanged, taken over as it is: it is read at item `i`'s place (see TMBPlacedTable). Nothing
    // when any of them may differ.
    std::shared_ptr<const TMBCTTableLayout> reusedTable(std::size_t i, double available,
                                                        const std::optional<Text::Font>& emptyFont)
    {
        const TMBFlowItem& item = index_->items[i];
        if (!reuse_ || !item.assets.empty()) {
            return nullptr;
        }
        const TMBPlacedFlowItem* candidate = previousItem(item.projected);
        if (!candidate || candidate->kind != TMBPlacementKind::table || !candidate->table ||
            candidate->availableWidth != std::optional<double>(available) ||
            candidate->item->owner.kind != TMBBlockKind::table || !typesetAlike(item, *candidate->item) ||
            !detail::tableMovesAlike(*candidate->table, item, emptyFont)) {
            return nullptr;
        }
        return candidate->table;
    }

    // The layout of table item `i`, taking over the cells the edit left alone when the edit was inside it.
    TMBCTTableLayout tableLayout(std::size_t i, double available, const std::optional<Text::Font>& font)
    {
        const TMBFlowItem& item = index_->items[i];
        const TMBPlacedFlowItem* edited = reuse_ && reuse_->derivation ? editedItem(item.projected) : nullptr;
        if (edited && edited->kind == TMBPlacementKind::table && edited->table &&
            edited->item->owner.kind == TMBBlockKind::table && !cellAssets(item) && !cellAssets(*edited->item)) {
            const detail::TableBefore before{
                *edited->table, TMBPlacedTable(*reuse_->previous, *edited).shift(),
                [this](TMBSlice now, TMBSlice then) { return reuse_->derivedAlike(now, then); }};
            return detail::layOutTableAfterEdit(session_, *index_, i, assetBacking_, available, font, &frame_.assets,
                                                before);
        }
        return TMBLayoutCTTable(session_, *index_, i, assetBacking_, available, font, &frame_.assets,
                                TMBBackingCheck::provenByCaller);
    }

    // Whether `item` of this frame holds the text and attributes `old` held in the previous one. The
    // typography proof answers from its span records; where it cannot vouch (code, HTML and math spans
    // among them), the two backings' ranges are compared. Neither item may hold an asset of its own.
    bool typesetAlike(const TMBFlowItem& item, const TMBFlowItem& old)
    {
        const TMBSlice range = item.projected;
        const TMBSlice oldRange = old.projected;
        if ((reuse_->derivedAlike(range, oldRange) && !cellAssets(item) && !cellAssets(old)) ||
            reuse_->proof.matches(range, oldRange)) {
            return true;
        }
        const std::optional<Text::AttributedString>& before = reuse_->previous->backing;
        return before && oldRange.end <= before->length() &&
               Detail::TMBParagraphBackingRangeMatches(assetBacking_, {range.begin, range.end},
                                                       before->substring({oldRange.begin, oldRange.end}));
    }

    const TMBPlacedFlowItem* reuseCandidate(TMBSlice range, double available)
    {
        const TMBPlacedFlowItem* candidate = previousItem(range);
        if (!candidate || candidate->availableWidth != std::optional<double>(available) || !candidate->paragraph ||
            candidate->kind == TMBPlacementKind::pending || !candidate->paragraph->local) {
            return nullptr;
        }
        return candidate;
    }

    // The previous frame's item at the place `range` had before the edit, when it had the same length; only
    // items wholly before or wholly after the edited stretch have one.
    const TMBPlacedFlowItem* previousItem(TMBSlice range)
    {
        const ReuseContext& reuse = *reuse_;
        if (range.end <= reuse.prefix) {
            return previousAt(range.begin, range.end - range.begin);
        }
        if (range.begin + reuse.suffix >= reuse.newLength) {
            return previousAt(range.begin + reuse.oldLength - reuse.newLength, range.end - range.begin);
        }
        return nullptr;
    }

    // The previous frame's item that held the whole edited stretch, when `range` holds all of it now.
    const TMBPlacedFlowItem* editedItem(TMBSlice range)
    {
        const ReuseContext& reuse = *reuse_;
        if (range.begin > reuse.prefix || range.end + reuse.suffix < reuse.newLength) {
            return nullptr;
        }
        // Wraps when the text shrank, as the length it had does not.
        return previousAt(range.begin, range.end - range.begin + reuse.oldLength - reuse.newLength);
    }

    // The previous frame's item that started at `old` with `length` units.
    const TMBPlacedFlowItem* previousAt(std::uint64_t old, std::uint64_t length)
    {
        ReuseContext& reuse = *reuse_;
        const auto& items = reuse.previous->items;
        if (old < reuse.lastLookup) {
            reuse.cursor = 0;
        }
        reuse.lastLookup = old;
        // Items lie in writing order: the first at or after `old`, found by galloping from the cursor. Placing
        // every item asks for the next ones, a step each; a slice of a long document looks far down, in as many
        // steps as a binary search.
        const auto below = [old](const TMBPlacedFlowItem& placed) { return placed.item->projected.begin < old; };
        std::size_t first = reuse.cursor; // every item before it lies below `old`
        std::size_t probe = first;
        for (std::size_t step = 1; probe < items.size() && below(items[probe]); step *= 2) {
            first = probe + 1;
            probe = first + step;
        }
        const auto from = items.begin() + static_cast<std::ptrdiff_t>(first);
        const auto to = items.begin() + static_cast<std::ptrdiff_t>(std::min(probe, items.size()));
        reuse.cursor = static_cast<std::size_t>(std::partition_point(from, to, below) - items.begin());
        if (reuse.cursor >= items.size()) {
            return nullptr;
        }
        const TMBPlacedFlowItem& candidate = items[reuse.cursor];
        const TMBSlice projected = candidate.item->projected;
        if (projected.begin != old || projected.end - projected.begin != length) {
            return nullptr;
        }
        return &candidate;
    }

    void placeAssets(const TMBPlacedFlowItem& placed)
    {
        const Graphics::Point origin{placed.origin->x, placed.origin->y};
        const TMBFlowItem& item = *placed.item;
        if (placed.kind == TMBPlacementKind::paragraph && !item.assets.empty()) {
            if (paragraphReusedFrom_ &&
                placeMovedParagraphAssets(placed, *paragraphReusedFrom_, frame_.assetPlacements)) {
                return;
            }
            TMBPlaceParagraphAssets(item.owner, origin, *placed.paragraph, frame_.assets, frame_.assetPlacements);
        } else if (placed.kind == TMBPlacementKind::textBlock && !item.assets.empty()) {
            TMBPlaceTextBlockAssets(item.owner, origin, *placed.textBlock, frame_.assets, frame_.assetPlacements);
        } else if (placed.kind == TMBPlacementKind::table && placed.table && cellAssets(item)) {
            // A table with assets is never taken over from a previous frame: its cells are bound here.
            TMBPlaceTableAssets(item, origin, *placed.table, frame_.assets, frame_.assetPlacements);
        }
    }

    // Appends to `placements` those of a paragraph whose lines are those of `was`, the previous frame's item,
    // standing at the same x: each asset keeps the x it had and stands on its line at the item's new height,
    // as placing it anew would put it, without proving the line's cells again. The paragraph's layout may be
    // bound elsewhere: its lines are found by offsets from its start. False, with nothing added, where the
    // two items' assets differ in number, place, owner or box.
    bool placeMovedParagraphAssets(const TMBPlacedFlowItem& placed, const TMBPlacedFlowItem& was,
                                   std::vector<TMBFlowAssetPlacement>& placements)
    {
        const TMBCTParagraphLayout& layout = *placed.paragraph;
        if (!was.origin || !was.paragraph || !layout.local || was.paragraph->local != layout.local ||
            was.origin->x != placed.origin->x || !layout.directional.geometry) {
            return false;
        }
        const TMBFlowLayoutFrame& previous = *reuse_->previous;
        const TMBFlowItem& item = *placed.item;
        const TMBOwnedAssets owned = TMBOwnedAssetsOf(item.owner, frame_.assets);
        const TMBOwnedAssets before = TMBOwnedAssetsOf(was.item->owner, previous.assets);
        if (owned.end - owned.begin != before.end - before.begin) {
            return false;
        }
        const std::uint64_t newBegin = item.projected.begin;
        const std::uint64_t oldBegin = was.item->projected.begin;
        std::size_t placeable = 0;
        for (std::size_t k = 0; k < owned.end - owned.begin; ++k) {
            const TMBPreparedFlowAsset& now = frame_.assets[owned.begin + k];
            const TMBPreparedFlowAsset& then = previous.assets[before.begin + k];
            const bool nowPlaceable = now.owner == item.owner && now.reason.empty();
            if (nowPlaceable != (then.owner == was.item->owner && then.reason.empty()) || now.reason != then.reason ||
                now.width != then.width || now.ascent != then.ascent || now.descent != then.descent ||
                now.asset.visual.begin - newBegin != then.asset.visual.begin - oldBegin ||
                now.asset.visual.end - now.asset.visual.begin != then.asset.visual.end - then.asset.visual.begin) {
                return false;
            }
            placeable += nowPlaceable ? 1 : 0;
        }
        // The previous item's placements, in the order placing it made them: one run of the previous frame's.
        const std::vector<std::size_t>& at = previousPlacementOfAsset();
        const std::size_t first = placeable == 0 ? 0 : previous.assetPlacements.size();
        std::size_t run = first;
        for (std::size_t k = before.begin; k < before.end; ++k) {
            run = std::min(run, at[k]);
        }
        if (placeable > 0 && (run == previous.assetPlacements.size() || run + placeable > previous.assetPlacements.size())) {
            return false;
        }
        const TMBCTParagraphLocalStorage& storage = *layout.local;
        const TMBDirectionalGeometry& geometry = *layout.directional.geometry;
        const auto& lines = geometry.lines();
        std::vector<TMBFlowAssetPlacement> moved;
        moved.reserve(placeable);
        for (std::size_t q = run; q < run + placeable; ++q) {
            const TMBFlowAssetPlacement& then = previous.assetPlacements[q];
            if (then.assetIndex < before.begin || then.assetIndex >= before.end) {
                return false;
            }
            const std::size_t k = owned.begin + (then.assetIndex - before.begin);
            const TMBPreparedFlowAsset& asset = frame_.assets[k];
            // The capsule in the offsets the layout's lines are read at.
            const std::uint64_t capsule = asset.asset.visual.begin - newBegin + geometry.visual().begin;
            const auto line = std::partition_point(lines.begin(), lines.end(), [&](const TMBDirectionalLine& candidate) {
                return geometry.shifted(candidate.visual).end <= capsule;
            });
            const auto j = static_cast<std::size_t>(line - lines.begin());
            if (line == lines.end() || geometry.shifted(line->visual).begin > capsule || j >= storage.ctLines.size()) {
                return false;
            }
            const double baseline =
                j < storage.lineMetrics.size() ? storage.lineMetrics[j].baseline : storage.ctLines[j].line->ascent();
            moved.push_back({k, then.x, storage.ctLines[j].top + placed.origin->y + baseline - asset.ascent, asset.width,
                             asset.ascent + asset.descent});
        }
        placements.insert(placements.end(), moved.begin(), moved.end());
        return true;
    }

    // Where each of the previous frame's assets was placed, by index into its placements (their count
    // where it was not), made on first use.
    const std::vector<std::size_t>& previousPlacementOfAsset()
    {
        const TMBFlowLayoutFrame& previous = *reuse_->previous;
        if (previousPlacementOfAsset_.size() != previous.assets.size()) {
            previousPlacementOfAsset_.assign(previous.assets.size(), previous.assetPlacements.size());
            for (std::size_t q = 0; q < previous.assetPlacements.size(); ++q) {
                const std::uint64_t asset = previous.assetPlacements[q].assetIndex;
                if (asset < previousPlacementOfAsset_.size()) {
                    previousPlacementOfAsset_[asset] = std::min(previousPlacementOfAsset_[asset], q);
                }
            }
        }
        return previousPlacementOfAsset_;
    }

    double spacingBelow(std::size_t i) const
    {
        const auto& items = index_->items;
        if (i + 1 >= items.size()) {
            return 0;
        }
        const TMBFlowItem& item = items[i];
        const TMBFlowItem& next = items[i + 1];
        if (item.owner.kind == TMBBlockKind::paragraph && next.owner.kind == TMBBlockKind::paragraph &&
            !item.emptySlot && !next.emptySlot) {
            // The outermost tight list around the item, when the next item is inside it too. A path starts with
            // the paths of the block's ancestors, so the list's own path tells whether both are in it; items of
            // one parent share their chain and need no comparison.
            const std::size_t shared = std::min(item.ancestors.size(), next.ancestors.size());
            for (std::size_t k = 0; k < shared; ++k) {
                const TMBFlowOwner& ancestor = item.ancestors[k];
                if (ancestor.kind == TMBBlockKind::list && ancestor.tight) {
                    if (item.ancestors.sameStorage(next.ancestors) || ancestor.path == next.ancestors[k].path) {
                        return std::min(operands_.gap, tightListSpacing);
                    }
                    break;
                }
            }
        }
        double spacing = operands_.gap;
        if (next.owner.kind == TMBBlockKind::heading && !next.emptySlot) {
            spacing += TMBHeadingSpaceBefore(next.owner.level);
        }
        return spacing;
    }

    // How far the ink of a placed item reaches beyond its box; none when not known.
    static std::optional<Detail::TMBInkOverflow> knownInk(const TMBPlacedFlowItem& placed)
    {
        const std::optional<Detail::TMBInkOverflow> overflow = Detail::TMBPlacedInkOverflow(placed);
        if (!overflow || !finite(placed.origin->y - overflow->above) ||
            !finite(placed.origin->y + *placed.height + overflow->below)) {
            return std::nullopt;
        }
        return overflow;
    }

    // Folds one item into the frame's ink overflow; false once the ink is no longer known.
    bool trackInk(const TMBPlacedFlowItem& placed)
    {
        const std::optional<Detail::TMBInkOverflow> overflow = knownInk(placed);
        if (!overflow) {
            return false;
        }
        frame_.inkAbove = std::max(frame_.inkAbove, overflow->above);
        frame_.inkBelow = std::max(frame_.inkBelow, overflow->below);
        return true;
    }

    const TMBLoftraSession& session_;
    const TMBFlowFrameOperands& operands_;
    EmptyFonts fonts_;
    TMBWritingMode mode_ = TMBWritingMode::writing;
    std::shared_ptr<const TMBFlowOwnerIndex> index_;
    Text::AttributedString assetBacking_;
    std::size_t assetsPreparedUntil_ = 0;
    TMBFlowLayoutFrame frame_;
    std::optional<std::uint64_t> jumpTo_;
    // While an item too long to lay out at once is placed: how far it is laid out.
    std::optional<detail::LineReach> reach_;
    // In the frame continued from: the items a jump laid out ahead of the items between, which stand in
    // from `continued_` on.
    std::optional<ItemRange> ahead_;
    std::optional<ReuseContext> reuse_;
    // The previous frame's item whose lines the paragraph placed last reuses, if any.
    const TMBPlacedFlowItem* paragraphReusedFrom_ = nullptr;
    std::vector<std::size_t> previousPlacementOfAsset_;
    std::size_t continued_ = 0; // items taken over as they are from the frame this one continues
    // Whether the items are placed in order from the top, the ink known being theirs: then each chunk start
    // is recorded, with whether an item above it is bound to this frame (see foldBinding).
    bool recording_ = false;
    bool boundAbove_ = false;
    // Whether chunks of the previous frame's items below the edit may be taken over moved, and whether the
    // loop has reached the items below the edited stretch.
    bool takingChunks_ = false;
    bool belowEdit_ = false;
    std::vector<double> trailing_; // per item, or empty when no space is anchored below an item
    double topSpace_ = 0;
    Detail::TMBParagraphLayoutPool pool_;
    std::size_t pooledBefore_ = 0; // layouts in the pools before `pool_`
};

} // namespace

void TMBChunkTraits<TMBPlacedFlowItem>::move(TMBPlacedFlowItem& placed, const Move& by, std::size_t at)
{
    if (placed.origin) {
        placed.origin->y += by.y;
    }
    if (by.index) {
        placed.item = by.index->items.shared(at);
        // A text block's layout is bound to its index. Its empty lines keep their height: the typography the
        // move's frame was derived from measures them as before.
        if (placed.kind == TMBPlacementKind::textBlock) {
            placed.textBlock = std::make_shared<const TMBCTTextBlockLayout>(
                detail::movedTextBlock(*placed.textBlock, *by.index, at, placed.textBlock->binding.mode));
        }
    }
}

TMBPlacedFlowItem TMBChunkTraits<TMBPlacedFlowItem>::standIn(const Move& by, std::size_t at)
{
    return {.item = by.index->items.shared(at), .kind = TMBPlacementKind::pending, .reason = deferredReason};
}

bool TMBFlowLayoutFrame::matches(const TMBLoftraSession& session) const
{
    if (!basis || revision != sessionRevision(session) || mode != sessionMode(session)) {
        return false;
    }
    if (ownerIndex && ownerIndex->basis == basis && ownerIndex->revision == revision) {
        return ownerIndex->matches(session);
    }
    return basisIsCurrent(*basis, session);
}

std::optional<TMBDirectionalGeometry> TMBPlacedParagraphGeometry(const TMBFlowLayoutFrame& frame,
                                                                 const TMBPlacedFlowItem& placed)
{
    if (!placed.paragraph || !placed.paragraph->directional.geometry) {
        return std::nullopt;
    }
    const TMBDirectionalGeometry& geometry = *placed.paragraph->directional.geometry;
    if (geometry.basis() == frame.basis) {
        return geometry;
    }
    return geometry.movedTo(frame.basis, placed.item->projected);
}

TMBFlowFrameOperands TMBFrameOperandsOf(const TMBWritingTypography& typography)
{
    return {.backing = typography.fullBacking,
            .emptyFonts = typography.emptyFonts,
            .documentURL = typography.documentURL,
            .ownerIndex = typography.ownerIndex,
            .snapshot = typography.defaultSnapshot};
}

TMBFlowLayoutFrame TMBPrepareFlowFrame(const TMBLoftraSession& session, const TMBFlowFrameOperands& operands)
{
    return FramePreparation(session, operands, std::nullopt).run();
}

TMBFlowLayoutFrame TMBPrepareFlowFrameAt(const TMBLoftraSession& session, const TMBFlowFrameOperands& operands,
                                         std::uint64_t jumpTo)
{
    return FramePreparation(session, operands, jumpTo).run();
}

std::optional<std::uint64_t> TMBPartlyLaidUntil(const TMBFlowLayoutFrame& frame)
{
    if (!frame.deferredFrom || *frame.deferredFrom == 0 || *frame.deferredFrom > frame.items.size()) {
        return std::nullopt;
    }
    const TMBPlacedFlowItem& last = frame.items[*frame.deferredFrom - 1];
    if (last.kind != TMBPlacementKind::paragraph || !last.paragraph || !detail::partlyLaid(*last.paragraph)) {
        return std::nullopt;
    }
    // Never shared with another frame: bound at the frame's own offsets.
    return last.paragraph->directional.geometry->visual().end;
}

bool TMBEstimatedPlacement(const TMBPlacedFlowItem& placed)
{
    return placed.kind == TMBPlacementKind::pending && placed.origin && placed.height && !placed.paragraph &&
           !placed.table && !placed.textBlock && placed.reason == deferredReason;
}

std::size_t TMBLaidFromTop(const TMBFlowLayoutFrame& frame)
{
    const std::size_t laid = std::min(frame.deferredFrom.value_or(frame.items.size()), frame.items.size());
    // A frame records a chunk only where its placing from the top reached the chunk's start, and stands items
    // in only once that placing stopped: only the last chunk recorded and those after it may hold one.
    std::size_t from = 0;
    if (!frame.chunkStarts.empty() && frame.chunkStarts.size() <= frame.items.chunkCount()) {
        from = std::min(laid, frame.items.chunk(frame.chunkStarts.size() - 1).first);
    }
    for (std::size_t i = from; i < laid; ++i) {
        if (TMBEstimatedPlacement(frame.items[i])) {
            return i;
        }
    }
    return laid;
}

TMBSlice TMBSelectionReach(const TMBSelectionSet& selection)
{
    TMBSlice reach{std::min(selection.active.caret, selection.active.anchor),
                   std::max(selection.active.caret, selection.active.anchor)};
    if (!selection.spans.empty()) {
        reach.begin = std::min(reach.begin, selection.spans.front().begin);
        reach.end = std::max(reach.end, selection.spans.back().end);
    }
    return reach;
}

} // namespace TMB::Loftra
