// Window restoration: the windows open at quit, a folder's shown member with them, come back at the
// next launch; a member path that leaves its folder and documents that are gone are left out.

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBWindowRestoration.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Stores the list of open windows in an ini file under a temporary folder, closes every document
// and restores from that file into the same controller, which stands in for quitting and launching
// again. Each entry pairs a document path with the shown member, written relative to the folder
// and left empty for a single document. The constructor puts the files on disk that both tests
// start from, and documents still open when a test ends are closed by the fixture.
class WindowRestorationTest : public ::testing::Test {
protected:
    WindowRestorationTest()
    {
        // One call creates both P and P/Notes, so the folders exist before files are written into
        // them.
        QDir(workspace.folder.path()).mkpath(QStringLiteral("P/Notes"));
        workspace.write(QStringLiteral("P/a.md"), "# A\n");
        member = workspace.write(QStringLiteral("P/Notes/b.md"), "# B\n");
        alone = workspace.write(QStringLiteral("alone.md"), "Alone\n");
        project = workspace.folder.filePath(QStringLiteral("P"));
    }

    // The destructor body runs before the members are destroyed, so the documents close while the
    // controller and the files are still there.
    ~WindowRestorationTest() override { closeEverything(); }

    void closeEverything()
    {
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    // Goes by dynamic type and returns null when no folder is open, so the tests assert the result
    // before they follow it.
    TMBFolderDocument* folder() const
    {
        for (TMBDocument* document : workspace.controller.documents())
            if (auto* found = dynamic_cast<TMBFolderDocument*>(document))
                return found;
        return nullptr;
    }

    Testing::Workspace workspace;
    QString member;
    QString alone;
    QString project;
    QTemporaryDir settingsFolder;
    // Must stay below settingsFolder: members are initialized in declaration order and the ini
    // path is built from that folder.
    QSettings settings{settingsFolder.filePath(QStringLiteral("restoration.ini")), QSettings::IniFormat};
};

TEST_F(WindowRestorationTest, TheWindowsOfTheLastQuitComeBackWithTheFoldersShownMember)
{
    workspace.controller.openProject(project);
    workspace.controller.openCreatedFile(member);
    workspace.controller.openCreatedFile(alone);
    const QList<TMBRestorableWindow> windows = TMBRestorableWindows(workspace.controller);
    // Three files were opened but two entries are expected, because b.md is shown inside the
    // project's window and is recorded there as its member.
    EXPECT_EQ(windows, (QList<TMBRestorableWindow>{{project, QStringLiteral("Notes/b.md")}, {alone, {}}}));
    TMBStoreRestorableWindows(settings, windows);
    closeEverything();
    ASSERT_TRUE(workspace.controller.documents().isEmpty());

    // Reads the list back from the settings instead of reusing the local one, so the stored form
    // is tested as well.
    ASSERT_TRUE(TMBRestoreWindows(workspace.controller, TMBStoredRestorableWindows(settings)));
    ASSERT_NE(folder(), nullptr);
    ASSERT_NE(folder()->shownMember(), nullptr);
    EXPECT_EQ(folder()->shownMember()->filePath(), member);
    EXPECT_EQ(folder()->windowControllers().front()->restorableShownMember(), QStringLiteral("Notes/b.md"));
    EXPECT_EQ(workspace.controller.documents().size(), 3) << "the folder, its member and the single document";
    EXPECT_TRUE(workspace.panels->errors.empty());
}

TEST_F(WindowRestorationTest, AMemberOutsideTheFolderOrADocumentThatIsGoneIsLeftOut)
{
    const QString gone = workspace.folder.filePath(QStringLiteral("gone.md"));
    // alone.md does exist beside P, so only its place outside the folder can be the reason for
    // refusing it.
    TMBStoreRestorableWindows(settings, {{project, QStringLiteral("../alone.md")}, {gone, {}}});
    const QList<TMBRestorableWindow> stored = TMBStoredRestorableWindows(settings);
    // The missing document is dropped while the list is read, but the escaping member path is
    // still present here and is refused only by the restore below.
    EXPECT_EQ(stored, (QList<TMBRestorableWindow>{{project, QStringLiteral("../alone.md")}}));

    ASSERT_TRUE(TMBRestoreWindows(workspace.controller, stored));
    ASSERT_NE(folder(), nullptr);
    EXPECT_EQ(folder()->shownMember(), nullptr) << "the folder page stays";
    EXPECT_EQ(workspace.controller.documents().size(), 1);

    closeEverything();
    // An empty list restores nothing, and the false result tells the caller so.
    EXPECT_FALSE(TMBRestoreWindows(workspace.controller, {}));
}

} // namespace
} // namespace TMB
