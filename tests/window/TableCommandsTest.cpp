// The window's table and code block commands sent through the responder chain to a real window
// offscreen: each row or column command as one case over a small table (the Markdown after, the cell
// the caret lands in), the refusals, and Insert Table and Code Block on a paragraph.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Runs the table and code block commands against a live window and checks the Markdown, the status
// text and the caret's cell afterwards. The fixture builds a window over a session holding this
// table. Its helpers place a caret through the session, refresh the window and dispatch a command,
// and results are read back from the session's buffer. One test uses bare sessions instead,
// comparing the caret's table lookup with a plain walk over the records and the tree. Rows count
// from the header as 0 and skip the delimiter line, so "c" is in row 1 and "e" in row 2.
constexpr std::u16string_view table = u"Intro\n\n| a | b |\n| --- | :---: |\n| c | d |\n| e | f |\n";

std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(*session.buffer.text);
}

// The cell holding a bare caret as a walk over every record and every cell of every table finds it: the first
// cell record holding the caret, then the first cell of the tree with its source.
std::optional<TMBCaretTableCell> cellFoundByWalking(const Loftra::TMBLoftraSession& session)
{
    // This is an offset in the visual text, not in the Markdown source, so it can be compared only
    // with the records' visual ranges.
    const std::uint64_t caret = session.visualSelectionSet().active.caret;
    std::optional<Loftra::TMBSlice> holder;
    for (const Loftra::TMBVisualBlock& block : session.visualMap()->blocks) {
        // Both ends count as inside: an empty cell with begin equal to end can still hold the
        // caret, and so can the position just after a cell's last character. The break makes the
        // earlier record win if two ranges share an offset.
        if (block.kind == Loftra::TMBBlockKind::tableCell && block.visual.begin <= caret && caret <= block.visual.end) {
            holder = block.source;
            break;
        }
    }
    if (!holder)
        return std::nullopt;
    const std::vector<const Loftra::TMBBlock*> tables = TMBWritingTables(session.parseResult()->root);
    // This index shadows the Markdown constant of the same name and numbers the tables in the
    // order TMBWritingTables returns them.
    for (std::size_t table = 0; table < tables.size(); ++table) {
        const Loftra::TMBBlockList& rows = tables[table]->children;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            const Loftra::TMBBlockList& cells = rows[row].children;
            for (std::size_t column = 0; column < cells.size(); ++column)
                if (cells[column].source == *holder)
                    return TMBCaretTableCell{.table = table,
                                             .row = row,
                                             .column = column,
                                             .rows = rows.size(),
                                             .columns = cells.size(),
                                             .slice = tables[table]->source};
        }
    }
    // Reached when a cell record holds the caret but no tree cell has its source; the caller
    // treats this the same as a caret outside a table.
    return std::nullopt;
}

// The session is declared before the window, so it is built first and destroyed last, and outlives
// the window constructed from it.
class TableCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs an application object before any widget is created, so this comes first.
        Testing::qtTestApplication();
        window = std::make_unique<TMBWritingWindow>(session);
        window->show();
        // A fatal failure here keeps the test body from running. The window has to be shown for
        // the visibility checks, since a child widget is not visible inside a hidden window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->writingPage()->widget()->setFocus();
    }

    // Works on the first table of the document only, index 0. TMBTableCellCaret turns the row and
    // column into a visual offset, and begin and end are set equal so that the selection is a bare
    // caret.
    void caretInCell(std::size_t row, std::size_t column)
    {
        const std::optional<std::uint64_t> caret = TMBTableCellCaret(window->session(), 0, row, column);
        ASSERT_TRUE(caret);
        window->session().selectVisualSet(Loftra::TMBPlainSelectionSet({*caret, *caret}));
        // The selection was changed directly on the session, so the window is brought up to date
        // before a command is sent or its widgets are checked.
        window->refreshFromSession();
    }

    // Takes a visual offset. A position known in the Markdown has to go through visualOffset
    // first, as the Insert Table refusal test does.
    void caretAt(std::uint64_t writingOffset)
    {
        window->session().selectVisualSet(Loftra::TMBPlainSelectionSet({writingOffset, writingOffset}));
        window->refreshFromSession();
    }

    // The result says whether the command was handled, not whether it edited anything: refused
    // commands are expected to return true as well.
    bool send(QLatin1StringView command)
    {
        return TMBActionDispatcher::shared().send({.action = QString(command), .tag = 0}, window.get());
    }

    Loftra::TMBLoftraSession session{std::u16string(table)};
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(TableCommandsTest, RowAndColumnCommandsEditTheCaretsTableAndMoveTheCaret)
{
    struct Case {
        const char* name;
        QLatin1StringView command;
        std::size_t row, column;       // the caret's cell before
        std::string after;             // the Markdown after, or the table unchanged
        QString status;                // the refusal, or empty
        // The caret goes with the edit. Inserting a column left of column 1 leaves it in column 1,
        // now the new empty one; moving row 1 down takes it to row 2; deleting the last row, 2,
        // drops it to row 1.
        std::size_t newRow, newColumn; // the caret's cell after
    };
    const std::string same(Loftra::TMBToUTF8(table));
    const Case cases[] = {
        {"row below the header", Command::insertTableRowBelow, 0, 1,
         "Intro\n\n| a | b |\n| --- | :---: |\n|  |  |\n| c | d |\n| e | f |\n", {}, 1, 1},
        {"row above the header goes below it", Command::insertTableRowAbove, 0, 0,
         "Intro\n\n| a | b |\n| --- | :---: |\n|  |  |\n| c | d |\n| e | f |\n", {}, 1, 0},
        {"column right", Command::insertTableColumnRight, 1, 0,
         "Intro\n\n| a |  | b |\n| --- | --- | :---: |\n| c |  | d |\n| e |  | f |\n", {}, 1, 1},
        {"column left", Command::insertTableColumnLeft, 2, 1,
         "Intro\n\n| a |  | b |\n| --- | --- | :---: |\n| c |  | d |\n| e |  | f |\n", {}, 2, 1},
        {"delete the last row", Command::deleteTableRow, 2, 0, "Intro\n\n| a | b |\n| --- | :---: |\n| c | d |\n", {}, 1,
         0},
        {"delete the last column", Command::deleteTableColumn, 1, 1, "Intro\n\n| a |\n| --- |\n| c |\n| e |\n", {}, 1,
         0},
        {"row down", Command::moveTableRowDown, 1, 0, "Intro\n\n| a | b |\n| --- | :---: |\n| e | f |\n| c | d |\n", {},
         2, 0},
        {"row up", Command::moveTableRowUp, 2, 1, "Intro\n\n| a | b |\n| --- | :---: |\n| e | f |\n| c | d |\n", {}, 1, 1},
        {"column right keeps its alignment", Command::moveTableColumnRight, 1, 0,
         "Intro\n\n| b | a |\n| :---: | --- |\n| d | c |\n| f | e |\n", {}, 1, 1},
        {"column left", Command::moveTableColumnLeft, 0, 1, "Intro\n\n| b | a |\n| :---: | --- |\n| d | c |\n| f | e |\n",
         {}, 0, 0},
        {"the first body row stays below the header", Command::moveTableRowUp, 1, 0, same,
         QStringLiteral("The header row stays first."), 1, 0},
        {"the header row does not move down", Command::moveTableRowDown, 0, 0, same,
         QStringLiteral("This row is already last."), 0, 0},
        {"the last row does not move down", Command::moveTableRowDown, 2, 0, same,
         QStringLiteral("This row is already last."), 2, 0},
        {"the first column does not move left", Command::moveTableColumnLeft, 1, 0, same,
         QStringLiteral("This column is already first."), 1, 0},
        {"the last column does not move right", Command::moveTableColumnRight, 1, 1, same,
         QStringLiteral("This column is already last."), 1, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases share one window, so the whole source is put back before each; otherwise a
        // case would start from the table the previous one edited.
        window->session().replaceSource({0, window->session().buffer.text->size()}, std::u16string(table));
        caretInCell(test.row, test.column);
        EXPECT_TRUE(send(test.command));
        EXPECT_EQ(sourceOf(window->session()), test.after);
        // An edit must leave the status empty, so an unexpected refusal shows its message here.
        EXPECT_EQ(window->statusText(), test.status);
        const std::optional<TMBCaretTableCell> cell = TMBFindCaretTableCell(window->session());
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->row, test.newRow);
        EXPECT_EQ(cell->column, test.newColumn);
        // Clears a refusal's message so that it cannot be taken for the next case's status.
        window->reportDocumentStatus(QString());
    }
}

// The table bar and the table commands find the caret's table and cell by searching the writing records and
// the tree; at every caret offset of a document with tables at the top level, in a list, in a quote, beside
// empty, made-up and wide cells, they name the table and the cell a walk over every cell names, and
// nothing where that finds no cell.
TEST(CaretTableSliceTest, NamesTheTableTheCommandsFindAtEveryCaret)
{
    struct Case {
        const char* name;
        std::u16string markdown;
    };
    const Case cases[] = {
        {"tables at the top level", u"Intro\n\n| a | b |\n|---|---|\n| c |  |\n\nMid\n\n| x |\n|---|\n| y |\n\nEnd\n"},
        {"a table in a list and a quote",
         u"- item\n\n  | a | b |\n  |---|---|\n  | c | d |\n\n> | q | r |\n> |---|---|\n> | s | t |\n\nEnd\n"},
        {"a table first, then one right after", u"| a |\n|---|\n| b |\n\n| c | d | e |\n|:-|:-:|-:|\n| 1 | 2 | 3 |\n"},
        {"CR LF", u"Top\r\n\r\n| a | b |\r\n|---|---|\r\n| c | d |\r\n"},
        {"short rows filled up, empty cells", u"| a | b | c |\n|---|---|---|\n| x |\n|  | y |\n| | |  |\nEnd\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Loftra::TMBLoftraSession session(test.markdown);
        const std::uint64_t length = session.visualMap()->text->size();
        std::size_t inCells = 0;
        // The end of the text is a valid caret position too, hence the inclusive bound.
        for (std::uint64_t caret = 0; caret <= length; ++caret) {
            SCOPED_TRACE(caret);
            session.selectVisualSet(Loftra::TMBPlainSelectionSet({caret, caret}));
            const std::optional<TMBCaretTableCell> cell = TMBFindCaretTableCell(session);
            const std::optional<Loftra::TMBSlice> slice = TMBCaretTableSlice(session);
            // Asserted rather than expected because both optionals are dereferenced below; the
            // walked one is guarded the same way.
            ASSERT_EQ(slice.has_value(), cell.has_value());
            const std::optional<TMBCaretTableCell> walked = cellFoundByWalking(session);
            ASSERT_EQ(cell.has_value(), walked.has_value());
            if (cell) {
                EXPECT_EQ(*slice, cell->slice);
                EXPECT_EQ(cell->table, walked->table);
                EXPECT_EQ(cell->row, walked->row);
                EXPECT_EQ(cell->column, walked->column);
                EXPECT_EQ(cell->rows, walked->rows);
                EXPECT_EQ(cell->columns, walked->columns);
                ++inCells;
            }
        }
        // Keeps the comparison from passing with no carets in cells at all. The CR LF case has the
        // fewest cells, four of one character; with both ends counted that is two carets each, 8
        // in all where none share an offset.
        EXPECT_GE(inCells, 8U) << "carets in cells are tried";
    }
}

// A refusal still counts as handled: the reason goes to the status text and the source stays as it
// was.
TEST_F(TableCommandsTest, TableCommandsOutsideATableAskForACell)
{
    caretAt(2); // in "Intro"
    EXPECT_TRUE(send(Command::deleteTableRow));
    EXPECT_EQ(window->statusText(), QStringLiteral("Place the cursor in a table cell."));
    EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(table));
}

TEST_F(TableCommandsTest, InsertTablePutsAnEmptyTableAndTheCaretInItsFirstCell)
{
    window->session().replaceSource({0, window->session().buffer.text->size()}, u"Intro\n\n");
    caretAt(6); // the empty line after "Intro"
    EXPECT_TRUE(send(Command::insertTable));
    const std::string after = sourceOf(window->session());
    // The 37 characters are 7 for the intro and its empty line, 8 for the header, 14 for the
    // delimiter line and 8 for the body row. Whatever follows the table is left unchecked.
    EXPECT_EQ(after.substr(0, 37), "Intro\n\n|  |  |\n| --- | --- |\n|  |  |\n") << window->statusText().toStdString();
    const std::optional<TMBCaretTableCell> cell = TMBFindCaretTableCell(window->session());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->table, 0u);
    EXPECT_EQ(cell->row, 0u);
    EXPECT_EQ(cell->column, 0u);
    // One undo step takes it out again.
    EXPECT_TRUE(window->session().undo());
    // The undo must stop at the text set just before the command, not go on to the fixture's
    // original table.
    EXPECT_EQ(sourceOf(window->session()), "Intro\n\n");
}

TEST_F(TableCommandsTest, InsertTableRefusesWhereATableCannotGoAndChangesNothing)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string_view caretAfter; // the caret goes right after this source text
    };
    const Case cases[] = {
        {"inside a code block", u"```\ncode\n```\n", u"co"},
        {"on a list item's empty line", u"- one\n- \n", u"- one\n- "},
        {"inside a table cell", std::u16string(table), u"| c"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        window->session().replaceSource({0, window->session().buffer.text->size()}, test.text);
        // The first match decides the place. In the code block "co" starts at 4 and is 2 long,
        // giving source offset 6, between "co" and "de".
        const std::uint64_t source = test.text.find(test.caretAfter) + test.caretAfter.size();
        caretAt(window->session().visualMap()->visualOffset(source));
        // Read after the text is replaced, as the baseline. An equal revision afterwards shows the
        // buffer was not edited at all, which equal text alone would not: an edit and its reversal
        // also end in the same text.
        const std::uint64_t revision = window->session().buffer.revision;
        EXPECT_TRUE(send(Command::insertTable));
        EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(test.text));
        EXPECT_EQ(window->session().buffer.revision, revision);
        // Only the presence of a message is checked, not its wording, so clearing the status after
        // each case matters: a leftover message would satisfy this check.
        EXPECT_FALSE(window->statusText().isEmpty());
        window->reportDocumentStatus(QString());
    }
}

TEST_F(TableCommandsTest, CodeBlockFencesTheParagraphAndRefusesInATable)
{
    caretInCell(1, 0);
    EXPECT_TRUE(send(Command::insertCodeBlock));
    EXPECT_EQ(window->statusText(), QStringLiteral("Place the cursor in a writing block to insert code."));
    EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(table));
    window->session().replaceSource({0, window->session().buffer.text->size()}, u"Intro\n");
    // A selection over all five letters of "Intro", unlike the bare carets used elsewhere.
    window->session().selectVisualSet(Loftra::TMBPlainSelectionSet({0, 5}));
    window->refreshFromSession();
    EXPECT_TRUE(send(Command::insertCodeBlock));
    // The 14 characters are two fence lines of 4 and the paragraph line of 6, newlines included.
    EXPECT_EQ(sourceOf(window->session()).substr(0, 14), "```\nIntro\n```\n") << window->statusText().toStdString();
}

TEST_F(TableCommandsTest, TheTableBarShowsWhileTheCaretIsInACell)
{
    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("TMBTableBar"));
    // Found by object name, so renaming the widget fails here, before the pointer is used.
    ASSERT_NE(bar, nullptr);
    caretAt(2);
    EXPECT_FALSE(bar->isVisible());
    caretInCell(1, 1);
    EXPECT_TRUE(bar->isVisible());
    // Its buttons are the table commands: "+ Row" adds a row below the caret's.
    QTest::mouseClick(bar->findChildren<QToolButton*>().front(), Qt::LeftButton);
    // The caret was in row 1, so the empty row lands between "c" and "e". The click relies on the
    // row button being the first tool button found in the bar, so reordering the buttons affects
    // this check.
    EXPECT_EQ(sourceOf(window->session()), "Intro\n\n| a | b |\n| --- | :---: |\n| c | d |\n|  |  |\n| e | f |\n");
}

} // namespace
} // namespace TMB
