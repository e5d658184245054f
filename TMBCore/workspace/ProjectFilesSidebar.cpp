// The files sidebar's view: header, scope buttons, name filter and outline; what each scope lists,
// expanding folders as the writer opens them, and opening what the writer clicks.

#include "TMBCore/workspace/TMBProjectFilesSidebar.h"

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocument.h"
#include "TMBCore/workspace/TMBFindResultView.h"
#include "TMBCore/workspace/TMBFolderSearch.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QDragMoveEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

namespace TMB {

namespace {

struct ScopeButton {
    TMBSidebarScope scope;
    const char* icon;
    const char* title;
    const char* placeholder;
};

// setScope indexes this table with the number of the scope, so the rows must stay in the order of
// the TMBSidebarScope values.
constexpr ScopeButton scopeButtons[] = {
    {TMBSidebarScope::folder, "folder", "Folder", "Filter files"},
    {TMBSidebarScope::recent, "document-open-recent", "Recent", "Filter recent documents"},
    {TMBSidebarScope::favorites, "starred", "Favorites", "Filter favorites"},
    {TMBSidebarScope::tags, "tag", "Tags", "Filter tags"},
    {TMBSidebarScope::search, "edit-find", "Search", ""},
};

// How long typing must rest before the text search starts; each further edit begins the wait anew.
constexpr int textSearchPauseMilliseconds = 250;

struct FilterItem {
    const char* title;
    int tag; // below 10: the file filter; 10 and 11: sort by name, by date
};

// A null title stands for a separator. Tags below 10 are cast straight to TMBFileFilter, so they
// must match its values.
constexpr FilterItem filterItems[] = {
    {"All Files", 0}, {"Documents", 1}, {"Images", 2}, {nullptr, -1}, {"Sort by Name", 10}, {"Sort by Date Modified", 11},
};

constexpr int sidebarWidth = 260;
constexpr int rowHeight = 24;

// Looked up once per name: a folder lists hundreds of rows.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback)
{
    // The key is the theme name alone, so the fallback given in the first call for a name also
    // serves the later calls.
    static QHash<QString, QIcon> icons;
    const QString key = QString::fromLatin1(name);
    if (const auto found = icons.constFind(key); found != icons.constEnd())
        return *found;
    QIcon icon = QIcon::fromTheme(key);
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(fallback);
    icons.insert(key, icon);
    return icon;
}

// Returns plain local paths, not URLs. Addresses that are not local files are left out, and null
// data gives an empty list.
QStringList fileURLs(const QMimeData* data)
{
    QStringList paths;
    if (!data)
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

// The outline: rows drag out as file URLs ("text/uri-list"): a copy to other programs, a move onto a
// folder of this outline. Drops from anywhere else are refused.
class Outline final : public QTreeWidget {
public:
    explicit Outline(TMBProjectFilesSidebar& sidebar) : sidebar_(sidebar)
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
    }

protected:
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }

    // Rows without a path, such as tags or headings, add nothing to the drag. When no row has one,
    // the null result keeps the view from starting a drag at all. The caller owns the returned
    // data.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        QList<QUrl> urls;
        for (const QTreeWidgetItem* item : items)
            if (const QString path = item->data(0, TMBProjectFilesSidebar::pathRole).toString(); !path.isEmpty())
                urls.append(QUrl::fromLocalFile(path));
        if (urls.isEmpty())
            return nullptr;
        auto* dragged = new QMimeData;
        dragged->setUrls(urls);
        return dragged;
    }

    // Copy is what other programs get; move is needed for drops within the outline, where the
    // event handlers choose it explicitly.
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }

    void dragEnterEvent(QDragEnterEvent* event) override { acceptIfMovable(event); }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        acceptIfMovable(event);
        if (!event->isAccepted())
            return;
        // The view scrolls near its edges and places its drop indicator; the verdict stays ours.
        QTreeWidget::dragMoveEvent(event);
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }

    // The base class is not called, so the tree widget never rearranges rows on its own. The
    // target folder is worked out again from the drop position, and a refusal by moveInto leaves
    // the drop ignored.
    void dropEvent(QDropEvent* event) override
    {
        const std::optional<QString> folder = dropFolder(event);
        if (folder && sidebar_.moveInto(fileURLs(event->mimeData()), *folder)) {
            // The controller moved the files; the drag's source must not remove its rows itself.
            event->setDropAction(Qt::CopyAction);
            event->accept();
            return;
        }
        event->ignore();
    }

private:
    // The folder a drop lands in: the row's folder, the parent of a file row, else the project.
    std::optional<QString> dropFolder(const QDropEvent* event) const
    {
        // Only the unfiltered folder scope shows the real folder structure; in the other lists a
        // row's position says nothing about where a file would land.
        if (event->source() != this || sidebar_.scope() != TMBSidebarScope::folder || !sidebar_.nameFilter().isEmpty())
            return std::nullopt;
        const QTreeWidgetItem* item = itemAt(event->position().toPoint());
        const QString path = item ? item->data(0, TMBProjectFilesSidebar::pathRole).toString() : QString();
        // Blank space below the rows counts as the project folder. A drop on the file
        // "/book/ch/1.md" lands in "/book/ch", a drop on the folder "/book/ch" in that folder
        // itself.
        if (path.isEmpty())
            return sidebar_.root();
        return QFileInfo(path).isDir() ? path : QFileInfo(path).path();
    }

    void acceptIfMovable(QDropEvent* event)
    {
        const std::optional<QString> folder = dropFolder(event);
        const QStringList items = fileURLs(event->mimeData());
        // One item that cannot move refuses the whole drag. The test for an empty list is needed
        // because all_of is true when there is nothing to check.
        const bool movable = folder && !items.isEmpty() &&
                             std::all_of(items.begin(), items.end(),
                                         [&](const QString& item) { return sidebar_.canMove(item, *folder); });
        if (!movable) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }

    TMBProjectFilesSidebar& sidebar_;
};

} // namespace

// The widgets must exist before the first reloadContents, which reads the name field and fills the
// outline. Both change callbacks go through reloadContents as well, so the rows are built in one
// place whatever caused the change.
TMBProjectFilesSidebar::TMBProjectFilesSidebar(const QString& root, TMBWorkspaceController& owner)
    : root_(QDir::cleanPath(root)), owner_(&owner), index_(owner.indexForProject(root_))
{
    buildInterface();
    // There may be no index. The folder scope still works then, reading folders directly, and the
    // other lists are built without a snapshot.
    if (index_) {
        // The tags come from the index; the tree follows the folder, which the index watches.
        index_->onChanged(this, [this] {
            if (scope_ == TMBSidebarScope::folder)
                children_.clear();
            // The search scope shows its own results, rebuilt only when a search delivers.
            if (scope_ == TMBSidebarScope::folder || scope_ == TMBSidebarScope::tags)
                reloadContents();
        });
    }
    // The key names the project whose lists changed, so a change in another project does not
    // rebuild this outline.
    owner.projectLists().onChanged(this, [this](const QString& rootKey) {
        if (rootKey == TMBRootKey(root_) &&
            (scope_ == TMBSidebarScope::recent || scope_ == TMBSidebarScope::favorites))
            reloadContents();
    });
    reloadContents();
}

TMBProjectFilesSidebar::~TMBProjectFilesSidebar() = default;

// Builds the widgets from top to bottom and connects them. Signals carry most of the control flow:
// a change in the name field reloads the rows, expanding a row fills its folder, and the text
// field searches after a pause. Code elsewhere in the class relies on these connections,
// setNameFilter and revealInTree among them.
void TMBProjectFilesSidebar::buildInterface()
{
    setObjectName(QStringLiteral("TMBFilesSidebar"));
    setMinimumWidth(180);
    resize(sidebarWidth, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 12, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->setContentsMargins(6, 0, 0, 0);
    title_ = new QLabel(QFileInfo(root_).fileName().toUpper());
    QFont small = title_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    small.setWeight(QFont::DemiBold);
    title_->setFont(small);
    title_->setForegroundRole(QPalette::PlaceholderText);
    title_->setToolTip(root_);
    // A small explicit minimum lets the sidebar become narrower than a long folder name, which the
    // label's own size hint would prevent.
    title_->setMinimumWidth(20);
    header->addWidget(title_, 1);

    filterButton_ = new QToolButton;
    filterButton_->setAutoRaise(true);
    filterButton_->setIcon(themeIcon("view-filter", QStyle::SP_FileDialogDetailedView));
    filterButton_->setToolTip(QStringLiteral("Filter and sort files"));
    filterButton_->setAccessibleName(QStringLiteral("Filter and sort files"));
    filterButton_->setPopupMode(QToolButton::InstantPopup);
    filterMenu_ = new QMenu(filterButton_);
    for (const FilterItem& item : filterItems) {
        if (!item.title) {
            filterMenu_->addSeparator();
            continue;
        }
        QAction* action = filterMenu_->addAction(QString::fromUtf8(item.title));
        action->setCheckable(true);
        action->setData(item.tag);
        // `triggered` is sent when the writer picks an entry, not when setChecked is called, so
        // updateFilterMenu can set the check marks without running this handler.
        connect(action, &QAction::triggered, this, [this, tag = item.tag] {
            if (tag < 10)
                setFileFilter(TMBFileFilter(tag));
            else
                setSortByDate(tag == 11);
        });
    }
    filterMenu_->addSeparator();
    QAction* save = filterMenu_->addAction(QStringLiteral("Save Search…"));
    connect(save, &QAction::triggered, this, [this] { saveSearch(); });
    connect(filterMenu_, &QMenu::aboutToShow, this, [this, save] {
        // The name filter is what there is to save, so the entry is enabled only while the folder
        // scope has one.
        save->setEnabled(scope_ == TMBSidebarScope::folder && !nameFilter().isEmpty());
        // The saved searches follow, rebuilt from the stored list each time.
        const QList<QAction*> actions = filterMenu_->actions();
        // `actions` is a copy of the menu's list, so its positions stay valid although each
        // deleted action also leaves the menu. Everything after Save Search goes, including the
        // section title of the previous opening.
        for (qsizetype index = actions.indexOf(save) + 1; index < actions.size(); ++index)
            delete actions[index];
        if (!owner_)
            return;
        const std::vector<TMBSavedSearch> searches = owner_->projectLists().savedSearches(root_);
        if (!searches.empty())
            filterMenu_->addSection(QStringLiteral("Saved Searches"));
        for (const TMBSavedSearch& search : searches) {
            QAction* apply = filterMenu_->addAction(themeIcon("edit-find", QStyle::SP_FileDialogContentsView), search.name);
            // The search is captured by value because the vector it comes from is gone by the time
            // the entry is picked.
            connect(apply, &QAction::triggered, this, [this, search] { applySearch(search); });
        }
    });
    filterButton_->setMenu(filterMenu_);
    header->addWidget(filterButton_);

    auto* newDocument = new QToolButton;
    newDocument->setAutoRaise(true);
    newDocument->setIcon(themeIcon("document-new", QStyle::SP_FileIcon));
    newDocument->setToolTip(QStringLiteral("New document in this folder"));
    newDocument->setAccessibleName(QStringLiteral("New Document"));
    connect(newDocument, &QToolButton::clicked, this, [this] {
        const QTreeWidgetItem* item = outline_->currentItem();
        const QString path = item ? item->data(0, pathRole).toString() : QString();
        // A selected folder receives the document itself, a selected file passes it to its parent
        // folder, and a row without a path, or no row, means the project root.
        newDocumentIn(path.isEmpty() ? root_ : QFileInfo(path).isDir() ? path : QFileInfo(path).path());
    });
    header->addWidget(newDocument);
    column->addLayout(header);

    auto* scopeRow = new QHBoxLayout;
    scopeRow->setSpacing(0);
    scopes_ = new QButtonGroup(this);
    scopes_->setExclusive(true);
    for (const ScopeButton& button : scopeButtons) {
        auto* segment = new QToolButton;
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        segment->setText(QString::fromUtf8(button.title));
        segment->setToolTip(QString::fromUtf8(button.title));
        segment->setAccessibleName(QString::fromUtf8(button.title));
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button's id is the number of its scope; setScope finds the button by that id, and
        // the click handler turns the id back into a scope.
        scopes_->addButton(segment, int(button.scope));
        scopeRow->addWidget(segment);
    }
    scopes_->button(int(TMBSidebarScope::folder))->setChecked(true);
    // idClicked reports clicks only, so the setChecked call in setScope does not lead back here.
    connect(scopes_, &QButtonGroup::idClicked, this, [this](int scope) { setScope(TMBSidebarScope(scope)); });
    column->addLayout(scopeRow);

    nameField_ = new QLineEdit;
    nameField_->setPlaceholderText(QStringLiteral("Filter files"));
    nameField_->setAccessibleName(QStringLiteral("Filter files by name"));
    nameField_->setClearButtonEnabled(true);
    // textChanged also fires when the text is set from code, which is what makes setNameFilter
    // take effect.
    connect(nameField_, &QLineEdit::textChanged, this, [this] { reloadContents(); });
    column->addWidget(nameField_);

    textField_ = new QLineEdit;
    textField_->setPlaceholderText(QStringLiteral("Search in all documents"));
    textField_->setAccessibleName(QStringLiteral("Search text in folder"));
    textField_->setClearButtonEnabled(true);
    textField_->hide();
    textPause_.setSingleShot(true);
    textPause_.setInterval(textSearchPauseMilliseconds);
    connect(&textPause_, &QTimer::timeout, this, [this] { searchText(); });
    // Each edit restarts the single-shot timer, so a search runs once typing has rested. Return
    // does not wait, and searchText then stops the pending timer so that the same text is not
    // searched twice.
    connect(textField_, &QLineEdit::textEdited, this, [this] { textPause_.start(); });
    connect(textField_, &QLineEdit::returnPressed, this, [this] { searchText(); });
    column->addWidget(textField_);
    textStatus_ = new QLabel;
    QFont statusFont = textStatus_->font();
    statusFont.setPointSizeF(statusFont.pointSizeF() * 0.85);
    textStatus_->setFont(statusFont);
    textStatus_->setForegroundRole(QPalette::PlaceholderText);
    textStatus_->hide();
    column->addWidget(textStatus_);
    // Runs when the search has something to report, by which time both folderSearch_ and the
    // outline, created just below, are set. In another scope only the status text is updated; the
    // results are shown when setScope next reloads the search scope.
    folderSearch_ = std::make_unique<TMBFolderSearch>([this] {
        textStatus_->setText(folderSearch_->status());
        if (scope_ == TMBSidebarScope::search)
            TMBShowFindResults(*outline_, folderSearch_->results(), folderSearch_->kept());
    });

    auto* outline = new Outline(*this);
    outline_ = outline;
    outline_->setHeaderHidden(true);
    outline_->setColumnCount(1);
    // Lets the view measure one row and use that height for the rest, which matters for folders
    // with many entries. Row contents must therefore not need different heights.
    outline_->setUniformRowHeights(true);
    outline_->setAccessibleName(QStringLiteral("Files"));
    outline_->setFrameShape(QFrame::NoFrame);
    outline_->setMinimumHeight(200);
    outline_->setIconSize(QSize(16, 16));
    outline_->setItemDelegate(new TMBFindResultDelegate(outline_));
    outline_->setStyleSheet(QStringLiteral("QTreeView::item { min-height: %1px; }").arg(rowHeight));
    outline_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is relative to the viewport, hence the mapping through it. On blank space the
    // item is null, and a menu left empty is not opened.
    connect(outline_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(QStringLiteral("File"), this);
        fillContextMenu(menu, outline_->itemAt(at));
        if (!menu.isEmpty())
            menu.exec(outline_->viewport()->mapToGlobal(at));
    });
    // Also fires for setExpanded calls from code. reloadContents and revealInTree depend on that:
    // expanding a row is how they get its children.
    connect(outline_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { populateFolder(item); });
    // A double click can lead to both a click and an activation. The two handlers skip a document
    // that is already shown.
    connect(outline_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { rowClicked(item); });
    connect(outline_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { rowActivated(item); });
    column->addWidget(outline_, 1);
    updateFilterMenu();
}

void TMBProjectFilesSidebar::updateFilterMenu()
{
    for (QAction* action : filterMenu_->actions()) {
        if (!action->isCheckable())
            continue;
        const int tag = action->data().toInt();
        // For the sort entries the two sides agree on just one of the pair: with byDate false, tag
        // 10 gives false == false and is checked, while tag 11 gives false == true and is not.
        action->setChecked(tag >= 10 ? listing_.byDate == (tag == 11) : tag == int(listing_.filter));
    }
    // A filter other than All Files shows on the button.
    filterButton_->setDown(false);
    filterButton_->setAutoRaise(listing_.filter == TMBFileFilter::allFiles);
}

// The cached folder listings must go first, or reloadContents would show them again. The rows are
// rebuilt at once from the disk; the index is scanned afterwards and reports its own changes
// through the callback set in the constructor.
void TMBProjectFilesSidebar::refresh()
{
    children_.clear();
    reloadContents();
    if (index_)
        index_->scan();
}

void TMBProjectFilesSidebar::setScope(TMBSidebarScope scope)
{
    // A number outside the known scopes becomes the nearest valid one, which keeps the button
    // lookup and the table access below within range.
    scope_ = TMBSidebarScope(std::clamp(int(scope), 0, int(TMBSidebarScope::search)));
    scopes_->button(int(scope_))->setChecked(true);
    nameField_->setPlaceholderText(QString::fromUtf8(scopeButtons[int(scope_)].placeholder));
    const bool searching = scope_ == TMBSidebarScope::search;
    nameField_->setVisible(!searching);
    textField_->setVisible(searching);
    textStatus_->setVisible(searching);
    // The reload that follows shows the snapshot at hand; tags found by the scan arrive later
    // through the index's change callback.
    if (scope_ == TMBSidebarScope::tags && index_)
        index_->scan();
    reloadContents();
}

// When the search scope is already open, the outline is not rebuilt and its results stay.
// Selecting the text lets the writer type a new search straight over the old one.
void TMBProjectFilesSidebar::showSearch()
{
    if (scope_ != TMBSidebarScope::search)
        setScope(TMBSidebarScope::search);
    textField_->setFocus();
    textField_->selectAll();
}

void TMBProjectFilesSidebar::searchText()
{
    textPause_.stop();
    folderSearch_->searchFor(textField_->text(), root_);
}

// The cached listings were made with the old filter, so a plain reload would not do: refresh drops
// them after listing_ has changed. The same holds for the sort order.
void TMBProjectFilesSidebar::setFileFilter(TMBFileFilter filter)
{
    listing_.filter = filter;
    updateFilterMenu();
    refresh();
}

void TMBProjectFilesSidebar::setSortByDate(bool byDate)
{
    listing_.byDate = byDate;
    updateFilterMenu();
    refresh();
}

void TMBProjectFilesSidebar::setNameFilter(const QString& text)
{
    // The reload comes from the field's textChanged signal. Setting the text it already has sends
    // no signal and so reloads nothing.
    nameField_->setText(text);
}

QString TMBProjectFilesSidebar::nameFilter() const
{
    return nameField_->text();
}

// Lists a folder once and keeps the answer, an empty one too, until the cache is cleared. Entries
// hold only for the filter and sort order in listing_ at the time, so whoever changes those must
// clear children_.
QStringList TMBProjectFilesSidebar::childrenOf(const QString& folder)
{
    const auto cached = children_.constFind(folder);
    if (cached != children_.constEnd())
        return *cached;
    const QStringList children = TMBSidebarFolderChildren(folder, listing_);
    children_.insert(folder, children);
    return children;
}

void TMBProjectFilesSidebar::addTreeRows(QTreeWidgetItem* parent, const QStringList& paths)
{
    // Fetched once for the whole batch, as it is the same for each row.
    const QString shown = shownPath();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        auto* row = new QTreeWidgetItem(parent);
        row->setText(0, info.fileName());
        row->setData(0, pathRole, path);
        row->setData(0, kindRole, treeItemKind);
        // The tooltip drops the root but keeps the slash: for the root "/book", "/book/ch/1.md"
        // reads "/ch/1.md".
        row->setToolTip(0, path.startsWith(root_) ? path.mid(root_.size()) : path);
        // Name matches form a flat list, so a folder among them gets no expander. This reads
        // matches_, which reloadContents must have set before it adds rows.
        const bool folder = info.isDir() && !matches_;
        row->setIcon(0, folder                    ? themeIcon("folder", QStyle::SP_DirIcon)
                        : TMBIsImage(info.fileName()) ? themeIcon("image-x-generic", QStyle::SP_FileIcon)
                                                      : themeIcon("text-x-generic", QStyle::SP_FileIcon));
        if (TMBIsImage(info.fileName()))
            row->setForeground(0, palette().color(QPalette::PlaceholderText));
        // The folder has not been read yet, so the arrow is shown on trust; populateFolder removes
        // it if there turns out to be nothing inside.
        if (folder)
            row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        if (path == shown)
            row->setSelected(true);
    }
}

void TMBProjectFilesSidebar::populateFolder(QTreeWidgetItem* item)
{
    // Rows that already have children are left alone, so collapsing and expanding again does not
    // double them. Rows of the other scopes carry a different kind and are filled by addNodeRows.
    if (!item || item->data(0, kindRole).toInt() != treeItemKind || item->childCount() > 0 || matches_)
        return;
    const QStringList children = childrenOf(item->data(0, pathRole).toString());
    addTreeRows(item, children);
    if (children.isEmpty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Adds the nodes and, through recursion, their children. A null parent means the top level of the
// outline. The kind and path stored on each row are what the click handlers later go by.
void TMBProjectFilesSidebar::addNodeRows(QTreeWidgetItem* parent, const std::vector<TMBSidebarNode>& nodes)
{
    for (const TMBSidebarNode& node : nodes) {
        auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(outline_);
        row->setText(0, node.title);
        row->setData(0, kindRole, int(node.kind));
        row->setData(0, pathRole, node.path);
        switch (node.kind) {
        case TMBSidebarNode::Kind::group:
            // Enabled but neither selectable nor draggable: a heading is there to be read.
            row->setFlags(Qt::ItemIsEnabled);
            row->setForeground(0, palette().color(QPalette::PlaceholderText));
            break;
        case TMBSidebarNode::Kind::message:
            row->setFlags(Qt::ItemIsEnabled);
            row->setForeground(0, palette().color(QPalette::PlaceholderText));
            row->setToolTip(0, node.title);
            break;
        case TMBSidebarNode::Kind::tag:
            row->setText(0, QStringLiteral("%1  (%2)").arg(node.title).arg(node.count));
            break;
        case TMBSidebarNode::Kind::savedSearch:
            row->setIcon(0, themeIcon("edit-find", QStyle::SP_FileDialogContentsView));
            row->setToolTip(0, QStringLiteral("Search for “%1”").arg(node.search.query));
            // rowClicked reads these values back by position, so the order of name, query and kind
            // must be the same in both places.
            row->setData(0, searchRole,
                         QVariantList{node.search.name, node.search.query, int(node.search.kind)});
            break;
        case TMBSidebarNode::Kind::file: {
            const QFileInfo info(node.path);
            row->setIcon(0, info.isDir() ? themeIcon("folder", QStyle::SP_DirIcon)
                                         : themeIcon("text-x-generic", QStyle::SP_FileIcon));
            row->setToolTip(0, node.path.startsWith(root_) ? node.path.mid(root_.size()) : node.path);
            break;
        }
        }
        addNodeRows(row, node.children);
    }
}

// Rebuilds the outline for the current scope and filter. Each existing row is deleted, so a
// QTreeWidgetItem pointer taken before the call must not be used after it. The order matters:
// expanded rows are noted before the clear, and matches_ is settled before rows are added, because
// addTreeRows and populateFolder both read it.
void TMBProjectFilesSidebar::reloadContents()
{
    // What the writer opened stays open: expanded folders and tags by their path or title.
    std::set<QString> expanded;
    // Path and title together form the key, since a tag may have no path to tell it by. The folder
    // "/book/ch" is noted as "/book/ch", a line break and "ch".
    for (QTreeWidgetItemIterator row(outline_); *row; ++row)
        if ((*row)->isExpanded())
            expanded.insert((*row)->data(0, pathRole).toString() + u'\n' + (*row)->text(0));
    const QString filter = nameFilter();
    matches_.reset();
    if (scope_ == TMBSidebarScope::folder && !filter.isEmpty())
        matches_ = TMBSidebarNameMatchList(root_, filter, listing_);
    outline_->clear();
    if (scope_ == TMBSidebarScope::folder) {
        addTreeRows(outline_->invisibleRootItem(), matches_ ? *matches_ : childrenOf(root_));
    } else if (scope_ == TMBSidebarScope::search) {
        // Search results are flat data from the last search, not read again here. The return also
        // skips restoring the expanded rows.
        TMBShowFindResults(*outline_, folderSearch_->results());
        return;
    } else if (owner_) {
        // Holding the shared pointer keeps the snapshot alive while TMBSidebarNodes reads it
        // through the raw pointer, even if the index replaces it.
        const std::shared_ptr<const TMBProjectIndexSnapshot> snapshot =
            index_ ? index_->snapshot() : std::shared_ptr<const TMBProjectIndexSnapshot>();
        const TMBProjectLists& lists = owner_->projectLists();
        addNodeRows(nullptr, TMBSidebarNodes(scope_,
                                             {.root = root_,
                                              .recents = lists.existingItems(TMBProjectRecentsKey, root_),
                                              .favorites = lists.existingItems(TMBProjectFavoritesKey, root_),
                                              .savedSearches = lists.savedSearches(root_),
                                              .index = snapshot.get()},
                                             filter));
    }
    // Expanding a folder lists it; rows listed that way are met later by the same walk.
    for (QTreeWidgetItemIterator row(outline_); *row; ++row) {
        // Top-level groups are opened on each reload, whatever their state was; other rows open
        // only if they were open before.
        const int kind = (*row)->data(0, kindRole).toInt();
        if (kind == int(TMBSidebarNode::Kind::group) && !(*row)->parent())
            (*row)->setExpanded(true);
        else if (expanded.count((*row)->data(0, pathRole).toString() + u'\n' + (*row)->text(0)))
            (*row)->setExpanded(true);
    }
}

// Finds only rows that exist already: a file in a folder that has not been expanded gives null. If
// a path is listed more than once, the first row from the top is returned.
QTreeWidgetItem* TMBProjectFilesSidebar::rowForPath(const QString& path) const
{
    for (QTreeWidgetItemIterator row(outline_); *row; ++row)
        if ((*row)->data(0, pathRole).toString() == path)
            return *row;
    return nullptr;
}

// Walks down from the root one component at a time. For the root "/book" and "/book/ch/1.md" it
// finds the row "/book/ch", expands it, then finds and selects "/book/ch/1.md" among its children.
void TMBProjectFilesSidebar::revealInTree(const QString& path)
{
    if (scope_ != TMBSidebarScope::folder || !nameFilter().isEmpty()) {
        // Clearing the field would reload through textChanged; with the signal blocked, setScope
        // does the only reload. It is called even if the folder scope is already active, since the
        // filtered rows must go.
        const QSignalBlocker quiet(nameField_);
        nameField_->clear();
        setScope(TMBSidebarScope::folder);
    }
    const QString relative = TMBRelativePath(path, root_);
    if (relative.isEmpty())
        return;
    QTreeWidgetItem* parent = outline_->invisibleRootItem();
    QString folder = root_;
    const QStringList components = relative.split(u'/');
    for (qsizetype index = 0; index < components.size(); ++index) {
        const QString wanted = QDir(folder).filePath(components[index]);
        QTreeWidgetItem* found = nullptr;
        for (int child = 0; child < parent->childCount(); ++child)
            if (parent->child(child)->data(0, pathRole).toString() == wanted)
                found = parent->child(child);
        // The current file filter may hide the item. The search then ends here, with the folders
        // above it left open.
        if (!found)
            return;
        if (index + 1 < components.size()) {
            // Expanding fills the folder before the call returns, so the next round finds its
            // children in place.
            found->setExpanded(true);
            parent = found;
            folder = wanted;
            continue;
        }
        outline_->clearSelection();
        outline_->setCurrentItem(found);
        found->setSelected(true);
        outline_->scrollToItem(found);
    }
}

// Empty while the sidebar is not inside a writing window, as during construction, or when the
// window shows no document. No row with a path matches it then.
QString TMBProjectFilesSidebar::shownPath() const
{
    const auto* host = dynamic_cast<const TMBWritingWindow*>(window());
    const auto* shown = host ? dynamic_cast<const TMBDocument*>(host->shownDocument()) : nullptr;
    return shown ? QDir::cleanPath(shown->filePath()) : QString();
}

void TMBProjectFilesSidebar::openPath(const QString& path)
{
    if (!owner_ || path.isEmpty())
        return;
    if (TMBIsImage(path)) {
        // The folder's window shows the image in place of the page; a preview window is the fallback.
        auto* host = dynamic_cast<TMBWritingWindow*>(window());
        // A false answer from the window also leads to the preview, not just a missing window.
        if (!host || !host->showImageAtPath(path))
            owner_->previewImage(path);
        return;
    }
    // The completion may run after the controller is gone, hence the guarded pointer. It does not
    // touch the sidebar, which may have been closed meanwhile.
    const QPointer<TMBWorkspaceController> owner(owner_);
    owner_->openDocumentWithContentsOfFile(path, true, [owner](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
        if (owner && error)
            owner->presentError(*error);
    });
}

void TMBProjectFilesSidebar::rowClicked(QTreeWidgetItem* item)
{
    // A search result opens only on a double click or Return.
    if (!item || scope_ == TMBSidebarScope::search)
        return;
    const int kind = item->data(0, kindRole).toInt();
    if (kind == int(TMBSidebarNode::Kind::savedSearch)) {
        // A copy of the values, so nothing is read from the row once applySearch runs.
        const QVariantList search = item->data(0, searchRole).toList();
        applySearch({.name = search.value(0).toString(),
                     .query = search.value(1).toString(),
                     .kind = TMBFileFilter(search.value(2).toInt())});
        return;
    }
    if (kind == int(TMBSidebarNode::Kind::tag)) {
        item->setExpanded(true);
        return;
    }
    const QString path = item->data(0, pathRole).toString();
    // A single click on a folder only selects it, and headings and messages without a path do
    // nothing. The document already on the page is not opened again.
    if (path.isEmpty() || QFileInfo(path).isDir() || QDir::cleanPath(path) == shownPath())
        return;
    openPath(path);
}

// Handles a double click or Return. Rows without a path, such as saved searches and tags, are
// passed on to rowClicked, so the keyboard reaches them too; a null item ends there as well.
void TMBProjectFilesSidebar::rowActivated(QTreeWidgetItem* item)
{
    if (scope_ == TMBSidebarScope::search) {
        if (const std::optional<TMBFindTarget> target = TMBFindTargetOfRow(item); target && owner_)
            TMBOpenFindResult(*owner_, *target);
        return;
    }
    // The path is copied out because revealInTree, called below from the other scopes, rebuilds
    // the outline and deletes `item`.
    const QString path = item ? item->data(0, pathRole).toString() : QString();
    if (path.isEmpty()) {
        rowClicked(item);
        return;
    }
    if (!QFileInfo(path).isDir()) {
        if (QDir::cleanPath(path) != shownPath())
            openPath(path);
        return;
    }
    // In the folder scope the row is already in its place. Elsewhere, as in the favorites, the
    // sidebar switches to the folder scope and selects the folder there.
    if (scope_ == TMBSidebarScope::folder)
        item->setExpanded(true);
    else
        revealInTree(path);
}

} // namespace TMB
