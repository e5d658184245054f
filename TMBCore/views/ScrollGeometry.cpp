// The scroll host's sizes, kept apart from the widget so they are checked without a window.

#include "TMBCore/views/TMBScrollGeometry.h"

#include "TMBCore/layout/TMBFlowJump.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TMB::Loftra {

TMBScrollViewport TMBScrollViewportFor(double visibleWidth, double visibleHeight, double originX,
                                       double maximumFlowWidth)
{
    const double flowWidth = std::min(visibleWidth - 2 * originX, maximumFlowWidth);
    if (!std::isfinite(flowWidth) || flowWidth <= 0 || !std::isfinite(visibleHeight) || visibleHeight <= 0) {
        throw std::invalid_argument("scroll viewport too small");
    }
    const double inset = std::trunc(std::max(((visibleWidth - flowWidth) - 2 * originX) / 2, 0.0));
    return {.flowWidth = flowWidth, .inset = inset};
}

double TMBScrollPageHeight(std::optional<double> contentHeight, double visibleHeight, double originY)
{
    if (!contentHeight) {
        return visibleHeight;
    }
    return std::max(*contentHeight + 2 * originY, visibleHeight);
}

std::optional<double> TMBEstimatedContentHeight(const TMBFlowLayoutFrame& frame)
{
    if (frame.contentHeight || !frame.deferredFrom || !frame.basis) {
        return frame.contentHeight;
    }
    const std::size_t deferred = *frame.deferredFrom;
    if (deferred == 0 || deferred > frame.items.size()) {
        return std::nullopt;
    }
    const TMBPlacedFlowItem& first = frame.items.front();
    const TMBPlacedFlowItem& last = frame.items[deferred - 1];
    if (!first.origin || !last.origin || !last.height) {
        return std::nullopt;
    }
    const double laidOut = last.origin->y + *last.height - first.origin->y;
    const std::optional<std::uint64_t> partlyLaidUntil = TMBPartlyLaidUntil(frame);
    if (deferred == frame.items.size() && !partlyLaidUntil) {
        return laidOut; // only items between were left, standing in above the last
    }
    // Where a paragraph laid out in part ends its lines, or where the items left for later begin.
    const double laidUnits = static_cast<double>(
        partlyLaidUntil ? *partlyLaidUntil : frame.items[deferred].item->projected.begin);
    const double units = static_cast<double>(frame.basis->visual.size());
    if (laidUnits <= 0 || laidOut <= 0) {
        return laidOut;
    }
    return laidOut * units / laidUnits;
}

} // namespace TMB::Loftra
