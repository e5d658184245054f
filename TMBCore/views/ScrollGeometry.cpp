// The scroll host's sizes, kept apart from the widget so they are checked without a window.

#include "TMBCore/views/TMBScrollGeometry.h"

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

} // namespace TMB::Loftra
