// No control of a document window does nothing. For a document of every block kind, every menu item
// and every control of the window (toolbar, bars, their menus) is either disabled or handled:
// triggering it changes what the writer can see (the Markdown, the selection or focus, a pane or bar,
// a window or an alert, a file, the status line) in at least one of a few caret places. The commands
// whose features are not built yet are named below with the issue that builds them; they must stay
// disabled, and building one takes it off the list.

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommandActions.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBLoftraAppDelegate.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace TMB {
namespace {

// Commands whose features are not built yet, and the issue that builds each.
const std::map<QString, const char*>& notBuilt()
{
    static const std::map<QString, const char*> commands = {
        {Command::renameDocument, "43 saving"},
    };
    return commands;
}

// Commands whose effect this test cannot see; the tests named cover them.
const std::map<QString, const char*>& seenElsewhere()
{
    static const std::map<QString, const char*> commands = {
        {Command::publishProjectAgain, "needs a folder with a saved profile: WritingDocumentPublishTest"},
        {Command::showFiles, "needs a folder window: ProjectFilesSidebarTest"},
        {Command::openDocumentIn, "starts desktop applications: OpenInTest with a recording launcher"},
        {Command::terminate, "ends the application: desktop tests"},
        {Command::arrangeInFront, "raises windows, which the offscreen platform does not: desktop tests"},
        {Command::navigateBack, "needs a followed link: BackNavigationTest"},
        {Command::toggleFocusDimming, "changes how focus mode draws: PanesAndModesTest"},
        {Command::toggleTypewriterScrolling, "changes where focus mode scrolls: PanesAndModesTest"},
        {Command::toggleCards, "changes how the page draws: PanesAndModesTest, desktop WindowToolsTest"},
    };
    return commands;
}

constexpr const char* everyKind = "# Heading\n"
                                  "\n"
                                  "Paragraph with *emphasis*, a [link](https://example.org/) and `code`.\n"
                                  "\n"
                                  "## Second\n"
                                  "\n"
                                  "> A quote\n"
                                  "\n"
                                  "- bullet\n"
                                  "- [ ] task\n"
                                  "\n"
                                  "1. one\n"
                                  "\n"
                                  "```\n"
                                  "code\n"
                                  "```\n"
                                  "\n"
                                  "| a | b |\n"
                                  "| --- | --- |\n"
                                  "| c | d |\n"
                                  "\n"
                                  "$$\n"
                                  "x^2\n"
                                  "$$\n"
                                  "\n"
                                  "---\n"
                                  "\n"
                                  "Term[^1] and $y$.\n"
                                  "\n"
                                  "[^1]: Note.\n"
                                  "\n"
                                  "<div>html</div>\n";

// The places the caret is put before a command is tried: the start of the document, a word of the
// paragraph, the link, a table cell, the task, the inline formula; then the paragraph's first word
// selected.
const QStringList caretPlaces = {QString(), "with", "link", "c |", "task", "y$", "*Paragraph"};

// Everything a command may change that the writer sees.
struct Seen {
    QByteArray markdown;
    Loftra::TMBSelectionSet selection;
    QWidget* focus = nullptr;
    QString status;
    std::vector<QWidget*> visible;
    std::vector<std::pair<QWidget*, Qt::WindowStates>> windows;
    std::size_t alerts = 0;
    QStringList files;
    QStringList recent;
    QString clipboard;

    friend bool operator==(const Seen&, const Seen&) = default;
};

QString clipboardContents()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data ? data->formats().join(u' ') + data->text() : QString();
}

QStringList filesIn(const QString& folder)
{
    QStringList files;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo file(walk.next());
        files.append(file.filePath() + QString::number(file.lastModified().toMSecsSinceEpoch()));
    }
    files.sort();
    return files;
}

class CommandRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = workspace.write(QStringLiteral("kinds.md"), everyKind);
        workspace.write(QStringLiteral("other.md"), "Other\n");
        TMBActionDispatcher::shared().setApplicationResponder(&delegate);
        // Modal dialogs (About, Print) are closed as they open, and counted as windows the command showed.
        QObject::connect(&modalCloser, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++modalsClosed;
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        });
        modalCloser.start(10);
        qApp->installEventFilter(&quitWatcher);
    }

    void TearDown() override
    {
        TMBActionDispatcher::shared().setApplicationResponder(nullptr);
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    TMBWritingDocument* openFresh()
    {
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
        TMBWritingDocument* document = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(
            path, true, [&](TMBDocument* opened, bool, auto) { document = dynamic_cast<TMBWritingDocument*>(opened); });
        return document;
    }

    Seen seen(TMBWritingDocument* document, TMBWritingWindow* window) const
    {
        Seen now{.markdown = document ? document->sessionMarkdownData() : QByteArray(),
                 .selection = document ? document->loftraSession().visualSelectionSet() : Loftra::TMBSelectionSet(),
                 .focus = QApplication::focusWidget(),
                 .status = window ? window->statusText() : QString(),
                 .visible = {},
                 .windows = {},
                 .alerts = workspace.panels->errors.size() + modalsClosed + quitWatcher.quits,
                 .files = filesIn(workspace.folder.path()),
                 .recent = workspace.controller.recentDocuments(),
                 .clipboard = clipboardContents()};
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            now.windows.emplace_back(top, top->windowState());
            for (QWidget* widget : top->findChildren<QWidget*>())
                if (widget->isVisible())
                    now.visible.push_back(widget);
        }
        return now;
    }

    struct QuitWatcher : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Quit)
                ++quits;
            return false;
        }
        std::size_t quits = 0;
    };

    Testing::Workspace workspace;
    TMBLoftraAppDelegate delegate{workspace.controller};
    QString path;
    QTimer modalCloser;
    std::size_t modalsClosed = 0;
    QuitWatcher quitWatcher;
};

// Puts the document in the state where the command has something to do: an edit to undo, save or
// revert, an undone edit to redo, a preview to refresh, a query to find, a folder to open, text to
// paste.
void prepare(const QString& command, Testing::Workspace& workspace, TMBWritingDocument* document,
             TMBWritingWindow* window)
{
    const auto edit = [&] { QTest::keyClicks(window->writingPage()->widget(), QStringLiteral("!")); };
    workspace.panels->saveLocations = {workspace.folder.filePath(QStringLiteral("saved"))};
    workspace.panels->openLocations = {workspace.folder.filePath(QStringLiteral("other.md"))};
    QApplication::clipboard()->clear();
    if (command == Command::paste || command == Command::pasteAsPlainText) {
        QApplication::clipboard()->setText(QStringLiteral("pasted"));
    } else if (command == Command::undo || command == Command::revertDocumentToSaved ||
               command == Command::saveAllDocuments) {
        edit();
    } else if (command == Command::redo) {
        edit();
        document->undoStack().undo();
    } else if (command == Command::refreshPreview) {
        document->showPreview();
        edit();
    } else if (command == Command::searchDocument || command == Command::findWritingNext ||
               command == Command::findWritingPrevious) {
        window->findChild<QLineEdit*>()->setText(QStringLiteral("quote"));
    } else if (command == Command::applyPaneLayout) {
        window->setWritingMode(Loftra::TMBWritingMode::focus); // every preset leaves focus mode
    } else if (command == Command::saveNamedVersion) {
        workspace.panels->texts = {QStringLiteral("Named")};
    } else if (command == Command::openProject) {
        QDir(workspace.folder.path()).mkpath(QStringLiteral("Project"));
        workspace.panels->openLocations = {workspace.folder.filePath(QStringLiteral("Project"))};
    }
}

// Every command action of a window, one for each command and tag.
std::map<std::pair<QString, int>, QString> commandsOf(TMBWritingWindow* window)
{
    std::map<std::pair<QString, int>, QString> commands;
    for (QAction* action : window->findChildren<QAction*>())
        if (TMBIsCommandAction(action))
            commands.emplace(std::pair(action->objectName(), action->data().toInt()), action->text());
    return commands;
}

QAction* actionFor(TMBWritingWindow* window, const std::pair<QString, int>& command)
{
    for (QAction* action : window->findChildren<QAction*>())
        if (TMBIsCommandAction(action) && action->objectName() == command.first &&
            action->data().toInt() == command.second)
            return action;
    return nullptr;
}

void placeCaret(TMBWritingDocument* document, TMBWritingWindow* window, const QString& place)
{
    Loftra::TMBLoftraSession& session = document->loftraSession();
    const bool select = place.startsWith(u'*');
    const QString text = select ? place.mid(1) : place;
    const qsizetype at = text.isEmpty() ? 0 : QString::fromUtf8(everyKind).indexOf(text);
    ASSERT_GE(at, 0) << place.toStdString();
    const std::uint64_t begin = std::uint64_t(at);
    session.selectSourceSet(Loftra::TMBPlainSelectionSet({begin, select ? begin + text.size() : begin}));
    window->refreshFromSession();
    window->writingPage()->widget()->setFocus();
    window->reportDocumentStatus(QString());
}

TEST_F(CommandRegistryTest, EveryControlIsHandledOrDisabled)
{
    TMBWritingDocument* first = openFresh();
    ASSERT_NE(first, nullptr);
    const std::map<std::pair<QString, int>, QString> commands = commandsOf(first->presentingWindows().front());
    ASSERT_GT(commands.size(), 100u);
    std::set<QString> enabledSomewhere;
    for (const auto& [command, title] : commands) {
        SCOPED_TRACE(QStringLiteral("%1 (%2, tag %3)").arg(title, command.first).arg(command.second).toStdString());
        bool handled = false;
        bool enabled = false;
        // One fresh document per command; a place that changed nothing leaves it fresh for the next.
        TMBWritingDocument* document = openFresh();
        ASSERT_NE(document, nullptr);
        TMBWritingWindow* window = document->presentingWindows().front();
        for (const QString& place : caretPlaces) {
            placeCaret(document, window, place);
            prepare(command.first, workspace, document, window);
            QAction* action = actionFor(window, command);
            ASSERT_NE(action, nullptr);
            QTest::qWait(0);
            TMBValidateCommandAction(action, window);
            if (!action->isEnabled())
                continue;
            enabled = true;
            const Seen before = seen(document, window);
            const QPointer<TMBWritingDocument> still(document);
            const QPointer<TMBWritingWindow> shown(window);
            action->trigger();
            // Some commands show their effect from the event loop (a panel opened by a queued call): a
            // loaded machine may need more than one turn of it.
            handled = QTest::qWaitFor(
                [&] { return !still || !shown || !shown->isVisible() || seen(document, window) != before; }, 250);
            if (handled)
                break;
        }
        const auto unbuilt = notBuilt().find(command.first);
        if (unbuilt != notBuilt().end()) {
            EXPECT_FALSE(enabled) << "built by issue " << unbuilt->second << ": take it off the list";
        } else if (seenElsewhere().count(command.first) == 0) {
            EXPECT_TRUE(enabled) << "never enabled: build it, or name it with its issue";
            EXPECT_TRUE(!enabled || handled) << "enabled, and does nothing a writer can see";
        }
    }
}

TEST_F(CommandRegistryTest, ControlsFollowTheStateWithoutAMenuOpening)
{
    TMBWritingDocument* document = openFresh();
    ASSERT_NE(document, nullptr);
    TMBWritingWindow* window = document->presentingWindows().front();
    QAction* undo = actionFor(window, {QString(Command::undo), 0});
    ASSERT_NE(undo, nullptr);
    QTest::qWait(0);
    EXPECT_TRUE(window->toolbarItem(QStringLiteral("TMBSource"))->isEnabled());
    EXPECT_TRUE(window->toolbarItem(QStringLiteral("TMBPublish"))->isEnabled());
    EXPECT_FALSE(undo->isEnabled());
    // An edit enables Undo and its key at once, without the Edit menu being opened.
    placeCaret(document, window, QStringLiteral("with"));
    QTest::keyClicks(window->writingPage()->widget(), QStringLiteral("!"));
    QTest::qWait(0);
    EXPECT_TRUE(undo->isEnabled());
    QTest::keyClick(window->writingPage()->widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray(everyKind));
}

} // namespace
} // namespace TMB
