// The folder document and its one window.

#include "TMBCore/workspace/TMBFolderDocument.h"

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBAssistantInspector.h"
#include "TMBCore/workspace/TMBVersionsPane.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QFileInfo>

namespace TMB {

// The window is constructed on a session, so this empty one stands in until a member is shown.
TMBFolderDocument::TMBFolderDocument()
    : placeholderSession_(std::make_unique<Loftra::TMBLoftraSession>(std::u16string()))
{
    setFileType(TMBFolderDocumentType);
}

// The folder holds its members through weak pointers and does not own them. A member that outlives
// it must lose its back pointer here, or folder() would lead to a destroyed object. Entries
// already destroyed give null and are skipped.
TMBFolderDocument::~TMBFolderDocument()
{
    for (const QPointer<TMBDocument>& member : members_) {
        if (auto* writing = dynamic_cast<TMBWritingDocument*>(member.data()))
            writing->setFolder(nullptr);
    }
}

// Reads no contents: any existing directory opens, while a missing path or a plain file fails. The
// caller may pass a null error.
bool TMBFolderDocument::readFromFile(const QString& path, const QString&, TMBDocumentError* error)
{
    if (QFileInfo(path).isDir())
        return true;
    if (error)
        *error = {.domain = TMBFileErrorDomain,
                  .code = TMBFileReadUnknownError,
                  .description =
                      QStringLiteral("The folder “%1” could not be opened.").arg(QFileInfo(path).fileName())};
    return false;
}

// Does nothing once a window exists, so showMember can call it every time. The folder page comes
// last because showFolderPage only reaches windows already added.
void TMBFolderDocument::makeWindowControllers()
{
    if (!windowControllers().isEmpty())
        return;
    auto* window = new TMBWritingWindow(*placeholderSession_, TMBFolderToolbarIdentifier);
    if (auto* workspace = dynamic_cast<TMBWorkspaceController*>(controller()))
        window->setFilesSidebar(workspace->makeFilesSidebar(filePath()));
    window->installVersionsPane(new TMBVersionsPane);
    addWindowController(window);
    showFolderPage();
}

void TMBFolderDocument::showFolderPage()
{
    shown_.clear();
    for (TMBWritingWindow* window : windowControllers()) {
        window->setProjectPath(filePath());
        window->showDocument(nullptr);
        // With no member shown, the folder itself answers document actions, and its own undo stack
        // is the window's.
        window->setDocumentResponder(this, this);
        window->setUndoStack(&undoStack());
        TMBShowAssistantDocument(*window, nullptr);
        window->synchronizeWindowTitle(displayName());
    }
    showVersionsOf(nullptr);
}

void TMBFolderDocument::showVersionsOf(TMBWritingDocument* member)
{
    for (TMBWritingWindow* window : windowControllers())
        if (auto* versions = dynamic_cast<TMBVersionsPane*>(window->versionsPane()))
            versions->setDocument(member);
}

// members_ runs from least to most recently shown. A newcomer goes to the front, so forgetMember
// falls back to it last.
void TMBFolderDocument::addMember(TMBWritingDocument* member)
{
    // The former folder lets go first; if it was showing the member, it moves on to another one or
    // to its folder page.
    if (TMBFolderDocument* other = member->folder(); other && other != this)
        other->forgetMember(member);
    member->setFolder(this);
    if (!members_.contains(member))
        members_.prepend(member);
}

// Returns false when a window refuses, which happens before members_ and shown_ are touched.
bool TMBFolderDocument::showMember(TMBWritingDocument* member)
{
    makeWindowControllers();
    // The member's own windows hand over their text first; one still composing keeps everything as it was.
    const QList<TMBWritingWindow*> own = member->windowControllers();
    for (TMBWritingWindow* window : own)
        if (!window->commitPendingText())
            return false;
    for (TMBWritingWindow* window : windowControllers())
        if (!window->showDocument(member))
            return false;
    addMember(member);
    // Moves the member to the most recent end: showing A, B, then A again leaves B, A, so
    // forgetting A brings back B.
    members_.removeAll(member);
    members_.append(member);
    shown_ = member;
    showVersionsOf(member);
    for (TMBWritingWindow* window : windowControllers())
        TMBShowAssistantDocument(*window, member);
    // The member now lives only in the folder window.
    for (TMBWritingWindow* window : own)
        member->detachWindowController(window);
    showWindows();
    return true;
}

void TMBFolderDocument::forgetMember(TMBWritingDocument* member)
{
    if (!members_.contains(member))
        return;
    members_.removeAll(member);
    // A member that already points to another folder keeps that pointer.
    if (member->folder() == this)
        member->setFolder(nullptr);
    // During closeMembers no replacement is shown, since the others are about to close too.
    if (shown_ != member || closing_)
        return;
    shown_.clear();
    // Tries the most recently shown member first. A refused showMember leaves the order as it was,
    // so the index still holds; success reorders the list, but the loop ends there.
    for (qsizetype index = members_.size() - 1; index >= 0; --index) {
        auto* other = dynamic_cast<TMBWritingDocument*>(members_[index].data());
        if (other && showMember(other))
            return;
    }
    showFolderPage();
}

TMBWritingDocument* TMBFolderDocument::shownMember() const
{
    return dynamic_cast<TMBWritingDocument*>(shown_.data());
}

// Builds a new list without destroyed members, so callers can loop over it while members_ changes.
QList<TMBWritingDocument*> TMBFolderDocument::members() const
{
    QList<TMBWritingDocument*> list;
    for (const QPointer<TMBDocument>& member : members_) {
        if (auto* writing = dynamic_cast<TMBWritingDocument*>(member.data()))
            list.append(writing);
    }
    return list;
}

bool TMBFolderDocument::hasEditedMembers() const
{
    const QList<TMBWritingDocument*> list = members();
    return std::any_of(list.begin(), list.end(),
                       [](const TMBWritingDocument* member) { return member->isDocumentEdited(); });
}

// Asks nothing about unsaved edits; reviewMembers does that beforehand. The windows return to the
// folder page before any member closes.
void TMBFolderDocument::closeMembers()
{
    closing_ = true;
    showFolderPage();
    for (TMBWritingDocument* member : members())
        member->close();
    members_.clear();
    closing_ = false;
}

// After a completed review members_ is already empty, so closeMembers then finds nothing more to
// close.
void TMBFolderDocument::close()
{
    closeMembers();
    TMBDocument::close();
}

// The answer may arrive later, through done. Weak pointers are kept because a member can go away
// while another is being asked about.
void TMBFolderDocument::canClose(std::function<void(bool)> done)
{
    QList<QPointer<TMBWritingDocument>> edited;
    for (TMBWritingDocument* member : members())
        if (member->isDocumentEdited())
            edited.append(member);
    reviewMembers(edited, std::move(done));
}

// Shows each edited member and asks about it; a cancelled member stays shown and stops the review.
void TMBFolderDocument::reviewMembers(QList<QPointer<TMBWritingDocument>> edited, std::function<void(bool)> done)
{
    while (!edited.isEmpty() && !edited.front())
        edited.removeFirst();
    if (edited.isEmpty()) {
        // Nothing closes until the last edited member has agreed: if A agrees and B cancels, both
        // stay in the folder.
        closeMembers();
        done(true);
        return;
    }
    TMBWritingDocument* member = edited.takeFirst();
    showMember(member);
    // The folder may be gone when the answer comes; the review then ends with false.
    const QPointer<TMBFolderDocument> self(this);
    member->canClose([self, edited, done](bool mayClose) {
        if (!self || !mayClose) {
            done(false);
            return;
        }
        self->reviewMembers(edited, done);
    });
}

// Saving a single document is claimed here too, and validateAction then turns it down.
bool TMBFolderDocument::respondsToAction(const QString& action) const
{
    return action == Command::saveAllDocuments || action == Command::saveDocument;
}

bool TMBFolderDocument::validateAction(const TMBActionRequest& request) const
{
    if (request.action == Command::saveAllDocuments)
        return hasEditedMembers();
    // Reached only on the folder page: no member is shown to save.
    return false;
}

void TMBFolderDocument::performAction(const TMBActionRequest& request)
{
    if (request.action != Command::saveAllDocuments)
        return;
    for (TMBWritingDocument* member : members())
        if (member->isDocumentEdited())
            member->saveDocument();
}

} // namespace TMB
