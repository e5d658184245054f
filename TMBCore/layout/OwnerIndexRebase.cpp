// The rebase of an owner index across a one-block reparse. Typing inside one plain top-level paragraph or
// heading changes nothing outside it but offsets, so the new index takes the chunks of items of the index
// before the keystroke over, each with the receipt's change of length as its move (applied when the chunk is
// first read), instead of walking and keying the whole tree again. An edit inside a top-level list, table
// or block quote, or a top-level code block, re-reads that block alone: its items are built again from its
// subtree and its records, and spliced between the moved items around it. A join or a split of top-level
// paragraphs (a receipt naming a run of blocks) is spliced the same way, the items after it moved and
// renumbered by the change in the number of blocks. Any condition that does not hold declines, and
// the constructor then builds in full.

#include "TMBCore/layout/LayoutInternal.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

// The moves of the items before and after the edited blocks: the document's end follows its length, and
// everything after the blocks moves with the text.
TMBRecordMove moveBefore(const TMBParagraphChangeReceipt& receipt)
{
    const auto length =
        static_cast<std::int64_t>(receipt.newSourceLength) - static_cast<std::int64_t>(receipt.oldSourceLength);
    return {.visual = 0, .source = 0, .length = length};
}

TMBRecordMove moveAfter(const TMBParagraphChangeReceipt& receipt)
{
    const TMBRecordMove before = moveBefore(receipt);
    return {.visual =
                static_cast<std::int64_t>(receipt.newVisualLength) - static_cast<std::int64_t>(receipt.oldVisualLength),
            .source = before.length,
            .length = before.length};
}

// A path renumbered where blocks before it were split or joined: its top-level block's number and its
// number among that block's children.
void renumber(TMBFlowPath& path, const TMBRecordMove& by)
{
    if (path.empty() || (by.blockNumber == 0 && (by.childNumber == 0 || path.size() < 2))) {
        return;
    }
    TMBFlowPath renumbered;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const std::int64_t move = k == 0 ? by.blockNumber : k == 1 ? by.childNumber : 0;
        renumbered.push_back(TMBMovedOffset(path[k], move));
    }
    path = std::move(renumbered);
}

void moveOwner(TMBFlowOwner& owner, const TMBRecordMove& by)
{
    if (owner.kind == TMBBlockKind::document) {
        owner.source.end = TMBMovedOffset(owner.source.end, by.length);
    } else {
        owner.source = TMBMovedSlice(owner.source, by.source);
    }
    renumber(owner.path, by);
}

void moveAsset(TMBFlowAsset& asset, const TMBRecordMove& by)
{
    asset.source = TMBMovedSlice(asset.source, by.source);
    asset.visual = TMBMovedSlice(asset.visual, by.visual);
    if (!asset.formula) {
        return;
    }
    TMBFormulaAsset& formula = *asset.formula;
    formula.source = TMBMovedSlice(formula.source, by.source);
    formula.opening = TMBMovedSlice(formula.opening, by.source);
    formula.closing = TMBMovedSlice(formula.closing, by.source);
    for (auto& content : formula.content) {
        content = TMBMovedSlice(content, by.source);
    }
    if (formula.kind == TMBFormulaTokenKind::mathBlock) {
        formula.closingBodyBegin = TMBMovedOffset(formula.closingBodyBegin, by.source);
    }
}

// A chain of ancestors moved, its outermost container (a list around an edited item) by its own move. Items
// share containers, and a chunk of items is moved item by item: the last containers moved are kept, each with
// the chain it was moved from (which keeps that node from being taken for another container), and the items
// that shared a container share it moved. A chain is moved from its innermost container out to the
// outermost or to one moved before.
TMBFlowChain movedChain(const TMBFlowChain& chain, const TMBRecordMove& by)
{
    const std::array<std::int64_t, 5> moves{by.source, by.enclosingBegin, by.enclosingEnd, by.blockNumber,
                                            by.childNumber};
    if (chain.empty() || moves == std::array<std::int64_t, 5>{}) {
        return chain;
    }
    struct Moved {
        TMBFlowChain from;
        std::array<std::int64_t, 5> moves{};
        TMBFlowChain to;
    };
    // One thread-local record, found once a call (each lookup of a library's thread-local costs a call):
    // the chains moved last, and room for the containers of a chain not moved before, kept between calls
    // so that moving a chunk of items allocates no list per item.
    struct Recent {
        std::array<Moved, 8> moved;
        std::size_t next = 0;
        std::vector<TMBFlowChain> unmoved;
    };
    thread_local Recent recentOfThread;
    Recent& recent = recentOfThread;
    const auto movedBefore = [&](const TMBFlowChain& from) -> const TMBFlowChain* {
        for (const Moved& moved : recent.moved) {
            // `from` is never empty, so sharing its storage rules out the empty slots, and the pointer
            // comparison rules out nearly every kept chain before the moves are compared.
            if (moved.from.sameStorage(from) && moved.moves == moves) {
                return &moved.to;
            }
        }
        return nullptr;
    };
    std::vector<TMBFlowChain>& unmoved = recent.unmoved;
    unmoved.clear();
    TMBFlowChain moved;
    for (TMBFlowChain at = chain; !at.empty(); at = at.outer()) {
        if (const TMBFlowChain* found = movedBefore(at)) {
            moved = *found;
            break;
        }
        unmoved.push_back(at);
    }
    for (auto from = unmoved.rbegin(); from != unmoved.rend(); ++from) {
        TMBFlowOwner owner = from->back();
        owner.source = TMBMovedSlice(owner.source, by.source);
        renumber(owner.path, by);
        if (from->size() == 1) {
            owner.source = {TMBMovedOffset(owner.source.begin, by.enclosingBegin),
                            TMBMovedOffset(owner.source.end, by.enclosingEnd)};
        }
        moved = TMBFlowChain(std::move(moved), std::move(owner));
        recent.moved[recent.next++ % recent.moved.size()] = {.from = *from, .moves = moves, .to = moved};
    }
    unmoved.clear();
    return moved;
}

// Whether a block of a container could share its key with a block outside it: only an empty source slice at
// one of the container's ends can, and the proofs' counts are then no longer the container's own.
bool emptyAtEnds(TMBSlice slice, TMBSlice container)
{
    return slice.begin == slice.end && (slice.begin == container.begin || slice.begin == container.end);
}

bool containerItemKeyedAlone(const TMBFlowItem& item, const TMBFlowProjectionProof& proof, TMBSlice container)
{
    if (emptyAtEnds(item.owner.source, container) || (!item.emptySlot && emptyAtEnds(item.source, container)) ||
        (!proof.block.owner && emptyAtEnds(proof.block.source, container))) {
        return false;
    }
    for (std::size_t k = 1; k < item.ancestors.size(); ++k) {
        if (emptyAtEnds(item.ancestors[k].source, container)) {
            return false;
        }
    }
    for (const auto& row : item.rows) {
        if (emptyAtEnds(row.owner.source, container)) {
            return false;
        }
        for (const auto& cell : row.cells) {
            if (emptyAtEnds(cell.owner.source, container)) {
                return false;
            }
        }
    }
    return true;
}

// Typing in one plain top-level paragraph or heading: its item takes the new slices, every other moves.
bool rebaseLeaf(const TMBFlowOwnerIndex& previous, const TMBParagraphChangeReceipt& receipt,
                const TMBBlock& paragraph, TMBFlowOwnerIndex& index)
{
    if (!paragraph.children.empty()) {
        return false;
    }
    const auto first =
        std::lower_bound(previous.items.begin(), previous.items.end(), receipt.oldVisual.begin,
                         [](const TMBFlowItem& item, std::uint64_t begin) { return item.projected.begin < begin; });
    std::optional<std::size_t> edited;
    for (auto item = first; item != previous.items.end() && item->projected.begin == receipt.oldVisual.begin; ++item) {
        if (item->emptySlot) {
            continue;
        }
        const bool candidate = item->owner.kind == paragraph.kind && item->owner.source == receipt.oldSource &&
                               item->projected.end == receipt.oldVisual.end && item->owner.path.size() == 1 &&
                               item->owner.path[0] == receipt.blockIndex;
        if (candidate) {
            if (edited) {
                return false;
            }
            edited = static_cast<std::size_t>(item - previous.items.begin());
        }
    }
    if (!edited) {
        return false;
    }
    const TMBFlowItem& editedItem = previous.items[*edited];
    const TMBFlowProjectionProof& editedProof = previous.proofs[*edited];
    if (!editedItem.rows.empty() || !editedItem.assets.empty() || editedProof.actualOwners != 1 ||
        editedProof.sameProjection != 1 || editedProof.sameLevel != 1) {
        return false;
    }

    const TMBRecordMove after = moveAfter(receipt);
    TMBFlowItem item = editedItem;
    TMBRecordTraits<TMBFlowItem>::move(item, after); // its gap
    item.owner = descriptor(paragraph, {receipt.blockIndex});
    item.source = receipt.newSource;
    item.projected = receipt.newVisual;
    TMBFlowProjectionProof proof = editedProof;
    proof.block.source = receipt.newSource;
    proof.block.visual = receipt.newVisual;
    proof.block.level = paragraph.level;
    proof.block.generated = false;
    proof.block.owner.reset();
    const TMBRecordMove before = moveBefore(receipt);
    index.items = TMBFlowItemList::spliced(previous.items, *edited, *edited + 1, {std::move(item)}, before, after);
    index.proofs = TMBFlowProofList::spliced(previous.proofs, *edited, *edited + 1, {std::move(proof)}, before, after);
    return true;
}

// An edit inside one top-level list, table or block quote, or a run of top-level paragraphs and headings
// that replaced a run of blocks: the items of the new blocks are built again from their subtrees and
// records, the items around them move.
bool rebaseContainer(const TMBLoftraSession& session, const TMBFlowOwnerIndex& previous,
                     const TMBParagraphChangeReceipt& receipt, TMBFlowOwnerIndex& index)
{
    const auto inOldRun = [&](const TMBFlowItem& item) {
        return inBlockRun(item, receipt.blockIndex, receipt.oldBlocks, receipt.oldVisual);
    };
    // The old blocks' items in the previous index: a run of items of those top-level blocks from the start
    // of their writing range.
    std::size_t firstOld = static_cast<std::size_t>(
        std::lower_bound(previous.items.begin(), previous.items.end(), receipt.oldVisual.begin,
                         [](const TMBFlowItem& item, std::uint64_t begin) { return item.projected.begin < begin; }) -
        previous.items.begin());
    while (firstOld > 0 && previous.items[firstOld - 1].projected.begin == receipt.oldVisual.begin) {
        --firstOld;
    }
    std::size_t endOld = firstOld;
    while (endOld < previous.items.size() && inOldRun(previous.items[endOld])) {
        ++endOld;
    }
    if (endOld == firstOld || previous.items[firstOld].projected.begin != receipt.oldVisual.begin ||
        (firstOld > 0 && inOldRun(previous.items[firstOld - 1]))) {
        return false;
    }
    for (std::size_t i = firstOld; i < endOld; ++i) {
        if (previous.items[i].projected.end > receipt.oldVisual.end ||
            !containerItemKeyedAlone(previous.items[i], previous.proofs[i], receipt.oldSource)) {
            return false;
        }
    }

    // Each new block's records in the new map, found by source as the session found them, after the
    // document's empty slots between it and the block before it.
    const TMBVisualMap& map = sessionMap(session);
    const TMBBlockList& children = sessionRoot(session).children;
    using Traits = TMBVisualBlockList::TraitsType;
    std::vector<TMBFlowItem> fresh;
    std::vector<TMBFlowProjectionProof> freshProofs;
    std::optional<std::size_t> previousEnd;
    for (std::uint64_t child = receipt.blockIndex; child < receipt.blockIndex + receipt.newBlocks; ++child) {
        const TMBSlice source = children.source(child);
        const std::size_t firstBlock =
            previousEnd ? *previousEnd : map.blocks.partitionPoint([source](const TMBVisualBlock& record) {
                return Traits::sourceSpan(record).end <= source.begin;
            });
        // The last block of a run that ends the document takes the document's empty slots after it.
        const bool endsDocument =
            child + 1 == receipt.blockIndex + receipt.newBlocks && receipt.newSource.end == receipt.newSourceLength;
        const std::size_t endBlock =
            endsDocument ? map.blocks.size() : map.blocks.partitionPoint([source](const TMBVisualBlock& record) {
                return Traits::sourceSpan(record).begin < source.end;
            });
        previousEnd = endBlock;
        std::vector<TMBFlowItem> items;
        std::vector<TMBFlowProjectionProof> proofs;
        try {
            buildFlowItems(session, {.onlyChild = child, .blocks = {firstBlock, endBlock}}, items, proofs);
        } catch (const std::invalid_argument&) {
            return false;
        }
        std::move(items.begin(), items.end(), std::back_inserter(fresh));
        std::move(proofs.begin(), proofs.end(), std::back_inserter(freshProofs));
    }
    if (fresh.empty() || fresh.front().projected.begin != receipt.newVisual.begin) {
        return false;
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!inBlockRun(fresh[i], receipt.blockIndex, receipt.newBlocks, receipt.newVisual) ||
            fresh[i].projected.end > receipt.newVisual.end ||
            !containerItemKeyedAlone(fresh[i], freshProofs[i], receipt.newSource)) {
            return false;
        }
    }

    // The fresh items' gaps reach to the first item after them, moved.
    const TMBRecordMove before = moveBefore(receipt);
    const TMBRecordMove after = moveAfter(receipt);
    const TMBSharedText& writing = index.basis->visual;
    const std::uint64_t stop = endOld < previous.items.size()
                                   ? TMBMovedOffset(previous.items[endOld].projected.begin, after.visual)
                                   : writing.size();
    if ((firstOld > 0 && previous.items[firstOld - 1].gap.end != fresh.front().projected.begin) ||
        !tileWithGaps(fresh, 0, fresh.size(), stop, writing)) {
        return false;
    }
    // The blocks after a run whose number of blocks changed are renumbered as they move.
    TMBRecordMove movedAfter = after;
    movedAfter.blockNumber =
        static_cast<std::int64_t>(receipt.newBlocks) - static_cast<std::int64_t>(receipt.oldBlocks);
    index.items = TMBFlowItemList::spliced(previous.items, firstOld, endOld, std::move(fresh), before, movedAfter);
    index.proofs = TMBFlowProofList::spliced(previous.proofs, firstOld, endOld, std::move(freshProofs), before, after);
    return true;
}

// The items of a run in an index, [first, end): those `inRun` holds for, the first of them the first item
// that starts at `begin`; nothing when they are not found as one run from there.
template <typename InRun>
std::optional<std::pair<std::size_t, std::size_t>> runOf(const TMBFlowItemList& items, std::uint64_t begin,
                                                         const InRun& inRun)
{
    std::size_t first = static_cast<std::size_t>(
        std::lower_bound(items.begin(), items.end(), begin,
                         [](const TMBFlowItem& item, std::uint64_t at) { return item.projected.begin < at; }) -
        items.begin());
    while (first > 0 && items[first - 1].projected.begin == begin && inRun(items[first - 1])) {
        --first;
    }
    std::size_t end = first;
    while (end < items.size() && inRun(items[end])) {
        ++end;
    }
    if (end == first || items[first].projected.begin != begin || (first > 0 && inRun(items[first - 1]))) {
        return std::nullopt;
    }
    return std::pair{first, end};
}

// An edit inside some items of a top-level list that the session re-read alone (one item edited, split in
// two or joined with the next): those items' items are built again from their subtrees and records; the
// list's other items move as the blocks around the list do, their chain's list growing around the edit and
// those after the edit renumbered among the list's items, so they are taken over unread.
bool rebaseListItem(const TMBLoftraSession& session, const TMBFlowOwnerIndex& previous,
                    const TMBParagraphChangeReceipt& receipt, TMBFlowOwnerIndex& index)
{
    const TMBReceiptListItems& edited = *receipt.items;
    const auto inList = [&](const TMBFlowItem& item) {
        return inBlockRun(item, receipt.blockIndex, 1, receipt.oldVisual);
    };
    // Whether an item lies in one of the list's `count` items from the first edited one.
    const auto inEditedItems = [&](std::uint64_t count) {
        return [&, count](const TMBFlowItem& item) {
            const TMBFlowPath& path = item.owner.path;
            return path.size() >= 2 && path[0] == receipt.blockIndex && path[1] >= edited.first &&
                   path[1] < edited.first + count;
        };
    };
    const auto inNewItems = inEditedItems(edited.newItems);
    const auto list = runOf(previous.items, receipt.oldVisual.begin, inList);
    const auto old = runOf(previous.items, edited.oldVisual.begin, inEditedItems(edited.oldItems));
    if (!list || !old || old->first <= list->first || old->second >= list->second) {
        return false;
    }
    const auto [firstOld, endOld] = *old;
    for (std::size_t i = firstOld; i < endOld; ++i) {
        if (previous.items[i].projected.end > edited.oldVisual.end ||
            !containerItemKeyedAlone(previous.items[i], previous.proofs[i], edited.oldSource)) {
            return false;
        }
    }

    // The item's records in the new map, found by source as the session found them.
    const TMBVisualMap& map = sessionMap(session);
    using Traits = TMBVisualBlockList::TraitsType;
    const TMBSlice source = edited.newSource;
    const std::size_t firstBlock = map.blocks.partitionPoint(
        [source](const TMBVisualBlock& record) { return Traits::sourceSpan(record).end <= source.begin; });
    const std::size_t endBlock = map.blocks.partitionPoint(
        [source](const TMBVisualBlock& record) { return Traits::sourceSpan(record).begin < source.end; });
    std::vector<TMBFlowItem> fresh;
    std::vector<TMBFlowProjectionProof> freshProofs;
    try {
        buildFlowItems(session,
                       {.onlyChild = receipt.blockIndex,
                        .onlyItem = edited.first,
                        .items = edited.newItems,
                        .blocks = {firstBlock, endBlock}},
                       fresh, freshProofs);
    } catch (const std::invalid_argument&) {
        return false;
    }
    if (fresh.empty() || fresh.front().projected.begin != edited.newVisual.begin) {
        return false;
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!inNewItems(fresh[i]) || fresh[i].projected.end > edited.newVisual.end ||
            !containerItemKeyedAlone(fresh[i], freshProofs[i], edited.newSource)) {
            return false;
        }
    }

    // The fresh items' gaps reach to the first item after them, moved.
    const TMBRecordMove before = moveBefore(receipt);
    const TMBRecordMove after = moveAfter(receipt);
    const std::uint64_t stop = TMBMovedOffset(previous.items[endOld].projected.begin, after.visual);
    if (previous.items[firstOld - 1].gap.end != fresh.front().projected.begin ||
        !tileWithGaps(fresh, 0, fresh.size(), stop, index.basis->visual)) {
        return false;
    }
    // Inside the list its own slice grows around the edit: it keeps its begin for the items after the edited
    // ones and moves its end for those before; the items after are renumbered by the change in their count.
    // The list's bounds are then cut out of the moves again.
    const std::int64_t grows = after.source;
    const auto renumbering = static_cast<std::int64_t>(edited.newItems) - static_cast<std::int64_t>(edited.oldItems);
    TMBRecordMove inListBefore = before;
    inListBefore.enclosingEnd = grows;
    TMBRecordMove inListAfter = after;
    inListAfter.enclosingBegin = -grows;
    inListAfter.childNumber = renumbering;
    const std::size_t listEnd = list->second + fresh.size() - (endOld - firstOld);
    TMBFlowItemList items =
        TMBFlowItemList::spliced(previous.items, firstOld, endOld, std::move(fresh), inListBefore, inListAfter);
    items = TMBFlowItemList::spliced(items, list->first, list->first, {}, {.enclosingEnd = -grows}, {});
    index.items = TMBFlowItemList::spliced(items, listEnd, listEnd, {}, {},
                                           {.enclosingBegin = grows, .childNumber = -renumbering});
    index.proofs = TMBFlowProofList::spliced(previous.proofs, firstOld, endOld, std::move(freshProofs), before, after);
    return true;
}

} // namespace

void TMBRecordTraits<TMBFlowItem>::move(TMBFlowItem& item, const TMBRecordMove& by)
{
    moveOwner(item.owner, by);
    item.source = TMBMovedSlice(item.source, by.source);
    item.projected = TMBMovedSlice(item.projected, by.visual);
    item.gap = TMBMovedSlice(item.gap, by.visual);
    item.ancestors = movedChain(item.ancestors, by);
    for (auto& asset : item.assets) {
        moveAsset(asset, by);
    }
    for (auto& row : item.rows) {
        moveOwner(row.owner, by);
        row.projected = TMBMovedSlice(row.projected, by.visual);
        for (auto& cell : row.cells) {
            moveOwner(cell.owner, by);
            cell.projected = TMBMovedSlice(cell.projected, by.visual);
            for (auto& asset : cell.assets) {
                moveAsset(asset, by);
            }
        }
    }
}

bool TMBFlowOwnerIndex::rebaseParagraph(const TMBLoftraSession& session, const TMBFlowOwnerIndex& previous)
{
    const auto& receipt = sessionBlockReceipt(session);
    if (!receipt || receipt->oldGeneration != previous.generation || receipt->newGeneration != generation ||
        receipt->oldRevision != previous.revision || receipt->newRevision != revision) {
        return false;
    }
    if (!previous.basis || receipt->oldSourceLength != previous.basis->source.size() ||
        receipt->newSourceLength != basis->source.size() || receipt->oldVisualLength != previous.basis->visual.size() ||
        receipt->newVisualLength != basis->visual.size()) {
        return false;
    }
    const TMBBlock& rootBlock = sessionRoot(session);
    if (receipt->newBlocks == 0 || receipt->blockIndex + receipt->newBlocks > rootBlock.children.size() ||
        previous.items.empty()) {
        return false;
    }
    // A run of blocks, or one block with the document's empty slots after it: a receipt that reaches past its
    // blocks to the end of the text names the slots there too.
    const TMBSlice blocks{rootBlock.children.source(receipt->blockIndex).begin,
                          rootBlock.children.source(receipt->blockIndex + receipt->newBlocks - 1).end};
    const bool slotsAtEnd = receipt->blockIndex + receipt->newBlocks == rootBlock.children.size() &&
                            blocks.end < receipt->newSource.end && receipt->newSource.end == receipt->newSourceLength;
    if (receipt->oldBlocks != 1 || receipt->newBlocks != 1 || slotsAtEnd) {
        const TMBSlice run{blocks.begin, slotsAtEnd ? receipt->newSourceLength : blocks.end};
        rebased = run == receipt->newSource && rebaseContainer(session, previous, *receipt, *this);
        return rebased;
    }
    const TMBBlock& edited = rootBlock.children[receipt->blockIndex];
    if (edited.source != receipt->newSource) {
        return false;
    }
    switch (edited.kind) {
    case TMBBlockKind::paragraph:
    case TMBBlockKind::heading:
        rebased = rebaseLeaf(previous, *receipt, edited, *this);
        return rebased;
    case TMBBlockKind::list:
        rebased = receipt->items ? rebaseListItem(session, previous, *receipt, *this)
                                 : rebaseContainer(session, previous, *receipt, *this);
        return rebased;
    case TMBBlockKind::table:
    case TMBBlockKind::blockQuote:
    case TMBBlockKind::fencedCode:
    case TMBBlockKind::indentedCode:
        rebased = rebaseContainer(session, previous, *receipt, *this);
        return rebased;
    default:
        return false;
    }
}

} // namespace TMB::Loftra
