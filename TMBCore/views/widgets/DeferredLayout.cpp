// The page's first paint of a document before the whole of it is laid out: the first presentation lays
// out what the screen shows and a screen more, is painted, and the rest of the document is laid out after
// that paint in slices. Each slice is a presentation made from the one before, reusing every item laid
// out there and laying out items of a fixed amount of text more, so that one slice holds the window only a
// few milliseconds and painting, scrolling and other windows go on between them. The amount is counted in
// writing units, not timed: a slice does the same work on every run. The scroll bar meanwhile shows an
// estimated height (see TMBEstimatedContentHeight). Nothing reads geometry the page has not laid out:
// clicks and commands first finish the layout, so they see the whole document; a typed letter makes a
// presentation laid out as far as the one before and through the caret, and the slices go on from it.

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include "TMBCore/platform/memory/TMBFreedMemory.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace TMB {

namespace {

// The writing units one slice lays out: about 5 ms of shaping and line breaking of prose here, below the
// 8 ms a frame may take at 120 Hz.
constexpr std::uint64_t sliceUnits = 12000;
// Each slice also pays for a new presentation of the whole document: its items are shared with the one
// before, but its list marks and text decorations are gathered again and its pictures and formulas copied.
// The end is laid out in at most about this many slices.
constexpr std::uint64_t mostSlices = 512;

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
    sliceBudget_ = std::max(sliceUnits, session_->visualMap()->text->size() / mostSlices);
    refusingOwnStep([this] { input_->refreshPresentation(); });
    sliceBudget_.reset();
    if (!layoutDeferred()) {
        // The slices freed the presentations before them and every glyph shaped for a line they laid out
        // without glyphs: give those pages back now rather than over the allocator's next seconds.
        Memory::TMBReturnFreedMemory();
    }
    scheduleLayoutSlice();
}

void TMBWritingInputView::finishDeferredLayout()
{
    if (layoutDeferred()) {
        // One slice without bound: the rest, taking over the installed frame.
        sliceBudget_ = std::numeric_limits<std::uint64_t>::max();
        refusingOwnStep([this] { input_->refreshPresentation(); });
        sliceBudget_.reset();
    }
}

} // namespace TMB
