// The framework's entry and the application delegate: relay or application, the welcome document
// and the guide. Each test runs in a process of its own (CTest runs them one by one), which the
// relay test relies on: no application object may exist there.

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBApplicationMain.h"
#include "TMBCore/workspace/TMBLoftraAppDelegate.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Covers the start of the program from its arguments to the first document. The choice of launch
// mode is checked on its own, then the real entry function is run twice with test hooks in place
// of the relay and as launch observer, so its exit code tells which path it took. The hooks are
// set before the entry runs and cleared after it. The remaining tests use an application delegate
// over a test workspace and check which documents it opens, saves and reopens.
TEST(ApplicationMain, ChoosesTheRelayOnlyForExactlyMcp)
{
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        TMBLaunchMode mode;
    };
    // The relay needs exactly two arguments with "--mcp" as the second. A third argument, another
    // position or a longer word such as "--mcpx" gives the application.
    const Case cases[] = {
        {"--mcp alone", {"Tambrel2", "--mcp"}, TMBLaunchMode::relay},
        {"--mcp with a further argument", {"Tambrel2", "--mcp", "x"}, TMBLaunchMode::application},
        {"--mcp not first", {"Tambrel2", "x", "--mcp"}, TMBLaunchMode::application},
        {"nothing", {"Tambrel2"}, TMBLaunchMode::application},
        {"a longer option", {"Tambrel2", "--mcpx"}, TMBLaunchMode::application},
        {"a file", {"Tambrel2", "notes.md"}, TMBLaunchMode::application},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBChooseLaunchMode(int(c.arguments.size()), c.arguments.data()), c.mode);
    }
}

TEST(ApplicationMain, McpAloneReachesTheRelayAndCreatesNoInterface)
{
    // Asserted first, because the null checks in the relay hook would prove nothing about the
    // entry if an application already existed.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    bool relayed = false;
    TMBSetStdioRelay([&] {
        relayed = true;
        EXPECT_EQ(QCoreApplication::instance(), nullptr) << "no application object in relay mode";
        EXPECT_EQ(TMBActionDispatcher::shared().applicationResponder(), nullptr);
        // The relay's result becomes the exit code of the entry, so 7 must come back from the call
        // below.
        return 7;
    });
    // The entry takes pointers to writable characters, which string literals do not convert to,
    // hence the arrays. The closing null follows the C convention and is not counted in the 2.
    char program[] = "Tambrel2";
    char mcp[] = "--mcp";
    char* argv[] = {program, mcp, nullptr};
    EXPECT_EQ(TMBLoftraApplicationMain(2, argv), 7);
    EXPECT_TRUE(relayed);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // The hook holds a reference to a local variable, so it is removed before that variable goes
    // out of scope.
    TMBSetStdioRelay({});
}

TEST(ApplicationMain, McpWithAFurtherArgumentStartsTheApplication)
{
    QTemporaryDir runtime;
    // Qt reads the platform name when the application object is made, which happens inside the
    // entry, so the environment has to be set first. The two folders point into a temporary
    // directory that goes away with the test.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (runtime.path() + "/config").toUtf8());
    bool relayed = false;
    TMBSetStdioRelay([&] {
        relayed = true;
        return 7;
    });
    bool launched = false;
    TMBSetLaunchObserver([&](TMBWorkspaceController& controller) {
        launched = true;
        EXPECT_NE(TMBActionDispatcher::shared().applicationResponder(), nullptr);
        EXPECT_EQ(TMBDocumentController::shared(), &controller);
        // "x" names a file that does not exist: its error is shown and nothing opens.
        EXPECT_TRUE(controller.documents().isEmpty());
        // Qt ignores exit() while no event loop runs. The zero timer fires from the loop itself,
        // so the exit takes effect and the entry returns 3, which cannot be mistaken for the
        // relay's 7.
        QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
    });
    char program[] = "Tambrel2";
    char mcp[] = "--mcp";
    char other[] = "x";
    char* argv[] = {program, mcp, other, nullptr};
    EXPECT_EQ(TMBLoftraApplicationMain(3, argv), 3);
    EXPECT_TRUE(launched);
    EXPECT_FALSE(relayed);
    TMBSetLaunchObserver({});
    TMBSetStdioRelay({});
}

// The workspace comes first because the delegate is built from its controller and must be
// destroyed before it.
class AppDelegateTest : public ::testing::Test {
protected:
    Testing::Workspace workspace;
    TMBLoftraAppDelegate delegate{workspace.controller};
};

TEST_F(AppDelegateTest, NothingOpenShowsOneUneditedWelcomeDocument)
{
    EXPECT_TRUE(delegate.applicationOpenUntitledFile());
    ASSERT_EQ(workspace.controller.documents().size(), 1);
    auto* welcome = dynamic_cast<TMBWritingDocument*>(workspace.controller.documents().front());
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->displayName(), QStringLiteral("Welcome to Tambrel"));
    EXPECT_TRUE(welcome->filePath().isEmpty());
    // The document has text but counts as unedited and has no path, so its content is its starting
    // state, not a change waiting to be saved.
    EXPECT_FALSE(welcome->isDocumentEdited());
    EXPECT_TRUE(welcome->sessionMarkdownData().startsWith("# Welcome to Tambrel\n"));
    ASSERT_EQ(welcome->presentingWindows().size(), 1);
    // "[*]" is Qt's placeholder for the modified mark; it stays in the title string whether or not
    // the mark is shown.
    EXPECT_EQ(welcome->presentingWindows().front()->windowTitle(), QStringLiteral("Welcome to Tambrel[*]"));
    // Asked again while a document is open, the rule opens nothing more.
    EXPECT_TRUE(delegate.applicationOpenUntitledFile());
    EXPECT_EQ(workspace.controller.documents().size(), 1);
}

TEST_F(AppDelegateTest, TheGuideOpensANewDocumentEachTime)
{
    delegate.performAction({.action = QStringLiteral("showTambrelGuide:")});
    delegate.performAction({.action = QStringLiteral("showTambrelGuide:")});
    ASSERT_EQ(workspace.controller.documents().size(), 2);
    const auto* first = dynamic_cast<TMBWritingDocument*>(workspace.controller.documents()[0]);
    const auto* second = dynamic_cast<TMBWritingDocument*>(workspace.controller.documents()[1]);
    // Unlike the untitled rule, the guide command does not look for an open document. The text
    // begins like the welcome document's, and the display name tells them apart.
    EXPECT_NE(first, second);
    for (const auto* guide : {first, second}) {
        EXPECT_EQ(guide->displayName(), QStringLiteral("Tambrel Guide"));
        EXPECT_TRUE(guide->sessionMarkdownData().startsWith("# Welcome to Tambrel\n"));
    }
}

TEST_F(AppDelegateTest, SavingTheWelcomeDocumentAsksForALocation)
{
    delegate.applicationOpenUntitledFile();
    auto* welcome = dynamic_cast<TMBWritingDocument*>(workspace.controller.documents().front());
    const QString path = workspace.folder.filePath(QStringLiteral("welcome.md"));
    // The answer is queued before saving, because a document without a path asks the panel for a
    // location during the save.
    workspace.panels->saveLocations.push_back(path);
    welcome->saveDocument();
    EXPECT_EQ(Testing::Workspace::read(path), welcome->sessionMarkdownData());
    // After the save the name comes from the file and no longer from the title given at opening.
    EXPECT_EQ(welcome->displayName(), QStringLiteral("welcome.md"));
}

TEST_F(AppDelegateTest, ClosingEveryWindowKeepsTheApplicationRunning)
{
    delegate.applicationOpenUntitledFile();
    workspace.controller.documents().front()->windowControllers().front()->close();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // The document leaves the controller some time after its window closes, so the event loop is
    // run for up to two seconds. The rule can open a new welcome document only once the list is
    // empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace.controller.documents().isEmpty(); }, 2000));
    EXPECT_TRUE(delegate.applicationOpenUntitledFile());
    EXPECT_EQ(workspace.controller.documents().size(), 1);
}

} // namespace
} // namespace TMB
