// Owner trees compared around a block rewrite. A candidate parsed from the live session reads again only
// the run of top-level blocks its receipt names; comparing the rest would read, and so make, every moved
// block of a long document for each attempt.

#include "TMBCore/structure/SameOwners.h"

#include <string>
#include <utility>
#include <vector>

namespace TMB::Loftra::detail {
namespace {

using Pairs = std::vector<std::pair<const TMBBlock*, const TMBBlock*>>;

// Source positions are left out, so a block that only moved still compares equal. Children are
// left out too; pairChildren queues those.
bool sameFields(const TMBBlock& a, const TMBBlock& b)
{
    return a.kind == b.kind && a.level == b.level && a.text == b.text && a.startNumber == b.startNumber &&
           a.ordered == b.ordered && a.task == b.task && a.checked == b.checked && a.generated == b.generated &&
           a.alignment == b.alignment;
}

// Pairs the children [first, end) of both lists in order, each list without its edited block: false when
// the counts left differ.
bool pairChildren(const TMBBlockList& left, std::pair<std::size_t, std::size_t> leftRange, const TMBBlock* leftTarget,
                  const TMBBlockList& right, std::pair<std::size_t, std::size_t> rightRange,
                  const TMBBlock* rightTarget, Pairs& pending)
{
    std::vector<const TMBBlock*> kept;
    for (std::size_t i = leftRange.first; i < leftRange.second; ++i)
        if (&left[i] != leftTarget)
            kept.push_back(&left[i]);
    std::size_t paired = 0;
    for (std::size_t i = rightRange.first; i < rightRange.second; ++i) {
        if (&right[i] == rightTarget)
            continue;
        // The right list holds more blocks than were kept on the left. Stopping here also keeps
        // the index below from running past the end of kept.
        if (paired == kept.size())
            return false;
        pending.emplace_back(kept[paired++], &right[i]);
    }
    return paired == kept.size();
}

// A null block counts as inside, so an edit that has no target on one side can still be narrowed.
bool within(const TMBBlock* block, TMBSlice range)
{
    return !block || (range.begin <= block->source.begin && block->source.end <= range.end);
}

} // namespace

bool sameOwners(const TMBPieceText& liveText, const TMBBlock& live, const TMBBlock* liveTarget,
                const TMBPieceText& candidateText, const TMBBlock& candidate, const TMBBlock* candidateTarget,
                const TMBParagraphChangeReceipt* receipt)
{
    Pairs pending;
    std::u16string liveScratch;
    std::u16string candidateScratch;
    // The run is checked against both child lists first, because pairChildren indexes them without
    // a bounds check.
    const bool narrowed = receipt && receipt->blockIndex + receipt->oldBlocks <= live.children.size() &&
                          receipt->blockIndex + receipt->newBlocks <= candidate.children.size() &&
                          within(liveTarget, receipt->oldSource) && within(candidateTarget, receipt->newSource);
    if (narrowed) {
        // The loop below sees only the run's pairs, so the two roots' own fields are compared
        // here. With blockIndex 4, oldBlocks 2 and newBlocks 3, live children 4 and 5 face
        // candidate children 4 to 6; the counts agree only if candidateTarget is one of those
        // three and liveTarget is neither of the two.
        if (!sameFields(live, candidate) ||
            !pairChildren(live.children, {receipt->blockIndex, receipt->blockIndex + receipt->oldBlocks}, liveTarget,
                          candidate.children, {receipt->blockIndex, receipt->blockIndex + receipt->newBlocks},
                          candidateTarget, pending))
            return false;
    } else {
        pending.emplace_back(&live, &candidate);
    }
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a == b)
            continue;
        if (!sameFields(*a, *b))
            return false;
        // A quote, list item or document without children is exempt from the text comparison, so a
        // difference in its markers alone does not count. Other childless blocks must match unit
        // for unit.
        const bool container = a->kind == TMBBlockKind::document || a->kind == TMBBlockKind::blockQuote ||
                               a->kind == TMBBlockKind::listItem;
        if (a->children.empty() && b->children.empty() && !container &&
            liveText.slice(a->source.begin, a->source.end, liveScratch) !=
                candidateText.slice(b->source.begin, b->source.end, candidateScratch))
            return false;
        // Both targets are passed down at every level, so an edited block is dropped with its
        // subtree however deep it sits.
        if (!pairChildren(a->children, {0, a->children.size()}, liveTarget, b->children, {0, b->children.size()},
                          candidateTarget, pending))
            return false;
    }
    return true;
}

} // namespace TMB::Loftra::detail
