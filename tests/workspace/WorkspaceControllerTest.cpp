// The workspace controller's folders: which open folder a file belongs to, folder windows, and the
// size of image previews.

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Runs a workspace controller against a temporary folder and compares what it opens, shows and
// forgets with what each test expects. The two helpers open a path and return the document that
// the controller's callback delivers, cast to the kind wanted. They read that result right after
// the call, so the callback has to run before openDocumentWithContentsOfFile returns. Tests build
// their files first, open folders next and files inside them last, since the folders already open
// decide where a file lands. The image preview test uses no fixture and checks sizes from a table.
class WorkspaceControllerTest : public ::testing::Test {
protected:
    QString makeFolder(const QString& relative) const
    {
        QDir(workspace.folder.path()).mkpath(relative);
        return workspace.folder.filePath(relative);
    }

    TMBFolderDocument* openFolder(const QString& path, bool* alreadyOpen = nullptr)
    {
        // Stays null when the callback brings no document or one of another kind, so callers
        // assert on the result before using it.
        TMBFolderDocument* folder = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, true, [&](TMBDocument* document, bool open, auto) {
            folder = dynamic_cast<TMBFolderDocument*>(document);
            if (alreadyOpen)
                *alreadyOpen = open;
        });
        return folder;
    }

    TMBWritingDocument* openFile(const QString& path, bool display)
    {
        TMBWritingDocument* opened = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, display, [&](TMBDocument* document, bool, auto) {
            opened = dynamic_cast<TMBWritingDocument*>(document);
        });
        return opened;
    }

    // gtest makes a new fixture object for each test, so a folder left open by one test cannot
    // claim the files of the next.
    Testing::Workspace workspace;
};

TEST_F(WorkspaceControllerTest, AFileOpensInTheWindowOfTheDeepestOpenFolder)
{
    TMBFolderDocument* outer = openFolder(makeFolder(QStringLiteral("A")));
    // A/B lies inside A, so a file in it belongs to both open folders and the deeper one has to
    // win.
    TMBFolderDocument* inner = openFolder(makeFolder(QStringLiteral("A/B")));
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    // Made on disk but not opened, so its file falls to A. The path of A/B2 begins with the
    // letters of A/B, and a plain text prefix comparison would wrongly give e.md to inner.
    makeFolder(QStringLiteral("A/B2"));
    struct Case {
        const char* name;
        QString file;
        TMBFolderDocument* folder;
    };
    const Case cases[] = {
        {"file of the subfolder", QStringLiteral("A/B/c.md"), inner},
        {"file of the outer folder", QStringLiteral("A/d.md"), outer},
        {"a sibling that shares a prefix is not inside", QStringLiteral("A/B2/e.md"), outer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = workspace.write(c.file, "# Member");
        // Asked before the file is opened, so the answer comes from the path and not from an
        // existing member.
        EXPECT_EQ(workspace.controller.folderDocumentAt(path, true), c.folder);
        TMBWritingDocument* document = openFile(path, true);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->folder(), c.folder);
        EXPECT_TRUE(document->windowControllers().isEmpty()) << "no window of its own";
        // The outer folder passes here twice, with d.md and then e.md, so a later file also has to
        // replace the member already shown.
        EXPECT_EQ(c.folder->shownMember(), document);
        EXPECT_EQ(c.folder->windowControllers().front()->shownDocument(), document);
    }
    // The path of an open folder itself gives no project.
    EXPECT_TRUE(
        workspace.controller.projectPathForDocumentPath(workspace.folder.filePath(QStringLiteral("A"))).isEmpty());
    // This file is not written to disk and lies beside A, outside both open folders.
    EXPECT_TRUE(
        workspace.controller.projectPathForDocumentPath(workspace.folder.filePath(QStringLiteral("elsewhere.md")))
            .isEmpty());
    bool alreadyOpen = false;
    // Opening the same path again must give back the same document object, not a second one, and
    // set the flag that starts as false.
    EXPECT_EQ(openFolder(workspace.folder.filePath(QStringLiteral("A")), &alreadyOpen), outer);
    EXPECT_TRUE(alreadyOpen);
}

TEST_F(WorkspaceControllerTest, OpeningWithoutDisplayMakesAMemberWithoutShowingIt)
{
    TMBFolderDocument* folder = openFolder(makeFolder(QStringLiteral("P")));
    ASSERT_NE(folder, nullptr);
    TMBWritingDocument* document = openFile(workspace.write(QStringLiteral("P/hidden.md"), "x"), false);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(folder->members().contains(document));
    // P has no README that could be shown by itself, so null means that the hidden open left the
    // folder's window alone.
    EXPECT_EQ(folder->shownMember(), nullptr);
}

TEST_F(WorkspaceControllerTest, AFolderWindowShowsItsFolderPageAndItsReadme)
{
    const QString empty = makeFolder(QStringLiteral("Empty"));
    TMBFolderDocument* folder = openFolder(empty);
    ASSERT_NE(folder, nullptr);
    TMBWritingWindow* window = folder->windowControllers().front();
    EXPECT_EQ(window->toolbarIdentifier(), QStringLiteral("TMBFolderToolbar"));
    EXPECT_TRUE(window->showsFolderPage());
    ASSERT_NE(window->filesSidebar(), nullptr);
    // With no document shown, typing has nowhere to go and brings a hint into the status line.
    QTest::keyClicks(window->writingPage()->widget(), QStringLiteral("x"));
    EXPECT_EQ(window->statusText(), QStringLiteral("Choose a document in the sidebar."));

    makeFolder(QStringLiteral("Book"));
    // Written before the folder is opened, because the README is expected on show as soon as
    // openFolder returns.
    workspace.write(QStringLiteral("Book/README.md"), "# Book");
    TMBFolderDocument* book = openFolder(workspace.folder.filePath(QStringLiteral("Book")));
    ASSERT_NE(book, nullptr);
    ASSERT_NE(book->shownMember(), nullptr);
    EXPECT_EQ(book->shownMember()->sessionMarkdownData(), QByteArray("# Book"));
    // Empty is still open at this point, so the project path follows the folder opened last.
    EXPECT_EQ(workspace.controller.projectPath(), workspace.folder.filePath(QStringLiteral("Book")));
}

TEST_F(WorkspaceControllerTest, ClosingTheLastProjectsWindowClearsTheProject)
{
    TMBFolderDocument* folder = openFolder(makeFolder(QStringLiteral("Last")));
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(workspace.controller.projectPath().isEmpty());
    folder->windowControllers().front()->close();
    // The document may leave the list only once the event loop turns, so the test waits up to two
    // seconds before it reads the project path.
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace.controller.documents().isEmpty(); }, 2000));
    EXPECT_TRUE(workspace.controller.projectPath().isEmpty());
}

TEST(ImagePreview, FitsTheScreenAndNeverGrows)
{
    struct Case {
        const char* name;
        QSize image;
        QSize screen;
        QSize window;
    };
    // The photo shrinks by 0.26 on both sides: 4000 × 0.26 = 1040 and 3000 × 0.26 = 780. The 10 ×
    // 10 icon gets the minimum of 240 × 160 although that changes the proportions, and an image of
    // zero size gets the same minimum.
    const Case cases[] = {
        {"large photo", {4000, 3000}, {1440, 900}, {1040, 780}},
        {"tiny icon keeps the smallest window", {10, 10}, {1440, 900}, {240, 160}},
        {"fits already", {800, 600}, {1440, 900}, {800, 600}},
        {"empty image", {0, 0}, {1440, 900}, {240, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBImagePreviewSize(c.image, c.screen), c.window);
    }
}

} // namespace
} // namespace TMB
