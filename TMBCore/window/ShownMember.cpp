// Switching the document a window shows. A folder window shows one member at a time (or the folder
// page) and remembers, per member, where its page was scrolled, its way back and its folded outline
// headings, so coming back to a member finds it as it was left. The writing mode belongs to the window.

#include "TMBCore/window/TMBShownDocument.h"
#include "TMBCore/window/TMBWindowWorkspace.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <algorithm>

namespace TMB {

namespace {

const QString finishInputSentence = QStringLiteral("Finish the current text input before opening another document.");
// How long a recalled place waits for the page to present its session: 100 tries, 20 ms apart.
constexpr int recalledPlaceAttempts = 100;
constexpr int recalledPlaceRetryMilliseconds = 20;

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
        const TMBWritingInputView* input = writingInputView();
        const auto place = input ? input->shownPlace() : std::nullopt;
        MemberMemory left{.member = shownDocument_,
                          .placeOffset = place ? place->offset : 0,
                          .placeBelow = place ? place->below : 0.0,
                          .back = std::move(backStack_),
                          .folds = std::move(foldedHeadings_)};
        if (const auto found = memoryOf(shownDocument_); found != memberMemory_.end())
            *found = std::move(left);
        else
            memberMemory_.push_back(std::move(left));
    }
    backStack_.clear();
    foldedHeadings_.clear();
    std::optional<TMBWritingInputView::ShownPlace> recalledPlace;
    if (targetObject) {
        if (const auto found = memoryOf(targetObject); found != memberMemory_.end()) {
            backStack_ = found->back;
            foldedHeadings_ = found->folds;
            recalledPlace = TMBWritingInputView::ShownPlace{.offset = found->placeOffset, .below = found->placeBelow};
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
    } else if (recalledPlace) {
        applyRecalledPlace(session, recalledPlace->offset, recalledPlace->below, recalledPlaceAttempts);
    }
    return true;
}

void TMBWritingWindow::applyRecalledPlace(const Loftra::TMBLoftraSession* session, std::uint64_t offset, double below,
                                          int attemptsLeft)
{
    if (session_ != session)
        return;
    // The page shows the place once it has a presentation of the session; until then the place waits. Only
    // the items around the place are laid out first; the rest follows in slices.
    TMBWritingInputView* input = writingInputView();
    if (!input || input->showPlace({.offset = offset, .below = below}) || attemptsLeft <= 0)
        return;
    QTimer::singleShot(recalledPlaceRetryMilliseconds, this, [this, session, offset, below, attemptsLeft] {
        applyRecalledPlace(session, offset, below, attemptsLeft - 1);
    });
}

} // namespace TMB
