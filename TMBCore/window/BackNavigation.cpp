// Revealing a place in the page and the way back. Every followed link leaves a back entry (its writing
// offset, and its file when the link led to another document); Back pops the last one. A reveal waits
// while the page cannot show the session yet (a composition, a pending source edit, a stale page) and is
// retried every 20 ms, at most 100 times, before it is dropped.

#include "TMBCore/window/TMBShownDocument.h"
#include "TMBCore/window/TMBWindowWorkspace.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace TMB {

namespace {

constexpr int revealRetryMilliseconds = 20;
// The first try is not counted: each failed one up to the hundredth starts the timer again, so a
// reveal waits about 100 x 20 ms = 2 seconds before the next failure drops it.
constexpr int revealAttemptLimit = 100;

} // namespace

// Moves the link origin held by the window where the link was followed onto this window's back
// stack. The two may be the same window, and then the entry's path stays empty, which navigateBack
// reads as the document shown here.
void TMBWritingWindow::recordBackFromWindow(TMBWritingWindow* window)
{
    if (!window || window->linkOrigin_ == Loftra::TMBOffsetNotFound)
        return;
    QString filePath;
    if (window != this) {
        const TMBShownDocument* shown = window->shownWritingDocument();
        filePath = shown ? shown->shownFilePath() : QString();
        if (filePath.isEmpty())
            return;
    }
    // Taking the origin resets it, so a second call for the same link pushes nothing.
    backStack_.push_back({.offset = std::exchange(window->linkOrigin_, Loftra::TMBOffsetNotFound),
                          .filePath = filePath});
    scheduleCommandValidation(); // Back is enabled now
}

void TMBWritingWindow::navigateBack()
{
    if (backStack_.empty()) {
        QApplication::beep();
        return;
    }
    // Copied, because pop_back destroys the element that back() refers to.
    const TMBBackEntry entry = backStack_.back();
    backStack_.pop_back();
    scheduleCommandValidation();
    showNotice(QString());
    const Loftra::TMBRevealLocation location = Loftra::TMBRevealLocation::withVisualOffset(entry.offset);
    const TMBShownDocument* shown = shownWritingDocument();
    const QString shownPath = shown ? QDir::cleanPath(shown->shownFilePath()) : QString();
    // Both paths are cleaned first, so /a/./b.md and /a/b.md count as the same document and are
    // revealed in place.
    if (!entry.filePath.isEmpty() && QDir::cleanPath(entry.filePath) != shownPath) {
        if (TMBWindowWorkspace* workspace = TMBSharedWorkspace()) {
            // With no origin left, recordBackFromWindow adds no entry for the way back itself.
            linkOrigin_ = Loftra::TMBOffsetNotFound;
            workspace->openDocumentAt(entry.filePath, location, this);
        }
        return;
    }
    revealLocation(location);
}

// A newer request replaces one still waiting and gets the full number of attempts.
void TMBWritingWindow::revealLocation(const Loftra::TMBRevealLocation& location)
{
    revealTimer_.stop();
    shown_.pendingReveal = location;
    shown_.pendingRevealAttempts = 0;
    applyPendingReveal();
}

// Not a plain query: once the window is visible it also commits pending text, and the checks after
// that see the committed state.
bool TMBWritingWindow::pageReadyForReveal()
{
    const TMBWritingInputView* input = writingInputView();
    return isVisible() && commitPendingText() && !(page_ && page_->hasMarkedText()) && !sourceView_->isComposing() &&
           input && input->isPresentationCurrent();
}

void TMBWritingWindow::applyPendingReveal()
{
    if (!shown_.pendingReveal)
        return;
    if (showsFolderPage_) {
        shown_.pendingReveal.reset();
        return;
    }
    if (!pageReadyForReveal()) {
        if (++shown_.pendingRevealAttempts <= revealAttemptLimit)
            revealTimer_.start(revealRetryMilliseconds);
        else
            shown_.pendingReveal.reset();
        return;
    }
    // The request is taken before the selection is tried, so a refused one is reported once and
    // not retried.
    const Loftra::TMBRevealLocation location = *std::exchange(shown_.pendingReveal, std::nullopt);
    const TMBRevealSelection reveal = TMBSelectionRevealing(*session_, location);
    TMBWritingInputView* input = writingInputView();
    try {
        input->selectVisualSet(reveal.selection);
    } catch (const std::exception& refusal) {
        reportDocumentStatus(QString::fromUtf8(refusal.what()));
        return;
    }
    input->setFocus();
    // Comes after the selection, since the scroll position is worked out from the new caret.
    scrollCaretToRevealPosition();
    refreshWritingDecorations();
    if (reveal.notice)
        showNotice(*reveal.notice);
}

std::optional<QRectF> TMBWritingWindow::caretRectInPage() const
{
    TMBWritingInputView* input = writingInputView();
    if (!input)
        return std::nullopt;
    // A selection's presentation lays out where its caret is, first when the page jumps there.
    const auto& presentation = input->presentation();
    if (!presentation || !presentation->caret)
        return std::nullopt;
    const Loftra::TMBFlowRect& caret = *presentation->caret;
    // The flow caret is given a width of 1 before it is converted to the input view's coordinates.
    return input->widgetRect({.x = caret.x, .y = caret.y, .width = 1, .height = caret.height});
}

void TMBWritingWindow::scrollCaretToRevealPosition()
{
    QAbstractScrollArea* scroller = pageScrollArea();
    const std::optional<QRectF> caret = caretRectInPage();
    if (!scroller || !caret)
        return;
    const double origin =
        TMBRevealScrollOrigin(caret->y(), scroller->viewport()->height(), double(writingInputView()->height()));
    // The scroll bar limits the value to its own range.
    scroller->verticalScrollBar()->setValue(int(std::lround(origin)));
}

void TMBWritingWindow::scrollCaretIntoView()
{
    auto* scroller = qobject_cast<QScrollArea*>(pageScrollArea());
    const std::optional<QRectF> caret = caretRectInPage();
    if (!scroller || !caret)
        return;
    // The margins are half the caret's size rounded up, plus one: a caret 21 high gets 12 above
    // and below its centre, so the whole caret comes into view.
    scroller->ensureVisible(int(std::lround(caret->center().x())), int(std::lround(caret->center().y())),
                            int(std::ceil(caret->width() / 2)) + 1, int(std::ceil(caret->height() / 2)) + 1);
}

} // namespace TMB
