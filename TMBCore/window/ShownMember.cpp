// Switching the document a window shows. A folder window shows one member at a time (or the folder
// page) and remembers, per member, where its page was scrolled, its way back and its folded outline
// headings, so coming back to a member finds it as it was left. The writing mode belongs to the window.

#include "TMBCore/window/TMBShownDocument.h"
#include "TMBCore/window/TMBWindowWorkspace.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

#include <algorithm>

namespace TMB {

namespace {

const QString finishInputSentence = QStringLiteral("Finish the current text input before opening another document.");
// How long a recalled scroll position waits for the page to reach its height: 100 tries, 20 ms apart.
constexpr int recalledScrollAttempts = 100;
constexpr int recalledScrollRetryMilliseconds = 20;

} // namespace

void TMBWritingWindow::setOwnDocument(TMBShownDocument* document)
{
    ownDocument_ = document;
    ownDocumentLifetime_ = document ? document->shownObject() : nullptr;
}

TMBShownDocument* TMBWritingWindow::shownWritingDocument() const
{
    return dynamic_cast<TMBShownDocument*>(shownDocument_.data());
}

void TMBWritingWindow::setProjectPath(const QString& folderPath)
{
    if (folderPath == projectPath_)
        return;
    projectPath_ = folderPath;
    enableProjectScope();
    // What the project's other files say about this one (backlinks) follows the project's index.
    if (TMBWindowWorkspace* workspace = TMBSharedWorkspace(); workspace && !folderPath.isEmpty()) {
        workspace->onProjectChanged(folderPath, this, [this, folderPath] {
            if (folderPath == projectPath_)
                projectIndexChanged();
        });
        workspace->onProjectChaptersChanged(folderPath, this, [this, folderPath] {
            if (folderPath == projectPath_)
                reloadProjectChapters();
        });
    }
}

std::optional<QString> TMBWritingWindow::restorableShownMember() const
{
    const TMBShownDocument* shown = shownWritingDocument();
    if (!shown || projectPath_.isEmpty())
        return std::nullopt;
    return TMBShownMemberRelativePath(projectPath_, shown->shownFilePath());
}

QAbstractScrollArea* TMBWritingWindow::pageScrollArea() const
{
    return page_ ? qobject_cast<QAbstractScrollArea*>(page_->widget()) : nullptr;
}

bool TMBWritingWindow::showDocument(TMBShownDocument* document, const std::optional<Loftra::TMBRevealLocation>& location)
{
    TMBShownDocument* target = document ? document : (ownDocumentLifetime_ ? ownDocument_ : nullptr);
    Loftra::TMBLoftraSession* session = target ? &target->loftraSession() : ownSession_;
    if (!session)
        return false;
    QObject* targetObject = target ? target->shownObject() : nullptr;
    const bool alreadyShown = target ? shownDocument_ == targetObject : showsFolderPage_;
    if (alreadyShown && session == session_) {
        if (target)
            hideImagePage();
        if (location)
            revealLocation(*location);
        if (target)
            synchronizeWindowTitle(target->shownDisplayName());
        return true;
    }
    if (!commitPendingText() || (page_ && page_->hasMarkedText())) {
        reportDocumentStatus(finishInputSentence);
        return false;
    }
    closeTransientEditors();
    hideImagePage();
    revealTimer_.stop();

    // The way back from a link followed into another member goes with that member.
    TMBShownDocument* leaving = shownWritingDocument();
    std::optional<TMBBackEntry> linkBack;
    if (leaving && !leaving->shownFilePath().isEmpty() && linkOrigin_ != Loftra::TMBOffsetNotFound)
        linkBack = TMBBackEntry{.offset = linkOrigin_, .filePath = leaving->shownFilePath()};
    linkOrigin_ = Loftra::TMBOffsetNotFound;

    std::erase_if(memberMemory_, [](const MemberMemory& memory) { return !memory.member; });
    const auto memoryOf = [this](QObject* member) {
        return std::find_if(memberMemory_.begin(), memberMemory_.end(),
                            [member](const MemberMemory& memory) { return memory.member == member; });
    };
    if (leaving) {
        const QAbstractScrollArea* scroller = pageScrollArea();
        MemberMemory left{.member = shownDocument_,
                          .scroll = scroller ? double(scroller->verticalScrollBar()->value()) : 0.0,
                          .back = std::move(backStack_),
                          .folds = std::move(foldedHeadings_)};
        if (const auto found = memoryOf(shownDocument_); found != memberMemory_.end())
            *found = std::move(left);
        else
            memberMemory_.push_back(std::move(left));
    }
    backStack_.clear();
    foldedHeadings_.clear();
    std::optional<double> recalledScroll;
    if (targetObject) {
        if (const auto found = memoryOf(targetObject); found != memberMemory_.end()) {
            backStack_ = found->back;
            foldedHeadings_ = found->folds;
            recalledScroll = found->scroll;
        }
    }
    if (linkBack)
        backStack_.push_back(*linkBack);

    shown_ = TMBShownFileState();
    forgetOutline();
    session->mode = session_->mode;
    session_ = session;
    {
        const bool wasRefreshing = std::exchange(refreshing_, true);
        refreshSourceText();
        refreshing_ = wasRefreshing;
    }

    shownDocument_ = targetObject;
    shown_.presentedFilePath = target ? target->shownFilePath() : QString();
    showsFolderPage_ = target == nullptr;
    if (target && target != ownDocument_)
        target->addPresentingWindow(this);
    if (target) {
        setWritingDelegate(target->shownDelegate(), targetObject);
        setDocumentResponder(target->shownResponder(), targetObject);
        setUndoStack(target->shownUndoStack());
    } else {
        setWritingDelegate(nullptr, nullptr);
    }

    installWritingStackForSession(*session_);
    page_->setDocumentFilePath(shown_.presentedFilePath);
    if (sourcePaneShown())
        sourceView_->setFocus();
    else
        page_->widget()->setFocus();

    rebuildProposalOverlay();
    refreshFromSession();
    if (target) {
        synchronizeWindowTitle(target->shownDisplayName());
        setDocumentEdited(target->shownEdited());
    }
    if (location) {
        revealLocation(*location);
    } else if (recalledScroll) {
        applyRecalledScroll(session, *recalledScroll, recalledScrollAttempts);
    }
    return true;
}

void TMBWritingWindow::applyRecalledScroll(const Loftra::TMBLoftraSession* session, double scroll, int attemptsLeft)
{
    if (session_ != session)
        return;
    if (TMBWritingInputView* input = writingInputView())
        input->finishDeferredLayout();
    QAbstractScrollArea* scroller = pageScrollArea();
    if (!scroller)
        return;
    // The new page has its full height once it is laid out and placed; until then the scroll waits.
    QScrollBar* bar = scroller->verticalScrollBar();
    if (bar->maximum() >= scroll || attemptsLeft <= 0) {
        bar->setValue(int(std::lround(scroll)));
        return;
    }
    QTimer::singleShot(recalledScrollRetryMilliseconds, this,
                       [this, session, scroll, attemptsLeft] { applyRecalledScroll(session, scroll, attemptsLeft - 1); });
}

} // namespace TMB
