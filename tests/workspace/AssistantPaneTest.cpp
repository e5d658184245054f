// The Assistant pane in a real writing window offscreen: it rebuilds only when shown, its access radios
// start and stop the server, its cards accept and reject proposal parts one by one and all together,
// its connect buttons copy the command and the configuration and merge the desktop client's file; and,
// end to end, the real server with the official MCP SDK client connected through the stdio relay.

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBAssistantInspector.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBWorkspaceAssistant.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/assistant/AssistantTestSupport.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace TMB {
namespace {

using Loftra::TMBAssistantAccess;

// Exercises the Assistant pane against real documents, windows and the MCP server setting. The
// fixture writes this text to a file, opens it in a window and hands tests the pane; they then
// change access, add proposals to the document's review or click the pane's buttons, and compare
// the pane's labels with the document's text. Proposals belong to the document and the pane
// mirrors them, so both are checked. The last test repeats the path with a client process whose
// proposal arrives through the server. Access is configured before it is turned on, and turned off
// before the documents close.
const QByteArray notes = "# Notes\n\nFirst paragraph.\n\nSecond paragraph.\n";

// Opens the inspector on the Assistant pane, as the footer's assistant button does.
void reveal(TMBWritingWindow* window)
{
    // Sending reports whether a responder took the command, so an unanswered one fails here and
    // not later as a puzzling pane state.
    EXPECT_TRUE(TMBActionDispatcher::shared().send({.action = QString(Command::revealAssistant), .tag = 0}, window));
}

// Holds the folder, workspace and history that outlive a test body; tests reach the open document
// and its window through the two pointers that openPane fills.
class AssistantPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The access level is stored outside the fixture, so it is reset before anything reads it;
        // otherwise a level left by an earlier run could carry over.
        TMBMCPStoreAccess(TMBAssistantAccess::off);
        std::filesystem::create_directory(journal());
        // The rights of a new directory depend on the process's umask; this sets them to exactly
        // 0700, for the owner alone.
        std::filesystem::permissions(journal(), std::filesystem::perms::owner_all);
        // The settings must be in place before access is turned on, because that is what starts
        // the server.
        workspace.controller.setMCPServerSettings({.home = folder.path(), .journalDirectory = journal()});
    }
    // Runs before the members are destroyed. The server stops first, and the documents close while
    // the history they point to still exists.
    void TearDown() override
    {
        workspace.controller.setMCPAccess(TMBAssistantAccess::off);
        for (TMBDocument* open : workspace.controller.documents())
            open->close();
    }

    std::filesystem::path journal() const { return folder.path() / "journal"; }

    // A document in its own shown window, with the inspector open on the Assistant pane.
    TMBAssistantInspector* openPane(const QByteArray& text = notes)
    {
        const QString path = workspace.write(QStringLiteral("Notes.md"), text);
        document = new TMBWritingDocument(&history);
        workspace.controller.addDocument(document);
        TMBDocumentError error;
        // The fatal assertions return without a value and cannot be used in a function that
        // returns a pointer. Callers therefore check the result for null themselves.
        EXPECT_TRUE(document->readFromFile(path, TMBMarkdownDocumentType, &error)) << error.description.toStdString();
        document->setFilePath(path);
        document->makeWindowControllers();
        window = document->windowControllers().front();
        window->show();
        auto* pane = dynamic_cast<TMBAssistantInspector*>(window->assistantPane());
        EXPECT_NE(pane, nullptr);
        if (pane)
            pane->setExecutablePath(QStringLiteral("/opt/Tambrel/tambrel"));
        return pane;
    }

    // Offers a whole new text for the document as one proposal from a made-up client. The parts on
    // the card come from the differences: two changed paragraphs give two parts, although the
    // range covers everything.
    void propose(const QByteArray& to)
    {
        const std::string base = document->sessionMarkdownData().toStdString();
        // The length is counted on the converted text, not in UTF-8 bytes; the two differ as soon
        // as the text has a character outside ASCII.
        const auto proposal = Loftra::TMBProposal::make(
            base, {0, Loftra::TMBFromUTF8(base).size()}, to.toStdString(),
            {.name = "Client", .version = "1", .actionName = "Tighten wording"});
        // A failure here leaves this helper only, and the calling test goes on without its
        // proposal.
        ASSERT_NE(proposal, nullptr);
        document->review().addProposal(proposal);
    }

    // Matches the object name or the visible text, so one helper finds both the card buttons and
    // the connect buttons. Accepting or rejecting changes the set, so tests ask again after a
    // click. An empty result must not be followed by front().
    static std::vector<QPushButton*> buttons(QWidget* pane, const QString& name)
    {
        std::vector<QPushButton*> found;
        for (QPushButton* button : pane->findChildren<QPushButton*>())
            if (button->objectName() == name || button->text() == name)
                found.push_back(button);
        return found;
    }

    static QStringList partStates(QWidget* pane)
    {
        QStringList states;
        // Within a part, only a label whose whole text is one of the four state words counts;
        // other labels are passed over. The result has one word per part, in the order of the
        // blocks.
        for (QWidget* block : pane->findChildren<QWidget*>(QStringLiteral("TMBProposalPart")))
            for (QLabel* label : block->findChildren<QLabel*>())
                if (QStringList{"Pending", "Outdated", "Accepted", "Rejected"}.contains(label->text()))
                    states.append(label->text());
        return states;
    }

    Testing::TemporaryFolder folder;
    Testing::Workspace workspace;
    Testing::FixedIdentityHistory history;
    // Both stay null until openPane or the test itself sets them.
    TMBWritingDocument* document = nullptr;
    TMBWritingWindow* window = nullptr;
};

TEST_F(AssistantPaneTest, AHiddenPaneRebuildsOnceWhenShown)
{
    TMBAssistantInspector* pane = openPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->isVisible()) << "the inspector starts collapsed";
    // Three changes follow while the pane is hidden: access on, access off and a proposal. The
    // count must not move, and showing the pane then costs one rebuild, not three.
    const int before = pane->rebuildCount();
    workspace.controller.setMCPAccess(TMBAssistantAccess::readAndPropose);
    workspace.controller.setMCPAccess(TMBAssistantAccess::off);
    propose("# Notes\n\nOpening paragraph.\n\nSecond paragraph.\n");
    EXPECT_EQ(pane->rebuildCount(), before);
    reveal(window);
    EXPECT_EQ(pane->rebuildCount(), before + 1);
    // The single rebuild shows the state at that moment; the access that was on in between leaves
    // no trace.
    EXPECT_EQ(pane->statusText(), QStringLiteral("Off"));
    EXPECT_EQ(buttons(pane, QStringLiteral("TMBProposalAccept")).size(), 1u);
}

// The inspector's Assistant tab, clicked, shows the pane of the window's document; in a folder window
// the pane follows the shown member (its cards with it), and the folder page has no document.
TEST_F(AssistantPaneTest, TheAssistantTabFollowsTheShownDocument)
{
    QDir(workspace.folder.path()).mkpath(QStringLiteral("Book"));
    const QString first = workspace.write(QStringLiteral("Book/a.md"), notes);
    const QString second = workspace.write(QStringLiteral("Book/b.md"), "# Other\n\nOther text.\n");
    // The callback stores the document and the lambda returns it at once, so this works because
    // opening finishes before the call returns. A failed open gives null, which the casts pass on
    // to the assertions.
    const auto open = [&](const QString& path) {
        TMBDocument* opened = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, true,
                                                            [&](TMBDocument* made, bool, auto) { opened = made; });
        return opened;
    };
    // The folder is opened before its members, so that they appear in its window and not in
    // windows of their own.
    auto* book = dynamic_cast<TMBFolderDocument*>(open(workspace.folder.filePath(QStringLiteral("Book"))));
    ASSERT_NE(book, nullptr);
    document = dynamic_cast<TMBWritingDocument*>(open(first));
    ASSERT_NE(document, nullptr);
    window = book->windowControllers().front();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Opens the inspector on the outline, so that the click on the tab has a different pane to
    // switch away from.
    ASSERT_TRUE(TMBActionDispatcher::shared().send({.action = QString(Command::showOutline), .tag = 0}, window));
    QToolButton* tab = nullptr;
    for (QToolButton* button : window->findChild<QWidget*>(QStringLiteral("TMBInspector"))->findChildren<QToolButton*>())
        if (button->text() == u"Assistant")
            tab = button;
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab, Qt::LeftButton);
    auto* pane = dynamic_cast<TMBAssistantInspector*>(window->assistantPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->document(), document);
    // The proposal goes to the first member. It must vanish from the pane with that member and
    // return with it, without being made again.
    propose("# Notes\n\nOpening paragraph.\n\nSecond paragraph.\n");
    EXPECT_EQ(buttons(pane, QStringLiteral("TMBProposalAccept")).size(), 1u);

    auto* other = dynamic_cast<TMBWritingDocument*>(open(second));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(window->assistantPane(), pane) << "one pane per window";
    EXPECT_EQ(pane->document(), other);
    EXPECT_TRUE(buttons(pane, QStringLiteral("TMBProposalAccept")).empty()) << "the other member has no proposal";
    // Opening a file that is already open gives back the same document, and its pending card is
    // still there.
    EXPECT_EQ(open(first), document);
    EXPECT_EQ(pane->document(), document);
    EXPECT_EQ(buttons(pane, QStringLiteral("TMBProposalAccept")).size(), 1u);
    // Both members leave the folder (still open): the window shows the folder page.
    book->forgetMember(other);
    // The shown member is forgotten last. With no member left, the pane must drop its document
    // pointer and its cards, although both documents are still open.
    book->forgetMember(document);
    EXPECT_EQ(pane->document(), nullptr);
    EXPECT_TRUE(buttons(pane, QStringLiteral("TMBProposalAccept")).empty());
}

TEST_F(AssistantPaneTest, AccessRadiosStartAndStopTheServer)
{
    TMBAssistantInspector* pane = openPane();
    ASSERT_NE(pane, nullptr);
    reveal(window);
    struct Step {
        const char* radio;
        TMBAssistantAccess stored;
        bool running;
        const char* status;
    };
    // The order matters, as each row starts from the state the last one left: off to direct edits
    // starts the server, the second row changes the level while it runs, and the third stops it.
    const Step steps[] = {
        {"Edits directly", TMBAssistantAccess::directEdits, true, "Waiting for a client"},
        {"Reads and proposes", TMBAssistantAccess::readAndPropose, true, "Waiting for a client"},
        {"Off", TMBAssistantAccess::off, false, "Off"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.radio);
        for (QRadioButton* radio : pane->findChildren<QRadioButton*>())
            if (radio->text() == QString::fromUtf8(step.radio))
                QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(4, radio->height() / 2));
        EXPECT_EQ(TMBMCPCurrentAccess(), step.stored);
        // The server object exists exactly while access is on, so a null pointer stands for
        // stopped.
        EXPECT_EQ(workspace.controller.mcpServer() != nullptr, step.running);
        EXPECT_EQ(pane->statusText(), QString::fromUtf8(step.status));
    }
}

TEST_F(AssistantPaneTest, CardsAcceptAndRejectPartsOneByOneAndAll)
{
    TMBAssistantInspector* pane = openPane();
    ASSERT_NE(pane, nullptr);
    reveal(window);
    EXPECT_EQ(buttons(pane, QStringLiteral("TMBProposalAccept")).size(), 0u);
    // Both paragraphs differ from the document while the heading stays the same, which gives two
    // separate parts.
    propose("# Notes\n\nOpening paragraph.\n\nSecond paragraph, revised.\n");
    ASSERT_EQ(buttons(pane, QStringLiteral("TMBProposalAccept")).size(), 2u);
    EXPECT_EQ(partStates(pane), (QStringList{"Pending", "Pending"}));
    EXPECT_TRUE(buttons(pane, QStringLiteral("TMBProposalAcceptAll")).front()->isEnabled());

    // Accepting the first part writes that paragraph alone; the second keeps its old words until
    // it is decided.
    QTest::mouseClick(buttons(pane, QStringLiteral("TMBProposalAccept")).front(), Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), "# Notes\n\nOpening paragraph.\n\nSecond paragraph.\n");
    EXPECT_EQ(partStates(pane), (QStringList{"Accepted", "Pending"}));
    EXPECT_EQ(buttons(pane, QStringLiteral("TMBProposalAccept")).size(), 1u) << "an accepted part has no buttons";
    EXPECT_EQ(pane->proposalMessage(), QString());

    // The writer changes the lines of the pending part: it becomes outdated, and Accept all gives way.
    TMBDocumentError error;
    const QByteArray current = document->sessionMarkdownData();
    const auto at = std::uint64_t(current.indexOf("Second"));
    ASSERT_TRUE(document->applyMarkdownData("My ", at, 0, current, QStringLiteral("Edit Markdown"), &error));
    // The pending part was made against "Second paragraph.", which now reads "My Second
    // paragraph."; reconciling compares the two and marks the part outdated.
    document->review().reconcileProposals();
    EXPECT_EQ(partStates(pane), (QStringList{"Accepted", "Outdated"}));
    // The accepted part has no buttons left, so the first Accept found belongs to the outdated
    // part. It can still be rejected, just not applied.
    EXPECT_FALSE(buttons(pane, QStringLiteral("TMBProposalAccept")).front()->isEnabled());
    EXPECT_FALSE(buttons(pane, QStringLiteral("TMBProposalAcceptAll")).front()->isEnabled());
    EXPECT_TRUE(buttons(pane, QStringLiteral("TMBProposalReject")).front()->isEnabled());

    // Rejecting all affects undecided parts only: the accepted "Opening paragraph." and the
    // writer's "My " both stay. With nothing left to decide, the proposal leaves the list.
    QTest::mouseClick(buttons(pane, QStringLiteral("TMBProposalRejectAll")).front(), Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), "# Notes\n\nOpening paragraph.\n\nMy Second paragraph.\n");
    EXPECT_TRUE(document->proposals().empty());
    EXPECT_EQ(buttons(pane, QStringLiteral("TMBProposalRejectAll")).size(), 0u);

    // A second proposal, accepted whole; then a button of a proposal that went away meanwhile.
    propose("# Notes\n\nOpening.\n\nMy Second paragraph.\n");
    QPushButton* acceptAll = buttons(pane, QStringLiteral("TMBProposalAcceptAll")).front();
    // Copied before the click, while the proposal is still in the list; afterwards it could no
    // longer be looked up there.
    const std::string uuid = document->proposals().front()->uuid();
    QTest::mouseClick(acceptAll, Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), "# Notes\n\nOpening.\n\nMy Second paragraph.\n");
    // Called directly with the old identifier, because the card that would have sent it is
    // settled. The pane answers with a message instead of failing on an unknown proposal.
    pane->rejectProposal(uuid, 0);
    EXPECT_EQ(pane->proposalMessage(), QStringLiteral("This change is no longer pending."));
}

TEST_F(AssistantPaneTest, ADiskChangeIsListedUnderItsOwnHeading)
{
    TMBAssistantInspector* pane = openPane();
    ASSERT_NE(pane, nullptr);
    reveal(window);
    const auto heading = [&] {
        for (QLabel* label : pane->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Changes on disk"))
                return label;
        // The cast gives both return statements the same type, which a lambda without a declared
        // return type requires.
        return static_cast<QLabel*>(nullptr);
    };
    // The heading exists from the start and only its visibility changes, so a missing label and a
    // hidden one are told apart.
    ASSERT_NE(heading(), nullptr);
    EXPECT_FALSE(heading()->isVisible());
    TMBDocumentError error;
    // Text from the disk becomes a proposal instead of replacing the document, so it gets the same
    // Accept button as a client's change.
    ASSERT_TRUE(document->proposeDiskData("# Notes\n\nChanged elsewhere.\n\nSecond paragraph.\n", &error));
    EXPECT_TRUE(heading()->isVisible());
    EXPECT_EQ(buttons(pane, QStringLiteral("TMBProposalAccept")).size(), 1u);
}

TEST_F(AssistantPaneTest, ConnectButtonsCopyAndMerge)
{
    TMBAssistantInspector* pane = openPane();
    ASSERT_NE(pane, nullptr);
    reveal(window);
    struct Case {
        const char* button;
        TMBAssistantAccess access;
        QString clipboard;
        QString message;
    };
    // The first two rows copy the same command; only the message differs, adding the hint about
    // access while it is off.
    const Case cases[] = {
        {"Copy command", TMBAssistantAccess::off,
         QStringLiteral(R"(claude mcp add --scope user tambrel -- "/opt/Tambrel/tambrel" --mcp)"),
         QStringLiteral("Command copied. Run it in Terminal. Turn on access above to let it in.")},
        {"Copy command", TMBAssistantAccess::readAndPropose,
         QStringLiteral(R"(claude mcp add --scope user tambrel -- "/opt/Tambrel/tambrel" --mcp)"),
         QStringLiteral("Command copied. Run it in Terminal.")},
        {"Copy configuration", TMBAssistantAccess::readAndPropose,
         QString::fromStdString(Loftra::TMBAssistantClientConfiguration("/opt/Tambrel/tambrel")),
         QStringLiteral("Configuration copied. Add it to the client's MCP settings.")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.button);
        // Set before the click, because the message depends on the access in force when the button
        // is pressed.
        workspace.controller.setMCPAccess(test.access);
        QTest::mouseClick(buttons(pane, QString::fromUtf8(test.button)).front(), Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), test.clipboard);
        EXPECT_EQ(pane->connectMessage(), test.message);
    }
    for (QLabel* label : pane->findChildren<QLabel*>()) {
        if (label->accessibleName() == QStringLiteral("Claude Code command")) {
            EXPECT_EQ(label->text(), cases[0].clipboard) << "the command is shown too";
        }
    }

    // The desktop client's folder chosen: its configuration file is made there, other servers kept.
    const std::filesystem::path claude = folder.path() / "Claude";
    std::filesystem::create_directory(claude);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the button reads it.
    std::ofstream(claude / "claude_desktop_config.json") << R"({"mcpServers": {"notes": {"command": "/bin/notes"}}})";
    QString startedIn;
    // Stands in for the file dialog and answers at once through done, so the result is ready when
    // the click returns. It hands back the folder, and the pane finds the configuration file
    // inside it.
    pane->setConfigurationFileChooser([&](QWidget*, const QString& start, auto done) {
        startedIn = start;
        done(QString::fromStdString(claude.string()));
    });
    QTest::mouseClick(buttons(pane, QStringLiteral("Add to Claude Desktop…")).front(), Qt::LeftButton);
    EXPECT_EQ(pane->connectMessage(), QStringLiteral("Added. Restart Claude Desktop."));
    std::ifstream merged(claude / "claude_desktop_config.json");
    const auto configuration = nlohmann::json::parse(merged);
    // The merge adds its own entry beside the existing one: "notes" keeps its command while
    // "tambrel" gets the path set in openPane.
    EXPECT_EQ(configuration["mcpServers"]["notes"]["command"], "/bin/notes");
    EXPECT_EQ(configuration["mcpServers"]["tambrel"]["command"], "/opt/Tambrel/tambrel");
    EXPECT_FALSE(startedIn.isEmpty());

    // A file that is not a JSON object is refused and kept.
    std::ofstream(claude / "claude_desktop_config.json", std::ios::trunc) << "[]";
    QTest::mouseClick(buttons(pane, QStringLiteral("Add to Claude Desktop…")).front(), Qt::LeftButton);
    EXPECT_EQ(pane->connectMessage(),
              QStringLiteral("This file is not a Claude Desktop configuration (a JSON object), so it was left unchanged."));

    // A program in a temporary mount cannot be found again: the buttons give way.
    pane->setExecutablePath(QStringLiteral("/tmp/.mount_Tambr1/usr/bin/tambrel"));
    // The last table row left access at reading and proposing, so this is a real change of state,
    // made after the new program path is set.
    workspace.controller.setMCPAccess(TMBAssistantAccess::off);
    EXPECT_FALSE(buttons(pane, QStringLiteral("Copy command")).front()->isEnabled());
    // The sentence about the location replaces the refusal shown a moment ago, so the old message
    // does not linger beside disabled buttons.
    EXPECT_EQ(pane->connectMessage(), QString::fromStdString(std::string(Loftra::TMBAssistantTranslocatedSentence)));
}

// The real server and the official SDK's client (started by the test through "relay --mcp"); needs the
// SDK and the relay program, which the ctest entry AssistantPaneEndToEnd provides.
TEST(AssistantPaneEndToEnd, ServerStateProposalsAndActivityOfARealClient)
{
    const char* sdk = std::getenv("TMB_MCP_SDK");
    const char* client = std::getenv("TMB_MCP_PANE_CLIENT");
    const char* relay = std::getenv("TMB_MCP_RELAY");
    // Skipping returns from the test before any folder, server or window is made, so a run without
    // the three variables is reported as skipped, not failed.
    if (!sdk || !client || !relay)
        GTEST_SKIP() << "run through the ctest entry AssistantPaneEndToEnd";
    Testing::TemporaryFolder folder;
    const std::filesystem::path journal = folder.path() / "journal";
    std::filesystem::create_directory(journal);
    std::filesystem::permissions(journal, std::filesystem::perms::owner_all);
    Testing::Workspace workspace;
    Testing::FixedIdentityHistory history;
    // This test has no fixture, so it repeats the same order: private journal, settings, then
    // access, which starts the server with those settings.
    workspace.controller.setMCPServerSettings({.home = folder.path(), .journalDirectory = journal});
    workspace.controller.setMCPAccess(TMBAssistantAccess::readAndPropose);

    auto* document = new TMBWritingDocument(&history);
    workspace.controller.addDocument(document);
    const QString path = workspace.write(QStringLiteral("Notes.md"), notes);
    TMBDocumentError error;
    ASSERT_TRUE(document->readFromFile(path, TMBMarkdownDocumentType, &error));
    document->setFilePath(path);
    document->makeWindowControllers();
    TMBWritingWindow* window = document->windowControllers().front();
    window->show();
    reveal(window);
    auto* pane = dynamic_cast<TMBAssistantInspector*>(window->assistantPane());
    ASSERT_NE(pane, nullptr);
    // The server is already running at this point but nobody has connected, and the activity list
    // starts empty.
    EXPECT_EQ(pane->statusText(), QStringLiteral("Waiting for a client"));
    EXPECT_EQ(pane->activityRows(), QStringList());

    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child's HOME is the folder given to the server as its home, so both sides work from the
    // same place and not from the user's own folder. The other variables are passed on unchanged.
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(folder.path().string()));
    node.setProcessEnvironment(environment);
    // The client's errors go straight to the test output, while its standard output stays readable
    // for the wait below.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"), {QString::fromUtf8(client), QString::fromUtf8(relay)});
    ASSERT_TRUE(node.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Output can arrive in pieces and each read returns only what is new, so it is
            // collected. The wait also ends when the process stops, which saves the full minute
            // after an early failure; the next assertion tells the two endings apart.
            said += node.readAllStandardOutput();
            return said.contains("proposalUUID") || node.state() == QProcess::NotRunning;
        },
        60'000))
        << said.toStdString();
    ASSERT_TRUE(said.contains("proposalUUID")) << "the client stopped: " << said.toStdString();

    // The client's name and version come from the connection itself. The pane learns of them
    // through the event loop, so this is a wait and not a direct comparison.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->statusText() == QStringLiteral("1 client: tambrel-pane 2.1"); }))
        << pane->statusText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->findChildren<QWidget*>(QStringLiteral("TMBProposalPart")).size() == 2; }));
    // Rows run from newest to oldest: the proposal is in front and the first read is at the back.
    // The list is kept for comparison after the decisions.
    const QStringList activity = pane->activityRows();
    ASSERT_FALSE(activity.isEmpty());
    EXPECT_TRUE(activity.front().startsWith(QStringLiteral("Proposed an edit · Today at ")));
    EXPECT_TRUE(activity.front().endsWith(QStringLiteral(" · tambrel-pane"))) << activity.front().toStdString();
    EXPECT_TRUE(activity.back().startsWith(QStringLiteral("Read · ")));

    // Announcements from the server rebuild the cards; a button is clicked once the pane laid it out.
    const auto laidOut = [&](const QString& name, int index) {
        QPushButton* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const QList<QPushButton*> named = pane->findChildren<QPushButton*>(name);
            found = named.size() > index ? named[index] : nullptr;
            return found && found->isVisible() && !found->rect().isEmpty();
        }));
        return found;
    };
    // Index 1 is the second part. Accepting it alone must leave "First paragraph." as it was, so
    // parts can be taken in any order.
    QPushButton* acceptSecond = laidOut(QStringLiteral("TMBProposalAccept"), 1);
    ASSERT_NE(acceptSecond, nullptr);
    QTest::mouseClick(acceptSecond, Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), "# Notes\n\nFirst paragraph.\n\nSecond paragraph, revised.\n");
    // Fetched only after the first click, since accepting a part changes the cards. Rejecting the
    // rest settles the proposal and empties the list.
    QPushButton* rejectAll = laidOut(QStringLiteral("TMBProposalRejectAll"), 0);
    ASSERT_NE(rejectAll, nullptr);
    QTest::mouseClick(rejectAll, Qt::LeftButton);
    EXPECT_TRUE(document->proposals().empty());
    // The decisions must appear as new rows, so the list has to grow beyond the copy taken
    // earlier.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->activityRows().size() > activity.size(); }));

    // Closing the client's standard input tells it that no more is coming, and it ends by itself.
    // The exit code below means something only once the process has stopped.
    node.closeWriteChannel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return node.state() == QProcess::NotRunning; }, 20'000));
    EXPECT_EQ(node.exitCode(), 0);
    // The server outlives its client and waits for the next one; it stops when access is turned
    // off below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->statusText() == QStringLiteral("Waiting for a client"); }));
    workspace.controller.setMCPAccess(TMBAssistantAccess::off);
    // Closed by hand because there is no TearDown here, and the history, a local object the
    // document points to, is destroyed when the test returns.
    document->close();
}

} // namespace
} // namespace TMB
