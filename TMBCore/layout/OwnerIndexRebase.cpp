// The rebase of an owner index across a one-paragraph reparse: typing inside one plain top-level
// paragraph or heading changes nothing outside it but offsets, so the index of the state before the keystroke is
// copied and shifted by the receipt's change of length instead of walking and keying the whole tree again.
// Any condition that does not hold declines, and the constructor then builds in full.

#include "TMBCore/layout/LayoutInternal.h"

#include <algorithm>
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

} // namespace

bool TMBFlowOwnerIndex::rebaseParagraph(const TMBLoftraSession& session, const TMBFlowOwnerIndex& previous)
{
    const auto& receipt = sessionReceipt(session);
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
    if (receipt->blockIndex >= rootBlock.children.size()) {
        return false;
    }
    const TMBBlock& paragraph = rootBlock.children[receipt->blockIndex];
    if ((paragraph.kind != TMBBlockKind::paragraph && paragraph.kind != TMBBlockKind::heading) ||
        paragraph.source != receipt->newSource ||
        !paragraph.children.empty()) {
        return false;
    }
    if (previous.items.empty()) {
        return false;
    }
    const auto first =
        std::lower_bound(previous.items.begin(), previous.items.end(), receipt->oldVisual.begin,
                         [](const TMBFlowItem& item, std::uint64_t begin) { return item.projected.begin < begin; });
    std::optional<std::size_t> edited;
    for (auto item = first; item != previous.items.end() && item->projected.begin == receipt->oldVisual.begin; ++item) {
        if (item->emptySlot) {
            continue;
        }
        const bool candidate = item->owner.kind == paragraph.kind &&
                               item->owner.source == receipt->oldSource &&
                               item->projected.end == receipt->oldVisual.end && item->owner.path.size() == 1 &&
                               item->owner.path[0] == receipt->blockIndex;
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

    const SliceRule sourceRule{receipt->oldSource, receipt->oldSourceLength, receipt->newSourceLength};
    const SliceRule projectedRule{receipt->oldVisual, receipt->oldVisualLength, receipt->newVisualLength};
    auto ownerRule = [&](TMBFlowOwner& owner) {
        if (owner.kind == TMBBlockKind::document) {
            if (owner.source != TMBSlice{0, receipt->oldSourceLength}) {
                return false;
            }
            owner.source = {0, receipt->newSourceLength};
            return true;
        }
        return sourceRule(owner.source);
    };
    auto assetRule = [&](TMBFlowAsset& asset) {
        if (!sourceRule(asset.source) || !projectedRule(asset.visual)) {
            return false;
        }
        if (!asset.formula) {
            return true;
        }
        TMBFormulaAsset& formula = *asset.formula;
        if (!sourceRule(formula.source) || !sourceRule(formula.opening) || !sourceRule(formula.closing)) {
            return false;
        }
        for (auto& content : formula.content) {
            if (!sourceRule(content)) {
                return false;
            }
        }
        return formula.kind != TMBFormulaTokenKind::mathBlock || sourceRule.offset(formula.closingBodyBegin);
    };

    TMBFlowOwnerIndex copy = previous;
    copy.basis = basis;
    copy.revision = revision;
    copy.generation = generation;
    copy.text = text;
    copy.root = root;
    copy.rebased = true;
    // Items that shared one chain of ancestors share its moved copy.
    std::unordered_map<const std::vector<TMBFlowOwner>*, TMBSharedVector<TMBFlowOwner>> movedChains;
    for (std::size_t i = 0; i < copy.items.size(); ++i) {
        TMBFlowItem& item = copy.items[i];
        TMBFlowProjectionProof& proof = copy.proofs[i];
        if (i == *edited) {
            item.owner = descriptor(paragraph, {receipt->blockIndex});
            item.source = receipt->newSource;
            item.projected = receipt->newVisual;
        } else if (!ownerRule(item.owner) || !sourceRule(item.source) || !projectedRule(item.projected)) {
            return false;
        }
        const auto [chain, added] = movedChains.try_emplace(&item.ancestors.vector());
        if (added) {
            std::vector<TMBFlowOwner> moved = item.ancestors;
            for (auto& ancestor : moved) {
                if (!ownerRule(ancestor)) {
                    return false;
                }
            }
            chain->second = std::move(moved);
        }
        item.ancestors = chain->second;
        if (!projectedRule(item.gap)) {
            return false;
        }
        for (auto& asset : item.assets) {
            if (!assetRule(asset)) {
                return false;
            }
        }
        for (auto& row : item.rows) {
            if (!ownerRule(row.owner) || !projectedRule(row.projected)) {
                return false;
            }
            for (auto& cell : row.cells) {
                if (!ownerRule(cell.owner) || !projectedRule(cell.projected)) {
                    return false;
                }
                for (auto& asset : cell.assets) {
                    if (!assetRule(asset)) {
                        return false;
                    }
                }
            }
        }
        if (i == *edited) {
            proof.block.source = receipt->newSource;
            proof.block.visual = receipt->newVisual;
            proof.block.level = paragraph.level;
            proof.block.generated = false;
            proof.block.owner.reset();
        } else {
            if (!sourceRule(proof.block.source) || !projectedRule(proof.block.visual)) {
                return false;
            }
            if (proof.block.owner) {
                auto& slotOwner = *proof.block.owner;
                if (blockKind(slotOwner.kind) == TMBBlockKind::document) {
                    if (slotOwner.source != TMBSlice{0, receipt->oldSourceLength}) {
                        return false;
                    }
                    slotOwner.source = TMBSlice{0, receipt->newSourceLength};
                } else if (!sourceRule(slotOwner.source)) {
                    return false;
                }
            }
        }
    }
    *this = std::move(copy);
    return true;
}

} // namespace TMB::Loftra
