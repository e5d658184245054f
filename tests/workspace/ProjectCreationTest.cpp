// New projects and the sample project: a project folder with its README, an existing folder opened
// and never replaced, the sample copied once into the default folder at the first launch, reopened
// later, never copied again once it went to the Trash, and the Open Sample Project sheet.

#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBHistoryStore.h"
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

// A history store that refuses new identities until the test lets it give them.
struct RefusingHistory final : TMBHistoryStore {
    // Finds no identity for any file and leaves the error argument untouched, so the caller learns
    // of the miss from the empty result alone.
    std::optional<QString> documentUUIDForFile(const QString&, std::optional<TMBDocumentError>&) override
    {
        return std::nullopt;
    }
    std::optional<QString> reconnectFileByText(const QString&, std::optional<TMBDocumentError>&) override
    {
        return std::nullopt;
    }
    bool bindDocumentUUID(const QString&, const QString&, std::optional<TMBDocumentError>&) override { return false; }
    // Notes every request, refused ones too, so that the length of the recorded list tells how
    // often the controller asked for an identity.
    std::optional<QString> assignNewDocumentUUID(const QString& path, std::optional<TMBDocumentError>&) override
    {
        // Recorded before the answer is chosen; otherwise a refused first attempt could not be
        // told from one that never happened.
        assigned.append(QFileInfo(path).fileName());
        return giving ? std::optional(QStringLiteral("0F7A3C52-1B2D-4E6F-8A9B-0C1D2E3F4A5B")) : std::nullopt;
    }
    // Reports success, so that the missing identity is the failure these cases run into and not
    // the recording of saved data.
    bool recordSavedData(const QByteArray&, const QString&, const QString&, const std::optional<QString>&,
                         std::optional<TMBDocumentError>&) override
    {
        return true;
    }

    // Starts as refusing. The retry test switches it between the failed creation and the answer to
    // the recovery question.
    bool giving = false;
    // File names without their folders, in the order of the requests.
    QStringList assigned;
};

// Sets up a private default folder and a two-file sample source for each test. Both lie inside the
// workspace's own folder, so the tests can create, trash and list files without touching the
// user's documents.
class ProjectCreationTest : public ::testing::Test {
protected:
    ProjectCreationTest()
    {
        QSettings settings;
        // Drops what an earlier test stored. It has to come before the default folder is set,
        // since clearing afterwards would remove that setting as well.
        settings.clear();
        // The default folder of these tests: a chosen folder inside the test's own.
        settings.setValue(QStringLiteral("TMBDefaultDocumentDirectory"), defaultFolder());
        // The folder exists before any test runs, so a later listing of its entries shows just
        // what the controller put there.
        QDir().mkpath(defaultFolder());
        // The sample source has one file at the top and one in a subfolder, so a copy that ignored
        // subfolders would be noticed.
        samples = workspace.folder.filePath(QStringLiteral("Samples"));
        QDir().mkpath(samples + QStringLiteral("/Chapters"));
        workspace.write(QStringLiteral("Samples/README.md"), "# Sample\n");
        workspace.write(QStringLiteral("Samples/Chapters/One.md"), "# One\n");
        workspace.controller.setSampleProjectSource(samples);
    }

    // Closes the documents while the workspace member is still alive, as members are destroyed
    // after this body.
    ~ProjectCreationTest() override
    {
        closeAll();
        // The factory is set through a static function and so outlasts the test. The one installed
        // by the sheet test captures that test's local variables by reference and must not be
        // called after it.
        TMBWorkspaceController::setSampleProjectSheetFactory({});
    }

    // Also called between the steps of a test, so that the list of open documents then shows what
    // the next step opened.
    void closeAll()
    {
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    // Used both for the stored setting and for the expected paths, which keeps the two in
    // agreement.
    QString defaultFolder() const { return workspace.folder.filePath(QStringLiteral("Documents/Tambrel")); }

    // Paths of the open folder documents alone. They are cleaned, so a trailing or doubled slash
    // does not make equal folders differ.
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

// Runs the same command against three states of the chosen location: free, taken by a folder, and
// taken by a file.
TEST_F(ProjectCreationTest, ANewProjectHoldsItsReadmeAndNeverReplacesAFolder)
{
    const QString made = workspace.folder.filePath(QStringLiteral("Novel"));
    // The answer the test's panel gives when the controller asks for a location. It is set again
    // before each further call.
    workspace.panels->saveLocations = {made};
    workspace.controller.newProject();
    ASSERT_EQ(workspace.panels->newItemPanels.size(), 1u);
    const TMBNewItemPanel panel = workspace.panels->newItemPanels.front();
    // Comparing tuples checks five fields of the panel in one go. The last one, false here, tells
    // the panel for a folder from the one for a Markdown file.
    EXPECT_EQ(std::tuple(panel.title, panel.prompt, panel.name, panel.directory, panel.markdownFile),
              std::tuple(QStringLiteral("New Project Folder"), QStringLiteral("Create Project"),
                         QStringLiteral("New Project"), defaultFolder(), false));
    EXPECT_EQ(panel.message, QStringLiteral("Create a folder containing README.md. Existing folders are never replaced."));
    // The heading of the README comes from the chosen folder name: a folder called Novel gives "#
    // Novel" and a blank line.
    EXPECT_EQ(QDir(made).entryList(QDir::Files), QStringList({"README.md"}));
    EXPECT_EQ(Testing::Workspace::read(made + "/README.md"), QByteArray("# Novel\n\n"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(made)}));
    EXPECT_TRUE(workspace.panels->errors.empty());

    // The location now holds the folder from the first step. Two things are expected together:
    // that folder opens, and an error says that no new project was made.
    closeAll();
    workspace.panels->saveLocations = {made};
    workspace.controller.newProject();
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(made)})) << "the existing folder opens as it is";
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
    EXPECT_EQ(workspace.panels->errors[0].description,
              QStringLiteral("A folder or file already exists at this location. Choose another project name."));

    // With a plain file at the location there is no folder to fall back on, so the error comes
    // alone and nothing opens.
    closeAll();
    workspace.panels->errors.clear();
    const QString file = workspace.write(QStringLiteral("taken"), "x");
    workspace.panels->saveLocations = {file};
    workspace.controller.newProject();
    EXPECT_TRUE(openFolders().isEmpty());
    EXPECT_EQ(workspace.panels->errors.size(), 1u);
}

// Goes through the menu action, and checks for each answer both the panel's wording and which
// documents are open afterwards.
TEST_F(ProjectCreationTest, MenuNewAsksForTheNewFileInTheDefaultFolder)
{
    const QString chapter = QDir(defaultFolder()).filePath(QStringLiteral("Chapter.md"));
    // Placed in the default folder before the loop, so that the last case picks a name which is
    // already in use.
    const QString taken = workspace.write(QStringLiteral("Documents/Tambrel/Taken.md"), "Kept.\n");
    struct Case {
        const char* name;
        std::optional<QString> answer;
        QStringList opened;
        std::size_t errors;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, {}, 0},
        {"a new name", chapter, {QDir::cleanPath(chapter)}, 0},
        {"an existing file is never replaced", taken, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, Chapter.md from the second case would still be open and would count as
        // opened by the third.
        closeAll();
        workspace.panels->newItemPanels.clear();
        workspace.panels->errors.clear();
        // The cancelled case queues no location. It runs first, when nothing is left over from
        // another case, so the panel has no answer to give.
        if (c.answer)
            workspace.panels->saveLocations = {*c.answer};
        workspace.controller.performAction({.action = QStringLiteral("newDocument:")});

        ASSERT_EQ(workspace.panels->newItemPanels.size(), 1u);
        const TMBNewItemPanel& panel = workspace.panels->newItemPanels.front();
        EXPECT_EQ(panel.title, QStringLiteral("New Markdown Document"));
        EXPECT_EQ(panel.prompt, QStringLiteral("Create"));
        EXPECT_EQ(panel.name, QStringLiteral("Untitled.md"));
        EXPECT_EQ(panel.message,
                  QStringLiteral("Choose the name and location of your Markdown file. It will be edited in place."));
        EXPECT_EQ(panel.directory, defaultFolder());
        // Lists documents of every kind, not just folders, so an untitled document opened beside
        // the new file would show up here.
        QStringList opened;
        for (TMBDocument* document : workspace.controller.documents())
            opened.append(QDir::cleanPath(document->filePath()));
        EXPECT_EQ(opened, c.opened) << "no untitled document";
        EXPECT_EQ(workspace.panels->errors.size(), c.errors);
    }
    // Read after all cases: the new file exists and is empty, while the existing one still has its
    // text.
    EXPECT_EQ(Testing::Workspace::read(chapter), QByteArray());
    EXPECT_EQ(Testing::Workspace::read(taken), QByteArray("Kept.\n"));
}

// Creating a file takes two steps, writing it and connecting its history. Here the first succeeds
// and the second fails, and the cases differ in how the user answers and in what changes before
// the retry.
TEST_F(ProjectCreationTest, ANewFileWithoutHistoryOffersToRetryOrKeepIt)
{
    RefusingHistory history;
    // The shared store points at a local object, so it is reset at the end of the test, before
    // that object goes out of scope.
    TMBSetSharedHistoryStore(&history);
    struct Case {
        const char* name;
        // Index into the offered buttons: 0 is Retry History and 1 is Keep Saved File, in the
        // order checked below.
        int choice;
        // The file's text is replaced while the question is open, before the retry looks at it.
        bool editedMeanwhile;
        bool givingOnRetry;
        // Whether a document is open at the end. Of the four cases, this holds just for the retry
        // that gets an identity for an unchanged file.
        bool opened;
        QString retryError; // presented after the retry; empty: none
    };
    const Case cases[] = {
        {"Keep Saved File", 1, false, false, false, {}},
        {"Retry History connects and opens", 0, false, true, true, {}},
        {"Retry History of a file edited meanwhile", 0, true, true, false,
         "The saved file changed or is unavailable. Its history was not reassigned. Open the current file "
         "separately."},
        {"Retry History with the store still refusing", 0, false, false, false,
         "The saved file is intact, but its history is still unavailable. You can open it later."},
    };
    // Gives the cases the names Note 1.md to Note 4.md. A repeated name would meet the file kept
    // by the case before and be refused as existing.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeAll();
        const QString path = QDir(defaultFolder()).filePath(QStringLiteral("Note %1.md").arg(++made));
        // Set back for every case, as the second and third leave the store giving; the creation
        // itself must fail each time.
        history.giving = false;
        history.assigned.clear();
        *workspace.panels = {};
        // Comes after the panels are replaced by fresh ones, which would otherwise discard these
        // answers.
        workspace.panels->saveLocations = {path};
        workspace.panels->recoveryChoice = c.choice;
        // Runs after the creation has failed and before the recovery answer is used, so it can
        // change the store or the file between the two attempts. It refers to this pass's
        // variables, and the next pass replaces it.
        workspace.panels->beforeRecovery = [&] {
            history.giving = c.givingOnRetry;
            if (c.editedMeanwhile)
                workspace.write(QDir(workspace.folder.path()).relativeFilePath(path), "Edited elsewhere.\n");
        };
        workspace.controller.newDocumentInDirectory(defaultFolder());

        // Stops the test here if nothing was reported, because the next lines read the first
        // error.
        ASSERT_FALSE(workspace.panels->errors.empty());
        EXPECT_EQ(workspace.panels->errors[0].code, 9);
        EXPECT_EQ(workspace.panels->errors[0].description,
                  QStringLiteral("The Markdown file was created at “%1”, but its history could not be connected. The "
                                 "saved file has been preserved.")
                      .arg(path));
        ASSERT_EQ(workspace.panels->recoveries.size(), 1u);
        EXPECT_EQ(workspace.panels->recoveries[0].first,
                  QStringLiteral("Retry its independent history connection, or keep the saved file and open it later."));
        EXPECT_EQ(workspace.panels->recoveries[0].second, QStringList({"Retry History", "Keep Saved File"}));
        EXPECT_TRUE(QFileInfo::exists(path)) << "the file is kept";

        const bool opened = !workspace.controller.documents().isEmpty();
        EXPECT_EQ(opened, c.opened);
        // The failed creation accounts for one error; a retry that fails as well adds the second.
        EXPECT_EQ(workspace.panels->errors.size(), c.retryError.isEmpty() ? 1u : 2u);
        // The size is tested again because the check above lets the test go on after a mismatch,
        // and index 1 might then not exist.
        if (!c.retryError.isEmpty() && workspace.panels->errors.size() == 2) {
            EXPECT_EQ(workspace.panels->errors[1].description, c.retryError);
        }
        const QString name = QFileInfo(path).fileName();
        // A retry asks the store a second time, so the name appears twice. For the edited file it
        // appears once: the change is noticed before the store is asked, even though the store
        // would now give an identity. Keeping the file also leaves it at one request.
        EXPECT_EQ(history.assigned, c.choice == 0 && !c.editedMeanwhile ? QStringList({name, name}) : QStringList({name}));
    }
    closeAll();
    TMBSetSharedHistoryStore(nullptr);
}

// The directory for a panel is made on request, including the folders above it that are missing.
TEST_F(ProjectCreationTest, ANewItemPanelMakesItsMissingFolder)
{
    // None of Home, Documents and Tambrel exists yet, so three levels have to be created.
    const QString missing = workspace.folder.filePath(QStringLiteral("Home/Documents/Tambrel"));
    EXPECT_EQ(TMBWorkspaceController::savePanelDirectory(missing), missing);
    EXPECT_TRUE(TMBDirectoryExists(missing));
    // Where the folder cannot be made, the panel starts in its parent.
    const QString file = workspace.write(QStringLiteral("plain"), "x");
    // No folder can be made beneath a plain file, so the call answers with the path one level up,
    // which here is the file itself.
    EXPECT_EQ(TMBWorkspaceController::savePanelDirectory(file + QStringLiteral("/Tambrel")), file);
}

// Three launches in a row with the same settings: the first copies, the second reopens, the third
// does nothing.
TEST_F(ProjectCreationTest, TheFirstLaunchCopiesTheSampleOnce)
{
    const QString copy = QDir(defaultFolder()).filePath(QStringLiteral("Tambrel Sample"));
    ASSERT_TRUE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_EQ(Testing::Workspace::read(copy + "/Chapters/One.md"), QByteArray("# One\n"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));

    // The writer changes the copy; the second launch opens it as it is.
    closeAll();
    // Removing a chapter marks the copy. If the second launch copied the sample again, the file
    // would be back.
    QFile::remove(copy + "/Chapters/One.md");
    ASSERT_TRUE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_FALSE(QFileInfo::exists(copy + "/Chapters/One.md"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));

    // Once in the Trash, the sample is neither reopened nor copied again.
    closeAll();
    // Has to succeed, or the checks below would run against a folder that is still in place.
    ASSERT_TRUE(QFile::moveToTrash(copy));
    // The source is still available and the default folder has room for a copy, so a missing copy
    // alone must not lead to a new one.
    EXPECT_FALSE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(openFolders().isEmpty());
}

// The same lack is handled in two ways: quietly at launch, with an error when the user asks for
// the sample.
TEST_F(ProjectCreationTest, WithoutTheSampleTheLaunchOpensNothing)
{
    workspace.controller.setSampleProjectSource(workspace.folder.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(workspace.controller.openSampleProjectAtLaunch());
    EXPECT_TRUE(workspace.controller.documents().isEmpty());
    workspace.controller.openSampleProject();
    // Exactly one error after both calls shows that the launch did not report one of its own.
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
    EXPECT_EQ(workspace.panels->errors[0].description,
              QStringLiteral("The sample project is missing from this copy of Tambrel."));
}

// Replaces the real sheet by a factory that keeps its callbacks, so the test can cancel or confirm
// at a moment of its choosing.
TEST_F(ProjectCreationTest, TheSheetChoosesTheFolderName)
{
    QString directory;
    QString label;
    std::function<void(const QString&)> confirm;
    std::function<void()> cancel;
    // Every opening of the sheet overwrites the four captured values, so the callbacks used below
    // belong to the latest sheet.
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
    // Lets the event loop run once, so that work posted by the callback is done before the folder
    // is examined.
    QTest::qWait(0);
    // Cancelling must leave the default folder as empty as the fixture made it.
    EXPECT_EQ(QDir(defaultFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    workspace.controller.openSampleProject();
    confirm(QStringLiteral("My Sample"));
    QTest::qWait(0);
    const QString copy = QDir(defaultFolder()).filePath(QStringLiteral("My Sample"));
    EXPECT_TRUE(QFileInfo::exists(copy + "/README.md"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));

    // A name that is already a folder opens that folder unchanged.
    closeAll();
    // As with the launch test, a deleted file shows whether the folder was copied over: it must
    // stay missing after the name is confirmed again.
    QFile::remove(copy + "/README.md");
    workspace.controller.openSampleProject();
    confirm(QStringLiteral("My Sample"));
    QTest::qWait(0);
    EXPECT_FALSE(QFileInfo::exists(copy + "/README.md"));
    EXPECT_EQ(openFolders(), QStringList({QDir::cleanPath(copy)}));
}

} // namespace
} // namespace TMB
