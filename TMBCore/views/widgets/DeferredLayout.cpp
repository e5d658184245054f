// The page's first paint of a document before the whole of it is laid out: the first presentation lays
// out what the screen shows and a screen more, is painted, and the rest of the document is laid out after
// that paint in slices. Each slice is a presentation made from the one before, reusing every item laid
// out there and reaching a little further down; its height follows the time the slices take, so that one
// slice holds the window only a few milliseconds and painting, scrolling and other windows go on between
// them. The scroll bar meanwhile shows an estimated height (see TMBEstimatedContentHeight). Nothing reads
// geometry the page has not laid out: input first finishes the layout, so keys, clicks and commands see
// the whole document.

#include "TMBCore/views/TMBScrollGeometry.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace TMB {

namespace {

// What one slice aims to take, below the 8 ms a frame may take at 120 Hz.
constexpr double sliceMilliseconds = 5;
// A slice's height may shrink or grow by at most this factor from one slice to the next.
constexpr double sliceHeightStep = 2;
// Each slice also pays for a new presentation of the whole document (its items are taken over, not laid
// out again, but visited): the end is laid out in at most about this many slices.
constexpr double mostSlices = 64;
constexpr double smallestSliceHeight = 200;

} // namespace

double TMBWritingInputView::visibleFlowBottom() const
{
    // The page lies in the scroll host's viewport, moved up by the scrolled distance.
    const double shown = parentWidget() ? parentWidget()->height() : height();
    return -pos().y() + 2 * shown;
}

void TMBWritingInputView::paintEvent(QPaintEvent* event)
{
    TMBWritingSurface::paintEvent(event);
    scheduleLayoutSlice();
}

bool TMBWritingInputView::layoutDeferred() const
{
    return presentation() && presentation()->frame.deferredFrom && isPresentationCurrent();
}

void TMBWritingInputView::scheduleLayoutSlice()
{
    if (layoutDeferred() && !sliceScheduled_) {
        sliceScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            sliceScheduled_ = false;
            layOutSlice();
        });
    }
}

void TMBWritingInputView::layOutSlice()
{
    if (!layoutDeferred()) {
        return;
    }
    const Loftra::TMBFlowLayoutFrame& frame = presentation()->frame;
    double laidOutBottom = 0;
    if (const std::size_t deferred = *frame.deferredFrom; deferred > 0) {
        const Loftra::TMBPlacedFlowItem& last = frame.items[deferred - 1];
        laidOutBottom = last.origin && last.height ? last.origin->y + *last.height : 0;
    }
    // A slice also reaches what the writer scrolled to.
    sliceBottom_ = std::max(laidOutBottom + sliceHeight_, visibleFlowBottom());
    QElapsedTimer clock;
    clock.start();
    refusingOwnStep([this] { input_->refreshPresentation(); });
    sliceBottom_.reset();
    const double took = std::max(static_cast<double>(clock.nsecsElapsed()) / 1e6, 0.01);
    sliceHeight_ = std::clamp(sliceHeight_ * sliceMilliseconds / took, sliceHeight_ / sliceHeightStep,
                              sliceHeight_ * sliceHeightStep);
    const double estimated =
        presentation() ? Loftra::TMBEstimatedContentHeight(presentation()->frame).value_or(0) : 0;
    sliceHeight_ = std::max({sliceHeight_, smallestSliceHeight, estimated / mostSlices});
    scheduleLayoutSlice();
}

void TMBWritingInputView::finishDeferredLayout()
{
    if (layoutDeferred()) {
        // The session is as it was: the prepared typography serves again.
        refusingOwnStep([this] { input_->refreshPresentation(); });
    }
}

} // namespace TMB
