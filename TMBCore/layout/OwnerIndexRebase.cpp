// The rebase of an owner index across a one-block reparse. Typing inside one plain top-level paragraph or
// heading changes nothing outside it but offsets, so the index of the state before the keystroke is copied
// and shifted by the receipt's change of length instead of walking and keying the whole tree again. An edit
// inside a top-level list, table or block quote re-reads that container alone: its items are built again
// from its subtree and its records, and spliced between the shifted items around it. A join or a split of
// top-level paragraphs (a receipt naming a run of blocks) is spliced the same way, the items after it also
// renumbered by the change in the number of blocks. Any condition that does not hold declines, and the
// constructor then builds in full.

#include "TMBCore/layout/LayoutInternal.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace TMB::Loftra {

namespace {

using namespace detail;

// Moves slices across the change of one block: a slice wholly before the block stays, one at or after
// its end shifts by the change of length, and one reaching into the block fails.
struct SliceRule {
    TMBSlice oldBlock;
    std::uint64_t oldLength;
    std::uint64_t newLength;

    bool operator()(TMBSlice& slice) const
    {
        if (slice.end < slice.begin || slice.end > oldLength) {
            return false;
        }
        if (slice.begin < oldBlock.end) {
            return slice.end <= oldBlock.begin;
        }
        slice.begin = slice.begin - oldLength + newLength;
        slice.end = slice.end - oldLength + newLength;
        return true;
    }
    bool operator()(TMBCompactSlice& slice) const
    {
        TMBSlice wide = slice;
        if (!(*this)(wide)) {
            return false;
        }
        slice = wide;
        return true;
    }

    bool offset(std::uint64_t& at) const
    {
        TMBSlice slice{at, at};
        if (!(*this)(slice)) {
            return false;
        }
        at = slice.begin;
        return true;
    }
};

// Moves what lies outside the edited block: owners, items, their chains of ancestors, assets and proofs.
// Items that shared one chain of ancestors share its moved copy.
class OutsideMove {
public:
    explicit OutsideMove(const TMBParagraphChangeReceipt& receipt)
        : receipt_(receipt), source_{receipt.oldSource, receipt.oldSourceLength, receipt.newSourceLength},
          projected_{receipt.oldVisual, receipt.oldVisualLength, receipt.newVisualLength},
          blocksAfter_(receipt.blockIndex + receipt.oldBlocks),
          renumbering_(static_cast<std::int64_t>(receipt.newBlocks) - static_cast<std::int64_t>(receipt.oldBlocks))
    {
    }

    bool owner(TMBFlowOwner& owner) const
    {
        if (owner.kind == TMBBlockKind::document) {
            if (owner.source != TMBSlice{0, receipt_.oldSourceLength}) {
                return false;
            }
            owner.source = {0, receipt_.newSourceLength};
            return true;
        }
        // A block after a run whose number of blocks changed has a new index among the root's children.
        if (renumbering_ != 0 && !owner.path.empty() && owner.path[0] >= blocksAfter_) {
            std::vector<std::uint64_t> entries = owner.path.entries();
            entries[0] += static_cast<std::uint64_t>(renumbering_);
            owner.path = TMBFlowPath();
            for (const std::uint64_t entry : entries) {
                owner.path.push_back(entry);
            }
        }
        return source_(owner.source);
    }

    bool chain(TMBFlowItem& item)
    {
        // Items of one parent follow one another: most take the chain the item before them took.
        if (lastChain_ && lastChain_->first == &item.ancestors.vector()) {
            item.ancestors = lastChain_->second;
            return true;
        }
        const auto [chain, added] = movedChains_.try_emplace(&item.ancestors.vector());
        if (added) {
            std::vector<TMBFlowOwner> moved = item.ancestors;
            for (auto& ancestor : moved) {
                if (!owner(ancestor)) {
                    return false;
                }
            }
            chain->second = std::move(moved);
        }
        lastChain_ = &*chain;
        item.ancestors = chain->second;
        return true;
    }

    // Everything of an item that lies wholly before or after the edited block.
    bool item(TMBFlowItem& item, TMBFlowProjectionProof& proof)
    {
        if (!owner(item.owner) || !source_(item.source) || !projected_(item.projected) || !chain(item) ||
            !projected_(item.gap)) {
            return false;
        }
        for (auto& asset : item.assets) {
            if (!this->asset(asset)) {
                return false;
            }
        }
        for (auto& row : item.rows) {
            if (!owner(row.owner) || !projected_(row.projected)) {
                return false;
            }
            for (auto& cell : row.cells) {
                if (!owner(cell.owner) || !projected_(cell.projected)) {
                    return false;
                }
                for (auto& asset : cell.assets) {
                    if (!this->asset(asset)) {
                        return false;
                    }
                }
            }
        }
        if (!source_(proof.block.source) || !projected_(proof.block.visual)) {
            return false;
        }
        if (proof.block.owner) {
            auto& slotOwner = *proof.block.owner;
            if (blockKind(slotOwner.kind) == TMBBlockKind::document) {
                if (slotOwner.source != TMBSlice{0, receipt_.oldSourceLength}) {
                    return false;
                }
                slotOwner.source = TMBSlice{0, receipt_.newSourceLength};
            } else if (!source_(slotOwner.source)) {
                return false;
            }
        }
        return true;
    }

    bool gap(TMBSlice& gap) const { return projected_(gap); }

private:
    bool asset(TMBFlowAsset& asset) const
    {
        if (!source_(asset.source) || !projected_(asset.visual)) {
            return false;
        }
        if (!asset.formula) {
            return true;
        }
        TMBFormulaAsset& formula = *asset.formula;
        if (!source_(formula.source) || !source_(formula.opening) || !source_(formula.closing)) {
            return false;
        }
        for (auto& content : formula.content) {
            if (!source_(content)) {
                return false;
            }
        }
        return formula.kind != TMBFormulaTokenKind::mathBlock || source_.offset(formula.closingBodyBegin);
    }

    const TMBParagraphChangeReceipt& receipt_;
    SliceRule source_;
    SliceRule projected_;
    std::uint64_t blocksAfter_;
    std::int64_t renumbering_;
    std::unordered_map<const std::vector<TMBFlowOwner>*, TMBSharedVector<TMBFlowOwner>> movedChains_;
    const std::pair<const std::vector<TMBFlowOwner>* const, TMBSharedVector<TMBFlowOwner>>* lastChain_ = nullptr;
};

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

    OutsideMove move(receipt);
    std::vector<TMBFlowItem> items = previous.items;
    std::vector<TMBFlowProjectionProof> proofs = previous.proofs;
    for (std::size_t i = 0; i < items.size(); ++i) {
        TMBFlowItem& item = items[i];
        TMBFlowProjectionProof& proof = proofs[i];
        if (i != *edited) {
            if (!move.item(item, proof)) {
                return false;
            }
            continue;
        }
        item.owner = descriptor(paragraph, {receipt.blockIndex});
        item.source = receipt.newSource;
        item.projected = receipt.newVisual;
        if (!move.chain(item) || !move.gap(item.gap)) {
            return false;
        }
        proof.block.source = receipt.newSource;
        proof.block.visual = receipt.newVisual;
        proof.block.level = paragraph.level;
        proof.block.generated = false;
        proof.block.owner.reset();
    }
    index.items = std::move(items);
    index.proofs = std::move(proofs);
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
        const std::size_t endBlock = map.blocks.partitionPoint(
            [source](const TMBVisualBlock& record) { return Traits::sourceSpan(record).begin < source.end; });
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

    OutsideMove move(receipt);
    std::vector<TMBFlowItem> items;
    std::vector<TMBFlowProjectionProof> proofs;
    items.reserve(previous.items.size() - (endOld - firstOld) + fresh.size());
    proofs.reserve(items.capacity());
    const auto moveOutside = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            items.push_back(previous.items[i]);
            proofs.push_back(previous.proofs[i]);
            if (!move.item(items.back(), proofs.back())) {
                return false;
            }
        }
        return true;
    };
    if (!moveOutside(0, firstOld)) {
        return false;
    }
    const std::size_t firstFresh = items.size();
    std::move(fresh.begin(), fresh.end(), std::back_inserter(items));
    std::move(freshProofs.begin(), freshProofs.end(), std::back_inserter(proofs));
    const std::size_t endFresh = items.size();
    if (!moveOutside(endOld, previous.items.size())) {
        return false;
    }
    const std::u16string_view writing = index.basis->visual.view();
    const std::uint64_t stop = endFresh < items.size() ? items[endFresh].projected.begin : writing.size();
    if ((firstFresh > 0 && items[firstFresh - 1].gap.end != items[firstFresh].projected.begin) ||
        !tileWithGaps(items, firstFresh, endFresh, stop, writing)) {
        return false;
    }
    index.items = std::move(items);
    index.proofs = std::move(proofs);
    return true;
}

} // namespace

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
    if (receipt->oldBlocks != 1 || receipt->newBlocks != 1) {
        const TMBSlice run{rootBlock.children.source(receipt->blockIndex).begin,
                           rootBlock.children.source(receipt->blockIndex + receipt->newBlocks - 1).end};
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
    case TMBBlockKind::table:
    case TMBBlockKind::blockQuote:
        rebased = rebaseContainer(session, previous, *receipt, *this);
        return rebased;
    default:
        return false;
    }
}

} // namespace TMB::Loftra
