// New projects and the sample project: a project folder with its README, an existing folder opened
// and never replaced, the sample copied once into the default folder at the first launch, reopened
// later, never copied again once it went to the Trash, and the Open Sample Project sheet.

#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

class ProjectCreationTest : public ::testing::Test {
protected:
    ProjectCreationTest()
    {
        QSettings settings;
        settings.clear();
        // The default folder of these tests: a chosen folder inside the test's own.
        settings.setValue(QStringLiteral("TMBDefaultDocumentDirectory"), defaultFolder());
        QDir().mkpath(defaultFolder());
        samples = workspace.folder.filePath(QStringLiteral("Samples"));
        QDir().mkpath(samples + QStringLiteral("/Chapters"));
        workspace.write(QStringLiteral("Samples/README.md"), "# Sample\n");
        workspace.write(QStringLiteral("Samples/Chapters/One.md"), "# One\n");
        workspace.controller.setSampleProjectSource(samples);
    }

    ~ProjectCreationTest() override
    {
        closeAll();
        TMBWorkspaceController::setSampleProjectSheetFactory({});
    }

    void closeAll()
    {
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    QString defaultFolder() const { return workspace.folder.filePath(QStringLiteral("Documents/Tambrel")); }

    QStringList openFolders() const
    {
        QStringList folders;
        for (TMBDocument* document : workspace.controller.documents())
            if (dynamic_cast<TMBFolderDocument*>(document))
                folders.append(QDir::cleanPath(document->filePath()));
        return folders;
    }

    Testing::Workspace workspace;
    QString samples;
};

TEST_F(ProjectCreationTest, ANewProjectHoldsItsReadmeAndNeverReplacesAFolder)
{
    const QString made = workspace.folder.filePath(QStringLiteral("Novel"));
    workspace.panels->saveLocations = {made};
    workspace.controller.newProject();
    EXPECT_EQ(QDir(made).entryList(QDir::Files), QStringList({"README.md"}));
    EXPECT_EQ(Testing::Workspace::read(made + "/README.md"), QByteArray("# Novel\n\n"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(made)}));
    EXPECT_TRUE(workspace.panels->errors.empty());

    closeAll();
    workspace.panels->saveLocations = {made};
    workspace.controller.newProject();
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(made)})) << "the existing folder opens as it is";
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
    EXPECT_EQ(workspace.panels->errors[0].description,
              QStringLiteral("A folder or file already exists at this location. Choose another project name."));

    closeAll();
    workspace.panels->errors.clear();
    const QString file = workspace.write(QStringLiteral("taken"), "x");
    workspace.panels->saveLocations = {file};
    workspace.controller.newProject();
    EXPECT_TRUE(openFolders().isEmpty());
    EXPECT_EQ(workspace.panels->errors.size(), 1u);
}

TEST_F(ProjectCreationTest, TheFirstLaunchCopiesTheSampleOnce)
{
    const QString copy = QDir(defaultFolder()).filePath(QStringLiteral("Tambrel Sample"));
    ASSERT_TRUE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_EQ(Testing::Workspace::read(copy + "/Chapters/One.md"), QByteArray("# One\n"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));

    // The writer changes the copy; the second launch opens it as it is.
    closeAll();
    QFile::remove(copy + "/Chapters/One.md");
    ASSERT_TRUE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_FALSE(QFileInfo::exists(copy + "/Chapters/One.md"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));

    // Once in the Trash, the sample is neither reopened nor copied again.
    closeAll();
    ASSERT_TRUE(QFile::moveToTrash(copy));
    EXPECT_FALSE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(openFolders().isEmpty());
}

TEST_F(ProjectCreationTest, WithoutTheSampleTheLaunchOpensNothing)
{
    workspace.controller.setSampleProjectSource(workspace.folder.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_TRUE(workspace.controller.documents().isEmpty());
    workspace.controller.openSampleProject();
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
    EXPECT_EQ(workspace.panels->errors[0].description,
              QStringLiteral("The sample project is missing from this copy of Tambrel."));
}

TEST_F(ProjectCreationTest, TheSheetChoosesTheFolderName)
{
    QString directory;
    QString label;
    std::function<void(const QString&)> confirm;
    std::function<void()> cancel;
    TMBWorkspaceController::setSampleProjectSheetFactory(
        [&](const QString& path, const QString& location, auto onConfirm, auto onCancel) -> QWidget* {
            directory = path;
            label = location;
            confirm = onConfirm;
            cancel = onCancel;
            return new QLabel(QStringLiteral("sheet"));
        });
    workspace.controller.openSampleProject();
    EXPECT_EQ(directory, defaultFolder());
    EXPECT_EQ(label, defaultFolder());
    ASSERT_TRUE(cancel);
    cancel();
    QTest::qWait(0);
    EXPECT_EQ(QDir(defaultFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    workspace.controller.openSampleProject();
    confirm(QStringLiteral("My Sample"));
    QTest::qWait(0);
    const QString copy = QDir(defaultFolder()).filePath(QStringLiteral("My Sample"));
    EXPECT_TRUE(QFileInfo::exists(copy + "/README.md"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));

    // A name that is already a folder opens that folder unchanged.
    closeAll();
    QFile::remove(copy + "/README.md");
    workspace.controller.openSampleProject();
    confirm(QStringLiteral("My Sample"));
    QTest::qWait(0);
    EXPECT_FALSE(QFileInfo::exists(copy + "/README.md"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));
}

} // namespace
} // namespace TMB
