// The table commands' decisions: the caret's cell, the plan of each row and column command (the
// refusals of moves past the table's edges, the session operation, the cell the caret goes to), and
// which table an Insert Table made.

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBTableCommands.h"

#include <algorithm>
#include <iterator>

namespace TMB {
namespace {

using Loftra::TMBBlock;
using Loftra::TMBBlockKind;
using Loftra::TMBLoftraSession;
using Loftra::TMBSlice;
using Loftra::TMBTableView;

const Loftra::TMBVisualBlock* cellBlock(const TMBLoftraSession& session, TMBSlice cell)
{
    for (const Loftra::TMBVisualBlock& block : session.visualMap()->blocks)
        if (block.kind == TMBBlockKind::tableCell && block.source == cell)
            return &block;
    return nullptr;
}

// The last of `blocks` (siblings in source order) that starts at or before `offset`; the end when none does.
Loftra::TMBBlockList::const_iterator lastStartingAtOrBefore(const Loftra::TMBBlockList& blocks, std::uint64_t offset)
{
    const auto after = std::partition_point(blocks.begin(), blocks.end(),
                                            [offset](const TMBBlock& block) { return block.source.begin <= offset; });
    return after == blocks.begin() ? blocks.end() : std::prev(after);
}

// The table holding the cell of source slice `cell`, found by going down from the root through the blocks
// that hold the slice (siblings stand in source order), not by reading past the records of the cells after
// it to the table's own (a long table has hundreds of thousands).
const TMBBlock* tableHolding(const TMBBlock& root, TMBSlice cell)
{
    const TMBBlock* block = &root;
    while (block->kind != TMBBlockKind::table) {
        const auto holder = lastStartingAtOrBefore(block->children, cell.begin);
        if (holder == block->children.end() || holder->source.end < cell.end)
            return nullptr;
        block = &*holder;
    }
    return block;
}

// The record of the table cell that holds a bare writing caret (at its end included). Records stand in
// writing order, their ends ascending: none before the first that ends at or after the caret holds it. From
// there the first cell holding the caret is looked for as far as records start at or before it.
const Loftra::TMBVisualBlock* caretCell(const TMBLoftraSession& session)
{
    const Loftra::TMBSelectionSet selection = session.visualSelectionSet();
    if (!selection.spans.empty())
        return nullptr;
    const std::uint64_t caret = selection.active.caret;
    const Loftra::TMBVisualBlockList& blocks = session.visualMap()->blocks;
    std::size_t index =
        blocks.partitionPoint([caret](const Loftra::TMBVisualBlock& block) { return block.visual.end < caret; });
    for (; index < blocks.size() && blocks[index].visual.begin <= caret; ++index) {
        if (blocks[index].kind == TMBBlockKind::tableCell && caret <= blocks[index].visual.end)
            return &blocks[index];
    }
    return nullptr;
}

bool emptyTwoByTwo(const TMBBlock& table)
{
    if (table.children.size() != 2)
        return false;
    return std::all_of(table.children.begin(), table.children.end(), [](const TMBBlock& row) {
        return row.children.size() == 2 &&
               std::all_of(row.children.begin(), row.children.end(), [](const TMBBlock& cell) {
                   return cell.inlines.empty() && cell.alignment == Loftra::TMBCellAlignment::none;
               });
    });
}

} // namespace

std::vector<const TMBBlock*> TMBWritingTables(const TMBBlock& root)
{
    std::vector<const TMBBlock*> tables;
    std::vector<const TMBBlock*> pending{&root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == TMBBlockKind::table) {
            tables.push_back(block);
            continue;
        }
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return tables;
}

std::optional<TMBCaretTableCell> TMBFindCaretTableCell(const TMBLoftraSession& session)
{
    const Loftra::TMBVisualBlock* holder = caretCell(session);
    if (!holder)
        return std::nullopt;
    const TMBBlock* table = tableHolding(session.parseResult()->root, holder->source);
    if (!table)
        return std::nullopt;
    // The walk for the table's ordinal stops at every table: it reads the blocks around the tables, never
    // their cells.
    const std::vector<const TMBBlock*> tables = TMBWritingTables(session.parseResult()->root);
    const auto ordinal = std::find(tables.begin(), tables.end(), table);
    if (ordinal == tables.end())
        return std::nullopt;
    const auto row = lastStartingAtOrBefore(table->children, holder->source.begin);
    if (row == table->children.end())
        return std::nullopt;
    // Made-up cells filling a short row share one empty slice at its end: the first of them holds the caret.
    const TMBSlice source = holder->source;
    const auto from = std::partition_point(row->children.begin(), row->children.end(),
                                           [source](const TMBBlock& cell) { return cell.source.begin < source.begin; });
    const auto column =
        std::find_if(from, row->children.end(), [source](const TMBBlock& cell) { return cell.source == source; });
    if (column == row->children.end())
        return std::nullopt;
    return TMBCaretTableCell{.table = std::size_t(ordinal - tables.begin()),
                             .row = std::size_t(row - table->children.begin()),
                             .column = std::size_t(column - row->children.begin()),
                             .rows = table->children.size(),
                             .columns = row->children.size(),
                             .slice = table->source};
}

std::optional<TMBSlice> TMBCaretTableSlice(const TMBLoftraSession& session)
{
    const Loftra::TMBVisualBlock* holder = caretCell(session);
    const TMBBlock* table = holder ? tableHolding(session.parseResult()->root, holder->source) : nullptr;
    return table ? std::optional<TMBSlice>(table->source) : std::nullopt;
}

bool TMBIsTableCommand(QStringView command)
{
    return command == Command::insertTableRowBelow || command == Command::insertTableRowAbove ||
           command == Command::insertTableColumnRight || command == Command::insertTableColumnLeft ||
           command == Command::deleteTableRow || command == Command::deleteTableColumn ||
           command == Command::moveTableRowUp || command == Command::moveTableRowDown ||
           command == Command::moveTableColumnLeft || command == Command::moveTableColumnRight;
}

TMBTableCommandPlan TMBPlanTableCommand(QStringView command, const TMBCaretTableCell& cell)
{
    const std::size_t r = cell.row;
    const std::size_t c = cell.column;
    const auto refuse = [](const char* sentence) {
        return TMBTableCommandPlan{.refusal = QString::fromUtf8(sentence), .operation = {}, .row = 0, .column = 0};
    };
    const auto plan = [](auto operation, std::size_t row, std::size_t column) {
        return TMBTableCommandPlan{.refusal = {}, .operation = operation, .row = row, .column = column};
    };
    if (command == Command::insertTableRowBelow)
        return plan([r](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableRow(v, r + 1); }, r + 1, c);
    if (command == Command::insertTableRowAbove) {
        // Nothing goes above the header row: a row added there becomes the first body row.
        const std::size_t at = std::max<std::size_t>(r, 1);
        return plan([at](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableRow(v, at); }, at, c);
    }
    if (command == Command::insertTableColumnRight)
        return plan([c](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableColumn(v, c + 1); }, r,
                    c + 1);
    if (command == Command::insertTableColumnLeft)
        return plan([c](TMBLoftraSession& s, const TMBTableView& v) { return s.insertTableColumn(v, c); }, r, c);
    if (command == Command::deleteTableRow)
        return plan([r](TMBLoftraSession& s, const TMBTableView& v) { return s.deleteTableRow(v, r); },
                    std::min(cell.rows - 2, r), c);
    if (command == Command::deleteTableColumn)
        return plan([c](TMBLoftraSession& s, const TMBTableView& v) { return s.deleteTableColumn(v, c); }, r,
                    std::min(cell.columns - 2, c));
    if (command == Command::moveTableRowUp) {
        if (r <= 1)
            return refuse("The header row stays first.");
        return plan([r](TMBLoftraSession& s, const TMBTableView& v) { return s.moveTableRow(v, r, r - 1); }, r - 1, c);
    }
    if (command == Command::moveTableRowDown) {
        if (r == 0 || r + 1 >= cell.rows)
            return refuse("This row is already last.");
        return plan([r](TMBLoftraSession& s, const TMBTableView& v) { return s.moveTableRow(v, r, r + 1); }, r + 1, c);
    }
    if (command == Command::moveTableColumnLeft) {
        if (c == 0)
            return refuse("This column is already first.");
        return plan([c](TMBLoftraSession& s, const TMBTableView& v) { return s.moveTableColumn(v, c, c - 1); }, r,
                    c - 1);
    }
    if (command == Command::moveTableColumnRight) {
        if (c + 1 >= cell.columns)
            return refuse("This column is already last.");
        return plan([c](TMBLoftraSession& s, const TMBTableView& v) { return s.moveTableColumn(v, c, c + 1); }, r,
                    c + 1);
    }
    return {};
}

std::optional<std::uint64_t> TMBTableCellCaret(const TMBLoftraSession& session, std::size_t table, std::size_t row,
                                               std::size_t column)
{
    const std::vector<const TMBBlock*> tables = TMBWritingTables(session.parseResult()->root);
    if (table >= tables.size() || row >= tables[table]->children.size())
        return std::nullopt;
    const TMBBlock& cells = tables[table]->children[row];
    if (cells.children.empty())
        return std::nullopt;
    const TMBBlock& cell = cells.children[std::min(column, cells.children.size() - 1)];
    const Loftra::TMBVisualBlock* block = cellBlock(session, cell.source);
    if (!block)
        return std::nullopt;
    return block->visual.end;
}

bool TMBSelectionCutsFormula(const TMBLoftraSession& session, const Loftra::TMBSelectionSet& selection)
{
    for (const TMBSlice span : selection.spans) {
        for (const Loftra::TMBVisualRun& run : session.visualMap()->runs) {
            const auto& formula = run.formula();
            if (!formula || run.visual.end <= span.begin || run.visual.begin >= span.end)
                continue;
            const bool whole = run.visual.end - run.visual.begin == 1 && span.begin <= run.visual.begin &&
                               run.visual.end <= span.end && TMBSlice(run.source) == formula->source;
            if (!whole)
                return true;
        }
    }
    return false;
}

TMBInsertedTable TMBFindInsertedTable(const TMBLoftraSession& scratch)
{
    const QString misplaced = QStringLiteral("Place the cursor in a writing block to insert a table.");
    const Loftra::TMBVisualMap& map = *scratch.visualMap();
    const std::uint64_t caret = scratch.visualSelectionSet().active.caret;
    const bool caretStartsParagraph = std::any_of(map.blocks.begin(), map.blocks.end(), [caret](const auto& block) {
        return block.kind == TMBBlockKind::paragraph && block.visual.begin == caret;
    });
    if (!caretStartsParagraph)
        return {.table = std::nullopt, .refusal = misplaced};
    const auto endsBeforeCaret = [&map, caret](const TMBBlock& table) {
        return std::any_of(map.blocks.begin(), map.blocks.end(), [&table, caret](const auto& block) {
            return block.kind == TMBBlockKind::table && block.source == table.source && block.visual.end + 1 == caret;
        });
    };
    std::optional<std::size_t> found;
    const std::vector<const TMBBlock*> tables = TMBWritingTables(scratch.parseResult()->root);
    for (std::size_t table = 0; table < tables.size(); ++table) {
        if (!emptyTwoByTwo(*tables[table]) || !endsBeforeCaret(*tables[table]))
            continue;
        if (found)
            return {.table = std::nullopt,
                    .refusal = QStringLiteral("The new table has an ambiguous writing position.")};
        found = table;
    }
    if (!found)
        return {.table = std::nullopt, .refusal = misplaced};
    return {.table = found, .refusal = {}};
}

} // namespace TMB
