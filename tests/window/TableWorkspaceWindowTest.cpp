// The table workspace opened from a real window offscreen: which table "Open in Table Workspace…"
// opens, a cell typed and committed with real keys, the workspace kept in step with edits made
// elsewhere, and a window that rebinds or goes away never leaving the grid with its session.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBTableSurface.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"
#include "tests/window/RecordingDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Drives the table workspace through a shown writing window and checks the outcome against the
// session's source text. The fixture owns a session, a recording delegate and the window; its
// helpers place the caret at a source offset, send a command through the shared dispatcher and
// hand back the surface the window then holds. Tests go on to type keys into the grid's cell
// editor or to edit the session directly, and after a direct edit refreshFromSession has to run
// before window or grid is inspected. Surfaces being dropped are followed through QPointer,
// because their deletion waits for a posted event.
constexpr std::u16string_view twoTables = u"Intro\n\n| a | b |\n| --- | --- |\n| c | d |\n\nBetween\n\n| p | q |\n| - | - |\n| r | s |\n";

// The session's UTF-16 text becomes UTF-8 to compare with plain literals. The sample is ASCII, so
// an index found in this string is also a source offset in the session.
std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(*session.buffer.text);
}

class TableWorkspaceWindowTest : public ::testing::Test {
protected:
    // A QWidget cannot be constructed before the application exists, so the window is built here
    // and not as a direct member. A fatal failure here makes googletest skip the test body.
    void SetUp() override
    {
        Testing::qtTestApplication();
        window = std::make_unique<TMBWritingWindow>(session);
        window->setWritingDelegate(&delegate, &delegate);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->writingPage()->widget()->setFocus();
    }

    // Selects in the session directly, so the refresh is needed for the window to take up the new
    // caret. Equal ends make an empty selection, a bare caret.
    void sourceCaret(std::uint64_t offset)
    {
        window->session().selectSourceSet(Loftra::TMBPlainSelectionSet({offset, offset}));
        window->refreshFromSession();
    }

    // True means the command was handled, not that a workspace opened: in a document without a
    // table it is true while tableSurface() stays null.
    bool send(QLatin1StringView command)
    {
        return TMBActionDispatcher::shared().send({.action = QString(command), .tag = 0}, window.get());
    }

    // Opens the workspace on the table at the source offset.
    TMBTableSurface* openAt(std::uint64_t offset)
    {
        sourceCaret(offset);
        send(Command::showTable);
        return window->tableSurface();
    }

    // Members are destroyed in reverse order, so the window goes first and the session it was
    // built on last. Keep this order.
    Loftra::TMBLoftraSession session{std::u16string(twoTables)};
    RecordingDelegate delegate{session};
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(TableWorkspaceWindowTest, OpenInTableWorkspaceChoosesTheCaretsTable)
{
    const std::u16string text(twoTables);
    struct Case {
        const char* name;
        std::uint64_t caret;
        std::size_t ordinal;
    };
    // The first table starts at 7 and its last row ends at 40, which is where the blank line
    // before "Between" is found; "Between" is at 42, the second table starts at 51 and "| r" is at
    // 71. So 40 and 42 both give table 0: a caret between tables goes back to the one before it,
    // while offset 0, with no table before it, goes forward.
    const Case cases[] = {
        {"before the first table opens the first", 0, 0},
        {"inside the second table", text.find(u"| r"), 1},
        {"between the tables opens the earlier", text.find(u"Between"), 0},
        {"at the end of the first table", text.find(u"\n\nBetween"), 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBTableSurface* surface = openAt(test.caret);
        ASSERT_NE(surface, nullptr);
        EXPECT_TRUE(surface->isVisible());
        EXPECT_EQ(surface->workspace().tableOrdinal(), test.ordinal);
        surface->close();
        EXPECT_EQ(window->tableSurface(), nullptr);
    }
}

TEST_F(TableWorkspaceWindowTest, WithoutATableTheCommandAsksForOne)
{
    window->session().replaceSource({0, window->session().buffer.text->size()}, u"Only prose\n");
    window->refreshFromSession();
    EXPECT_TRUE(send(Command::showTable));
    EXPECT_EQ(window->tableSurface(), nullptr);
    EXPECT_EQ(window->statusText(), QStringLiteral("Use Insert Table to create a table."));
}

TEST_F(TableWorkspaceWindowTest, ACellTypedInTheGridBecomesOneUndoableEdit)
{
    TMBTableSurface* surface = openAt(0);
    ASSERT_NE(surface, nullptr);
    QTableView* grid = surface->tableView();
    // Row 0 is the header and the delimiter line is not counted, so row 1, column 1 is the cell
    // holding d.
    surface->workspace().selectCell(1, 1, false);
    QTest::keyClick(grid, Qt::Key_Return);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "Return opens the selected cell";
    EXPECT_EQ(editor->text(), QStringLiteral("d"));
    // The committed cell reads new, not dnew: typing replaces the text the editor opened with.
    QTest::keyClicks(editor, QStringLiteral("new"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(sourceOf(window->session()),
              "Intro\n\n| a | b |\n| --- | --- |\n| c | new |\n\nBetween\n\n| p | q |\n| - | - |\n| r | s |\n");
    // Three typed characters and Return reach the delegate as one commit, which is why a single
    // undo restores d below.
    EXPECT_EQ(delegate.commits, 1);
    EXPECT_EQ(surface->tableView()->model()->index(1, 1).data().toString(), QStringLiteral("new"));
    // Undo typed in the grid undoes the document's revision.
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(delegate.undos, 1);
    window->refreshFromSession(); // as the document does after its undo
    EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(twoTables));
    ASSERT_EQ(window->tableSurface(), surface) << "an undo inside the table keeps the workspace";
    EXPECT_EQ(surface->tableView()->model()->index(1, 1).data().toString(), QStringLiteral("d"));
}

TEST_F(TableWorkspaceWindowTest, EscapeDropsTheCellAndTabMovesOn)
{
    TMBTableSurface* surface = openAt(0);
    ASSERT_NE(surface, nullptr);
    surface->workspace().selectCell(0, 0, false);
    QTest::keyClick(surface->tableView(), Qt::Key_Return);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("gone"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(twoTables));
    EXPECT_FALSE(surface->workspace().cellEdit());
    QTest::keyClick(surface->tableView(), Qt::Key_Return);
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("A"));
    QTest::keyClick(editor, Qt::Key_Tab);
    // Intro, two line feeds and the 10-character header row make 17 characters, so this covers the
    // cell that Tab committed.
    EXPECT_EQ(sourceOf(window->session()).substr(0, 17), "Intro\n\n| A | b |\n");
    ASSERT_TRUE(surface->workspace().cellEdit());
    EXPECT_EQ(surface->workspace().cellEdit()->column, 1u) << "Tab opens the next cell";
}

TEST_F(TableWorkspaceWindowTest, EditsElsewhereCloseTheWorkspaceAndEditsInTheTableRefreshIt)
{
    TMBTableSurface* surface = openAt(0);
    ASSERT_NE(surface, nullptr);
    // A change of the table alone (as from the page) keeps the grid and shows it.
    const std::uint64_t cell = sourceOf(window->session()).find("| c");
    // The search lands on the pipe at 31 and c stands two further on, so the slice is 33 to 34,
    // well inside the first table.
    window->session().replaceSource({cell + 2, cell + 3}, u"C");
    window->refreshFromSession();
    ASSERT_EQ(window->tableSurface(), surface);
    EXPECT_EQ(surface->workspace().value(1, 0), u"C");
    // Input on the page first commits the pending cell; a change outside the table then closes the
    // workspace.
    ASSERT_TRUE(surface->workspace().beginCellEdit(1, 1));
    surface->workspace().updateCellEdit(u"kept", false);
    const QPointer<TMBTableSurface> watched(surface);
    EXPECT_TRUE(window->admitWritingInput());
    EXPECT_FALSE(surface->workspace().cellEdit());
    // The insertion leaves the table's rows as they are and moves them by 4; a change before the
    // table is already enough to close the workspace.
    window->session().replaceSource({0, 0}, u"New ");
    window->refreshFromSession();
    EXPECT_EQ(sourceOf(window->session()),
              "New Intro\n\n| a | b |\n| --- | --- |\n| C | kept |\n\nBetween\n\n| p | q |\n| - | - |\n| r | s |\n");
    EXPECT_EQ(window->tableSurface(), nullptr);
    // A deleteLater is carried out by a DeferredDelete event, which waits for an event loop that
    // the test body does not run. Sending it by hand lets the QPointer turn null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST_F(TableWorkspaceWindowTest, TheWindowDropsTheWorkspaceBeforeItsSessionGoes)
{
    // Rebinding to another session detaches and drops the grid at once.
    TMBTableSurface* surface = openAt(0);
    ASSERT_NE(surface, nullptr);
    const QPointer<TMBTableSurface> watched(surface);
    Loftra::TMBLoftraSession other(u"| x |\n| - |\n");
    window->installWritingStackForSession(other);
    EXPECT_EQ(window->tableSurface(), nullptr);
    ASSERT_FALSE(watched.isNull()) << "deleted later, detached now";
    EXPECT_FALSE(watched->workspace().attached());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());

    // A window that goes away takes its grid with it, however the session fares after.
    window->installWritingStackForSession(session);
    TMBTableSurface* again = openAt(0);
    ASSERT_NE(again, nullptr);
    const QPointer<TMBTableSurface> last(again);
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(last.isNull());
}

TEST_F(TableWorkspaceWindowTest, RefusalsThatNameTheWorkspaceLeadToIt)
{
    // Return in a page cell sends the writer to the workspace; the command opens it on that table.
    const std::optional<std::uint64_t> caret = TMBTableCellCaret(window->session(), 1, 1, 0);
    ASSERT_TRUE(caret);
    // This caret is an offset in the visual text, hence selectVisualSet; sourceCaret would read
    // the same number as a source offset and land elsewhere.
    window->session().selectVisualSet(Loftra::TMBPlainSelectionSet({*caret, *caret}));
    window->refreshFromSession();
    QTest::keyClick(window->writingPage()->widget(), Qt::Key_Return);
    EXPECT_TRUE(window->statusText().contains(QStringLiteral("Table workspace"), Qt::CaseInsensitive))
        << window->statusText().toStdString();
    // Sent without placing the caret again, so the table that opens shows that the refused Return
    // left the caret in the second table.
    EXPECT_TRUE(send(Command::showTable));
    ASSERT_NE(window->tableSurface(), nullptr);
    EXPECT_EQ(window->tableSurface()->workspace().tableOrdinal(), 1u);
}

} // namespace
} // namespace TMB
