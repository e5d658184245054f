// The application's side of the MCP endpoint: the access switch and the server it starts and stops,
// the settings window's switches, the main-thread hand-off, and a real writing document reached
// through the socket, with its proposals reviewed in the document as one undo step each.

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBQtMainThreadExecutor.h"
#include "TMBCore/workspace/TMBSettingsPane.h"
#include "TMBCore/workspace/TMBWorkspaceAssistant.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/assistant/AssistantTestSupport.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

namespace TMB {
namespace {

using Loftra::TMBAssistantAccess;
using nlohmann::json;
using Testing::Workspace;

// Drives the workspace controller, its settings window and its writing documents against an MCP
// server whose socket and journal lie in a temporary folder. Changing the access level through the
// controller stores it, starts or stops the server and announces the change, which the fixture
// counts. Client calls run on a second thread while the main thread keeps handling events, since
// the server's work on documents is handed to the main thread. Edits and proposals that arrive
// this way are then checked in the document's text, undo stack and review.
class WorkspaceAssistantTest : public ::testing::Test {
protected:
    // The access level is stored outside the fixture, so it is set to off before each test;
    // otherwise a level left by an earlier test would carry over. The journal folder is restricted
    // to its owner before the controller is given its path.
    void SetUp() override
    {
        TMBMCPStoreAccess(TMBAssistantAccess::off);
        std::filesystem::create_directory(journal());
        std::filesystem::permissions(journal(), std::filesystem::perms::owner_all);
        workspace.controller.setMCPServerSettings({.home = folder.path(), .journalDirectory = journal()});
        workspace.controller.onMCPPreferencesChange([this] { ++notices; });
    }

    std::filesystem::path journal() const { return folder.path() / "journal"; }
    std::filesystem::path socketPath() const { return folder.path() / ".tmb-mcp" / "mcp.sock"; }
    // Asks for both the server object and the socket file, so a server that exists without an
    // endpoint on disk does not count as serving.
    bool serving() const { return workspace.controller.mcpServer() && std::filesystem::exists(socketPath()); }

    // Runs `client` on a thread of its own while the main thread goes on serving events.
    template <typename Client>
    auto whileServing(Client&& client)
    {
        // Waiting with a plain get() would block the event loop, and work the client hands to the
        // main thread would never run. Instead the future is polled with a zero timeout between
        // rounds of event handling, for up to 20 seconds.
        auto result = std::async(std::launch::async, std::forward<Client>(client));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        // The check above is an EXPECT because a fatal ASSERT cannot be used in a function that
        // returns a value. get() also rethrows an exception thrown by the client.
        return result.get();
    }

    // Writes the text to disk and reads it back through the document, so the document starts out
    // matching its file. It opens no window; a test that needs one calls makeWindowControllers()
    // itself.
    TMBWritingDocument* openDocument(const QByteArray& text, const QString& name = QStringLiteral("Notes.md"))
    {
        const QString path = workspace.write(name, text);
        auto* document = new TMBWritingDocument(&history);
        workspace.controller.addDocument(document);
        TMBDocumentError error;
        EXPECT_TRUE(document->readFromFile(path, TMBMarkdownDocumentType, &error)) << error.description.toStdString();
        // The path is set apart from the read. A test that later writes the same name changes the
        // file this document is tied to.
        document->setFilePath(path);
        return document;
    }

    Testing::TemporaryFolder folder;
    Workspace workspace;
    // Documents opened with this history share one identity, so a test that opens the same kind of
    // document repeatedly closes the earlier one first.
    Testing::FixedIdentityHistory history;
    int notices = 0;
};

TEST_F(WorkspaceAssistantTest, TheSwitchesStoreTheLevelAndTheServerFollowsIt)
{
    struct Step {
        const char* name;
        std::function<void(TMBWorkspaceController&)> action;
        TMBAssistantAccess stored;
        bool running;
    };
    // The rows run in order on one controller, and each starts from the level the previous row
    // left. The fourth row goes from direct edits to off, and the fifth then arrives at read and
    // propose, which shows that the earlier direct edits are not remembered.
    const std::vector<Step> steps = {
        {"direct edits on while access is off", [](auto& c) { c.updateMCPDirectEdits(true); },
         TMBAssistantAccess::directEdits, true},
        {"direct edits off keeps read and propose", [](auto& c) { c.updateMCPDirectEdits(false); },
         TMBAssistantAccess::readAndPropose, true},
        {"direct edits on again", [](auto& c) { c.updateMCPDirectEdits(true); }, TMBAssistantAccess::directEdits, true},
        {"access off clears direct edits", [](auto& c) { c.updateMCPEnabled(false); }, TMBAssistantAccess::off, false},
        {"access on again starts at read and propose", [](auto& c) { c.updateMCPEnabled(true); },
         TMBAssistantAccess::readAndPropose, true},
        {"access off", [](auto& c) { c.updateMCPEnabled(false); }, TMBAssistantAccess::off, false},
        {"direct edits off while access is off", [](auto& c) { c.updateMCPDirectEdits(false); },
         TMBAssistantAccess::off, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = notices;
        step.action(workspace.controller);
        // Storage and the running server are checked separately, since either could change without
        // the other.
        EXPECT_EQ(TMBMCPCurrentAccess(), step.stored);
        EXPECT_EQ(serving(), step.running);
        // The last row leaves the level at off and still expects a notice, so the announcement
        // follows the call and not a difference in level.
        EXPECT_EQ(notices, before + 1) << "one announcement per change";
    }
    EXPECT_TRUE(workspace.panels->errors.empty());
}

TEST_F(WorkspaceAssistantTest, EveryWindowsFooterFollowsTheAccessLevel)
{
    // Finds the button by its accessible name in the document's first window, which therefore has
    // to exist already. The fallback text makes a missing button show up as a readable mismatch
    // instead of a null pointer.
    const auto footer = [](TMBWritingDocument* document) {
        for (auto* button : document->windowControllers().front()->findChildren<QToolButton*>())
            if (button->accessibleName() == QStringLiteral("Assistant state"))
                return button->text().toStdString();
        return std::string("no footer button");
    };
    TMBWritingDocument* first = openDocument("# One\n");
    first->makeWindowControllers();
    EXPECT_EQ(footer(first), "Assistant: Off");
    struct Step {
        const char* name;
        std::function<void(TMBWorkspaceController&)> action;
        const char* title;
    };
    // The last row goes straight from off to direct edits, and the window made after the loop
    // relies on that level being in force.
    const std::vector<Step> steps = {
        {"access on", [](auto& c) { c.updateMCPEnabled(true); }, "Assistant: Reads"},
        {"direct edits on", [](auto& c) { c.updateMCPDirectEdits(true); }, "Assistant: Edits"},
        {"direct edits off", [](auto& c) { c.updateMCPDirectEdits(false); }, "Assistant: Reads"},
        {"access off", [](auto& c) { c.updateMCPEnabled(false); }, "Assistant: Off"},
        {"direct edits on from off", [](auto& c) { c.updateMCPDirectEdits(true); }, "Assistant: Edits"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action(workspace.controller);
        // No events are processed between the change and this check, so the footer has to be
        // updated before the controller's call returns.
        EXPECT_EQ(footer(first), step.title);
    }
    // A window made later shows the level at once.
    TMBWritingDocument* second = openDocument("# Two\n", QStringLiteral("Two.md"));
    second->makeWindowControllers();
    EXPECT_EQ(footer(second), "Assistant: Edits");
    workspace.controller.updateMCPEnabled(false);
    EXPECT_EQ(footer(second), "Assistant: Off");
}

TEST_F(WorkspaceAssistantTest, ApplyingWithTheServerRunningOnlyAnnounces)
{
    workspace.controller.updateMCPEnabled(true);
    Loftra::TMBMCPServer* running = workspace.controller.mcpServer();
    ASSERT_NE(running, nullptr);
    const int before = notices;
    // Applies unchanged preferences. The same server pointer must remain, because replacing the
    // server would cut off connected clients, yet listeners still get their notice.
    workspace.controller.applyMCPPreferences();
    EXPECT_EQ(workspace.controller.mcpServer(), running);
    EXPECT_EQ(notices, before + 1);
}

TEST_F(WorkspaceAssistantTest, AFailedStartTurnsAccessOffAndShowsOneAlert)
{
    // An ordinary file takes the name of the folder that should hold the socket, so the server
    // cannot create its endpoint. The temporary stream closes at the end of the statement, leaving
    // the file in place.
    std::ofstream(folder.path() / ".tmb-mcp") << "not a directory";
    workspace.controller.showSettings();
    TMBSettingsPane* pane = workspace.controller.settingsWindow()->findChild<TMBSettingsPane*>();
    ASSERT_NE(pane, nullptr);
    // Clicks near the left edge, where the box itself is drawn; the middle of a wide check box can
    // lie outside the area that reacts to clicks.
    QTest::mouseClick(pane->accessSwitch(), Qt::LeftButton, {}, QPoint(8, pane->accessSwitch()->height() / 2));
    // The click asked for access, but after the failed start the stored level, the server and the
    // switch must all agree on off.
    EXPECT_EQ(TMBMCPCurrentAccess(), TMBAssistantAccess::off);
    EXPECT_EQ(workspace.controller.mcpServer(), nullptr);
    EXPECT_FALSE(pane->accessSwitch()->isChecked());
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
    EXPECT_FALSE(workspace.panels->errors[0].description.isEmpty());
}

TEST_F(WorkspaceAssistantTest, ASecondInstanceLeavesTheFirstOnesAccessOn)
{
    // The first instance: its own endpoint on the same socket.
    Testing::FakeHost firstHost;
    firstHost.access_ = TMBAssistantAccess::readAndPropose;
    auto firstThread = std::make_shared<Testing::ExecutorThread>();
    // Uses the same home folder as the fixture's controller, so both servers compete for one
    // socket path.
    auto first = std::make_unique<Loftra::TMBMCPServer>(
        firstHost, firstThread, Loftra::TMBMCPServerSettings{.home = folder.path(), .journalDirectory = journal()});
    // The first server is started, and later destroyed, on the executor thread it was given, not
    // on the test's main thread.
    firstThread->runVoid([&] { first->start(); });

    workspace.controller.updateMCPEnabled(true);
    // Unlike other failed starts, this one must not store off: the level is shared, and turning it
    // off here would also end the access of the instance that is serving.
    EXPECT_EQ(TMBMCPCurrentAccess(), TMBAssistantAccess::readAndPropose) << "the first instance's level is kept";
    EXPECT_EQ(workspace.controller.mcpServer(), nullptr);
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
    EXPECT_TRUE(workspace.panels->errors[0].description.startsWith(QStringLiteral("Another Tambrel MCP endpoint")))
        << workspace.panels->errors[0].description.toStdString();

    {
        // The inner scope disconnects the client before the first server is taken down.
        Testing::SocketClient client(socketPath());
        ASSERT_TRUE(client.connected());
        EXPECT_TRUE(client.request(Testing::initializeMessage()).contains("result")) << "the first keeps serving";
    }
    // A use count of one in the check below means the server's side has let go of the executor, so
    // the test's own pointer is the last and ends the thread from outside.
    firstThread->runVoid([&] { first.reset(); });
    // The executor thread must not end from one of its own tasks.
    EXPECT_TRUE(Testing::eventually([&] { return firstThread.use_count() == 1; }));
}

TEST_F(WorkspaceAssistantTest, TheSettingsWindowShowsAndChangesTheStoredLevel)
{
    // Stores the level directly and not through the controller, so the window can only learn it by
    // reading the stored value.
    TMBMCPStoreAccess(TMBAssistantAccess::directEdits);
    workspace.controller.showSettings();
    QWidget* window = workspace.controller.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tambrel Settings"));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    TMBSettingsPane* pane = window->findChild<TMBSettingsPane*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->directoryLabel()->text(),
              QStringLiteral("Automatic: the Tambrel folder in your Documents folder"));
    EXPECT_TRUE(pane->accessSwitch()->isChecked());
    EXPECT_TRUE(pane->directEditsSwitch()->isChecked());

    // One point serves both switches: 8 pixels from the left, at half the height of the access
    // switch.
    const QPoint box(8, pane->accessSwitch()->height() / 2);
    QTest::mouseClick(pane->accessSwitch(), Qt::LeftButton, {}, box);
    EXPECT_EQ(TMBMCPCurrentAccess(), TMBAssistantAccess::off);
    EXPECT_FALSE(pane->directEditsSwitch()->isChecked()) << "shows the stored level";
    EXPECT_FALSE(pane->directEditsSwitch()->isEnabled());
    EXPECT_FALSE(serving());

    // Access went from direct edits to off and now returns as read and propose, so the second
    // switch can be used again but stays off until it is clicked.
    QTest::mouseClick(pane->accessSwitch(), Qt::LeftButton, {}, box);
    EXPECT_EQ(TMBMCPCurrentAccess(), TMBAssistantAccess::readAndPropose);
    EXPECT_TRUE(pane->directEditsSwitch()->isEnabled());
    EXPECT_TRUE(serving());
    QTest::mouseClick(pane->directEditsSwitch(), Qt::LeftButton, {}, box);
    EXPECT_EQ(TMBMCPCurrentAccess(), TMBAssistantAccess::directEdits);

    workspace.controller.showSettings();
    EXPECT_EQ(workspace.controller.settingsWindow(), window) << "made once";
}

TEST_F(WorkspaceAssistantTest, TheFolderButtonsChooseAndResetTheDefaultFolder)
{
    // These settings belong to the whole application and not to the fixture, so the key is removed
    // at the start and again at the end to keep tests independent.
    QSettings().remove(QStringLiteral("TMBDefaultDocumentDirectory"));
    // The cleaned path uses Qt's separators and has no redundant parts, so it can be compared as
    // plain text with the stored value and the label.
    const QString chosen = QDir::cleanPath(QString::fromStdString((folder.path() / "Writing").string()));
    QDir().mkpath(chosen);
    workspace.controller.showSettings();
    TMBSettingsPane* pane = workspace.controller.settingsWindow()->findChild<TMBSettingsPane*>();
    ASSERT_NE(pane, nullptr);

    // An empty list is the scripted answer of the open panel for a cancelled choice.
    workspace.panels->openLocations = {};
    QTest::mouseClick(pane->chooseFolderButton(), Qt::LeftButton);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("TMBDefaultDocumentDirectory"))) << "cancel changes nothing";

    workspace.panels->openLocations = {chosen};
    QTest::mouseClick(pane->chooseFolderButton(), Qt::LeftButton);
    EXPECT_EQ(QSettings().value(QStringLiteral("TMBDefaultDocumentDirectory")).toString(), chosen);
    EXPECT_EQ(pane->directoryLabel()->text(), chosen);
    EXPECT_EQ(workspace.controller.defaultNewDocumentDirectory(), chosen) << "new documents follow";

    // Going back to automatic removes the key instead of storing the automatic path, so a missing
    // key is what means automatic.
    QTest::mouseClick(pane->automaticLocationButton(), Qt::LeftButton);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("TMBDefaultDocumentDirectory")));
    EXPECT_EQ(pane->directoryLabel()->text(), QStringLiteral("Automatic: the Tambrel folder in your Documents folder"));
    EXPECT_EQ(workspace.controller.defaultNewDocumentDirectory(), TMBWorkspaceController::automaticDocumentDirectory());

    // Shown again, the window describes the stored choice.
    QSettings().setValue(QStringLiteral("TMBDefaultDocumentDirectory"), chosen);
    // The value was changed without the pane's knowledge. The same pane is still in use, so its
    // label is right only if showing the window reads the settings again.
    workspace.controller.showSettings();
    EXPECT_EQ(pane->directoryLabel()->text(), chosen);
    QSettings().remove(QStringLiteral("TMBDefaultDocumentDirectory"));
}

TEST_F(WorkspaceAssistantTest, TheModelMovesSwitchesWithoutCallingBack)
{
    // The model is used here without a controller, so the calls counted below can come only from
    // the model and its pane.
    TMBSettingsModel model;
    int calls = 0;
    model.mcpEnabledChanged = [&](bool) { ++calls; };
    model.mcpDirectEditsChanged = [&](bool) { ++calls; };
    std::unique_ptr<TMBSettingsPane> pane(model.makePane());
    // Values set from code must reach the pane without firing the callbacks; otherwise an owner
    // that updates the model in response to a callback would be called again.
    model.setMCPDirectEdits(true);
    EXPECT_TRUE(pane->directEditsSwitch()->isChecked());
    EXPECT_FALSE(pane->directEditsSwitch()->isEnabled()) << "shows its value but cannot be turned while off";
    model.setMCPEnabled(true);
    EXPECT_TRUE(pane->directEditsSwitch()->isEnabled());
    EXPECT_EQ(calls, 0);
    pane->show();
    // A user's click does call back, once. It turns access off but leaves the direct edits value
    // alone: clearing both together is the controller's rule, not the model's.
    QTest::mouseClick(pane->accessSwitch(), Qt::LeftButton, {}, QPoint(8, pane->accessSwitch()->height() / 2));
    EXPECT_FALSE(model.mcpEnabled());
    EXPECT_TRUE(model.mcpDirectEdits()) << "only the owner may change the other switch";
    EXPECT_EQ(calls, 1);
}

TEST_F(WorkspaceAssistantTest, TheExecutorRunsWorkOnTheMainThreadAndNeverWaitsForItself)
{
    auto executor = std::make_shared<TMBQtMainThreadExecutor>();
    EXPECT_TRUE(executor->isMainThread());
    // Work queued for the main thread could not start while that same thread waited for it, so the
    // call returns false at once instead of hanging.
    EXPECT_FALSE(executor->runAndWait([] {})) << "the main thread cannot wait for itself";

    QThread* ranOn = nullptr;
    // Called from a second thread, the work can finish only because whileServing keeps the main
    // loop turning.
    const bool ran = whileServing([&] { return executor->runAndWait([&] { ranOn = QThread::currentThread(); }); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
    EXPECT_FALSE(whileServing([&] { return executor->isMainThread(); }));

    // After closing, a call from another thread returns false and its work is dropped.
    executor->close();
    bool touched = false;
    EXPECT_FALSE(whileServing([&] { return executor->runAndWait([&] { touched = true; }); }));
    // Gives any work that was queued in spite of the close a chance to run, so the check below
    // would notice it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(touched);
}

TEST_F(WorkspaceAssistantTest, AClientEditsAndProposesThroughTheSocketAndTheWriterReviews)
{
    const QByteArray original = "# Notes\n\nFirst paragraph.\n\nSecond paragraph.\n";
    TMBWritingDocument* document = openDocument(original);
    // Asserted because the identity is dereferenced on the next line.
    ASSERT_TRUE(document->documentUUID());
    const std::string uuid = document->documentUUID()->toStdString();
    int proposalNotices = 0;
    document->onProposalsChange([&] { ++proposalNotices; });
    workspace.controller.updateMCPDirectEdits(true);
    ASSERT_TRUE(serving());

    const std::string text = original.toStdString();
    // The offsets count bytes from the start of the text. The heading and blank line take 9 bytes,
    // so First starts at 9; its paragraph and blank line take 18 more, so Second starts at 27.
    const auto first = text.find("First");
    const auto second = text.find("Second");
    // The whole conversation runs on the client thread. The initialized notice is sent without
    // waiting for an answer, so five messages give four answers, and the indexes below follow the
    // four requests.
    const json answers = whileServing([&] {
        Testing::SocketClient client(socketPath());
        json out = json::array();
        out.push_back(client.request(Testing::initializeMessage()));
        client.send(Testing::initializedNotice());
        out.push_back(client.request(Testing::toolCall(2, "listDocuments", json::object())));
        // Replaces the 6 bytes from offset 27, the word Second, with Last.
        out.push_back(client.request(Testing::toolCall(3, "applyEdit",
                                                       {{"documentUUID", uuid},
                                                        {"expectedMarkdown", text},
                                                        {"markdown", "Last"},
                                                        {"rangeStart", second},
                                                        {"rangeLength", 6}})));
        // The proposal has to name the text as it stands after the first edit. Its own range
        // starts at 9, ahead of the changed word, so that offset is still right.
        std::string edited = text;
        edited.replace(second, 6, "Last");
        out.push_back(client.request(Testing::toolCall(4, "proposeEdit",
                                                       {{"documentUUID", uuid},
                                                        {"expectedMarkdown", edited},
                                                        {"markdown", "Opening"},
                                                        {"rangeStart", first},
                                                        {"rangeLength", 5}})));
        return out;
    });
    ASSERT_EQ(answers.size(), 4u);
    const json listed = answers[1]["result"]["structuredContent"]["documents"];
    ASSERT_EQ(listed.size(), 1u) << answers[1].dump();
    EXPECT_EQ(listed[0]["title"], "Notes.md");
    EXPECT_EQ(answers[2]["result"]["structuredContent"]["applied"], true) << answers[2].dump();
    // Direct edits are allowed at this point, but a proposal still waits for the writer; the tool
    // that was called decides this, not the level alone.
    EXPECT_EQ(answers[3]["result"]["structuredContent"]["requiresReview"], true) << answers[3].dump();

    // The applied edit: exactly the range, one undo step named by the server.
    const QByteArray edited = "# Notes\n\nFirst paragraph.\n\nLast paragraph.\n";
    // Only the direct edit shows in the text and on the undo stack; the waiting proposal has
    // changed neither.
    EXPECT_EQ(document->sessionMarkdownData(), edited);
    ASSERT_EQ(document->undoStack().count(), 1);
    EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("MCP Edit"));
    EXPECT_TRUE(document->isDocumentEdited());

    // The proposal waits in the document; accepting its part is one more undo step.
    ASSERT_EQ(document->proposals().size(), 1u);
    // At least one notice is required, not an exact number, so extra announcements do not fail the
    // test.
    EXPECT_GE(proposalNotices, 1);
    const std::shared_ptr<Loftra::TMBProposal> proposal = document->proposals().front();
    // An empty optional means the part was accepted without an error.
    EXPECT_EQ(document->review().acceptPart(proposal, 0), std::nullopt);
    const QByteArray accepted = "# Notes\n\nOpening paragraph.\n\nLast paragraph.\n";
    EXPECT_EQ(document->sessionMarkdownData(), accepted);
    EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("Accept Assistant Change"));
    EXPECT_TRUE(document->proposals().empty());

    // Undo has to restore the review state together with the text: the part becomes pending again,
    // and redo removes the proposal once more.
    document->undoStack().undo();
    EXPECT_EQ(document->sessionMarkdownData(), edited);
    ASSERT_EQ(document->proposals().size(), 1u) << "undo lists the proposal again";
    EXPECT_EQ(document->proposals().front()->parts()[0].state, Loftra::TMBPartState::pending);
    document->undoStack().redo();
    EXPECT_EQ(document->sessionMarkdownData(), accepted);
    EXPECT_TRUE(document->proposals().empty());

    // Access off withdraws what the server proposed.
    document->undoStack().undo();
    ASSERT_EQ(document->proposals().size(), 1u);
    workspace.controller.updateMCPEnabled(false);
    EXPECT_TRUE(document->proposals().empty());
}

TEST_F(WorkspaceAssistantTest, ALargeDirectEditIsProvenOffTheMainThread)
{
    // Large enough that parsing and proving the new text takes far longer than one turn of the event loop.
    std::string before = "# Notes\n";
    // Each paragraph differs between the two texts, so the edit replaces the whole document and
    // not just a small part.
    std::string after = "# Notes\n";
    for (int paragraph = 0; paragraph < 3000; ++paragraph) {
        before += "\nA paragraph of the first draft, number " + std::to_string(paragraph) + ", in *plain* words.\n";
        after += "\nA paragraph of the second draft, number " + std::to_string(paragraph) + ", with `code`.\n";
    }
    struct Case {
        const char* name;
        bool writerTypes; // the writer changes the document while the edit is proven
    };
    // Both rows send the same edit; they differ only in whether the text changes on the main
    // thread before the result can be installed.
    const Case cases[] = {{"the edit is installed", false}, {"the writer's change wins", true}};
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        TMBWritingDocument* document =
            openDocument(QByteArray::fromStdString(before), QString::fromUtf8(example.name) + QStringLiteral(".md"));
        const std::string uuid = document->documentUUID()->toStdString();
        workspace.controller.updateMCPDirectEdits(true);
        ASSERT_TRUE(serving());

        // Turns of the main loop between the journal's "prepared" record and the outcome's: a main thread
        // that proves the edit itself makes none.
        int journaled = 0;
        int turns = 0;
        QObject context;
        // Counts activity for this document only: a count of one means the edit is prepared, and
        // two means its outcome is recorded as well.
        workspace.controller.onAssistantActivity(&context, [&](const std::optional<std::string>& documentUUID) {
            if (documentUUID == uuid)
                ++journaled;
        });
        // A timer with a zero interval fires whenever the event loop comes round, so its ticks
        // measure how freely the main thread runs. Ticks outside the prepared phase are ignored.
        QTimer counter;
        QObject::connect(&counter, &QTimer::timeout, [&] {
            if (journaled != 1)
                return;
            // Waits for the twentieth turn, which is surely after the edit was prepared and before
            // its outcome. Typing earlier would make the text differ from what the client expects
            // from the outset, and test another case.
            if (++turns == 20 && example.writerTypes) {
                TMBDocumentError error;
                // Inserts at offset 0 and replaces nothing, with the current text passed as the
                // expected one.
                EXPECT_TRUE(document->applyMarkdownData("Typed ", 0, 0, document->sessionMarkdownData(),
                                                        QStringLiteral("Typing"), &error));
            }
        });
        counter.start(0);
        auto reply = std::async(std::launch::async, [&] {
            Testing::SocketClient client(socketPath());
            client.request(Testing::initializeMessage());
            client.send(Testing::initializedNotice());
            return client.request(Testing::toolCall(3, "applyEdit",
                                                    {{"documentUUID", uuid},
                                                     {"expectedMarkdown", before},
                                                     {"markdown", after},
                                                     {"rangeStart", 0},
                                                     {"rangeLength", before.size()}}));
        });
        QElapsedTimer limit;
        limit.start();
        // Handles events in slices of at most 5 milliseconds and gives up after 60 seconds, longer
        // than whileServing allows, because the edit is large.
        while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready && limit.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The loop may have ended at the time limit. Calling get() then would block the main
        // thread while the client may still need it.
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        const json answer = reply.get();
        counter.stop();
        // Both rows leave two records, since a refusal is recorded as an outcome just as an
        // installed edit is.
        EXPECT_EQ(journaled, 2) << "prepared, then applied or refused";
        // Twenty is also the turn at which the writer types, so in the second row fewer turns
        // would mean that the text was never changed.
        EXPECT_GE(turns, 20) << "the window went on while the edit was proven";
        if (example.writerTypes) {
            EXPECT_EQ(answer["result"]["isError"], true) << answer.dump().substr(0, 400);
            // The typed text stands in front of the untouched first draft, so no part of the
            // refused edit got in.
            EXPECT_EQ(document->sessionMarkdownData(), QByteArray::fromStdString("Typed " + before));
        } else {
            EXPECT_EQ(answer["result"]["structuredContent"]["applied"], true) << answer.dump().substr(0, 400);
            EXPECT_EQ(document->sessionMarkdownData(), QByteArray::fromStdString(after));
            EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("MCP Edit"));
        }
        document->close(); // the next row's document has the same identity
    }
}

TEST_F(WorkspaceAssistantTest, EditsRebaseProposalsOnceAfterTheWriterPauses)
{
    TMBWritingDocument* document = openDocument("alpha\n\nbeta\n");
    // The range covers beta: alpha and the blank line take 7 bytes, and the word itself takes 4.
    const auto proposal = Loftra::TMBProposal::make("alpha\n\nbeta\n", {7, 4}, "gamma",
                                                    {.name = "Client", .version = "1", .actionName = "MCP Edit"});
    ASSERT_NE(proposal, nullptr);
    document->review().addProposal(proposal);
    int proposalNotices = 0;
    // Registered after the proposal was added, so only notices caused by the typing are counted.
    document->onProposalsChange([&] { ++proposalNotices; });
    TMBDocumentError error;
    // Each letter goes in at offset 0, ahead of the one before it, so the text ends up starting
    // with ZYX.
    for (const char* letter : {"X", "Y", "Z"}) {
        const QByteArray current = document->sessionMarkdownData();
        ASSERT_TRUE(document->applyMarkdownData(letter, 0, 0, current, QStringLiteral("Edit Markdown"), &error));
    }
    // The event loop has not run since the typing, so a rebase that waits for a pause cannot have
    // happened yet.
    EXPECT_EQ(proposalNotices, 0) << "nothing before the pause";
    EXPECT_TRUE(QTest::qWaitFor([&] { return proposalNotices > 0; }, 2000));
    // Three edits lead to one rebase, which moves the proposal's base straight to the final text.
    // Its range goes from 7 to 10.
    EXPECT_EQ(proposalNotices, 1);
    EXPECT_EQ(proposal->baseData(), "ZYXalpha\n\nbeta\n");
    EXPECT_EQ(proposal->parts()[0].range.location, 10u) << "moved by the three letters typed above it";
    EXPECT_EQ(proposal->parts()[0].state, Loftra::TMBPartState::pending);
}

TEST_F(WorkspaceAssistantTest, AChangeOnDiskIsJournaledAndAcceptedAsOneUndoStep)
{
    TMBWritingDocument* document = openDocument("one\n\ntwo\n");
    TMBDocumentError error;
    // Changes the text in memory without saving, so the document and its file differ before the
    // file is rewritten.
    ASSERT_TRUE(document->applyMarkdownData("zero\n\n", 0, 0, "one\n\ntwo\n", QStringLiteral("Edit Markdown"), &error));
    workspace.write(QStringLiteral("Notes.md"), "one\n\nthree\n");
    // Both sides have changed, so the disk version cannot simply be loaded; the call reports an
    // error and leaves a proposal for the writer to review.
    EXPECT_FALSE(document->reconcileExternalChange(&error));
    EXPECT_EQ(error.code, 516);
    const std::shared_ptr<Loftra::TMBProposal> proposal = document->fileProposal();
    ASSERT_NE(proposal, nullptr);
    ASSERT_EQ(document->proposals().size(), 1u);
    EXPECT_EQ(document->review().acceptAllParts(proposal), std::nullopt);
    // The result holds both changes: zero from the unsaved text and three from the file. Taking
    // the file as a whole would have lost the writer's paragraph.
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("zero\n\none\n\nthree\n"));
    EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("Changes on Disk"));
    EXPECT_TRUE(document->proposals().empty());

    // The default journal (the test's data folder) holds the proposal and the acceptance, hashes only.
    const std::filesystem::path journalFile =
        std::filesystem::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "Tambrel" / "mcp-operations.jsonl";
    // This is not the journal folder the fixture gives to the server; changes on disk are recorded
    // even though no server was started here.
    std::ifstream stored(journalFile);
    std::vector<std::string> kinds;
    for (std::string line; std::getline(stored, line);) {
        // The journal holds one JSON record per line and may contain records of other operations,
        // so only those with this proposal's identity are kept.
        const json record = json::parse(line);
        if (record.value("operationUUID", "") != proposal->operationUUID())
            continue;
        kinds.push_back(record["kind"].get<std::string>() + ":" + record["stage"].get<std::string>());
        EXPECT_EQ(record["client"], "File on disk");
        // The new word from the file must not appear in the record, which shows that the journal
        // does not copy the document's text.
        EXPECT_EQ(line.find("three"), std::string::npos);
    }
    // The order matters as well: the proposal is recorded first, then the intent to change the
    // text, and last the finished change.
    EXPECT_EQ(kinds, (std::vector<std::string>{"file-propose:proposed", "file-edit:prepared", "file-edit:applied"}));
}

} // namespace
} // namespace TMB
