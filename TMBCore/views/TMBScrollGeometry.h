#pragma once
// The arithmetic of the scroll host around the writing page: the flow keeps a readable width, is
// centred in the visible area and the page grows with its content but never below the viewport.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <optional>

namespace TMB::Loftra {

// Where the page's flow starts and how wide it may grow, in points: the writing window's values.
constexpr double writingFlowOriginX = 56;
constexpr double writingFlowOriginY = 44;
constexpr double writingMaximumFlowWidth = 680;
constexpr double writingFlowGap = 12; // between placed blocks

struct TMBScrollViewport {
    double flowWidth = 0;
    double inset = 0; // whole points the page's coordinates are shifted right to centre the flow
};

// Throws "scroll viewport too small" when the flow width or the height is not positive and finite.
TMBScrollViewport TMBScrollViewportFor(double visibleWidth, double visibleHeight, double originX,
                                       double maximumFlowWidth);

// The page height: the content with a top and bottom margin, never less than the visible height.
double TMBScrollPageHeight(std::optional<double> contentHeight, double visibleHeight, double originY);

// The height of a frame's content: the measured one once every item is laid out. While the end of the
// document is left for later, the laid-out part's height per writing unit times the whole text's units,
// which meets the measured height as the layout proceeds; nothing before any item is laid out.
std::optional<double> TMBEstimatedContentHeight(const TMBFlowLayoutFrame& frame);

} // namespace TMB::Loftra
