// The project's chapters as the outline's project scope shows them: a new chapter order written to the
// project settings file reaches an open folder window at once (the index does not watch that hidden
// folder), an unchanged write announces nothing, and a chapter added by another program appears.

#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

class ProjectChaptersTest : public ::testing::Test {
protected:
    ProjectChaptersTest()
    {
        QDir(workspace.folder.path()).mkpath(QStringLiteral("P"));
        project = workspace.folder.filePath(QStringLiteral("P"));
        workspace.write(QStringLiteral("P/a.md"), "# Alpha\n\nText.\n");
        workspace.write(QStringLiteral("P/b.md"), "# Beta\n\nText.\n");
    }

    ~ProjectChaptersTest() override
    {
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    TMBDocument* open(const QString& path)
    {
        TMBDocument* opened = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, true,
                                                            [&](TMBDocument* document, bool, auto) { opened = document; });
        return opened;
    }

    // The chapter titles of the window's project outline, in their order.
    static QStringList chapters(const TMBWritingWindow& window)
    {
        QStringList titles;
        for (const TMBProjectOutlineRow& row : window.projectOutlineRows())
            if (row.chapter)
                titles.append(row.title);
        return titles;
    }

    Testing::Workspace workspace;
    QString project;
};

TEST_F(ProjectChaptersTest, TheProjectOutlineFollowsTheChapterOrderAndNewChapters)
{
    auto* folder = dynamic_cast<TMBFolderDocument*>(open(project));
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(open(QDir(project).filePath(QStringLiteral("a.md"))), nullptr);
    TMBWritingWindow* window = folder->windowControllers().front();
    ASSERT_NE(window, nullptr);
    window->showOutline();
    window->setProjectOutline(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chapters(*window) == QStringList({"Alpha", "Beta"}); }))
        << chapters(*window).join(u',').toStdString();

    int announced = 0;
    QObject observer;
    workspace.controller.onProjectChaptersChanged(&observer, [&](const QString& root) {
        EXPECT_EQ(root, TMBRootKey(project));
        ++announced;
    });

    // A new order shows at once, without waiting for a scan.
    ASSERT_TRUE(workspace.controller.projectSettingsFile(project).writeChapterPaths({"b.md", "a.md"}));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(chapters(*window), QStringList({"Beta", "Alpha"}));

    // The same order again leaves the file and the outline alone.
    ASSERT_TRUE(workspace.controller.projectSettingsFile(project).writeChapterPaths({"b.md", "a.md"}));
    EXPECT_EQ(announced, 1);

    // A chapter written by another program joins after the ordered ones.
    workspace.write(QStringLiteral("P/c.md"), "# Gamma\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return chapters(*window) == QStringList({"Beta", "Alpha", "Gamma"}); }))
        << chapters(*window).join(u',').toStdString();
    EXPECT_GE(announced, 2);
}

TEST_F(ProjectChaptersTest, AnnouncementsOfAnotherProjectLeaveTheOutlineAlone)
{
    auto* folder = dynamic_cast<TMBFolderDocument*>(open(project));
    ASSERT_NE(folder, nullptr);
    TMBWritingWindow* window = folder->windowControllers().front();
    window->showOutline();
    window->setProjectOutline(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chapters(*window) == QStringList({"Alpha", "Beta"}); }));

    // Another folder's order names files this project has too; this project's outline keeps its own.
    QDir(workspace.folder.path()).mkpath(QStringLiteral("Q"));
    workspace.write(QStringLiteral("Q/a.md"), "# Other\n");
    Loftra::TMBProjectSettingsFile(QFile::encodeName(project).toStdString()).writeChapterPaths({"b.md", "a.md"});
    ASSERT_TRUE(workspace.controller.projectSettingsFile(workspace.folder.filePath(QStringLiteral("Q")))
                    .writeChapterPaths({"a.md"}));
    EXPECT_EQ(chapters(*window), QStringList({"Alpha", "Beta"}));
}

} // namespace
} // namespace TMB
