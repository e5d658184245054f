// The page's first paint of a document before the whole of it is laid out: the first presentation lays
// out what the screen shows and a screen more, is painted, and the rest of the document is laid out right
// after that paint, reusing every item already laid out. Until then nothing reads geometry the page has
// not laid out: input first finishes the layout, so keys, clicks and commands see the whole document.

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QTimer>

namespace TMB {

double TMBWritingInputView::visibleFlowBottom() const
{
    // The page lies in the scroll host's viewport, moved up by the scrolled distance.
    const double shown = parentWidget() ? parentWidget()->height() : height();
    return -pos().y() + 2 * shown;
}

void TMBWritingInputView::paintEvent(QPaintEvent* event)
{
    TMBWritingSurface::paintEvent(event);
    if (layoutDeferred() && !finishScheduled_) {
        finishScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            finishScheduled_ = false;
            finishDeferredLayout();
        });
    }
}

bool TMBWritingInputView::layoutDeferred() const
{
    return presentation() && presentation()->frame.deferredFrom && isPresentationCurrent();
}

void TMBWritingInputView::finishDeferredLayout()
{
    if (layoutDeferred()) {
        // The session is as it was: the prepared typography serves again.
        refusingOwnStep([this] { input_->refreshPresentation(); });
    }
}

} // namespace TMB
