// The writing window's spine: its gate, edit routing, undo and redo, refresh and status line, and
// the window commands it answers itself.

#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBCommandActions.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBPageProposalSource.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>

#include <exception>

namespace TMB {

namespace {

// The window's default size and its smallest.
constexpr QSize windowSize{1100, 780};
constexpr QSize minimumWindowSize{660, 440};

QString fromU16(const std::u16string& text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

} // namespace

TMBWritingWindow::TMBWritingWindow(Loftra::TMBLoftraSession& session, const QString& toolbarIdentifier)
    : session_(&session),
      ownSession_(&session),
      toolbarIdentifier_(toolbarIdentifier.isEmpty() ? TMBWritingToolbarIdentifier : toolbarIdentifier)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(windowSize);
    setMinimumSize(minimumWindowSize);
    setWindowTitle(QStringLiteral("Untitled[*]"));
    buildInterface();
    revealTimer_.setSingleShot(true);
    connect(&revealTimer_, &QTimer::timeout, this, [this] { applyPendingReveal(); });
    wordCountTimer_.setSingleShot(true);
    connect(&wordCountTimer_, &QTimer::timeout, this, [this] { updateWordCount(); });
    readFocusOptions();
    // What the commands may do follows the focus: the page answers Copy, the search field does not.
    connect(qApp, &QApplication::focusChanged, this, [this] { scheduleCommandValidation(); });
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { scheduleCommandValidation(); });
    scheduleCommandValidation();
}

TMBWritingWindow::~TMBWritingWindow()
{
    // The workspace and the formula editor borrow the session; neither may outlive the window's hold.
    dropTableWorkspace();
    dropFormulaInspector();
}

void TMBWritingWindow::setWritingDelegate(TMBWritingWindowDelegate* delegate, QObject* lifetime)
{
    delegate_ = delegate;
    delegateLifetime_ = lifetime;
}

void TMBWritingWindow::setDocumentResponder(TMBResponder* responder, QObject* lifetime)
{
    documentResponder_ = responder;
    documentLifetime_ = lifetime;
}

void TMBWritingWindow::setUndoStack(QUndoStack* stack)
{
    undoStack_ = stack;
    if (stack) {
        connect(stack, &QUndoStack::canUndoChanged, this, [this] { scheduleCommandValidation(); });
        connect(stack, &QUndoStack::canRedoChanged, this, [this] { scheduleCommandValidation(); });
    }
}

void TMBWritingWindow::setShownDocument(QObject* document, const QString& filePath)
{
    shownDocument_ = document;
    shown_.presentedFilePath = filePath;
    if (page_) {
        page_->setDocumentFilePath(filePath);
    }
    rebuildProposalOverlay();
}

TMBResponder* TMBWritingWindow::nextResponder() const
{
    return documentLifetime_ ? documentResponder_ : nullptr;
}

Loftra::TMBWritingInputOwnerCallbacks TMBWritingWindow::ownerCallbacks()
{
    // Every callback holds the window weakly: a page that outlives its window does nothing.
    const QPointer<TMBWritingWindow> window(this);
    return {
        .edited =
            [window] {
                if (window && window->delegateLifetime_)
                    window->delegate_->writingWindowDidCommitEdit();
            },
        .undo =
            [window] {
                if (window && window->delegateLifetime_)
                    window->delegate_->writingWindowRequestedUndo();
            },
        .redo =
            [window] {
                if (window && window->delegateLifetime_)
                    window->delegate_->writingWindowRequestedRedo();
            },
        .published =
            [window] {
                if (window)
                    window->writingInputPublished();
            },
        .refused =
            [window](const std::u16string& message) {
                if (window)
                    window->reportDocumentStatus(fromU16(message));
            },
        .appCommand =
            [window](const char* command) { return window && window->writingAppCommand(QString::fromLatin1(command)); },
        .admitInput = [window] { return window && window->admitWritingInput(); },
    };
}

void TMBWritingWindow::installWritingStackForSession(Loftra::TMBLoftraSession& session)
{
    dropTableWorkspace();
    dropFormulaInspector();
    session_ = &session;
    std::unique_ptr<TMBWritingPage> old = std::move(page_);
    page_ = TMBMakeWritingPage(session, ownerCallbacks());
    page_->setDocumentFilePath(shown_.presentedFilePath);
    split_->insertWidget(0, page_->widget());
    split_->setStretchFactor(0, 1);
    const QPointer<TMBWritingWindow> window(this);
    page_->surface()->setPresentationObserver([window] {
        if (window) {
            window->refreshWritingDecorations();
        }
    });
    if (auto* host = dynamic_cast<QAbstractScrollArea*>(page_->widget()))
        connect(host->verticalScrollBar(), &QScrollBar::valueChanged, this, &TMBWritingWindow::followTaskCheckboxes);
    refreshWritingDecorations();
    if (TMBWritingInputView* input = writingInputView())
        input->setLinkOpener([window](std::uint64_t offset) { return window && window->openLinkAt(offset); });
    if (old) {
        old->surface()->setPresentationObserver(nullptr);
        QWidget* oldWidget = old->widget();
        oldWidget->hide();
        oldWidget->setParent(nullptr);
    }
}

bool TMBWritingWindow::admitWritingInput()
{
    if (committingSource_)
        return true;
    if (!flushTableWorkspace())
        return false;
    const TMBInputGateDecision decision = TMBDecideWritingInput({
        .showsFolderPage = showsFolderPage_,
        .refreshing = refreshing_,
        .commitFailed = shown_.commitFailed,
        .sourceComposing = sourceView_->isComposing(),
        .sourceMatchesSession = sourceView_->matchesMirror(),
    });
    switch (decision.verdict) {
    case TMBInputGateVerdict::admit:
        return true;
    case TMBInputGateVerdict::refuse:
        reportDocumentStatus(decision.sentence);
        return false;
    case TMBInputGateVerdict::commitSourceFirst:
        return commitPendingText();
    }
    return false;
}

bool TMBWritingWindow::performWritingEdit(const Loftra::TMBSessionEdit& edit)
{
    if (showsFolderPage_ || !commitPendingText())
        return false;
    try {
        page_->performEngineEdit(edit);
    } catch (const std::exception& refusal) {
        reportDocumentStatus(QString::fromUtf8(refusal.what()));
        return false;
    }
    return true;
}

void TMBWritingWindow::writingInputPublished()
{
    if (keepTableWorkspaceInStep())
        refreshTableWorkspace();
    refreshWritingDecorations();
    // Only the source pane follows a change the page installed itself; the page is already current.
    if (!refreshing_) {
        refreshSourceText();
        // The outline follows with the word count, once the writer pauses.
        scheduleWordCount();
        if (session_->mode == Loftra::TMBWritingMode::focus && typewriterScrolling()) {
            if (const std::optional<QRectF> caret = caretRectInPage())
                revealCaretRect(*caret);
        }
    }
}

bool TMBWritingWindow::writingAppCommand(const QString& command)
{
    if (command == Command::copy || command == Command::cut) {
        copyWritingFragment(command == Command::cut ? ClipboardTake::cut : ClipboardTake::copy);
        return true;
    }
    if (command == Command::paste && pasteWritingFragment())
        return true;
    if (command == Command::paste || command == Command::pasteAsPlainText) {
        const QString text = QApplication::clipboard()->text();
        if (!text.isEmpty() && commitPendingText())
            page_->insertLiteralText({reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())});
        return true;
    }
    // Escape with nothing to cancel on the page leaves focus mode.
    if (command == QLatin1String("cancelOperation:"))
        return leaveFocusOnEscape();
    // Bold and italic typed on the page are the window's text-face commands, as from the menu.
    if (command == Command::makeBold || command == Command::makeItalic) {
        performEditingCommand({.action = command});
        return true;
    }
    return false;
}

void TMBWritingWindow::undo()
{
    if (commitPendingText() && delegateLifetime_)
        delegate_->writingWindowRequestedUndo();
}

void TMBWritingWindow::redo()
{
    if (commitPendingText() && delegateLifetime_)
        delegate_->writingWindowRequestedRedo();
}

void TMBWritingWindow::refreshFromSession()
{
    if (!TMBRefreshAllowed({.commitFailed = shown_.commitFailed,
                            .pageComposing = page_ && page_->hasMarkedText(),
                            .sourceComposing = sourceView_->isComposing()}))
        return;
    if (!keepTableWorkspaceInStep())
        return;
    const bool wasRefreshing = std::exchange(refreshing_, true);
    // A page that cannot show the session (out of memory) keeps the text; the status line says why.
    std::optional<QString> refusal;
    if (page_) {
        try {
            page_->refreshFromSession();
        } catch (const std::exception& refused) {
            refusal = QString::fromUtf8(refused.what());
        }
    }
    refreshSourceText();
    refreshWritingDecorations();
    footer_->setVisible(session_->mode != Loftra::TMBWritingMode::focus);

    const TMBStatusDecision status = TMBStatusAfterRefresh({
        .notice = shown_.notice,
        .revision = session_->buffer.revision,
        .pendingOwnerCount = page_ ? page_->pendingOwnerCount() : 0,
        .diskStatus = proposalSource() ? proposalSource()->diskStatus() : QString(),
    });
    shown_.notice = status.notice;
    status_->setText(refusal.value_or(status.text));

    shown_.presentedRevision = session_->buffer.revision;
    shown_.presentedMode = session_->mode;
    shown_.presentedDocument = shownDocument_;
    proBar_->setVisible(focusTools_);
    updatePanelButtons();
    refreshOutline();
    scheduleWordCount();
    updateBlockStyleControls();
    updateContextTools();
    scheduleCommandValidation();
    refreshing_ = wasRefreshing;
    refreshTableWorkspace();
}

void TMBWritingWindow::reportDocumentStatus(const QString& text)
{
    status_->setText(text);
}

void TMBWritingWindow::showNotice(const QString& text)
{
    if (text.isEmpty())
        shown_.notice.reset();
    else
        shown_.notice = TMBWindowNotice{.text = text, .revision = session_->buffer.revision};
    status_->setText(text);
}

QString TMBWritingWindow::statusText() const
{
    return status_->text();
}

void TMBWritingWindow::synchronizeWindowTitle(const QString& displayName)
{
    setWindowTitle(displayName + QStringLiteral("[*]"));
}

void TMBWritingWindow::setFilesSidebar(QWidget* sidebar)
{
    if (filesSidebar_)
        filesSidebar_->deleteLater();
    filesSidebar_ = sidebar;
    if (sidebar)
        panels_->insertWidget(0, sidebar);
    // A window with a files sidebar has the Files button first in its toolbar.
    QAction* files = toolbarItem(QStringLiteral("TMBFiles"));
    toolbar_->removeAction(files);
    if (sidebar)
        toolbar_->insertAction(toolbar_->actions().value(0), files);
}

void TMBWritingWindow::closeEvent(QCloseEvent* event)
{
    if (!commitPendingText() || !closeTableWorkspace() || (closeReview_ && !closeReview_())) {
        event->ignore();
        return;
    }
    event->accept();
}

void TMBWritingWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        scheduleCommandValidation();
}

void TMBWritingWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitPanelsToWindow();
    updateContextTools();
}

void TMBWritingWindow::scheduleCommandValidation()
{
    // One validation for a burst of changes (a keystroke refreshes, moves the focus and the undo stack).
    if (std::exchange(validationScheduled_, true))
        return;
    QTimer::singleShot(0, this, [this] {
        validationScheduled_ = false;
        commandActions_.validate();
        updateCommandChecks();
        updateContextTools();
    });
}

} // namespace TMB
