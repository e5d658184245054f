// Rows and columns of a pipe table: insert, delete and move. Each reads the table into its source
// model, changes the model, writes the whole table back on a candidate and commits it as one revision.
// The header stays the first row, a table keeps a column, and an alignment travels with its column.

#include "TMBCore/writing/WritingInternal.h"

#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

// Changes the shape of a table by editing a copy of its rows, prefixes and alignments and never
// the Markdown directly. Each operation first rejects a stale view, which also guarantees that the
// table lookup after it succeeds, then checks its indexes, edits the copied model and passes it to
// one shared commit step. Rows and alignments must stay the same width, as the rewrite is checked
// against the alignments. False means the view was stale, while bad indexes and refused rewrites
// throw before the session changes.
template <typename Item>
void moveWithin(std::vector<Item>& items, std::size_t from, std::size_t to)
{
    // The target counts in the list after removal, so it is the item's final position. Moving 0 to
    // 2 in a, b, c, d leaves b, c, d and then gives b, c, a, d.
    Item moved = std::move(items[from]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

// Call this only after staleTableView has returned false, because the pointer is dereferenced
// without a test.
const TMBBlock& viewedTable(const TMBLoftraSession& session, const TMBTableView& view)
{
    return *tableAt(rootOf(session), view.table);
}

// Writes the edited model on a candidate and commits it; the caret is where the rewrite left it.
void commitTable(TMBLoftraSession& session, const TMBTableView& view, const TableSource& source)
{
    TMBLoftraSession candidate(session);
    replaceRawTable(candidate, view.table, view.slice, source);
    session.commitSelectionCandidate(candidate, session.buffer.selection, candidate.buffer.selection);
}

} // namespace

bool TMBLoftraSession::insertTableRow(const TMBTableView& view, std::size_t index)
{
    if (staleTableView(*this, view))
        return false;
    const TMBBlock& table = viewedTable(*this, view);
    // Index 0 would put a row above the header. An index equal to the row count is allowed and
    // appends.
    if (index < 1 || index > table.children.size())
        throw std::out_of_range("Insert a body row below the header");
    TableSource source = rawTable(*this, table);
    source.rows.insert(source.rows.begin() + static_cast<std::ptrdiff_t>(index),
                       std::vector<std::u16string>(source.alignments.size()));
    // The prefixes shift along with the rows, so later lines keep their own. The new line takes
    // the delimiter row's prefix because the header's may hold a list marker, which would start
    // another item.
    source.rowPrefixes.insert(source.rowPrefixes.begin() + static_cast<std::ptrdiff_t>(index), source.delimiterPrefix);
    commitTable(*this, view, source);
    return true;
}

bool TMBLoftraSession::insertTableColumn(const TMBTableView& view, std::size_t index)
{
    if (staleTableView(*this, view))
        return false;
    TableSource source = rawTable(*this, viewedTable(*this, view));
    // An index equal to the column count is valid and adds the column at the right edge.
    if (index > source.alignments.size())
        throw std::out_of_range("Column index exceeds table");
    for (auto& row : source.rows)
        row.insert(row.begin() + static_cast<std::ptrdiff_t>(index), std::u16string());
    source.alignments.insert(source.alignments.begin() + static_cast<std::ptrdiff_t>(index), TMBCellAlignment::none);
    commitTable(*this, view, source);
    return true;
}

bool TMBLoftraSession::deleteTableRow(const TMBTableView& view, std::size_t index)
{
    if (staleTableView(*this, view))
        return false;
    const TMBBlock& table = viewedTable(*this, view);
    // The last body row may go too, leaving a table of header and delimiter row only.
    if (index < 1 || index + 1 > table.children.size())
        throw std::out_of_range("Delete a body row; the header row stays");
    TableSource source = rawTable(*this, table);
    source.rows.erase(source.rows.begin() + static_cast<std::ptrdiff_t>(index));
    // The deleted line's prefix goes with it, otherwise each later row would take the prefix of
    // the line above.
    if (index < source.rowPrefixes.size())
        source.rowPrefixes.erase(source.rowPrefixes.begin() + static_cast<std::ptrdiff_t>(index));
    commitTable(*this, view, source);
    return true;
}

bool TMBLoftraSession::deleteTableColumn(const TMBTableView& view, std::size_t index)
{
    if (staleTableView(*this, view))
        return false;
    TableSource source = rawTable(*this, viewedTable(*this, view));
    if (index >= source.alignments.size())
        throw std::out_of_range("Column index exceeds table");
    // With its only column gone, the rewrite would have no delimiter cell left to make it a table.
    if (source.alignments.size() == 1)
        throw std::invalid_argument("A table keeps at least one column");
    for (auto& row : source.rows)
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(index));
    source.alignments.erase(source.alignments.begin() + static_cast<std::ptrdiff_t>(index));
    commitTable(*this, view, source);
    return true;
}

bool TMBLoftraSession::moveTableRow(const TMBTableView& view, std::size_t from, std::size_t to)
{
    if (staleTableView(*this, view))
        return false;
    const TMBBlock& table = viewedTable(*this, view);
    const std::size_t rows = table.children.size();
    if (from < 1 || from >= rows || to < 1 || to >= rows)
        throw std::out_of_range("Move body rows; the header remains first");
    // Tested after the range check, so bad indexes still throw, while a move to the same place
    // succeeds without a new revision.
    if (from == to)
        return true;
    TableSource source = rawTable(*this, table);
    // Only the cells move. The prefixes stay, since they belong to the lines of the surrounding
    // container and not to the row's content.
    moveWithin(source.rows, from, to);
    commitTable(*this, view, source);
    return true;
}

bool TMBLoftraSession::moveTableColumn(const TMBTableView& view, std::size_t from, std::size_t to)
{
    if (staleTableView(*this, view))
        return false;
    TableSource source = rawTable(*this, viewedTable(*this, view));
    const std::size_t columns = source.alignments.size();
    if (from >= columns || to >= columns)
        throw std::out_of_range("Column index exceeds table");
    if (from == to)
        return true;
    // The header is among these rows, so title, cells and alignment all arrive at the same column.
    for (auto& row : source.rows)
        moveWithin(row, from, to);
    moveWithin(source.alignments, from, to);
    commitTable(*this, view, source);
    return true;
}

} // namespace TMB::Loftra
