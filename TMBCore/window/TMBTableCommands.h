#pragma once
// The decisions behind the window's table commands, as plain functions of a session: the table cell
// that holds the writing caret, what each of the ten row and column commands does to that table and
// which cell takes the caret afterwards, and where the caret goes into a cell.

#include "TMBCore/session/TMBSession.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace TMB {

// The tables of a parse tree in depth-first document order: the ordinals the session's table
// operations take.
std::vector<const Loftra::TMBBlock*> TMBWritingTables(const Loftra::TMBBlock& root);

// The cell that holds a bare writing caret (at its end included).
struct TMBCaretTableCell {
    std::size_t table = 0; // ordinal among TMBWritingTables
    std::size_t row = 0;   // 0 is the header row
    std::size_t column = 0;
    std::size_t rows = 0;    // header included
    std::size_t columns = 0; // cells of the caret's row
    Loftra::TMBSlice slice;  // the table's source slice
};
std::optional<TMBCaretTableCell> TMBFindCaretTableCell(const Loftra::TMBLoftraSession& session);
// The source slice of the table whose cell holds a bare writing caret, the `slice` TMBFindCaretTableCell
// gives, found from the caret's place in the writing records alone: the window asks it on every key,
// and walking the whole parse tree for the table's ordinal then costs what the document's size does.
std::optional<Loftra::TMBSlice> TMBCaretTableSlice(const Loftra::TMBLoftraSession& session);

// One row or column command for a caret cell: refused with a sentence before anything changes, or the
// session operation to run and the cell to select once it ran.
struct TMBTableCommandPlan {
    QString refusal;
    std::function<bool(Loftra::TMBLoftraSession&, const Loftra::TMBTableView&)> operation;
    std::size_t row = 0;
    std::size_t column = 0;
};
bool TMBIsTableCommand(QStringView command);
TMBTableCommandPlan TMBPlanTableCommand(QStringView command, const TMBCaretTableCell& cell);

// The writing offset at the end of a cell's text (the column clamped to the row's last cell), or none
// when the table or row does not exist or the cell is not laid out as writing text.
std::optional<std::uint64_t> TMBTableCellCaret(const Loftra::TMBLoftraSession& session, std::size_t table,
                                               std::size_t row, std::size_t column);

// Whether a writing selection cuts through a formula without selecting exactly all of it (a table or a
// code block may not replace part of an equation).
bool TMBSelectionCutsFormula(const Loftra::TMBLoftraSession& session, const Loftra::TMBSelectionSet& selection);

// The Markdown of a new empty table: a header row and one body row of two cells.
inline constexpr std::u16string_view TMBNewTableMarkdown = u"|  |  |\n| --- | --- |\n|  |  |\n";
// The ordinal of the table a dry run of Insert Table made in `scratch`: the one empty two-by-two
// table that ends just before the caret, which stands at the start of a paragraph; the refusal
// sentence when there is none or several could be it.
struct TMBInsertedTable {
    std::optional<std::size_t> table;
    QString refusal;
};
TMBInsertedTable TMBFindInsertedTable(const Loftra::TMBLoftraSession& scratch);

} // namespace TMB
