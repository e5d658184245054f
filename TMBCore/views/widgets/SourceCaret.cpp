// The pane's caret. Qt draws a plain text edit's caret in the text colour; the pane draws its own in the
// accent colour, the writing page's caret colour, so the two views show one caret. Qt's caret is kept
// at zero width, and the pane blinks its own at the desktop's flash time while it has the focus.

#include "TMBCore/views/widgets/TMBWritingTextView.h"

#include <QApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QTimerEvent>

namespace TMB {

namespace {

constexpr int caretWidth = 2;

} // namespace

QRect TMBWritingTextView::shownCaretRect() const
{
    if (!caretOn_ || !hasFocus() || isReadOnly() || textCursor().hasSelection())
        return {};
    return caretPlace();
}

QRect TMBWritingTextView::caretPlace() const
{
    QRect caret = cursorRect();
    caret.setWidth(caretWidth);
    return caret;
}

void TMBWritingTextView::drawCaret(const QRect& exposed)
{
    paintedCaret_ = shownCaretRect();
    if (paintedCaret_.isEmpty() || !paintedCaret_.intersects(exposed))
        return;
    QPainter painter(viewport());
    painter.fillRect(paintedCaret_, palette().color(QPalette::Highlight));
}

void TMBWritingTextView::repaintCaret()
{
    // Scrolling moves the drawn caret with the text, so its place now is painted as well as where it was.
    viewport()->update(paintedCaret_);
    viewport()->update(caretPlace());
}

void TMBWritingTextView::showCaretAfresh()
{
    // A caret that moved, or a pane that took the focus, shows the caret at once and blinks from there.
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        caretBlink_.start(flash / 2, this);
    else
        caretBlink_.stop();
    repaintCaret();
}

void TMBWritingTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    showCaretAfresh();
}

void TMBWritingTextView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    caretBlink_.stop();
    repaintCaret();
}

void TMBWritingTextView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != caretBlink_.timerId()) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    caretOn_ = !caretOn_;
    repaintCaret();
}

} // namespace TMB
