// The files sidebar of a folder window: what each scope and filter lists, opening by click, and the
// file commands with their sentences (rename, new folder, favourites, Trash, saved searches, moves).

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBProjectFilesSidebar.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace TMB {
namespace {

// Answers the sidebar's questions from queues, and records what it asked.
class ScriptedPrompts final : public TMBSidebarPrompts {
public:
    // Answers at once, within the call, so a test can check the result of a command right after it
    // without waiting. With no text left in the queue the answer is empty, which stands for a
    // cancelled prompt.
    void askText(QWidget*, const TMBTextPrompt& prompt, std::function<void(std::optional<QString>)> done) override
    {
        asked.push_back(prompt);
        std::optional<QString> answer;
        if (!texts.empty()) {
            answer = texts.front();
            // Taken off the queue before the callback runs, so a further question asked from
            // inside it would get the next answer and not this one again.
            texts.pop_front();
        }
        done(answer);
    }
    // Records the question before answering, so its wording can be checked whether or not the test
    // agrees to it.
    void confirm(QWidget*, const TMBConfirmPrompt& prompt, std::function<void(bool)> done) override
    {
        confirmations.push_back(prompt);
        done(confirmAnswer);
    }

    // Used from the front, one entry for each text prompt.
    std::deque<std::optional<QString>> texts;
    bool confirmAnswer = true;
    std::vector<TMBTextPrompt> asked;
    std::vector<TMBConfirmPrompt> confirmations;
};

// Opens a small project folder in a window and works on the sidebar of that window. The files are
// written before the folder is opened, so the first listing already contains them.
class ProjectFilesSidebarTest : public ::testing::Test {
protected:
    ProjectFilesSidebarTest()
    {
        QSettings().clear();
        // Cleaned once here, because the tests compare paths as text and derive the others from
        // this one.
        root = QDir::cleanPath(workspace.folder.filePath(QStringLiteral("Book")));
        // The names are picked for the order and filter checks: 2 and 10 for sorting by number, a
        // name starting with "#", several file types, and two subfolders.
        for (const char* name : {"Chapter 10.md", "Chapter 2.md", "notes.txt", "cover.png", "paper.pdf",
                                 "Drafts/scene.md", "Drafts/#idea.md", "Images/map.jpg"})
            write(QString::fromUtf8(name), "Text\n");
        // The one file whose text contains tags. One of them has a letter outside ASCII.
        write(QStringLiteral("Tagged.md"), "A #draft about #café.\n");
        // The controller takes ownership of the prompts, so a plain pointer is kept for the tests
        // to fill the queues and read the records. They are installed before the folder opens.
        auto scripted = std::make_unique<ScriptedPrompts>();
        prompts = scripted.get();
        workspace.controller.setSidebarPrompts(std::move(scripted));
        workspace.controller.openDocumentWithContentsOfFile(
            root, true, [&](TMBDocument* document, bool, auto) { folder = dynamic_cast<TMBFolderDocument*>(document); });
        sidebar = dynamic_cast<TMBProjectFilesSidebar*>(folder->windowControllers().front()->filesSidebar());
    }

    ~ProjectFilesSidebarTest() override
    {
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    // Creates missing folders on the way and replaces the text of an existing file. It writes
    // straight to disk, past the controller, and so also serves as a change made from outside.
    void write(const QString& relative, const QByteArray& bytes) const
    {
        const QString path = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }

    QString path(const QString& relative) const { return QDir(root).filePath(relative); }

    // The rows' texts, children indented by two spaces (expanded rows only).
    QStringList rows() const
    {
        // The iterator visits collapsed items too, which is why the visibility of each row is
        // worked out below.
        QStringList texts;
        for (QTreeWidgetItemIterator row(sidebar->outline()); *row; ++row) {
            // The number of parents is the depth. A file directly inside Drafts has one, and so
            // gets two spaces before its name.
            int depth = 0;
            for (const QTreeWidgetItem* parent = (*row)->parent(); parent; parent = parent->parent())
                ++depth;
            // A row counts as shown if all its parents are expanded; one collapsed folder further
            // up is enough to hide it.
            bool shown = true;
            for (const QTreeWidgetItem* parent = (*row)->parent(); parent; parent = parent->parent())
                shown = shown && parent->isExpanded();
            if (shown)
                texts.append(QString(depth * 2, u' ') + (*row)->text(0));
        }
        return texts;
    }

    // Finds the first item with exactly this text, without the indentation that the list of rows
    // adds. It also finds items in collapsed folders, and gives null if there is none.
    QTreeWidgetItem* row(const QString& text) const
    {
        for (QTreeWidgetItemIterator row(sidebar->outline()); *row; ++row)
            if ((*row)->text(0) == text)
                return *row;
        return nullptr;
    }

    // Fetches the snapshot anew at every poll, since one taken before the scan would not have to
    // show its result. Gives up after five seconds.
    bool waitForIndex()
    {
        return QTest::qWaitFor([&] { return workspace.controller.indexForProject(root)->snapshot()->scanned(); }, 5000);
    }

    // Waits for the controller's background work (moves, trashing) to report.
    template <typename Test>
    bool waitFor(Test test) const
    {
        // Keeps the event loop running while it polls, so reports sent to the main thread can
        // arrive in the meantime. The result is false after five seconds.
        return QTest::qWaitFor(test, 5000);
    }

    Testing::Workspace workspace;
    QString root;
    // Owned by the controller, so it is valid as long as the workspace is.
    ScriptedPrompts* prompts = nullptr;
    TMBFolderDocument* folder = nullptr;
    // Stays null if the window's sidebar is of another type.
    TMBProjectFilesSidebar* sidebar = nullptr;
};

// Checks the listing by filter first and by date afterwards, as the second part changes file
// times.
TEST_F(ProjectFilesSidebarTest, FolderScopeUnderEachFilterAndOrder)
{
    ASSERT_NE(sidebar, nullptr);
    // The expected rows show the sorting rules: folders come first, Chapter 2 stands before
    // Chapter 10, and capitals do not matter, as Tagged.md follows notes.txt. The PDF is listed
    // under none of the filters, and the folders stay under the image filter although Drafts holds
    // no image.
    const struct {
        const char* name;
        TMBFileFilter filter;
        bool byDate;
        QStringList rows;
    } cases[] = {
        {"all files", TMBFileFilter::allFiles, false,
         {"Drafts", "Images", "Chapter 2.md", "Chapter 10.md", "cover.png", "notes.txt", "Tagged.md"}},
        {"documents", TMBFileFilter::documents, false,
         {"Drafts", "Images", "Chapter 2.md", "Chapter 10.md", "notes.txt", "Tagged.md"}},
        {"images", TMBFileFilter::images, false, {"Drafts", "Images", "cover.png"}},
        // Every file was written within the same second or so: equal dates fall back to names.
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        sidebar->setFileFilter(testCase.filter);
        sidebar->setSortByDate(testCase.byDate);
        EXPECT_EQ(rows(), testCase.rows);
    }
    sidebar->setFileFilter(TMBFileFilter::allFiles);
    // Expanded before the order changes, so the last check also shows that the folder stays open
    // when the rows are sorted again.
    row("Drafts")->setExpanded(true);
    EXPECT_EQ(rows().mid(0, 3), QStringList({"Drafts", "  #idea.md", "  scene.md"}));

    // Sorted by date, a folder still comes first and the newest file next. The two folders get one
    // date, so that their names order them whichever second their files were written in.
    const auto folderTime = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    // Done after the last file was written into these folders, because adding an entry would set a
    // folder's time anew.
    for (const char* name : {"Drafts", "Images"})
        std::filesystem::last_write_time(path(QString::fromUtf8(name)).toStdString(), folderTime);
    // One minute ahead of now makes this file newer than all the others, however quickly they were
    // written. By name it would come after Chapter 2.md, so its place shows that the date decides.
    // Opening it for reading and writing keeps its text.
    QFile touched(path("Chapter 10.md"));
    touched.open(QIODevice::ReadWrite);
    touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    sidebar->setSortByDate(true);
    EXPECT_EQ(rows().mid(0, 5), QStringList({"Drafts", "  #idea.md", "  scene.md", "Images", "Chapter 10.md"}));
}

// With a name filter the tree turns into a flat list of files from all levels.
TEST_F(ProjectFilesSidebarTest, TheNameFilterListsMatchingFilesFromEverySubfolder)
{
    // Capitals in the query still match the lower-case letters in the names.
    sidebar->setNameFilter(QStringLiteral("CHAP"));
    EXPECT_EQ(rows(), QStringList({"Chapter 2.md", "Chapter 10.md"}));
    // The folder Images contains an "e" but is not listed, and neither is map.jpg inside it: file
    // names are matched, not folders or paths.
    sidebar->setNameFilter(QStringLiteral("e"));
    EXPECT_EQ(rows(), QStringList({"#idea.md", "Chapter 2.md", "Chapter 10.md", "cover.png", "notes.txt", "scene.md",
                                   "Tagged.md"}));
    // Results have no children to show, so no row may offer an arrow for expanding it.
    for (int index = 0; index < sidebar->outline()->topLevelItemCount(); ++index)
        EXPECT_EQ(sidebar->outline()->topLevelItem(index)->childIndicatorPolicy(),
                  QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // An empty filter brings the tree back, with the folders on top.
    sidebar->setNameFilter(QString());
    EXPECT_EQ(rows().front(), QStringLiteral("Drafts"));
}

// Steps through the other scopes in one window, as opening a file in the folder scope is what
// fills the recent list.
TEST_F(ProjectFilesSidebarTest, TagsRecentAndFavoritesScopes)
{
    // Tags come from the text of the files, so the index has to have read them first.
    ASSERT_TRUE(waitForIndex());
    sidebar->setScope(TMBSidebarScope::tags);
    // The number in brackets is the count for the tag; both tags occur in one file. The name
    // #idea.md does not make a tag.
    ASSERT_TRUE(waitFor([&] { return rows().contains(QStringLiteral("#café  (1)")); }));
    EXPECT_EQ(rows(), QStringList({"#café  (1)", "#draft  (1)"}));
    sidebar->setNameFilter(QStringLiteral("zzz"));
    // An empty result is shown as a row with a sentence, so these rows are texts and not files.
    EXPECT_EQ(rows(), QStringList({"No matching tags."}));
    sidebar->setNameFilter(QString());

    sidebar->setScope(TMBSidebarScope::recent);
    EXPECT_EQ(rows(), QStringList({"No recent documents in this folder."}));
    // Back to the tree, because the row to be clicked exists there and not in the empty recent
    // list.
    sidebar->setScope(TMBSidebarScope::folder);
    // The click goes to the viewport, the child widget that receives the mouse events of an item
    // view, at the centre of the row.
    QTest::mouseClick(sidebar->outline()->viewport(), Qt::LeftButton, {},
                      sidebar->outline()->visualItemRect(row("Chapter 2.md")).center());
    ASSERT_NE(folder->shownMember(), nullptr);
    EXPECT_EQ(folder->shownMember()->filePath(), path("Chapter 2.md"));
    // Moving the selection with the keyboard opens nothing.
    QTest::keyClick(sidebar->outline(), Qt::Key_Down);
    EXPECT_EQ(folder->shownMember()->filePath(), path("Chapter 2.md"));
    sidebar->setScope(TMBSidebarScope::recent);
    EXPECT_EQ(rows(), QStringList({"Chapter 2.md"}));

    sidebar->setScope(TMBSidebarScope::favorites);
    EXPECT_EQ(rows(), QStringList({"Right-click a file and choose Add to Favorites."}));
    // Toggling adds a path that is not in the list, and takes it out again when called a second
    // time below.
    sidebar->toggleFavorite(path("Drafts"));
    sidebar->toggleFavorite(path("notes.txt"));
    EXPECT_EQ(rows(), QStringList({"Drafts", "notes.txt"}));
    // The folder has files on disk, so the missing children come from the scope and not from an
    // empty folder.
    EXPECT_EQ(row("Drafts")->childCount(), 0) << "a favourite folder never expands";
    sidebar->toggleFavorite(path("Drafts"));
    EXPECT_EQ(rows(), QStringList({"notes.txt"}));
}

TEST_F(ProjectFilesSidebarTest, ContextMenus)
{
    // Fills a menu without showing it. Separators become dashes, so the grouping of the commands
    // is compared along with their order.
    const auto titles = [&](QTreeWidgetItem* item) {
        QMenu menu;
        sidebar->fillContextMenu(menu, item);
        QStringList list;
        for (const QAction* action : menu.actions())
            list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    };
    EXPECT_EQ(titles(row("notes.txt")),
              QStringList({"Open", "Show in File Manager", "Open in", "-", "Rename…", "New Document in This Folder…",
                           "New Folder…", "-", "Add to Favorites", "-", "Move to Trash…"}));
    // A null item stands for a click on the empty area, where just the commands for creating
    // something remain.
    EXPECT_EQ(titles(nullptr), QStringList({"New Document…", "New Folder…"}));
    // "Open in" offers no default application for a folder.
    const auto openIn = [&](QTreeWidgetItem* item) {
        // The texts are copied out while the menu exists, since its submenu entries need not
        // outlive it.
        QMenu menu;
        sidebar->fillContextMenu(menu, item);
        QStringList list;
        for (const QAction* action : menu.actions())
            if (action->menu() && action->text() == QStringLiteral("Open in"))
                for (const QAction* entry : action->menu()->actions())
                    list.append(entry->text());
        return list;
    };
    EXPECT_TRUE(openIn(row("notes.txt")).contains(QStringLiteral("Default App")));
    EXPECT_TRUE(openIn(row("Drafts")).contains(QStringLiteral("File Manager")));
    EXPECT_FALSE(openIn(row("Drafts")).contains(QStringLiteral("Default App")));
    sidebar->setScope(TMBSidebarScope::tags);
    // Nothing can be created from the list of tags, so the empty area offers no commands there.
    EXPECT_EQ(titles(nullptr), QStringList());
}

// Covers a rename that works, with all the places that have to follow it, then names that are
// refused, and last a change of letter case.
TEST_F(ProjectFilesSidebarTest, RenameFollowsOpenDocumentsAndRefusesBadNames)
{
    workspace.controller.openDocumentWithContentsOfFile(path("Chapter 2.md"), true, {});
    TMBWritingDocument* open = folder->shownMember();
    ASSERT_NE(open, nullptr);
    // Stored under the old name, so the check after the rename shows whether the list was updated.
    workspace.controller.projectLists().setFavorite(true, path("Chapter 2.md"), root);

    // The spaces around the name are there to be trimmed; the file must be called just Opening.md.
    prompts->texts = {QStringLiteral("  Opening.md ")};
    sidebar->renameItem(path("Chapter 2.md"));
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].message, QStringLiteral("Rename “Chapter 2.md”"));
    // The prompt selects the first nine characters, "Chapter 2", so typing replaces the name and
    // keeps the extension.
    EXPECT_EQ(prompts->asked[0].selected, QStringLiteral("Chapter 2").size());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(path("Opening.md")); }));
    // The file is there before the controller's report of the move reaches the main thread.
    EXPECT_TRUE(waitFor([&] {
        return workspace.controller.projectLists().storedPaths(TMBProjectFavoritesKey, root) ==
               QStringList({"Opening.md"});
    }));
    // The same document object as before the rename now reports the new path; it was not closed
    // and opened again.
    EXPECT_EQ(open->filePath(), path("Opening.md"));
    EXPECT_TRUE(waitFor([&] { return row("Opening.md") != nullptr; }));

    // One example for each rule in the sentence: a leading period, a slash, a colon, and a name
    // that is empty once it is trimmed.
    for (const char* bad : {".hidden", "a/b", "a:b", "   "}) {
        SCOPED_TRACE(bad);
        workspace.panels->errors.clear();
        prompts->texts = {QString::fromUtf8(bad)};
        sidebar->renameItem(path("notes.txt"));
        // Checked without waiting, as these names are refused before any background work starts.
        ASSERT_EQ(workspace.panels->errors.size(), 1u);
        EXPECT_EQ(workspace.panels->errors[0].description,
                  QStringLiteral("Names can’t be empty, start with a period, or contain “/” or “:”."));
    }
    // Onto an existing name: refused, nothing replaced.
    workspace.panels->errors.clear();
    prompts->texts = {QStringLiteral("Tagged.md")};
    sidebar->renameItem(path("notes.txt"));
    // A name that is well formed but taken is refused later, by the move itself, so this error has
    // to be waited for.
    ASSERT_TRUE(waitFor([&] { return !workspace.panels->errors.empty(); }));
    EXPECT_TRUE(QFileInfo::exists(path("notes.txt")));
    EXPECT_EQ(Testing::Workspace::read(path("Tagged.md")), QByteArray("A #draft about #café.\n"));

    // Only letter case: through a temporary name.
    prompts->texts = {QStringLiteral("NOTES.txt")};
    sidebar->renameItem(path("notes.txt"));
    // Looks at the names in the folder listing. On a file system that ignores case, asking whether
    // the file exists would be true for either spelling and prove nothing.
    EXPECT_TRUE(waitFor([&] { return QDir(root).entryList().contains(QStringLiteral("NOTES.txt")); }));
    EXPECT_FALSE(QDir(root).entryList().contains(QStringLiteral("notes.txt")));
}

// The folder is made at once, with no background work, so the results are checked directly.
TEST_F(ProjectFilesSidebarTest, NewFolderIsRevealedAndAnExistingNameRefused)
{
    prompts->texts = {QStringLiteral("Research")};
    sidebar->newFolder(path("Drafts"));
    EXPECT_EQ(prompts->asked.back().informative, QStringLiteral("Create a folder in “Drafts”."));
    EXPECT_TRUE(QFileInfo(path("Drafts/Research")).isDir());
    // The new folder lies inside Drafts, which was collapsed, and has to become the current row
    // all the same.
    ASSERT_NE(sidebar->outline()->currentItem(), nullptr);
    EXPECT_EQ(sidebar->outline()->currentItem()->data(0, TMBProjectFilesSidebar::pathRole).toString(),
              path("Drafts/Research"));

    prompts->texts = {QStringLiteral("Images")};
    sidebar->newFolder(root);
    // The count of one also shows that the first, successful folder reported no error.
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
}

// The favourite is a file inside the folder that goes to the Trash, so the list has to be searched
// for paths beneath the item as well.
TEST_F(ProjectFilesSidebarTest, TrashRemovesTheItemFromTheListsAndRefusesOutsiders)
{
    workspace.controller.projectLists().setFavorite(true, path("Drafts/scene.md"), root);
    // Declining comes first, while the folder is still there to be kept.
    prompts->confirmAnswer = false;
    sidebar->trashItem(path("Drafts"));
    EXPECT_EQ(prompts->confirmations.back().message, QStringLiteral("Move “Drafts” to the Trash?"));
    EXPECT_TRUE(QFileInfo::exists(path("Drafts")));

    prompts->confirmAnswer = true;
    sidebar->trashItem(path("Drafts"));
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(path("Drafts")); }));
    // The folder disappears before the controller's report arrives, and the list is updated with
    // the report, hence the second wait.
    EXPECT_TRUE(waitFor([&] {
        return workspace.controller.projectLists().storedPaths(TMBProjectFavoritesKey, root).isEmpty();
    }));
    EXPECT_EQ(row("Drafts"), nullptr);

    // Asks the controller directly, since the sidebar lists no item outside the project. The
    // refusal comes within the call, so no wait is needed.
    std::optional<TMBDocumentError> refused;
    workspace.controller.trashProjectItem(workspace.folder.filePath(QStringLiteral("outside.md")),
                                          [&](std::optional<TMBDocumentError> error) { refused = error; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description, QStringLiteral("Only items inside the open folder can be moved to the Trash."));
}

// Asks first which moves are allowed, then carries one out, and last tries a target outside the
// project.
TEST_F(ProjectFilesSidebarTest, MovesOntoFolders)
{
    // Images already lies in the root, so that case is refused for the same reason as a file
    // dropped on its own parent: nothing would change.
    const struct {
        const char* name;
        QString item;
        QString folder;
        bool movable;
    } cases[] = {
        {"a file into a folder", path("notes.txt"), path("Drafts"), true},
        {"a folder into its own subfolder", path("Drafts"), path("Drafts"), false},
        {"onto its current parent", path("Drafts/scene.md"), path("Drafts"), false},
        {"a folder up to the root", path("Images"), root, false},
        {"from outside the project", workspace.folder.path(), path("Drafts"), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(sidebar->canMove(testCase.item, testCase.folder), testCase.movable);
    }
    // Written after the loop, because the first case needs the name to be free in Drafts.
    write(QStringLiteral("Drafts/notes.txt"), "other\n");
    EXPECT_FALSE(sidebar->canMove(path("notes.txt"), path("Drafts"))) << "a name already taken there";
    // A true result means that the move was accepted. The file itself arrives later, which is why
    // the next line waits.
    EXPECT_TRUE(sidebar->moveInto({path("cover.png")}, path("Images")));
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(path("Images/cover.png")); }));

    std::optional<TMBDocumentError> refused;
    // The second argument is the complete new path, file name included, and not the folder to move
    // into.
    workspace.controller.moveProjectItem(path("Tagged.md"), workspace.folder.filePath(QStringLiteral("Tagged.md")),
                                         [&](std::optional<TMBDocumentError> error) { refused = error; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description, QStringLiteral("Items can only be moved within the open folder."));
}

TEST_F(ProjectFilesSidebarTest, SavedSearches)
{
    sidebar->setFileFilter(TMBFileFilter::documents);
    sidebar->setNameFilter(QStringLiteral("chap"));
    // One answer for each of the three saves: a name, the same name again, and a blank one.
    prompts->texts = {QStringLiteral("Chapters"), QStringLiteral("Chapters"), QStringLiteral("  ")};
    sidebar->saveSearch();
    sidebar->saveSearch();
    sidebar->setNameFilter(QStringLiteral("scene"));
    sidebar->saveSearch();
    const std::vector<TMBSavedSearch> saved = workspace.controller.projectLists().savedSearches(root);
    // Three saves leave two entries. The repeated name does not add a second one, and the blank
    // name is replaced by the query, "scene".
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], (TMBSavedSearch{.name = "Chapters", .query = "chap", .kind = TMBFileFilter::documents}));
    EXPECT_EQ(saved[1].name, QStringLiteral("scene"));

    sidebar->setNameFilter(QString());
    sidebar->setScope(TMBSidebarScope::favorites);
    EXPECT_EQ(rows(), QStringList({"Right-click a file and choose Add to Favorites.", "Saved Searches", "  Chapters",
                                   "  scene"}));
    // Moves away from the saved filter, so that the click has something to restore; otherwise the
    // check on the filter would hold without it.
    sidebar->setFileFilter(TMBFileFilter::allFiles);
    QTest::mouseClick(sidebar->outline()->viewport(), Qt::LeftButton, {},
                      sidebar->outline()->visualItemRect(row("Chapters")).center());
    // One click brings back the scope, the file filter and the query together, as the rows below
    // show.
    EXPECT_EQ(sidebar->scope(), TMBSidebarScope::folder);
    EXPECT_EQ(sidebar->fileFilter(), TMBFileFilter::documents);
    EXPECT_EQ(rows(), QStringList({"Chapter 2.md", "Chapter 10.md"}));

    sidebar->removeSavedSearch(saved[0]);
    EXPECT_EQ(workspace.controller.projectLists().savedSearches(root).size(), 1u);
}

TEST_F(ProjectFilesSidebarTest, AnOutsideChangeReachesTheTree)
{
    // Waits for the first scan, so that the new file has to arrive as a later change and not as
    // part of that scan.
    ASSERT_TRUE(waitForIndex());
    write(QStringLiteral("Appendix.md"), "new\n");
    EXPECT_TRUE(waitFor([&] { return row("Appendix.md") != nullptr; }));
    // The opposite direction: the row of a deleted file has to go without any command in the
    // sidebar.
    QFile::remove(path("notes.txt"));
    EXPECT_TRUE(waitFor([&] { return row("notes.txt") == nullptr; }));
}

TEST_F(ProjectFilesSidebarTest, ViewFilesHidesAndShowsTheSidebar)
{
    TMBWritingWindow* window = folder->windowControllers().front();
    // A widget counts as visible when its window is shown, so without this the first check would
    // fail.
    window->show();
    ASSERT_TRUE(sidebar->isVisible());
    // The same action hides and shows, so it is sent twice to return to the start.
    window->performAction({.action = QStringLiteral("showFiles:")});
    EXPECT_FALSE(sidebar->isVisible());
    window->performAction({.action = QStringLiteral("showFiles:")});
    EXPECT_TRUE(sidebar->isVisible());
}

} // namespace
} // namespace TMB
