// "Open in": each destination makes exactly one desktop call with the item's folder or file, as an
// argument vector or a D-Bus call; a program is never handed to the default application; the file
// manager falls back to opening the folder. The desktop is a recording launcher here.

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/workspace/TMBOpenIn.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Opens real files and a folder through the "Open in" code while the shared desktop launcher is
// replaced by three functions that only write down what they were asked. The constructor saves the
// launcher and installs the recorders, and the destructor puts the saved one back. Each recorder
// adds one line of text to a common list, which the tests compare with the expected lines, so a
// wrong call, an extra call and a missing call all fail. A flag lets a test make the file manager
// refuse.
class OpenInTest : public ::testing::Test {
protected:
    // The launcher is copied in the initializer list, before the body overwrites the shared one.
    OpenInTest() : saved_(TMBSharedDesktopLauncher())
    {
        TMBSharedDesktopLauncher() = {
            .fileManager =
                [this](const QString& method, const QStringList& uris) {
                    calls.append(method + u' ' + uris.join(u' '));
                    // The call is recorded before the answer is given, so a refused attempt still
                    // counts as a call.
                    return fileManagerAnswers;
                },
            .start =
                [this](const QString& started, const QStringList& arguments, const QString& directory) {
                    // With no arguments the joined part is empty, which gives "start
                    // x-terminal-emulator in /folder". An argument would change that text, so the
                    // expected lines also state that none is passed.
                    calls.append(QStringLiteral("start ") + started + u' ' + arguments.join(u' ') + QStringLiteral("in ") + directory);
                    return true;
                },
            .open =
                [this](const QUrl& url) {
                    calls.append(QStringLiteral("open ") + url.toLocalFile());
                    return true;
                }};
        // Cleaned because the tests compare paths as text, where a doubled separator would count
        // as a difference.
        folder = QDir::cleanPath(workspace.folder.path());
        document = workspace.write(QStringLiteral("note.md"), "# Note\n");
        program = workspace.write(QStringLiteral("run.sh"), "#!/bin/sh\n");
        // setPermissions replaces the whole set, so reading and writing are named again beside the
        // execute bit.
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        launcher = workspace.write(QStringLiteral("app.desktop"), "[Desktop Entry]\n");
    }
    // The recorders hold a pointer to this fixture, so they must not stay in the shared launcher
    // after it is gone.
    ~OpenInTest() override { TMBSharedDesktopLauncher() = saved_; }

    TMBDesktopLauncher saved_;
    Testing::Workspace workspace;
    QString folder;
    QString document;
    QString program;
    QString launcher;
    QStringList calls;
    bool fileManagerAnswers = true;
};

TEST_F(OpenInTest, EachDestinationMakesOneDesktopCall)
{
    struct Case {
        const char* name;
        QString path;
        TMBOpenInDestination destination;
        bool opened;
        // Empty means that no desktop call may be made at all.
        QString call;
    };
    const QString fileUrl = QUrl::fromLocalFile(QDir(folder).filePath("note.md")).toString();
    const Case cases[] = {
        {"a file is selected in its folder", document, TMBOpenInDestination::fileManager, true,
         QStringLiteral("ShowItems ") + fileUrl},
        {"a folder is shown as itself", folder, TMBOpenInDestination::fileManager, true,
         QStringLiteral("ShowFolders ") + QUrl::fromLocalFile(folder).toString()},
        {"a terminal opens in the file's folder", document, TMBOpenInDestination::terminal, true,
         QStringLiteral("start x-terminal-emulator in ") + folder},
        {"a terminal opens in the folder itself", folder, TMBOpenInDestination::terminal, true,
         QStringLiteral("start x-terminal-emulator in ") + folder},
        {"the default application gets the file", document, TMBOpenInDestination::defaultApp, true,
         QStringLiteral("open ") + document},
        {"a program is never run", program, TMBOpenInDestination::defaultApp, false, {}},
        {"nor a desktop launcher", launcher, TMBOpenInDestination::defaultApp, false, {}},
        {"a folder has no default application", folder, TMBOpenInDestination::defaultApp, false, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // All cases share one fixture, so calls left from the case before would spoil the
        // comparison.
        calls.clear();
        EXPECT_EQ(TMBOpenPathIn(each.path, each.destination), each.opened);
        // An empty expectation becomes an empty list, not a list holding one empty string, which
        // would never match "no calls".
        EXPECT_EQ(calls, each.call.isEmpty() ? QStringList() : QStringList{each.call});
    }
}

TEST_F(OpenInTest, FileManagerFallsBackToOpeningTheFolder)
{
    fileManagerAnswers = false;
    EXPECT_TRUE(TMBOpenPathIn(document, TMBOpenInDestination::fileManager));
    // The first entry is the refused request to the file manager, the second the fallback. The
    // size is asserted because the next line reads index 1.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], QStringLiteral("open ") + folder);
}

TEST_F(OpenInTest, TheDocumentAnswersTheFileMenuCommand)
{
    TMBDocumentError error;
    std::unique_ptr<TMBDocument> made =
        workspace.controller.makeDocumentWithContentsOfFile(document, TMBMarkdownDocumentType, &error);
    ASSERT_TRUE(made);
    // One command serves every destination, and the tag says which. The request carries no path:
    // the document supplies its own.
    const TMBActionRequest request{.action = QString(Command::openDocumentIn), .tag = int(TMBOpenInDestination::terminal)};
    ASSERT_TRUE(made->respondsToAction(request.action));
    EXPECT_TRUE(made->validateAction(request));
    made->performAction(request);
    EXPECT_EQ(calls, QStringList{QStringLiteral("start x-terminal-emulator in ") + folder});

    // Only the last entry is compared. It agrees with the cases above, where a folder given to the
    // default application is refused.
    EXPECT_EQ(TMBOpenInDestinations(/*isDirectory=*/true).back() == TMBOpenInDestination::defaultApp, false);
    EXPECT_EQ(TMBOpenInDestinations(/*isDirectory=*/false).back(), TMBOpenInDestination::defaultApp);
}

} // namespace
} // namespace TMB
