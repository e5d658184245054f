// The page's first paint of a document before the whole of it is laid out: the first presentation lays
// out what the screen shows and a screen more, is painted, and the rest of the document is laid out after
// that paint in slices. Each slice is a presentation made from the one before, reusing every item laid
// out there and laying out items of a fixed amount of text more, so that one slice holds the window only a
// few milliseconds and painting, scrolling and other windows go on between them. The amount is counted in
// writing units, not timed: a slice does the same work on every run. The scroll bar meanwhile shows an
// estimated height (see TMBEstimatedContentHeight). A place the page is scrolled to before the slices
// reach it is laid out first, around the offset the estimate puts there, and shown where the writer
// scrolled; a press where nothing is laid out yet does the same before it is hit. Nothing reads geometry
// the page has not laid out: a typed letter or a caret command makes a presentation laid out as far as the
// one before and around the caret, commands that read more first finish the layout, and the slices go on.

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/platform/memory/TMBFreedMemory.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TMB {

namespace {

// The writing units one slice lays out: about 3 ms of shaping and line breaking of real Markdown here.
// Each slice also pays a little for the whole document (it checks the items above it that it takes over,
// about 4 ms at 10 MB), so that one slice stays below the 8 ms a frame may take at 120 Hz.
constexpr std::uint64_t sliceUnits = 2000;

// The item holding a writing offset, when the frame laid it out where it stands.
const Loftra::TMBPlacedFlowItem* laidItemHolding(const Loftra::TMBFlowLayoutFrame& frame, std::uint64_t offset)
{
    const auto& items = frame.items;
    const auto after = std::upper_bound(
        items.begin(), items.end(), offset,
        [](std::uint64_t at, const Loftra::TMBPlacedFlowItem& placed) { return at < placed.item->projected.begin; });
    if (after == items.begin() ||
        static_cast<std::size_t>(after - items.begin()) > frame.deferredFrom.value_or(items.size())) {
        return nullptr;
    }
    const Loftra::TMBPlacedFlowItem& placed = *std::prev(after);
    return placed.origin && !Loftra::TMBEstimatedPlacement(placed) ? &placed : nullptr;
}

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

QScrollArea* TMBWritingInputView::scrollArea() const
{
    for (QWidget* parent = parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            return area;
        }
    }
    return nullptr;
}

bool TMBWritingInputView::layOutShownPlace()
{
    const double top = -pos().y();
    const double shown = parentWidget() ? parentWidget()->height() : height();
    if (!layoutDeferred() || TMBLaidOutThrough(presentation()->frame, top, top + shown) ||
        placeLaidAt_ == static_cast<int>(top)) {
        return false;
    }
    layOutPlaceAt(top, 0);
    return true;
}

void TMBWritingInputView::layOutPlaceAt(double y, double screenY)
{
    showPlace({.offset = TMBEstimatedOffsetAt(presentation()->frame, y), .below = -screenY});
    placeLaidAt_ = -pos().y();
}

std::optional<TMBWritingInputView::ShownPlace> TMBWritingInputView::shownPlace() const
{
    if (!isPresentationCurrent()) {
        return std::nullopt;
    }
    const double top = -pos().y();
    const Loftra::TMBFlowLayoutFrame& frame = presentation()->frame;
    const std::uint64_t offset = TMBEstimatedOffsetAt(frame, top);
    const Loftra::TMBPlacedFlowItem* placed = laidItemHolding(frame, offset);
    return ShownPlace{.offset = offset, .below = placed ? top - placed->origin->y : 0};
}

bool TMBWritingInputView::showPlace(const ShownPlace& place)
{
    QScrollArea* area = scrollArea();
    if (!isPresentationCurrent() || !area) {
        return false;
    }
    if (!laidItemHolding(presentation()->frame, place.offset)) {
        placeWanted_ = place.offset;
        refusingOwnStep([this] { input_->refreshPresentation(); });
        placeWanted_.reset();
    }
    if (!isPresentationCurrent()) {
        return false;
    }
    if (const Loftra::TMBPlacedFlowItem* placed = laidItemHolding(presentation()->frame, place.offset)) {
        area->verticalScrollBar()->setValue(static_cast<int>(std::lround(placed->origin->y + place.below)));
    }
    return true;
}

void TMBWritingInputView::layOutSlice()
{
    if (!layoutDeferred()) {
        return;
    }
    if (layOutShownPlace()) {
        scheduleLayoutSlice();
        return;
    }
    sliceBudget_ = sliceUnits;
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
