// The table workspace without widgets: the cell-commit state machine as a table of steps, the
// structure commands and find over a small table with alignment, an escaped pipe and inline code, the
// clipboard's copy and paste, and a workspace whose session was taken away.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/TMBTableWorkspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace TMB::Loftra {
namespace {

// Row 0 is the header and rows 1 and 2 are the body; the line of dashes only sets the alignment
// and is not a row. "Intro" fills source offsets 0 to 5, so replacing that slice changes the
// document without touching the table.
constexpr std::u16string_view grid = u"Intro\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | d |\n| e | f |\n\nEnd\n";

// Answers the workspace as the window would, counting what it hears.
struct RecordingSurfaceDelegate final : TMBTableSurfaceDelegate {
    // The question is counted before it is answered, so a refusal shows in the asked count while
    // the commit count stays as it was.
    bool tableSurfaceShouldCommitEdit() override
    {
        ++asked;
        return allow;
    }
    void tableSurfaceDidCommitEdit() override { ++commits; }
    void tableSurfaceRequestedUndo() override { ++undos; }
    void tableSurfaceRequestedRedo() override { ++redos; }
    bool allow = true;
    int asked = 0;
    int commits = 0;
    int undos = 0;
    int redos = 0;
};

// The session's whole source, not just the table, so a comparison also proves that the text around
// the table was left alone.
std::string markdown(const TMBLoftraSession& session)
{
    return TMBToUTF8(*session.buffer.text);
}

std::string status(const TMBTableWorkspace& workspace)
{
    return TMBToUTF8(workspace.status());
}

// Each test starts on the shared grid; a test that needs another table, or a clean start for each
// of its cases, calls reopen.
class TableWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(grid); }

    // Replaces the session, the workspace and the delegate's state together, so nothing a former
    // case typed, selected or refused reaches the next one.
    void reopen(std::u16string_view text)
    {
        session = std::make_unique<TMBLoftraSession>(std::u16string(text));
        // The second argument counts tables from zero in document order, so this opens the first
        // one.
        workspace = TMBTableWorkspace::open(*session, 0);
        ASSERT_TRUE(workspace);
        // Assigning a fresh value sets the counts to zero and allows commits again, while the
        // delegate keeps its address.
        delegate = RecordingSurfaceDelegate{};
        workspace->setDelegate(&delegate);
    }

    // Declared before the workspace, so the workspace is destroyed first and the session it was
    // opened on is still there at that moment.
    std::unique_ptr<TMBLoftraSession> session;
    std::unique_ptr<TMBTableWorkspace> workspace;
    RecordingSurfaceDelegate delegate;
};

TEST_F(TableWorkspaceTest, TheGridShowsWritingTextAlignmentAndTheHeaderCount)
{
    EXPECT_EQ(workspace->rowCount(), 3u);
    EXPECT_EQ(workspace->columnCount(), 2u);
    // Cell text is what a writer reads, not the source: the escaped pipe loses its backslash here,
    // and the code span in row 1 loses its backticks.
    EXPECT_EQ(workspace->value(0, 1), u"b|c");
    EXPECT_EQ(workspace->value(1, 0), u"x");
    // The alignment belongs to the column: ":---:" reads as 2 and "---:" as 3, for header and body
    // cells alike.
    EXPECT_EQ(workspace->alignment(0, 0), 2);
    EXPECT_EQ(workspace->alignment(2, 1), 3);
    // A row past the end gives empty text rather than an error.
    EXPECT_EQ(workspace->value(5, 0), u"");
    EXPECT_EQ(status(*workspace), "3 rows · 2 columns · First row is the header");
}

// Each case plays its steps on a fresh grid and then checks four things: the source, whether the
// edit is still open, the status line and the number of commits. A flush that cannot commit must
// leave the edit open, so that typed text is not lost.
TEST_F(TableWorkspaceTest, CellCommitsFollowTheEditStateMachine)
{
    using Step = std::function<void(TMBLoftraSession&, TMBTableWorkspace&, RecordingSurfaceDelegate&)>;
    // A step receives the session, workspace and delegate when it runs rather than capturing them,
    // because reopen replaces the session and workspace after the steps are built. ASSERT_TRUE
    // ends only this step when it fails; the later ones still run.
    const auto begin = [](std::size_t row, std::size_t column) -> Step {
        return [=](TMBLoftraSession&, TMBTableWorkspace& w, RecordingSurfaceDelegate&) {
            ASSERT_TRUE(w.beginCellEdit(row, column));
        };
    };
    // The composing flag marks text an input method has not finished; a flush must not write it.
    const auto type = [](std::u16string text, bool composing = false) -> Step {
        return [=](TMBLoftraSession&, TMBTableWorkspace& w, RecordingSurfaceDelegate&) { w.updateCellEdit(text, composing); };
    };
    const Step flush = [](TMBLoftraSession&, TMBTableWorkspace& w, RecordingSurfaceDelegate&) { w.flushPendingCells(); };
    const Step escape = [](TMBLoftraSession&, TMBTableWorkspace& w, RecordingSurfaceDelegate&) { w.cancelCellEdit(); };
    // Picks a cell other than the one being edited, with no flush before it, so the commit in that
    // case can come only from the selection itself.
    const Step clickElsewhere = [](TMBLoftraSession&, TMBTableWorkspace& w, RecordingSurfaceDelegate&) {
        w.selectCell(2, 1, false);
    };
    const Step refuse = [](TMBLoftraSession&, TMBTableWorkspace&, RecordingSurfaceDelegate& d) { d.allow = false; };
    // Edits the session behind the workspace's back. "Opening" is two units longer than "Intro",
    // so the table's text is unchanged but begins two units later in the source.
    const Step editOutside = [](TMBLoftraSession& s, TMBTableWorkspace&, RecordingSurfaceDelegate&) {
        s.replaceSource({0, 5}, u"Opening");
    };
    // The expected source for the cases in which the flush must write nothing.
    const std::string same = TMBToUTF8(grid);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string markdown;
        bool stillEditing;
        std::string status; // empty: the grid's own count line
        int commits;
    };
    const std::string counted = "3 rows · 2 columns · First row is the header";
    // An edit closes without a commit in two ways: it was cancelled, or its text never differed
    // from the cell. The refusals keep it open, and all but the delegate's own refusal give a
    // reason in the status line.
    const Case cases[] = {
        {"Return commits the cell",
         {begin(2, 0), type(u"new"), flush},
         "Intro\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | d |\n| new | f |\n\nEnd\n",
         false,
         counted,
         1},
        {"a click elsewhere commits and selects",
         {begin(2, 0), type(u"E"), clickElsewhere},
         "Intro\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | d |\n| E | f |\n\nEnd\n",
         false,
         "1 × 1 cells selected · Double-click to edit · Shift-click or drag to extend",
         1},
        {"a pipe typed into a cell is escaped",
         {begin(2, 1), type(u"p|q"), flush},
         "Intro\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | d |\n| e | p\\|q |\n\nEnd\n",
         false,
         counted,
         1},
        {"Escape drops the edit", {begin(2, 0), type(u"gone"), escape, flush}, same, false, counted, 0},
        {"an unchanged cell commits nothing", {begin(1, 1), flush}, same, false, counted, 0},
        {"a composition stays open",
         {begin(2, 0), type(u"ka", true), flush},
         same,
         true,
         "Finish composing the cell before saving.",
         0},
        {"a line break stays open",
         {begin(2, 0), type(u"one\ntwo"), flush},
         same,
         true,
         "Cells use one line. Finish this edit before saving.",
         0},
        {"a refused commit keeps the text and says nothing",
         {begin(2, 0), type(u"kept"), refuse, flush},
         same,
         true,
         counted,
         0},
        {"a change underneath keeps the edit",
         {begin(2, 0), type(u"kept"), editOutside, flush},
         "Opening\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | d |\n| e | f |\n\nEnd\n",
         true,
         "The document changed. Keep this cell edit before continuing.",
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reopen(grid);
        for (const Step& step : test.steps)
            step(*session, *workspace, delegate);
        EXPECT_EQ(markdown(*session), test.markdown);
        // An edit that still has a value was kept for the writer; an empty one was either
        // committed or dropped.
        EXPECT_EQ(workspace->cellEdit().has_value(), test.stillEditing);
        EXPECT_EQ(status(*workspace), test.status);
        EXPECT_EQ(delegate.commits, test.commits);
    }
}

// Here the session turns the text down, not the workspace or the delegate: the edit stays open
// with its exact text, and the status line puts a fixed opening before the session's reason.
TEST_F(TableWorkspaceTest, ARefusedCellKeepsItsTextAndTheSessionsSentence)
{
    reopen(u"| a | b |\n| --- | --- |\n| e | c |\n");
    ASSERT_TRUE(workspace->beginCellEdit(1, 0));
    // An object replacement character stands only for an image the cell already holds.
    workspace->updateCellEdit(u"typed\uFFFC", false);
    EXPECT_FALSE(workspace->flushPendingCells());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the reason that follows may change its wording freely.
    EXPECT_EQ(status(*workspace).rfind("Cell edit pending: ", 0), 0u) << status(*workspace);
    ASSERT_TRUE(workspace->cellEdit());
    EXPECT_EQ(workspace->cellEdit()->text, u"typed\uFFFC");
    EXPECT_EQ(markdown(*session), "| a | b |\n| --- | --- |\n| e | c |\n");
    // Everything that needs the grid stops while the cell waits.
    EXPECT_FALSE(workspace->selectCell(0, 0, false));
    // No text comes back, since a copy taken now would leave out what the writer typed.
    EXPECT_FALSE(workspace->copySelection());
}

TEST_F(TableWorkspaceTest, TabCommitsAndOpensTheNextCellInRowMajorOrder)
{
    ASSERT_TRUE(workspace->beginCellEdit(1, 1));
    workspace->updateCellEdit(u"D", false);
    // Asking for the target also commits the open cell. From the last column of row 1 the target
    // is the first column of row 2; the caller opens that cell itself.
    const std::optional<TMBTableWorkspace::Cell> next = workspace->tabTarget(false);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (TMBTableWorkspace::Cell{2, 0}));
    EXPECT_EQ(markdown(*session), "Intro\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | D |\n| e | f |\n\nEnd\n");
    ASSERT_TRUE(workspace->beginCellEdit(2, 1));
    // No row is added past the end: the last cell is its own target, as the first cell is for a
    // backward Tab.
    EXPECT_EQ(workspace->tabTarget(false), (TMBTableWorkspace::Cell{2, 1})) << "Tab in the last cell stays";
    ASSERT_TRUE(workspace->beginCellEdit(0, 0));
    EXPECT_EQ(workspace->tabTarget(true), (TMBTableWorkspace::Cell{0, 0})) << "Backtab in the first cell stays";
}

// The extent is the selected cell after the command. An insertion goes after the selection and
// leaves it in place, while a move takes the selection along with the row or column. The header
// row is not a body row: it does not move, and no body row can move above it.
TEST_F(TableWorkspaceTest, StructureCommandsEditTheTableAndMoveTheSelection)
{
    using enum TMBTableStructureCommand;
    struct Case {
        const char* name;
        std::size_t row, column;
        TMBTableStructureCommand command;
        std::string markdown; // empty: unchanged
        std::string status;   // empty: the count line
        TMBTableWorkspace::Cell extent;
    };
    // Moving column 0 right from cell (2, 0) ends at (2, 1), and the alignment marks travel with
    // their columns. An inserted column gets plain dashes, so it takes no alignment from its
    // neighbour.
    const Case cases[] = {
        {"insert row after the header", 0, 0, insertRow,
         "Intro\n\n| a | b\\|c |\n| :---: | ---: |\n|  |  |\n| `x` | d |\n| e | f |\n\nEnd\n", "4 rows", {0, 0}},
        {"insert column after the selection", 1, 0, insertColumn,
         "Intro\n\n| a |  | b\\|c |\n| :---: | --- | ---: |\n| `x` |  | d |\n| e |  | f |\n\nEnd\n", "3 rows", {1, 0}},
        {"move a body row down", 1, 1, moveRowDown,
         "Intro\n\n| a | b\\|c |\n| :---: | ---: |\n| e | f |\n| `x` | d |\n\nEnd\n", "3 rows", {2, 1}},
        {"move a column right", 2, 0, moveColumnRight,
         "Intro\n\n| b\\|c | a |\n| ---: | :---: |\n| d | `x` |\n| f | e |\n\nEnd\n", "3 rows", {2, 1}},
        {"the first body row does not move up", 1, 0, moveRowUp, "",
         "Choose a body row or a column that can move in that direction.", {1, 0}},
        {"the header row does not move down", 0, 0, moveRowDown, "",
         "Choose a body row or a column that can move in that direction.", {0, 0}},
        {"the last row does not move down", 2, 0, moveRowDown, "",
         "Choose a body row or a column that can move in that direction.", {2, 0}},
        {"the first column does not move left", 1, 0, moveColumnLeft, "",
         "Choose a body row or a column that can move in that direction.", {1, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reopen(grid);
        ASSERT_TRUE(workspace->selectCell(test.row, test.column, false));
        workspace->performStructureCommand(test.command);
        EXPECT_EQ(markdown(*session), test.markdown.empty() ? TMBToUTF8(grid) : test.markdown);
        // Only the start is compared: "4 rows" matches the count line after an insertion, while a
        // refusal is given here as a whole sentence.
        EXPECT_EQ(status(*workspace).rfind(test.status, 0), 0u) << status(*workspace);
        EXPECT_EQ(workspace->extent(), test.extent);
        // A refused command must not report a commit, or the window would treat an unchanged table
        // as edited.
        EXPECT_EQ(delegate.commits, test.markdown.empty() ? 0 : 1);
    }
}

// The workspace compares itself with the session before it writes. After an outside change the
// command is refused with nothing written, and it works again once the table has been read anew.
TEST_F(TableWorkspaceTest, CommandsOnAStaleTableAskForARefresh)
{
    session->replaceSource({0, 5}, u"Opening");
    workspace->performStructureCommand(TMBTableStructureCommand::insertRow);
    EXPECT_EQ(status(*workspace), "The document changed. Refresh the table before continuing.");
    EXPECT_EQ(markdown(*session), "Opening\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | d |\n| e | f |\n\nEnd\n");
    workspace->refreshFromSession();
    workspace->performStructureCommand(TMBTableStructureCommand::insertRow);
    // The three rows became four with no second refresh, so the workspace takes in its own
    // changes.
    EXPECT_EQ(workspace->rowCount(), 4u);
}

TEST_F(TableWorkspaceTest, FindStepsThroughMatchingCellsAndWraps)
{
    // Three cells contain "a": "value" at (0, 1), "a1" at (1, 0) and "a2" at (2, 1). The search
    // visits them row by row, and a match inside a word counts.
    reopen(u"| key | value |\n| --- | --- |\n| a1 | b |\n| c | a2 |\n");
    workspace->findNextCell(u"a");
    EXPECT_EQ(workspace->extent(), (TMBTableWorkspace::Cell{0, 1})) << "the header's cell matches too";
    EXPECT_EQ(status(*workspace), "3 matching cells · Return finds the next match");
    workspace->findNextCell(u"a");
    EXPECT_EQ(workspace->extent(), (TMBTableWorkspace::Cell{1, 0}));
    workspace->findNextCell(u"a");
    EXPECT_EQ(workspace->extent(), (TMBTableWorkspace::Cell{2, 1}));
    workspace->findNextCell(u"a");
    EXPECT_EQ(workspace->extent(), (TMBTableWorkspace::Cell{0, 1})) << "wraps around";
    // The case of letters matters, so a capital finds nothing here.
    workspace->findNextCell(u"A");
    EXPECT_EQ(status(*workspace), "No matching cells.");
    // An empty search text matches no cell, although every string contains the empty one.
    workspace->findNextCell(u"");
    EXPECT_EQ(status(*workspace), "No matching cells.");
}

TEST_F(TableWorkspaceTest, ARectangleCopiesAndPastesElsewhere)
{
    reopen(u"| a | b | c |\n| --- | --- | --- |\n| d | e\"q | f |\n| g | h | i |\n");
    workspace->selectCell(0, 0, false);
    // The last argument extends the selection from the cell chosen before, giving a rectangle of
    // two rows and three columns.
    workspace->selectCell(1, 2, true);
    const std::optional<std::u16string> copied = workspace->copySelection();
    ASSERT_TRUE(copied);
    // Tabs part the cells and a line feed parts the rows, with none after the last. A cell that
    // holds a quote is wrapped in quotes and its own quote is doubled, so e"q is written as
    // "e""q".
    EXPECT_EQ(*copied, u"a\tb\tc\nd\t\"e\"\"q\"\tf");
    workspace->selectCell(2, 1, false);
    // The paste starts at the selected cell and the table grows to fit: two rows from row 2 need
    // four rows, and three columns from column 1 need four columns. Cells the growth adds outside
    // the rectangle stay empty.
    EXPECT_TRUE(workspace->pasteCells(*copied, u'\t'));
    EXPECT_EQ(markdown(*session),
              "| a | b | c |  |\n| --- | --- | --- | --- |\n| d | e\"q | f |  |\n| g | a | b | c |\n|  | d | e\"q | f |\n");
    // Growing the table and filling it count as one commit, not one for each cell or row.
    EXPECT_EQ(delegate.commits, 1);
}

// A paste is written whole or not at all: text that cannot be read, or that needs a line break
// inside a cell, leaves the table as it was and says why. The delimiter given decides the split,
// so "x,y" pasted with tabs stays one cell.
TEST_F(TableWorkspaceTest, PastesAndClearsFollowTheSessionsRules)
{
    struct Case {
        const char* name;
        std::u16string text;
        char16_t delimiter;
        std::string markdown; // empty: unchanged
        std::string status;   // a refusal, or empty
    };
    const std::string before = "| a | b |\n| --- | --- |\n| c | d |\n";
    const Case cases[] = {
        {"CSV with a quoted comma", u"\"x, y\",z\n", u',', "| a | b |\n| --- | --- |\n| x, y | z |\n", ""},
        {"CSV line feed inside a quoted cell", u"\"one\ntwo\",z", u',', "",
         "Multi-line CSV cells cannot be represented by this Markdown table. Paste cancelled; clipboard unchanged."},
        {"a comma line pasted as tabs is one cell", u"x,y", u'\t', "| a | b |\n| --- | --- |\n| x,y | d |\n", ""},
        {"an unclosed quote", u"\"x", u',', "", "Unclosed CSV quote. Paste cancelled."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reopen(u"| a | b |\n| --- | --- |\n| c | d |\n");
        workspace->selectCell(1, 0, false);
        workspace->pasteCells(test.text, test.delimiter);
        EXPECT_EQ(markdown(*session), test.markdown.empty() ? before : test.markdown);
        // An empty status means the paste was expected to work; those cases are judged by the
        // source alone.
        if (!test.status.empty()) {
            EXPECT_EQ(status(*workspace), test.status);
        }
    }
    reopen(u"| a | b |\n| --- | --- |\n| c | d |\n");
    // Selecting all takes in the header, so its cells are emptied too; clearing removes text but
    // no rows or columns, and the line of dashes stays.
    workspace->selectAll();
    workspace->clearSelectedCells();
    EXPECT_EQ(markdown(*session), "|  |  |\n| --- | --- |\n|  |  |\n");
}

TEST_F(TableWorkspaceTest, ADelimitedPasteInAnOpenEditCommitsItFirst)
{
    ASSERT_TRUE(workspace->beginCellEdit(2, 0));
    workspace->updateCellEdit(u"typed", true);
    // True here means the paste was dealt with, not that it was written: the unfinished
    // composition blocks it, and the source stays the same.
    EXPECT_TRUE(workspace->routeDelimitedPaste(u"p\tq"));
    EXPECT_EQ(status(*workspace), "Finish composing the cell before pasting a table.");
    EXPECT_EQ(markdown(*session), TMBToUTF8(grid));
    workspace->updateCellEdit(u"typed", false);
    // With the composition finished, the paste goes in from the edited cell on. It covers that
    // cell too, so "typed" is replaced by "p" and does not appear in the final source.
    EXPECT_TRUE(workspace->routeDelimitedPaste(u"p\tq"));
    EXPECT_EQ(markdown(*session), "Intro\n\n| a | b\\|c |\n| :---: | ---: |\n| `x` | d |\n| p | q |\n\nEnd\n");
}

// Nesting does not change the count: the table in the quote is 0, the one in the list item is 1
// and the plain one is 2. Each header holds its own letter, which shows which table was opened.
TEST_F(TableWorkspaceTest, TablesAreCountedInDocumentOrderInsideQuotesAndLists)
{
    const std::u16string text = u"> | q |\n> | - |\n\n- | l |\n  | - |\n\n| t |\n| - |\n";
    TMBLoftraSession nested(text);
    for (std::size_t ordinal = 0; ordinal < 3; ++ordinal) {
        const std::unique_ptr<TMBTableWorkspace> opened = TMBTableWorkspace::open(nested, ordinal);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->value(0, 0), std::u16string(1, u"qlt"[ordinal]));
    }
    // A number past the last table gives a null workspace, so callers must test the result before
    // using it.
    EXPECT_FALSE(TMBTableWorkspace::open(nested, 3));
}

// Refreshing on a document with no table leaves a usable workspace with no rows and a status line
// that says so.
TEST_F(TableWorkspaceTest, ATableThatGoesAwayEmptiesTheGrid)
{
    session->replaceSource({0, session->buffer.text->size()}, u"No table\n");
    workspace->refreshFromSession();
    EXPECT_EQ(workspace->rowCount(), 0u);
    EXPECT_EQ(status(*workspace), "This table is no longer present.");
}

// The workspace does not undo by itself: it commits the open cell, then passes the request to its
// delegate. Without that commit the typed text would not be part of the history being undone.
TEST_F(TableWorkspaceTest, UndoAndRedoCommitTheCellFirst)
{
    ASSERT_TRUE(workspace->beginCellEdit(2, 0));
    workspace->updateCellEdit(u"E", false);
    workspace->requestUndo();
    EXPECT_EQ(delegate.commits, 1);
    EXPECT_EQ(delegate.undos, 1);
    workspace->requestRedo();
    EXPECT_EQ(delegate.redos, 1);
}

TEST_F(TableWorkspaceTest, ADetachedWorkspaceNeverTouchesItsSession)
{
    ASSERT_TRUE(workspace->beginCellEdit(2, 0));
    workspace->updateCellEdit(u"E", false);
    // Must come before the session is destroyed, since the workspace was opened on that session
    // and would otherwise still refer to it.
    workspace->detachSession();
    session.reset();
    EXPECT_FALSE(workspace->attached());
    // Reports success although an edit was open: with no session there is nothing to write to, and
    // a refusal would hold up a caller that waits for the cell.
    EXPECT_TRUE(workspace->flushPendingCells());
    // This call and the ones after it run with the session already gone, so each must return
    // before reaching for it; those that give a result answer false or empty text.
    workspace->refreshFromSession();
    workspace->performStructureCommand(TMBTableStructureCommand::insertRow);
    workspace->findNextCell(u"a");
    EXPECT_FALSE(workspace->pasteCells(u"x", u'\t'));
    EXPECT_FALSE(workspace->beginCellEdit(0, 0));
    EXPECT_EQ(workspace->value(0, 0), u"");
    EXPECT_EQ(delegate.commits, 0);
}

} // namespace
} // namespace TMB::Loftra
