// The files sidebar's commands: its context menu, rename, new folder, favourites, the Trash, saved
// searches and moving rows onto folders. Moves, renames and trashing go through the workspace
// controller, which carries open documents and the project's lists along; every completion finds the
// sidebar through a weak pointer, so one that arrives after the sidebar closed does nothing.

#include "TMBCore/workspace/TMBProjectFilesSidebar.h"

#include "TMBCore/workspace/TMBOpenIn.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QUrl>

namespace TMB {

namespace {

// Turns choices made on a sidebar row into changes on disk and in the project's lists.
// fillContextMenu binds the row's path into its actions, which lead to the command methods below
// it. Rename, new folder, trash and save search first ask through the owner's prompts and do their
// work in the answer callback, which tests again that the sidebar and its owner exist. Typed file
// names pass through TMBValidatedName before a path is built from them, and errors end in
// showError. For drops, canMove judges one item and moveInto applies it to a whole list.
const QString invalidName = QStringLiteral("Names can’t be empty, start with a period, or contain “/” or “:”.");

} // namespace

// Returns the name without surrounding white space, or nothing when it can't be used. Callers must
// go on with the returned text, not their own: “ notes.md ” comes back as “notes.md”, while “   ”,
// “.git” and “a/b” come back as nothing.
std::optional<QString> TMBValidatedName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // A slash would make the name reach into another folder once it is joined to a path, and a
    // leading period would make a hidden file, which the sidebar's listings leave out.
    if (trimmed.isEmpty() || trimmed.startsWith(u'.') || trimmed.contains(u'/') || trimmed.contains(u':'))
        return std::nullopt;
    return trimmed;
}

// Rebuilds the menu from scratch for one row, or for the empty area when item is null. The actions
// capture copies of the path or search rather than the row, so they don't depend on the row still
// existing when one is chosen.
void TMBProjectFilesSidebar::fillContextMenu(QMenu& menu, QTreeWidgetItem* item)
{
    menu.clear();
    // No row gives -1, so the empty area can't be taken for a kind of row.
    const int kind = item ? item->data(0, kindRole).toInt() : -1;
    if (kind == int(TMBSidebarNode::Kind::savedSearch)) {
        // The search is stored as a list in the order name, query, kind. A list that is too short
        // gives empty texts and kind 0. The number is cast unchecked here; applySearch brings it
        // into range before using it.
        const QVariantList stored = item->data(0, searchRole).toList();
        const TMBSavedSearch search{.name = stored.value(0).toString(),
                                    .query = stored.value(1).toString(),
                                    .kind = TMBFileFilter(stored.value(2).toInt())};
        menu.addAction(QStringLiteral("Show Results"), this, [this, search] { applySearch(search); });
        menu.addAction(QStringLiteral("Remove Saved Search"), this, [this, search] { removeSavedSearch(search); });
        return;
    }
    const QString path = item ? item->data(0, pathRole).toString() : QString();
    // Rows without a path, other than saved searches, get an empty menu. The empty area gets the
    // two creating commands, but only in the folder scope, where they act on the project root.
    if (path.isEmpty()) {
        if (!item && scope_ == TMBSidebarScope::folder) {
            menu.addAction(QStringLiteral("New Document…"), this, [this] { newDocumentIn(root_); });
            menu.addAction(QStringLiteral("New Folder…"), this, [this] { newFolder(root_); });
        }
        return;
    }
    const bool folder = QFileInfo(path).isDir();
    // New items go into the folder that was clicked, or beside the file that was clicked: for the
    // file /p/a.md the target is /p.
    const QString target = folder ? path : QFileInfo(path).path();
    if (folder && scope_ != TMBSidebarScope::folder)
        menu.addAction(QStringLiteral("Show in Folder"), this, [this, path] { revealInTree(path); });
    if (!folder)
        menu.addAction(QStringLiteral("Open"), this, [this, path] { openPath(path); });
    menu.addAction(QStringLiteral("Show in File Manager"), this, [path] {
        // Opens the containing folder, also when the row is itself a folder: /p/notes opens /p.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
    });
    QMenu* openIn = menu.addMenu(QStringLiteral("Open in"));
    for (const TMBOpenInDestination destination : TMBOpenInDestinations(folder))
        openIn->addAction(TMBOpenInTitle(destination), this, [path, destination] { TMBOpenPathIn(path, destination); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Rename…"), this, [this, path] { renameItem(path); });
    menu.addAction(QStringLiteral("New Document in This Folder…"), this, [this, target] { newDocumentIn(target); });
    menu.addAction(QStringLiteral("New Folder…"), this, [this, target] { newFolder(target); });
    menu.addSeparator();
    // Read while the menu is built, only to word the action. toggleFavorite looks the state up
    // again when it runs.
    const bool favorite = owner_ && owner_->projectLists().isFavorite(path, root_);
    menu.addAction(favorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"), this,
                   [this, path] { toggleFavorite(path); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Move to Trash…"), this, [this, path] { trashItem(path); });
}

// Takes the result of a move or trashing as it comes: no error means success and shows nothing, so
// completions can pass their argument on without testing it.
void TMBProjectFilesSidebar::showError(const std::optional<TMBDocumentError>& error)
{
    if (error && owner_)
        owner_->panels().presentError(window(), *error);
}

void TMBProjectFilesSidebar::showInvalidName()
{
    // The code of an invalid file name.
    showError(TMBDocumentError{.domain = TMBFileErrorDomain, .code = 514,
                               .description = invalidName});
}

// Asks for a new name and moves the item to it within the same folder. The item is looked at
// before the prompt opens, and path and name are copied into the callback because the answer comes
// after this method has returned.
void TMBProjectFilesSidebar::renameItem(const QString& path)
{
    if (!owner_)
        return;
    const QFileInfo item(path);
    const QString name = item.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // Preselects the part a user is likely to replace. In “notes.md” the last dot is at 5, so
    // “notes” is selected; “archive.tar.gz” selects “archive.tar”. Folders, names without a dot
    // and names whose only dot comes first are selected whole.
    const qsizetype selected = !item.isDir() && dot > 0 ? dot : name.size();
    const QPointer<TMBProjectFilesSidebar> self(this);
    owner_->sidebarPrompts().askText(
        window(),
        {.message = QStringLiteral("Rename “%1”").arg(name),
         .informative = QStringLiteral("Enter a new name. Open documents follow the renamed file."),
         .button = QStringLiteral("Rename"),
         .text = name,
         .selected = selected},
        [self, path, name](std::optional<QString> answer) {
            // No answer means the prompt was cancelled. The owner is tested again because it may
            // have gone while the prompt was open.
            if (!self || !answer || !self->owner_)
                return;
            const std::optional<QString> valid = TMBValidatedName(*answer);
            if (!valid) {
                self->showInvalidName();
                return;
            }
            // Compared after trimming, so an answer that only adds spaces around the old name
            // moves nothing.
            if (*valid == name)
                return;
            // The new name replaces the last part of the path: /p/old.md with the answer “new.md”
            // gives /p/new.md. The extension is taken as typed, so leaving it out drops it.
            const QString destination = QFileInfo(path).dir().filePath(*valid);
            self->owner_->moveProjectItem(path, destination, [self](std::optional<TMBDocumentError> error) {
                if (self)
                    self->showError(error);
            });
        });
}

// Creates a folder in parent, or in the project root when parent is empty. Unlike renaming, it
// works on the disk directly and must then tell the owner to refresh.
void TMBProjectFilesSidebar::newFolder(const QString& parent)
{
    if (!owner_)
        return;
    const QString folder = parent.isEmpty() ? root_ : parent;
    const QPointer<TMBProjectFilesSidebar> self(this);
    owner_->sidebarPrompts().askText(
        window(),
        {.message = QStringLiteral("New Folder"),
         .informative = QStringLiteral("Create a folder in “%1”.").arg(QFileInfo(folder).fileName()),
         .button = QStringLiteral("Create"),
         .text = QStringLiteral("untitled folder"),
         .selected = QStringLiteral("untitled folder").size()},
        [self, folder](std::optional<QString> answer) {
            if (!self || !answer || !self->owner_)
                return;
            const std::optional<QString> valid = TMBValidatedName(*answer);
            if (!valid) {
                self->showInvalidName();
                return;
            }
            const QString made = QDir(folder).filePath(*valid);
            // An empty relative path stands for a place that isn't below the root; in that case
            // nothing is created and no message appears.
            if (TMBRelativePath(made, self->root_).isEmpty())
                return;
            // A file of the same name blocks the folder as well. mkdir makes one level only, so
            // the parent must still exist when the answer arrives; if it is gone, this reports a
            // failure.
            if (QFileInfo::exists(made) || !QDir().mkdir(made)) {
                // The disk is asked a second time to choose the text, so a name taken between the
                // first test and mkdir is also reported as taken.
                self->showError(TMBDocumentError{
                    .domain = TMBFileErrorDomain,
                    .code = TMBFileWriteUnknownError,
                    .description = QFileInfo::exists(made)
                                       ? QStringLiteral("The name “%1” is already taken. Choose another name.").arg(*valid)
                                       : QStringLiteral("The folder “%1” could not be created.").arg(*valid)});
                return;
            }
            // The views are refreshed first, so that the new folder can be known to them when
            // revealInTree is asked to show it.
            self->owner_->refreshProjectViews();
            self->revealInTree(made);
        });
}

// Asks before trashing, and warns about the contents when the path is a folder. The answer
// callback hands the path to the owner, whose completion reports a failure through showError.
void TMBProjectFilesSidebar::trashItem(const QString& path)
{
    if (!owner_)
        return;
    const bool folder = QFileInfo(path).isDir();
    const QPointer<TMBProjectFilesSidebar> self(this);
    owner_->sidebarPrompts().confirm(
        window(),
        {.message = QStringLiteral("Move “%1” to the Trash?").arg(QFileInfo(path).fileName()),
         .informative = folder ? QStringLiteral("The folder and everything in it will be moved to the Trash. You can "
                                                "restore it from the Trash in the file manager.")
                               : QStringLiteral("You can restore it from the Trash in the file manager."),
         .button = QStringLiteral("Move to Trash")},
        [self, path](bool confirmed) {
            if (!self || !confirmed || !self->owner_)
                return;
            self->owner_->trashProjectItem(path, [self](std::optional<TMBDocumentError> error) {
                if (self)
                    self->showError(error);
            });
        });
}

void TMBProjectFilesSidebar::toggleFavorite(const QString& path)
{
    if (!owner_)
        return;
    TMBProjectLists& lists = owner_->projectLists();
    // Favourites are kept per project root, so the same root has to be given for reading and
    // writing.
    lists.setFavorite(!lists.isFavorite(path, root_), path, root_);
}

void TMBProjectFilesSidebar::newDocumentIn(const QString& folder)
{
    if (owner_)
        owner_->newDocumentInDirectory(folder.isEmpty() ? root_ : folder);
}

// Stores the current name filter together with the current file filter under a name the user
// gives. With no text in the filter there is nothing to save, and it beeps instead of prompting.
void TMBProjectFilesSidebar::saveSearch()
{
    const QString query = nameFilter();
    if (query.isEmpty() || !owner_) {
        QApplication::beep();
        return;
    }
    // Copied before the prompt opens, so the saved search holds the filter as it was at the time
    // of the command, even if the user changes it before answering.
    const TMBFileFilter kind = listing_.filter;
    const QPointer<TMBProjectFilesSidebar> self(this);
    owner_->sidebarPrompts().askText(
        window(),
        {.message = QStringLiteral("Save Search"),
         .informative = QStringLiteral("Saved searches appear in Favorites and in the filter menu."),
         .button = QStringLiteral("Save"),
         .text = query,
         .selected = query.size()},
        [self, query, kind](std::optional<QString> answer) {
            if (!self || !answer || !self->owner_)
                return;
            // A blank answer falls back to the query itself, so a saved search has a name in any
            // case.
            const QString name = answer->trimmed().isEmpty() ? query : answer->trimmed();
            TMBProjectLists& lists = self->owner_->projectLists();
            std::vector<TMBSavedSearch> searches = lists.savedSearches(self->root_);
            std::erase_if(searches, [&](const TMBSavedSearch& search) { return search.name == name; });
            searches.push_back({.name = name, .query = query, .kind = kind});
            lists.setSavedSearches(searches, self->root_);
        });
}

// Restores a saved search. The filter, the emptied children_ and the text must be in place before
// setScope runs last, so that switching the scope finds the new state and not a mixture.
void TMBProjectFilesSidebar::applySearch(const TMBSavedSearch& search)
{
    // The kind may come from stored data, so it is forced into the range of the three filters: a
    // stored 7 becomes 2, and -3 becomes 0.
    listing_.filter = TMBFileFilter(std::clamp(int(search.kind), 0, 2));
    updateFilterMenu();
    children_.clear();
    {
        // Without the blocker, setText would announce the change at once and listeners would react
        // before the scope is set. The inner braces end the blocking before setScope.
        const QSignalBlocker quiet(nameField_);
        nameField_->setText(search.query);
    }
    setScope(TMBSidebarScope::folder);
}

void TMBProjectFilesSidebar::removeSavedSearch(const TMBSavedSearch& search)
{
    if (!owner_)
        return;
    TMBProjectLists& lists = owner_->projectLists();
    std::vector<TMBSavedSearch> searches = lists.savedSearches(root_);
    // Compares whole searches, not just names, so an entry changed since the menu was built stays
    // in the list.
    std::erase(searches, search);
    lists.setSavedSearches(searches, root_);
}

// Tells whether a move of item into folder may begin. It changes nothing, and moveInto repeats it
// for each item just before its move.
bool TMBProjectFilesSidebar::canMove(const QString& item, const QString& folder) const
{
    // Cleaning removes doubled and trailing slashes and “..” parts, on which the text comparisons
    // below depend. root_ is compared as it stands and so must already be clean.
    const QString itemPath = QDir::cleanPath(item);
    const QString folderPath = QDir::cleanPath(folder);
    if (!QFileInfo::exists(itemPath) || !QFileInfo(folderPath).isDir())
        return false;
    if (TMBRelativePath(itemPath, root_).isEmpty())
        return false;
    // The root has no relative path of its own, so it is allowed by name before the test for
    // folders below it.
    if (folderPath != root_ && TMBRelativePath(folderPath, root_).isEmpty())
        return false;
    // A folder can't go into itself or its own contents. The added slash keeps siblings apart:
    // /p/ab is not inside /p/a, though its path starts with the same letters.
    if (folderPath == itemPath || folderPath.startsWith(itemPath + u'/'))
        return false;
    // The item is already in that folder, so there is nothing to move.
    if (QFileInfo(itemPath).path() == folderPath)
        return false;
    // A name already taken in the target refuses the move, so nothing is overwritten or merged.
    return !QFileInfo::exists(QDir(folderPath).filePath(QFileInfo(itemPath).fileName()));
}

// Starts a move for every item that canMove allows and skips the others without a message. True
// means that at least one move was requested, not that it succeeded; failures arrive later, one
// error per item.
bool TMBProjectFilesSidebar::moveInto(const QStringList& items, const QString& folder)
{
    if (!owner_ || !QFileInfo(folder).isDir())
        return false;
    bool started = false;
    const QPointer<TMBProjectFilesSidebar> self(this);
    for (const QString& item : items) {
        if (!canMove(item, folder))
            continue;
        started = true;
        owner_->moveProjectItem(item, QDir(folder).filePath(QFileInfo(item).fileName()),
                                [self](std::optional<TMBDocumentError> error) {
                                    if (self)
                                        self->showError(error);
                                });
    }
    return started;
}

} // namespace TMB
