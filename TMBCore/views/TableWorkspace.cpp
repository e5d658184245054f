// The table workspace's grid, selection, cell commits and structure commands over a borrowed session.
//
// A cell edit is idle, open (typing began: the cell's text and the session's revision are recorded)
// or refused (still open, with a sentence in the status line, until the writer fixes the text or the
// table is refreshed). Everything that needs the grid to match the document (selection, commands,
// find, copy, paste, undo) commits the open edit first and stops when that is refused, so a cell's
// text is never lost and never written into a table that moved. The stamps taken at each refresh (the
// table's source slice and the session's revision) are what every command checks before it edits.

#include "TMBCore/views/TMBTableWorkspace.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

// Shared by beginTableCommand and completeTableCommand. The throw in flushPendingCells repeats the
// sentence as a narrow string because an exception carries char text.
constexpr std::u16string_view documentChangedRefresh = u"The document changed. Refresh the table before continuing.";

std::u16string sentence(const std::exception& refusal)
{
    return TMBFromUTF8(refusal.what());
}

// Callers pass literals holding "·" and "×", which take several bytes in UTF-8, so the text must
// be decoded as a whole and not widened char by char.
std::u16string formatted(const std::string& text)
{
    return TMBFromUTF8(text);
}

// Either unit alone counts, so "\r\n", a lone "\r" and a lone "\n" are each found. A pipe table
// row is one source line, and a break inside a cell would cut the row in two.
bool holdsLineBreak(std::u16string_view text)
{
    return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// Needs a count of at least 1: with 0 the upper bound would be -1, below the lower one, which
// std::clamp does not allow. With 3 rows, -1 gives 0 and 5 gives 2.
std::size_t clampIndex(std::ptrdiff_t index, std::size_t count)
{
    return std::size_t(std::clamp<std::ptrdiff_t>(index, 0, std::ptrdiff_t(count) - 1));
}

} // namespace

// Walks with an explicit stack instead of recursion, so deep nesting costs heap and not call
// stack. The result points into the parse tree and lives no longer than it does.
const TMBBlock* TMBFindTable(const TMBParseResult& parse, std::size_t ordinal)
{
    std::size_t seen = 0;
    std::vector<const TMBBlock*> pending{&parse.root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == TMBBlockKind::table) {
            // The count is compared before it grows, so ordinals start at 0. A table that is
            // passed over is not searched inside.
            if (seen++ == ordinal)
                return block;
            continue;
        }
        // Pushed last to first so that the first child is popped first, which keeps document
        // order.
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return nullptr;
}

std::unique_ptr<TMBTableWorkspace> TMBTableWorkspace::open(TMBLoftraSession& session, std::size_t ordinal)
{
    if (!TMBFindTable(*session.parseResult(), ordinal))
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it. The first refresh runs
    // before a delegate or view can be set, so the owner draws the initial grid itself.
    std::unique_ptr<TMBTableWorkspace> workspace(new TMBTableWorkspace(session, ordinal));
    workspace->refreshFromSession();
    return workspace;
}

// Drops an open edit without committing it and without calling the view. The zero row and column
// counts make the bounds checks in selection and editing fail from here on.
void TMBTableWorkspace::detachSession()
{
    session_ = nullptr;
    edit_.reset();
    cellRanges_.clear();
    rows_ = columns_ = 0;
}

// Looked up again on each call and never stored, because an edit can replace the parse tree that a
// kept pointer would point into.
const TMBBlock* TMBTableWorkspace::table() const
{
    return session_ ? TMBFindTable(*session_->parseResult(), ordinal_) : nullptr;
}

// The column is checked against this row's own cells, not columns_, since a body row may be
// shorter than the header.
const TMBBlock* TMBTableWorkspace::cellBlock(std::size_t row, std::size_t column) const
{
    const TMBBlock* found = table();
    if (!found || row >= found->children.size() || column >= found->children[row].children.size())
        return nullptr;
    return &found->children[row].children[column];
}

// Goes from grid position to the cell's source slice, from there through cellRanges_ to its slice
// of the writing text. If the document changed since the last refresh, the source slice may no
// longer be a key and the cell reads as empty.
std::u16string TMBTableWorkspace::value(std::size_t row, std::size_t column) const
{
    const TMBBlock* cell = cellBlock(row, column);
    if (!cell)
        return {};
    const auto range = cellRanges_.find({cell->source.begin, cell->source.end});
    if (range == cellRanges_.end())
        return {};
    const std::u16string_view text = session_->visualMap()->text->view();
    // A writing slice past the current text cannot occur while the owner refreshes after every
    // change; such a cell shows empty.
    if (range->second.end > text.size())
        return {};
    return std::u16string(text.substr(range->second.begin, range->second.end - range->second.begin));
}

std::int32_t TMBTableWorkspace::alignment(std::size_t row, std::size_t column) const
{
    const TMBBlock* cell = cellBlock(row, column);
    return cell ? cell->alignment : 0;
}

// The extent may lie above the anchor: anchor row 4 and extent row 2 give first 2, count 3. The
// count is at least 1, even for an empty grid.
std::pair<std::size_t, std::size_t> TMBTableWorkspace::selectedRows() const
{
    const auto [first, last] = std::minmax(anchor_.row, extent_.row);
    return {first, last - first + 1};
}

std::pair<std::size_t, std::size_t> TMBTableWorkspace::selectedColumns() const
{
    const auto [first, last] = std::minmax(anchor_.column, extent_.column);
    return {first, last - first + 1};
}

bool TMBTableWorkspace::isSelected(std::size_t row, std::size_t column) const
{
    const auto [firstRow, rowCount] = selectedRows();
    const auto [firstColumn, columnCount] = selectedColumns();
    return row >= firstRow && row < firstRow + rowCount && column >= firstColumn && column < firstColumn + columnCount;
}

void TMBTableWorkspace::setStatus(std::u16string status)
{
    status_ = std::move(status);
    if (view_.statusChanged)
        view_.statusChanged();
}

void TMBTableWorkspace::endEdit()
{
    if (!edit_)
        return;
    // While the flag is up, a view that calls back as its editor closes gets true from
    // mayEndCellEdit and flushPendingCells, and cannot begin a new edit. The earlier value is put
    // back because flushPendingCells calls this with the flag already set.
    const bool wasCommitting = std::exchange(committing_, true);
    edit_.reset();
    if (view_.endCellEdit)
        view_.endCellEdit();
    committing_ = wasCommitting;
}

void TMBTableWorkspace::clampSelection()
{
    // Handled apart because rows_ - 1 would wrap around at zero.
    if (rows_ == 0 || columns_ == 0) {
        anchor_ = extent_ = {};
        return;
    }
    for (Cell* cell : {&anchor_, &extent_}) {
        cell->row = std::min(cell->row, rows_ - 1);
        cell->column = std::min(cell->column, columns_ - 1);
    }
}

// A refused edit stops the refresh, so the old stamps stay and later commands still notice the
// change. A flush that commits runs a whole refresh of its own before this one goes on.
void TMBTableWorkspace::refreshFromSession()
{
    if (refreshing_ || !session_ || !flushPendingCells())
        return;
    endEdit();
    // Keeps the status and reload callbacks below from starting another refresh or opening a cell
    // while the grid is half rebuilt.
    refreshing_ = true;
    cellRanges_.clear();
    // Indexes the cells of every table in the document. Source slices tell them apart, so value()
    // needs no filter by table.
    for (const TMBVisualBlock& block : session_->visualMap()->blocks)
        if (block.kind == TMBBlockKind::tableCell)
            cellRanges_[{block.source.begin, block.source.end}] = block.visual;
    const TMBBlock* found = table();
    rows_ = found ? found->children.size() : 0;
    // The header row sets the width; cells beyond it in a longer body row are outside the grid.
    // Without columns the rows are dropped too, so the two counts are either both zero or both
    // positive.
    columns_ = found && !found->children.empty() ? found->children.front().children.size() : 0;
    if (columns_ == 0)
        rows_ = 0;
    tableOwner_ = found ? found->source : TMBSlice{};
    selectionRevision_ = session_->buffer.revision;
    clampSelection();
    if (found)
        setStatus(formatted(std::to_string(rows_) + " rows · " + std::to_string(columns_) +
                            " columns · First row is the header"));
    else
        setStatus(u"This table is no longer present.");
    if (view_.reload)
        view_.reload();
    refreshing_ = false;
}

// True while a commit is running lets calls made from its callbacks pass without committing twice.
// Every refusal leaves the edit open with its text.
bool TMBTableWorkspace::flushPendingCells()
{
    if (committing_ || !edit_)
        return true;
    if (edit_->composing) {
        setStatus(u"Finish composing the cell before saving.");
        return false;
    }
    // Comes before the revision check, so an untouched cell closes without a new revision even if
    // the document has changed since it was opened.
    if (edit_->text == edit_->baseline) {
        endEdit();
        return true;
    }
    if (holdsLineBreak(edit_->text)) {
        setStatus(u"Cells use one line. Finish this edit before saving.");
        return false;
    }
    // After another change the recorded row and column might name a different cell, so the text is
    // not written.
    if (!session_ || session_->buffer.revision != edit_->revision) {
        setStatus(u"The document changed. Keep this cell edit before continuing.");
        return false;
    }
    if (delegate_ && !delegate_->tableSurfaceShouldCommitEdit())
        return false;
    committing_ = true;
    try {
        const TMBTableView table{.table = ordinal_, .slice = tableOwner_, .revision = edit_->revision};
        // A false answer is turned into an exception so that it shares the path of the session's
        // own refusals: flag down, edit still open, reason in the status line.
        if (!session_->setTableCell(table, edit_->row, edit_->column, edit_->text))
            throw std::invalid_argument("The document changed. Refresh the table before continuing.");
        endEdit();
        if (delegate_)
            delegate_->tableSurfaceDidCommitEdit();
    } catch (const std::exception& refusal) {
        committing_ = false;
        setStatus(u"Cell edit pending: " + sentence(refusal));
        return false;
    }
    committing_ = false;
    // The commit moved the revision and the slices after the cell, so the ranges and stamps must
    // be read again. The edit is already closed, so the flush inside returns at once.
    refreshFromSession();
    return true;
}

bool TMBTableWorkspace::beginCellEdit(std::size_t row, std::size_t column)
{
    if (refreshing_ || committing_ || !session_ || columns_ == 0 || row >= rows_ || column >= columns_)
        return false;
    // Asking again for the open cell keeps its typed text and its original baseline.
    if (edit_ && edit_->row == row && edit_->column == column)
        return true;
    if (!flushPendingCells())
        return false;
    anchor_ = extent_ = {row, column};
    const std::u16string text = value(row, column);
    // Baseline and text start equal, which is how flushPendingCells recognises an edit that
    // changed nothing.
    edit_ = TMBTableCellEdit{
        .row = row, .column = column, .baseline = text, .text = text, .composing = false,
        .revision = session_->buffer.revision};
    return true;
}

// Only records what the editor holds; line breaks and compositions are judged when the edit is to
// end or be committed.
void TMBTableWorkspace::updateCellEdit(std::u16string text, bool composing)
{
    if (!edit_)
        return;
    edit_->text = std::move(text);
    edit_->composing = composing;
}

void TMBTableWorkspace::cancelCellEdit()
{
    endEdit();
}

// Commits nothing: the edit stays open after a true answer until a flush or a cancel ends it.
bool TMBTableWorkspace::mayEndCellEdit()
{
    if (committing_ || !edit_)
        return true;
    if (!edit_->composing && !holdsLineBreak(edit_->text))
        return true;
    setStatus(u"Finish the single-line cell edit before continuing.");
    return false;
}

std::optional<TMBTableWorkspace::Cell> TMBTableWorkspace::tabTarget(bool backwards)
{
    if (!edit_ || edit_->composing)
        return std::nullopt;
    // Taken before the flush, which clears edit_. With 3 rows of 4 columns, cell (1, 3) is index
    // 7; Tab goes to 8, cell (2, 0). Index 11 stays at 11 going forwards, and 0 stays at 0 going
    // backwards.
    const std::size_t from = edit_->row * columns_ + edit_->column;
    if (!flushPendingCells() || rows_ == 0 || columns_ == 0)
        return std::nullopt;
    const std::size_t last = rows_ * columns_ - 1;
    const std::size_t to = backwards ? (from == 0 ? 0 : from - 1) : std::min(from + 1, last);
    return Cell{to / columns_, to % columns_};
}

// Does not renew the stamps, so selecting cells after an outside change cannot make a later
// command accept the outdated grid.
bool TMBTableWorkspace::selectCell(std::size_t row, std::size_t column, bool extending)
{
    if (row >= rows_ || column >= columns_ || !flushPendingCells())
        return false;
    if (!extending)
        anchor_ = {row, column};
    endEdit();
    extent_ = {row, column};
    const auto [first, rowCount] = selectedRows();
    const auto [firstColumn, columnCount] = selectedColumns();
    setStatus(formatted(std::to_string(rowCount) + " × " + std::to_string(columnCount) +
                        " cells selected · Double-click to edit · Shift-click or drag to extend"));
    if (view_.reload)
        view_.reload();
    return true;
}

void TMBTableWorkspace::moveSelection(std::ptrdiff_t rows, std::ptrdiff_t columns, bool extending)
{
    if (rows_ == 0 || columns_ == 0)
        return;
    // Moves from the extent, so extending grows or shrinks the rectangle around a fixed anchor. At
    // an edge the step is clamped and the same cell is selected again.
    selectCell(clampIndex(std::ptrdiff_t(extent_.row) + rows, rows_),
               clampIndex(std::ptrdiff_t(extent_.column) + columns, columns_), extending);
}

void TMBTableWorkspace::selectAll()
{
    if (!flushPendingCells() || rows_ == 0 || columns_ == 0)
        return;
    // Set directly because extending leaves the anchor alone and moves only the extent.
    anchor_ = {0, 0};
    selectCell(rows_ - 1, columns_ - 1, true);
}

bool TMBTableWorkspace::beginTableCommand()
{
    // The flush must come first: a commit refreshes the stamps, so the workspace's own edit is not
    // taken for an outside change below.
    if (!flushPendingCells() || !session_)
        return false;
    const TMBBlock* found = table();
    if (!found || found->source != tableOwner_ || session_->buffer.revision != selectionRevision_) {
        setStatus(std::u16string(documentChangedRefresh));
        return false;
    }
    // Asked last, once the command could go ahead. When the flush committed a cell, the delegate
    // has already been asked once for that.
    return !delegate_ || delegate_->tableSurfaceShouldCommitEdit();
}

void TMBTableWorkspace::completeTableCommand(bool succeeded, std::uint64_t previousRevision)
{
    if (!succeeded) {
        setStatus(std::u16string(documentChangedRefresh));
        return;
    }
    // A command can succeed without moving the revision; the owner is then not told of an edit,
    // but the grid is still refreshed.
    if (session_ && session_->buffer.revision != previousRevision && delegate_)
        delegate_->tableSurfaceDidCommitEdit();
    refreshFromSession();
}

void TMBTableWorkspace::performStructureCommand(TMBTableStructureCommand command)
{
    if (!beginTableCommand())
        return;
    const std::uint64_t revision = selectionRevision_;
    const TMBTableView table{.table = ordinal_, .slice = tableOwner_, .revision = revision};
    // Commands act on the extent cell's row and column, not on the whole rectangle.
    const std::size_t r = extent_.row;
    const std::size_t c = extent_.column;
    using enum TMBTableStructureCommand;
    // The header row never moves: rows move only among body rows.
    const bool possible = (command != moveRowUp || r >= 2) && (command != moveRowDown || (r >= 1 && r + 1 < rows_)) &&
                          (command != moveColumnLeft || c >= 1) && (command != moveColumnRight || c + 1 < columns_);
    try {
        // Stays false for an impossible move, which so ends in the same message as a move the
        // session declines.
        bool done = false;
        if (possible) {
            switch (command) {
            // Inserts go after the current row or column: from the header, row 0, the new row
            // becomes row 1.
            case insertRow: done = session_->insertTableRow(table, r + 1); break;
            case insertColumn: done = session_->insertTableColumn(table, c + 1); break;
            case moveRowUp: done = session_->moveTableRow(table, r, r - 1); break;
            case moveRowDown: done = session_->moveTableRow(table, r, r + 1); break;
            case moveColumnLeft: done = session_->moveTableColumn(table, c, c - 1); break;
            case moveColumnRight: done = session_->moveTableColumn(table, c, c + 1); break;
            }
        }
        if (!done) {
            setStatus(u"Choose a body row or a column that can move in that direction.");
            return;
        }
        // A moved row or column takes the selection with it; inserts keep the selection.
        if (command == moveRowUp || command == moveRowDown || command == moveColumnLeft || command == moveColumnRight) {
            // Set before completeTableCommand, whose refresh clamps the selection and has the view
            // redraw it.
            extent_.row = command == moveRowUp ? r - 1 : command == moveRowDown ? r + 1 : r;
            extent_.column = command == moveColumnLeft ? c - 1 : command == moveColumnRight ? c + 1 : c;
            anchor_ = extent_;
        }
        completeTableCommand(true, revision);
    } catch (const std::exception& refusal) {
        setStatus(sentence(refusal));
    }
}

// Changes nothing in the document, so it commits the open edit but skips the stamp check and the
// delegate's gate.
void TMBTableWorkspace::findNextCell(std::u16string_view query)
{
    if (!flushPendingCells() || !session_)
        return;
    const std::vector<TMBTableCellPosition> matches = session_->findTableCells(ordinal_, query);
    if (matches.empty()) {
        setStatus(u"No matching cells.");
        return;
    }
    // Relies on matches in row-major order. With matches at (0, 1), (1, 2) and (2, 0) and the
    // extent at (1, 2), the next is (2, 0), and after that the search wraps to (0, 1).
    const auto after = std::find_if(matches.begin(), matches.end(), [this](const TMBTableCellPosition& match) {
        return match.row > extent_.row || (match.row == extent_.row && match.column > extent_.column);
    });
    const TMBTableCellPosition next = after == matches.end() ? matches.front() : *after;
    selectCell(next.row, next.column, false);
    // Comes after selectCell, which writes a status of its own that this one replaces.
    setStatus(formatted(std::to_string(matches.size()) + " matching cells · Return finds the next match"));
}

void TMBTableWorkspace::requestUndo()
{
    // Committed first, so the typed text is in the document before the owner undoes anything. A
    // refused edit keeps the request from being sent.
    if (flushPendingCells() && delegate_)
        delegate_->tableSurfaceRequestedUndo();
}

void TMBTableWorkspace::requestRedo()
{
    if (flushPendingCells() && delegate_)
        delegate_->tableSurfaceRequestedRedo();
}

} // namespace TMB::Loftra
