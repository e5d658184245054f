/*
 * Edits Markdown tables through a TMBTableView and checks the source that comes out. Each edit
 * takes a view read from the session beforehand and ends in one of three ways: true when done,
 * false when the view no longer fits the text, or a refusal when the request itself is not
 * allowed. The table-driven test covers the first and last of these, with expectOutcome checking
 * revision and undo; the tests on stale views cover the second. Row 0 is the header in all
 * positions, and the delimiter line below it is not counted.
 */
#include "TMBCore/session/TMBSession.h"

#include "structure/StructureCases.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

using TableEdit = std::function<bool(TMBLoftraSession&, const TMBTableView&)>;

// One edit on the first table of a document, with either the new source or the refusal it must
// give.
struct TableCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    // Gets the view as an argument because it has to be read from the session of the current run,
    // which does not exist when the rows are built.
    TableEdit edit;
    std::u16string_view after;
    Refusal refusal;
};

// Row 0 holds 1 and 2, row 1 holds a and b. The second column is right-aligned, so the rows can
// show that the alignment stays with its column.
const std::u16string_view twoByTwo = u"| 1 | 2 |\n| --- | ---: |\n| a | b |\n";

// Inserting or moving a row or column writes the delimiter line anew, so "| - |" comes out as "|
// --- |", while writing a cell leaves it alone. A bar inside a cell is written as "\|", or it
// would start another cell. In the row with a missing cell, writing column 2 of "| 1" also fills
// in the empty column 1, since cells are told apart by position alone.
std::vector<TableCase> tableCases()
{
    return {
        {"a bar in a cell is escaped",
         u"| a | b |\n| - | - |\n| 1 |  |\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.setTableCell(v, 1, 1, u"x|y"); },
         u"| a | b |\n| - | - |\n| 1 | x\\|y |\n",
         {}},
        {"a column inserted beside an escaped bar keeps the bar in its cell",
         u"| a | b |\n| - | - |\n| 1 | x\\|y |\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableColumn(v, 1); },
         u"| a |  | b |\n| --- | --- | --- |\n| 1 |  | x\\|y |\n",
         {}},
        {"a missing cell extends its row",
         u"| a | b | c |\n| - | - | - |\n| 1\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.setTableCell(v, 1, 2, u"x"); },
         u"| a | b | c |\n| - | - | - |\n| 1 |  | x |\n",
         {}},
        {"a word in a plain cell is replaced",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.setTableCell(v, 1, 0, u"word"); },
         u"| 1 | 2 |\n| --- | ---: |\n| word | b |\n",
         {}},
        {"a cell takes one line", twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.setTableCell(v, 1, 0, u"a\nb"); }, u"",
         Refusal::invalidArgument("A table cell accepts one line of text")},
        {"a cell beyond the table", twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.setTableCell(v, 5, 0, u"x"); }, u"",
         Refusal::outOfRange("Table cell index exceeds document")},
        {"a column inserted at the end",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableColumn(v, 2); },
         u"| 1 | 2 |  |\n| --- | ---: | --- |\n| a | b |  |\n",
         {}},
        {"a row appended",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableRow(v, 2); },
         u"| 1 | 2 |\n| --- | ---: |\n| a | b |\n|  |  |\n",
         {}},
        {"no row above the header", twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableRow(v, 0); }, u"",
         Refusal::outOfRange("Insert a body row below the header")},
        {"the only body row deleted",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.deleteTableRow(v, 1); },
         u"| 1 | 2 |\n| --- | ---: |\n",
         {}},
        {"the header row stays", twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.deleteTableRow(v, 0); }, u"",
         Refusal::outOfRange("Delete a body row; the header row stays")},
        {"the last column stays", u"| a |\n| - |\n| b |\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.deleteTableColumn(v, 0); }, u"",
         Refusal::invalidArgument("A table keeps at least one column")},
        {"a right-aligned column moved to the front",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.moveTableColumn(v, 1, 0); },
         u"| 2 | 1 |\n| ---: | --- |\n| b | a |\n",
         {}},
        {"body row 1 moved to 3",
         u"| h |\n| - |\n| 1 |\n| 2 |\n| 3 |\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.moveTableRow(v, 1, 3); },
         u"| h |\n| --- |\n| 2 |\n| 3 |\n| 1 |\n",
         {}},
        {"a row with extra cells", u"| a |\n| - |\n| 1 | 2 |\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableColumn(v, 9); }, u"",
         Refusal::invalidArgument(
             "This row has extra Markdown cells. Resolve them in Source before changing the table structure.")},
        {"a row in a quoted table keeps the quote",
         u"> | a |\n> | - |\n> | b |\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableRow(v, 2); },
         u"> | a |\n> | --- |\n> | b |\n> |  |\n",
         {}},
        {"a quoted CSV field keeps its doubled quote, written plainly",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) {
             // The comma separates two fields. Inside the quoted one a doubled quote stands for
             // one, so the cells are a"b and c, written to columns 0 and 1 of row 1.
             return s.pasteTableCells(v, 1, 0, u"\"a\"\"b\",c", u',', 1, 1);
         },
         u"| 1 | 2 |\n| --- | ---: |\n| a\"b | c |\n",
         {}},
        {"pasted cells are escaped only where the text would read as Markdown",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) {
             // With a tab as separator the comma in "x, y." is ordinary text. The stars and the
             // bar get a backslash, the comma and the point do not.
             return s.pasteTableCells(v, 1, 0, u"x, y.\t*a*|b", u'\t', 1, 1);
         },
         u"| 1 | 2 |\n| --- | ---: |\n| x, y. | \\*a\\*\\|b |\n",
         {}},
        {"text after a closing quote is refused", twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.pasteTableCells(v, 1, 0, u"\"a\"b", u',', 1, 1); },
         u"", Refusal::invalidArgument("Unexpected text after a CSV closing quote. Paste cancelled.")},
        {"an unclosed quote is refused", twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.pasteTableCells(v, 1, 0, u"\"a", u',', 1, 1); }, u"",
         Refusal::invalidArgument("Unclosed CSV quote. Paste cancelled.")},
        {"a paste past the edges grows the table",
         twoByTwo,
         [](TMBLoftraSession& s, const TMBTableView& v) {
             // Two rows of two values start at row 1, column 1, so the table needs a row 2 and a
             // column 2. Cells the paste does not reach, such as the new header cell and column 0
             // of the new row, stay empty. The last CR LF ends the second row and does not start a
             // third.
             return s.pasteTableCells(v, 1, 1, u"x\ty\r\nz\tw\r\n", u'\t', 1, 1);
         },
         u"| 1 | 2 |  |\n| --- | ---: | --- |\n| a | x | y |\n|  | z | w |\n",
         {}},
        {"a paste into emphasis goes through the writing edit",
         u"| a | b |\n| - | - |\n| *e* | f |\n",
         [](TMBLoftraSession& s, const TMBTableView& v) { return s.pasteTableCells(v, 1, 0, u"eh,g", u',', 1, 1); },
         u"| a | b |\n| - | - |\n| *eh* | g |\n",
         {}},
    };
}

// Reads the view and the snapshot before the edit, then leaves the check of text, history and undo
// to expectOutcome.
TEST(TableEditsTest, TableEditsWriteTheTableAsOneRevision)
{
    for (const TableCase& test : tableCases()) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const std::optional<TMBTableView> view = session.tableView(0);
            // Fatal, because the view is dereferenced for the edit.
            ASSERT_TRUE(view);
            const SessionSnapshot before(session);
            // Stays false when the edit is refused, so it is checked for success alone. There it
            // must be true: false would mean that the view was taken for a stale one.
            bool answered = false;
            const Refusal refusal = refusalOf([&] { answered = test.edit(session, *view); });
            if (refusal.kind == Refusal::Kind::none) {
                EXPECT_TRUE(answered);
            }
            expectOutcome(session, before, refusal, test.refusal, withLineEnding(test.after, ending));
        }
    }
}

// One value with a selection of 2 rows by 3 columns is repeated over all six cells, starting at
// row 1, column 0. The six writes must form a single history entry.
TEST(TableEditsTest, OneValueFillsTheSelectedRectangleInOneUndoStep)
{
    TMBLoftraSession session(u"| a | b | c |\n| - | - | - |\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n");
    const SessionSnapshot before(session);
    ASSERT_TRUE(session.pasteTableCells(*session.tableView(0), 1, 0, u"v", u',', 2, 3));
    EXPECT_EQ(visible(*session.buffer.text), visible(u"| a | b | c |\n| - | - | - |\n| v | v | v |\n| v | v | v |\n"));
    EXPECT_EQ(session.buffer.history.size(), before.historySize + 1);
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(*session.buffer.text, before.text);
}

// A view that no longer fits is answered with false and not with a refusal, which is why the edits
// run without refusalOf.
TEST(TableEditsTest, AStaleViewChangesNothing)
{
    TMBLoftraSession session(u"intro\n\n| a | b |\n| - | - |\n| 1 | 2 |\n");
    // Kept as a copy, so it goes on describing the table as it was before the "x" moves it by one
    // character.
    const TMBTableView view = *session.tableView(0);
    session.replaceVisual({0, 0}, u"x");
    const SessionSnapshot before(session);
    // All edits can share one session, since none of them may change it. Even moving row 1 to
    // itself must report the stale view and not succeed as a move without effect.
    const std::function<bool()> edits[] = {
        [&] { return session.setTableCell(view, 1, 0, u"z"); },
        [&] { return session.setTableCells(view, 1, 0, {{u"z"}}); },
        [&] { return session.pasteTableCells(view, 1, 0, u"z", u',', 1, 1); },
        [&] { return session.insertTableRow(view, 1); },
        [&] { return session.insertTableColumn(view, 1); },
        [&] { return session.deleteTableRow(view, 1); },
        [&] { return session.deleteTableColumn(view, 1); },
        [&] { return session.moveTableRow(view, 1, 1); },
        [&] { return session.moveTableColumn(view, 1, 0); },
    };
    for (const auto& edit : edits) {
        EXPECT_FALSE(edit());
        EXPECT_TRUE(SessionSnapshot(session) == before);
    }
}

// The reverse of the test above: the view describes text that an undo has taken back, not text
// that was edited later.
TEST(TableEditsTest, ACellWriteAfterUndoDoesNotLandInTheWrongTable)
{
    // The view was read before an undo moved the table: the write must not land in the other table.
    TMBLoftraSession session(u"| a |\n| - |\n| 1 |\n");
    session.replaceVisual({0, 0}, u"z");
    const TMBTableView view = *session.tableView(0);
    ASSERT_TRUE(session.undo());
    const SessionSnapshot before(session);
    // An empty value is used, so a write that went through would delete text.
    EXPECT_FALSE(session.setTableCell(view, 1, 0, u""));
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

// Checks the size limit for both ways of asking for too many cells: a large pasted text and a
// large selection to fill.
TEST(TableEditsTest, APasteLargerThanATableCanTakeIsRefusedUpFront)
{
    TMBLoftraSession session(u"| a |\n| - |\n| 1 |\n");
    const SessionSnapshot before(session);
    std::u16string huge;
    // 200 rows of 51 values are 10,200 cells, a little above the 10,000 named in the message.
    for (int row = 0; row < 200; ++row)
        huge += u"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,"
                u"37,38,39,40,41,42,43,44,45,46,47,48,49,50,51\n";
    const Refusal refusal = refusalOf([&] { session.pasteTableCells(*session.tableView(0), 1, 0, huge, u',', 1, 1); });
    EXPECT_EQ(refusal.kind, Refusal::Kind::invalidArgument);
    // Looks for the limit in the message, so its other words can change without breaking the test.
    EXPECT_NE(refusal.message.find("10,000 cells"), std::string::npos);
    EXPECT_TRUE(SessionSnapshot(session) == before);
    // A single value would be repeated over 10001 rows and 1 column, so the selection counts
    // towards the limit as well as the text.
    EXPECT_EQ(refusalOf([&] { session.pasteTableCells(*session.tableView(0), 1, 0, u"x", u',', 10001, 1); }).kind,
              Refusal::Kind::invalidArgument);
}

// The search tells capitals apart but also matches inside a cell: "word" finds "words" in row 1
// and passes over "Word" in the header.
TEST(TableEditsTest, SearchIsExactAndIncludesTheHeader)
{
    const TMBLoftraSession session(u"| Word | b |\n| - | - |\n| word | words |\n");
    EXPECT_EQ(session.findTableCells(0, u"word"),
              (std::vector<TMBTableCellPosition>{{.row = 1, .column = 0}, {.row = 1, .column = 1}}));
    // The header is searched like the other rows and reported as row 0.
    EXPECT_EQ(session.findTableCells(0, u"Word"), (std::vector<TMBTableCellPosition>{{.row = 0, .column = 0}}));
    // An empty search text matches no cell rather than all of them, and asking for a second table
    // that does not exist gives an empty result, not a refusal.
    EXPECT_TRUE(session.findTableCells(0, u"").empty());
    EXPECT_TRUE(session.findTableCells(1, u"word").empty());
}

} // namespace
