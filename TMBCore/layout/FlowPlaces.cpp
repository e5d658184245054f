// Places in a frame that left items for later: which bands of the flow its items cover, and which writing
// offset lies at a flow y where they do not. The page asks when it is scrolled or pressed where nothing is
// laid out yet, and lays out that place first. Where items stand in for others or none is placed, the
// offset is spread over the estimated height the same way the frame and the scroll bar estimate it, so
// the place found is the one the writer scrolled to as far as the estimate knows.

#include "TMBCore/layout/TMBFlowJump.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

double bottomOf(const TMBPlacedFlowItem& placed)
{
    return placed.origin->y + *placed.height;
}

// The first of the frame's first `end` items whose box reaches down to `y`, or the first not placed; `end`
// when every one ends above. Placed items come first and stand top to bottom, stand-ins among them.
std::size_t itemReaching(const TMBFlowLayoutFrame& frame, std::size_t end, double y)
{
    const auto first = frame.items.begin();
    return static_cast<std::size_t>(
        std::partition_point(first, first + static_cast<std::ptrdiff_t>(end),
                             [y](const TMBPlacedFlowItem& placed) {
                                 return placed.origin && placed.height && bottomOf(placed) < y;
                             }) -
        first);
}

} // namespace

bool TMBLaidOutThrough(const TMBFlowLayoutFrame& frame, double top, double bottom)
{
    if (!frame.deferredFrom) {
        return true;
    }
    const std::size_t end = *frame.deferredFrom;
    if (end == 0) {
        return false;
    }
    for (std::size_t i = itemReaching(frame, end, top); i < end; ++i) {
        const TMBPlacedFlowItem& placed = frame.items[i];
        if (!placed.origin || !placed.height) {
            return true; // nothing below an item that could not be measured is placed, laid out or not
        }
        if (placed.origin->y > bottom) {
            return true;
        }
        if (TMBEstimatedPlacement(placed) && *placed.height > 0) {
            return false;
        }
    }
    const TMBPlacedFlowItem& last = frame.items[end - 1];
    return end == frame.items.size() || !last.origin || !last.height || bottomOf(last) >= bottom;
}

std::uint64_t TMBEstimatedOffsetAt(const TMBFlowLayoutFrame& frame, double y)
{
    const auto& items = frame.items;
    if (items.empty()) {
        return 0;
    }
    const std::size_t end = frame.deferredFrom.value_or(items.size());
    const std::size_t at = itemReaching(frame, end, y);
    const std::uint64_t textEnd = frame.basis ? frame.basis->visual.size() : items.back().item->projected.end;
    const auto beginOf = [&](std::size_t i) { return i < items.size() ? items[i].item->projected.begin : textEnd; };
    if (at < end) {
        const TMBPlacedFlowItem& placed = items[at];
        if (!placed.origin || !placed.height || !TMBEstimatedPlacement(placed) || *placed.height <= 0 ||
            y <= placed.origin->y) {
            return placed.item->projected.begin;
        }
        // A stand-in: the items it stands in for (those up to the next laid out) share its height by their units.
        const auto first = items.begin();
        const std::size_t after = static_cast<std::size_t>(
            std::partition_point(first + static_cast<std::ptrdiff_t>(at + 1), first + static_cast<std::ptrdiff_t>(end),
                                 [](const TMBPlacedFlowItem& item) { return TMBEstimatedPlacement(item); }) -
            first);
        const double share = std::min((y - placed.origin->y) / *placed.height, 1.0);
        const std::uint64_t from = beginOf(at);
        return from + static_cast<std::uint64_t>(share * static_cast<double>(beginOf(after) - from));
    }
    if (end == items.size() || end == 0) {
        return beginOf(end == 0 ? 0 : end - 1);
    }
    // Below the items laid out: as high per unit as they are, as TMBEstimatedContentHeight estimates.
    const TMBPlacedFlowItem& top = items.front();
    const TMBPlacedFlowItem& last = items[end - 1];
    const std::uint64_t laidUnits = beginOf(end);
    if (!top.origin || !last.origin || !last.height || laidUnits == 0 || bottomOf(last) <= top.origin->y) {
        return laidUnits;
    }
    const double perPoint = static_cast<double>(laidUnits) / (bottomOf(last) - top.origin->y);
    const double units = std::max(0.0, y - bottomOf(last)) * perPoint;
    return laidUnits + std::min(static_cast<std::uint64_t>(units), textEnd - laidUnits);
}

} // namespace TMB::Loftra
