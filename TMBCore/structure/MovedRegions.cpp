// Carrying a selection through a rearranged text. Block and section moves rebuild a document from
// pieces of the old text in a new order; each piece is a region from its old place to its new one, and
// a caret or range goes with the text it covered: a range over two pieces that are no longer adjacent
// becomes two ranges. The same mapping serves source and writing offsets.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

std::uint64_t shifted(std::uint64_t offset, const MovedRegion& region)
{
    return offset + region.after.begin - region.before.begin;
}

// The edge an end of the selection is mapped with: the end of a span belongs to the text before it,
// the begin of a span to the text after it; otherwise the stored edge decides.
TMBSelectionEdge edgeFor(std::uint64_t offset, const std::vector<TMBSlice>& spans, TMBSelectionEdge stored)
{
    const bool ends = std::any_of(spans.begin(), spans.end(), [&](TMBSlice span) { return span.end == offset; });
    const bool begins = std::any_of(spans.begin(), spans.end(), [&](TMBSlice span) { return span.begin == offset; });
    if (ends && !begins)
        return TMBSelectionEdge::trailing;
    if (begins && !ends)
        return TMBSelectionEdge::leading;
    return stored;
}

} // namespace

std::vector<TMBSlice> movedSpans(const std::vector<TMBSlice>& spans, const std::vector<MovedRegion>& regions)
{
    struct Piece {
        TMBSlice slice;
        std::size_t span = 0;
    };
    std::vector<Piece> pieces;
    for (std::size_t s = 0; s < spans.size(); ++s)
        for (const MovedRegion& region : regions) {
            const std::uint64_t begin = std::max(region.before.begin, spans[s].begin);
            const std::uint64_t end = std::min(region.before.end, spans[s].end);
            if (begin < end)
                pieces.push_back({{shifted(begin, region), shifted(end, region)}, s});
        }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.slice.begin < b.slice.begin; });
    std::vector<TMBSlice> result;
    std::size_t lastSpan = 0;
    for (const Piece& piece : pieces) {
        if (!result.empty() && piece.span == lastSpan && piece.slice.begin == result.back().end)
            result.back().end = piece.slice.end;
        else
            result.push_back(piece.slice);
        lastSpan = piece.span;
    }
    return result;
}

std::uint64_t movedPoint(std::uint64_t offset, TMBSelectionEdge edge, const std::vector<MovedRegion>& regions,
                         const PointRule& rule)
{
    for (const MovedRegion& region : regions) {
        const std::uint64_t b = region.before.begin;
        const std::uint64_t e = region.before.end;
        if (b == e && rule.skipEmpty)
            continue;
        const bool inside = b < offset && offset < e;
        const bool matches = edge == TMBSelectionEdge::leading    ? inside || offset == b
                             : edge == TMBSelectionEdge::trailing ? inside || offset == e
                                                                  : inside;
        if (matches)
            return shifted(offset, region);
    }
    if (offset == rule.oldLength)
        return rule.newLength;
    if (offset == 0 && rule.zeroStays)
        return 0;
    if (rule.outOfRange)
        throw std::out_of_range(rule.refusal);
    throw std::invalid_argument(rule.refusal);
}

TMBSelectionSet movedSelection(const TMBSelectionSet& set, const std::vector<MovedRegion>& regions,
                               const PointRule& rule)
{
    const std::vector<TMBSlice>& spans = set.spans;
    TMBSelectionSet moved = set;
    moved.spans = movedSpans(set.spans, regions);
    moved.active.anchor =
        movedPoint(set.active.anchor, edgeFor(set.active.anchor, spans, set.anchorEdge), regions, rule);
    moved.active.caret = movedPoint(set.active.caret, edgeFor(set.active.caret, spans, set.caretEdge), regions, rule);
    if (set.navigation.valid) {
        if (set.navigation.secondary)
            moved.navigation.secondary =
                movedPoint(*set.navigation.secondary, TMBSelectionEdge::leading, regions, rule);
        if (set.navigation.verticalGoal)
            moved.navigation.verticalGoal->offset = movedPoint(set.navigation.verticalGoal->offset,
                                                               set.navigation.verticalGoal->association, regions, rule);
    }
    return moved;
}

} // namespace TMB::Loftra::detail
