#pragma once
// The files sidebar of a folder window: the project in one of four scopes (the folder tree, the
// project's recent documents, its favourites and saved searches, its tags), a file filter and sort,
// a name filter, and the outline. A click opens a document in the folder window; the context menu
// renames, creates, marks and trashes, and rows dragged onto a folder move there. Files change only
// through the workspace controller, except new folders; the lists and decisions live in plain
// functions (TMBSidebarContents.h), the widget turns events into calls.

#include "TMBCore/workspace/TMBSidebarContents.h"

#include <QTimer>

#include <QHash>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace TMB {

class TMBFolderSearch;
class TMBProjectIndex;
class TMBWorkspaceController;
struct TMBDocumentError;

class TMBProjectFilesSidebar final : public QWidget {
public:
    TMBProjectFilesSidebar(const QString& root, TMBWorkspaceController& owner);
    ~TMBProjectFilesSidebar() override;

    const QString& root() const { return root_; }
    // Drops the cached folder listings, reloads and asks the index to scan.
    void refresh();
    void setScope(TMBSidebarScope scope);
    TMBSidebarScope scope() const { return scope_; }
    void setFileFilter(TMBFileFilter filter);
    TMBFileFilter fileFilter() const { return listing_.filter; }
    void setSortByDate(bool byDate);
    void setNameFilter(const QString& text);
    QString nameFilter() const;
    // Switches to the Search scope with the text search field focused and its text selected.
    void showSearch();
    // Searches the text search field's text in the folder now.
    void searchText();
    QLineEdit* textSearchField() const { return textField_; }
    QLabel* textSearchStatus() const { return textStatus_; }
    // Shows a file or folder in the Folder scope and selects it.
    void revealInTree(const QString& path);
    // Opens a document in the folder window, or previews an image.
    void openPath(const QString& path);
    QTreeWidget* outline() const { return outline_; }
    QMenu* filterMenu() const { return filterMenu_; }

    // The context menu of a row (none: the empty area).
    void fillContextMenu(QMenu& menu, QTreeWidgetItem* item);
    // The file commands (SidebarCommands.cpp).
    void renameItem(const QString& path);
    void newFolder(const QString& parent);
    void trashItem(const QString& path);
    void toggleFavorite(const QString& path);
    void newDocumentIn(const QString& folder);
    void saveSearch();
    void applySearch(const TMBSavedSearch& search);
    void removeSavedSearch(const TMBSavedSearch& search);
    // Whether a dragged item may move into a folder of the project.
    bool canMove(const QString& item, const QString& folder) const;
    // Moves every item that may move into the folder; whether any move started.
    bool moveInto(const QStringList& items, const QString& folder);

    // Outline rows carry these.
    static constexpr int pathRole = Qt::UserRole;
    static constexpr int kindRole = Qt::UserRole + 1;
    static constexpr int searchRole = Qt::UserRole + 2;
    // The kind of a Folder-scope row (the others carry a TMBSidebarNode::Kind).
    static constexpr int treeItemKind = 100;

private:
    void buildInterface();
    void updateFilterMenu();
    void reloadContents();
    QStringList childrenOf(const QString& folder);
    void addTreeRows(QTreeWidgetItem* parent, const QStringList& paths);
    void addNodeRows(QTreeWidgetItem* parent, const std::vector<TMBSidebarNode>& nodes);
    void populateFolder(QTreeWidgetItem* item);
    QTreeWidgetItem* rowForPath(const QString& path) const;
    void rowClicked(QTreeWidgetItem* item);
    void rowActivated(QTreeWidgetItem* item);
    QString shownPath() const;
    void showError(const std::optional<TMBDocumentError>& error);
    void showInvalidName();

    const QString root_;
    QPointer<TMBWorkspaceController> owner_;
    QPointer<TMBProjectIndex> index_;
    TMBSidebarScope scope_ = TMBSidebarScope::folder;
    TMBSidebarListing listing_;
    // Folder path → its sorted children, until the next refresh.
    QHash<QString, QStringList> children_;
    // The name filter's flat list in the Folder scope.
    std::optional<QStringList> matches_;

    QLabel* title_ = nullptr;
    QToolButton* filterButton_ = nullptr;
    QMenu* filterMenu_ = nullptr;
    QButtonGroup* scopes_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* textField_ = nullptr;
    QLabel* textStatus_ = nullptr;
    QTimer textPause_;
    std::unique_ptr<TMBFolderSearch> folderSearch_;
    QTreeWidget* outline_ = nullptr;
};

// A name typed for a file or folder: trimmed; nothing when empty, beginning with "." or holding "/" or ":".
std::optional<QString> TMBValidatedName(const QString& name);

} // namespace TMB
