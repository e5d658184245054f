// Cell edits of a pipe table from its grid workspace: one line of text into a cell, a rectangle of
// cells (growing the table when it reaches past the edges), comma- or tab-separated text, and the
// search over the cells' shown text. Every write happens on a candidate that is proven (the table
// keeps its rows and columns, each written cell shows its text) before one revision is committed, and
// every write takes the view its caller read, so it never lands in a table that has moved on.

#include "TMBCore/structure/TableLimits.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

// Ties a table cell in the block tree to the text it shows through the source slice both share,
// and builds the writing, proving and searching of cells on that link. Text to paste is split into
// rows and handed on to the rectangle writer, while a single cell has its own shorter route. Both
// setters take the table's size from the untouched session, write on a copy, check that copy and
// only then commit. A refusal therefore throws with the session unchanged, and false is returned
// only for a stale view.
const TMBVisualBlock* cellProjection(const TMBLoftraSession& session, TMBSlice cell)
{
    const TMBVisualBlock* found = nullptr;
    for (const TMBVisualBlock& block : mapOf(session).blocks)
        if (isKind(block, TMBBlockKind::tableCell) && block.source == cell)
            found = &block;
    return found;
}

// A cell with no projection reads as empty text, so callers that must tell the two apart look up
// the projection themselves.
std::u16string cellWriting(const TMBLoftraSession& session, TMBSlice cell)
{
    const TMBVisualBlock* block = cellProjection(session, cell);
    if (!block)
        return {};
    const std::u16string_view text = mapOf(session).text->view();
    // The end is clamped to the text first and the begin to that end, so the subtraction cannot
    // wrap and substr cannot throw.
    const std::size_t end = std::min<std::size_t>(block->visual.end, text.size());
    const std::size_t begin = std::min<std::size_t>(block->visual.begin, end);
    return std::u16string(text.substr(begin, end - begin));
}

// An image run counts only when its whole source lies inside the cell's slice, so images in
// neighbouring cells do not matter.
bool imageCell(const TMBLoftraSession& session, TMBSlice cell)
{
    const auto& runs = mapOf(session).runs;
    return std::any_of(runs.begin(), runs.end(), [&](const TMBVisualRun& run) {
        return run.image() && run.source.begin >= cell.begin && run.source.end <= cell.end;
    });
}

// Looks for the one unit it is given and nothing else. The calls here pass the image placeholder,
// so line breaks are tested separately with holdsLineBreak.
bool holdsLineBreakOrPlaceholder(std::u16string_view text, char16_t unit)
{
    return text.find(unit) != std::u16string_view::npos;
}

// A boundary of the differing part of an image cell's text never falls inside a non-ASCII sequence,
// except beside an image placeholder.
bool safeBoundary(std::u16string_view text, std::size_t at)
{
    if (at == 0 || at >= text.size())
        return true;
    const char16_t before = text[at - 1];
    const char16_t after = text[at];
    return before == TMBObjectReplacement || after == TMBObjectReplacement || (before < 0x80 && after < 0x80);
}

// Replaces only the part that differs, so images outside it keep their Markdown. With P for a
// placeholder, going from "abPcd" to "abPxd" gives a common prefix of 3 and a common suffix of 1,
// and only "c" is replaced by "x".
void writeImageCell(TMBLoftraSession& session, const TMBVisualBlock& block, std::u16string_view old,
                    std::u16string_view text)
{
    if (old == text)
        return;
    std::size_t p = 0;
    while (p < old.size() && p < text.size() && old[p] == text[p])
        ++p;
    std::size_t e = old.size();
    std::size_t f = text.size();
    // The suffix may not run back over the prefix. Without the two bounds, "aa" changed to "a"
    // would count the same letter twice.
    while (e > p && f > p && old[e - 1] == text[f - 1]) {
        --e;
        --f;
    }
    // Widening to the left stops at a boundary that is good in both texts. For "é1" changed to
    // "é2" the prefix is 1, but that boundary touches a non-ASCII unit, so it falls back to 0 and
    // "é" is rewritten too.
    while (p > 0 && !(safeBoundary(old, p) && safeBoundary(text, p)))
        --p;
    // Both ends move right together, because the units after them are the same in the two texts.
    // When the old text runs out, the rest of both is taken.
    while (!((e == 0 || safeBoundary(old, e)) && (f == 0 || f == text.size() || safeBoundary(text, f)))) {
        if (e >= old.size()) {
            e = old.size();
            f = text.size();
            break;
        }
        ++e;
        ++f;
    }
    f = std::max(f, p);
    const std::u16string_view inserted = text.substr(p, f - p);
    // Typed text cannot bring an image with it, since a placeholder carries no source or
    // destination.
    if (holdsLineBreakOrPlaceholder(inserted, TMBObjectReplacement))
        throw std::invalid_argument("Edit image objects separately in Markdown source or the main editor");
    const std::u16string_view removed = old.substr(p, e - p);
    // Between neighbouring placeholders the comparison cannot tell which image was meant. Two
    // placeholders reduced to one always look as if the second had gone, so the deletion is
    // refused.
    if (holdsLineBreakOrPlaceholder(removed, TMBObjectReplacement) &&
        ((p > 0 && old[p - 1] == TMBObjectReplacement) || (e < old.size() && old[e] == TMBObjectReplacement)))
        throw std::invalid_argument("Select the image object in the main editor before deleting it");
    session.replaceVisual({block.visual.begin + p, block.visual.begin + e}, std::u16string(inserted));
}

// Writes one cell on `session` itself (a candidate); each path is one revision there.
void writeTableCell(TMBLoftraSession& session, std::size_t tableIndex, std::size_t row, std::size_t column,
                    const std::u16string& text)
{
    if (holdsLineBreak(text))
        throw std::invalid_argument("A table cell accepts one line of text");
    const TMBBlock* table = tableAt(rootOf(session), tableIndex);
    // Column bounds are taken from the row itself, and the lookup is repeated on each call because
    // an earlier write on the same candidate may have moved every slice.
    if (!table || row >= table->children.size() || column >= table->children[row].children.size())
        throw std::out_of_range("Table cell index exceeds document");
    const TMBBlock& rowBlock = table->children[row];
    const TMBBlock& cell = rowBlock.children[column];
    const bool image = imageCell(session, cell.source);
    if (!image && holdsLineBreakOrPlaceholder(text, TMBObjectReplacement))
        throw std::invalid_argument("Image placeholders require an existing image asset");
    const std::u16string_view source = sourceOf(session);
    // A generated cell is one its row does not spell out, so it is written by extending the row up
    // to the wanted column. For "| a |" in a three-column table, writing "x" into column 2 adds "
    // | x |" and gives "| a |  | x |".
    if (cell.generated) {
        const std::size_t contentEnd = rowBlock.source.end - endingOf(source, rowBlock.source).size();
        std::size_t at = contentEnd;
        while (at > rowBlock.source.begin && isSpaceOrTab(source[at - 1]))
            --at;
        // A final pipe closes the row only when an even number of backslashes stands before it.
        // After an odd number the pipe is escaped cell text, and a closing " |" has to be added
        // first.
        std::size_t backslashes = 0;
        if (at > rowBlock.source.begin && source[at - 1] == u'|')
            for (std::size_t i = at - 1; i > rowBlock.source.begin && source[i - 1] == u'\\'; --i)
                ++backslashes;
        const bool closed = at > rowBlock.source.begin && source[at - 1] == u'|' && backslashes % 2 == 0;
        std::u16string insertion = closed ? u"" : u" |";
        const auto firstMissing =
            static_cast<std::size_t>(std::find_if(rowBlock.children.begin(), rowBlock.children.end(),
                                                  [](const TMBBlock& each) { return each.generated; }) -
                                     rowBlock.children.begin());
        // Missing cells before the target are written blank, as otherwise the text would land in
        // the first missing column.
        for (std::size_t c = firstMissing; c <= column; ++c)
            insertion += u" " + (c == column ? TMBMarkdownTextLiteral(text) : std::u16string()) + u" |";
        session.replaceSource({contentEnd, contentEnd}, std::move(insertion));
        return;
    }
    // Clearing comes before the image branch, so emptying an image cell removes its whole source
    // and does not go through the placeholder checks.
    if (text.empty()) {
        session.replaceSource(cell.source, u"");
        return;
    }
    const TMBVisualBlock* block = cellProjection(session, cell.source);
    if (!block)
        throw std::logic_error("Table cell is missing its visual projection");
    if (image) {
        // The projection is copied because the pointer leads into the session's map, which the
        // write replaces. The string from cellWriting is a temporary that lives until the call
        // returns, so the view of it stays valid.
        const TMBVisualBlock found = *block;
        return writeImageCell(session, found, cellWriting(session, cell.source), text);
    }
    // A cell that shows text is edited through its visual range. An empty range gives no text to
    // replace, so that case goes on to a source write below.
    if (block->visual.begin != block->visual.end)
        return session.replaceVisual(block->visual, text);
    // An empty cell is written with one blank on each side, the way a table writes its cells, whatever
    // blanks stood between its pipes.
    TMBSlice blanks = block->source;
    // The scan stops at the pipes, as they are not blanks, and the row's slice bounds it. "|
    // |" given "x" becomes "| x |".
    while (blanks.begin > rowBlock.source.begin && isSpaceOrTab(source[blanks.begin - 1]))
        --blanks.begin;
    while (blanks.end < rowBlock.source.end && isSpaceOrTab(source[blanks.end]))
        ++blanks.end;
    session.replaceSource(blanks, u" " + TMBMarkdownTextLiteral(text) + u" ");
}

// The proof of a cell write: the table stands where it stood with its rows and columns, and every
// written cell shows exactly the text it was given.
void proveCells(const TMBLoftraSession& candidate, std::size_t tableIndex, std::uint64_t tableBegin, std::size_t rows,
                std::size_t columns, std::size_t firstRow, std::size_t firstColumn,
                const std::vector<std::vector<std::u16string>>& cells)
{
    const TMBBlock* table = tableAt(rootOf(candidate), tableIndex);
    if (!table || table->source.begin != tableBegin || table->children.size() != rows)
        throw std::invalid_argument("This table container cannot retain its structure. The edit was cancelled.");
    // Every row is checked before any cell is read, so the indexing below stays in range as long
    // as the caller's counts cover the written rectangle.
    for (const TMBBlock& row : table->children)
        if (row.children.size() != columns)
            throw std::invalid_argument("This table cannot retain its column structure. The edit was cancelled.");
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            const TMBBlock& cell = table->children[firstRow + r].children[firstColumn + c];
            if (cellWriting(candidate, cell.source) != cells[r][c])
                throw std::invalid_argument(
                    "This table cell cannot show the text it was given. The edit was cancelled.");
        }
}

bool unpairedSurrogate(std::u16string_view text)
{
    return firstUnpairedSurrogate(text) != text.size();
}

// A cell without inlines counts as plain. A generated one does not, because it is written by
// extending its row and not by replacing its slice.
bool plainCell(const TMBBlock& cell)
{
    return !cell.generated && std::all_of(cell.inlines.begin(), cell.inlines.end(), [](const TMBInline& node) {
        return node.kind == TMBInlineKind::text || node.kind == TMBInlineKind::escape ||
               node.kind == TMBInlineKind::characterReference;
    });
}

} // namespace

// The view holds index, slice and revision together, which is what staleTableView compares later.
// After any new revision the caller has to fetch another view.
std::optional<TMBTableView> TMBLoftraSession::tableView(std::size_t table) const
{
    const TMBBlock* block = tableAt(rootOf(*this), table);
    if (!block)
        return std::nullopt;
    return TMBTableView{.table = table, .slice = block->source, .revision = buffer.revision};
}

bool TMBLoftraSession::setTableCell(const TMBTableView& view, std::size_t row, std::size_t column, std::u16string text)
{
    if (staleTableView(*this, view))
        return false;
    // This reference belongs to the current session, not to the candidate, so it and the counts
    // taken from it hold while the candidate changes.
    const TMBBlock& table = *tableAt(rootOf(*this), view.table);
    const std::size_t rows = table.children.size();
    const std::size_t columns = table.children.front().children.size();
    TMBLoftraSession candidate(*this);
    writeTableCell(candidate, view.table, row, column, text);
    proveCells(candidate, view.table, view.slice.begin, rows, columns, row, column, {{text}});
    commitSelectionCandidate(candidate, buffer.selection, candidate.buffer.selection);
    return true;
}

// Rows may differ in length. A short row leaves the cells to its right alone, and only the cells
// given are written and proven.
bool TMBLoftraSession::setTableCells(const TMBTableView& view, std::size_t row, std::size_t column,
                                     const std::vector<std::vector<std::u16string>>& cells)
{
    if (staleTableView(*this, view))
        return false;
    if (cells.empty())
        return true;
    const TMBBlock& table = *tableAt(rootOf(*this), view.table);
    const std::size_t rows = table.children.size();
    const std::size_t columns = table.children.front().children.size();
    if (row >= rows || column >= columns)
        throw std::out_of_range("Paste must start in an existing table cell");
    // The whole input is measured and checked before the session is copied, so oversized or
    // unusable text costs no parse.
    std::size_t width = 0;
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (const auto& cellRow : cells) {
        width = std::max(width, cellRow.size());
        count += cellRow.size();
        for (const std::u16string& text : cellRow) {
            if (holdsLineBreak(text))
                throw std::invalid_argument("A Markdown table cell accepts one line");
            if (unpairedSurrogate(text))
                throw std::invalid_argument("Table text contains an unpaired UTF-16 surrogate");
            bytes += text.size() * sizeof(char16_t);
        }
    }
    if (width == 0)
        return true;
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    // The limits are tested by subtraction, because row + cells.size() could itself wrap around
    // before a comparison saw it.
    if (row > largest - cells.size() || column > largest - width)
        throw std::out_of_range("Table paste dimensions overflow");
    // The number of rows needs its own limit because rows may be empty: 20,000 rows with a single
    // cell among them have a count of 1.
    if (count > tablePasteCells || bytes > tablePasteBytes || cells.size() > tablePasteCells || width > tablePasteCells)
        throw std::invalid_argument(tablePasteTooLarge);

    // The table grows only as far as the rectangle reaches. Two rows of two cells placed at row 2,
    // column 1 of a 3 by 2 table make it 4 by 3.
    const std::size_t newRows = std::max(rows, row + cells.size());
    const std::size_t newColumns = std::max(columns, column + width);
    const bool placeholders = std::any_of(cells.begin(), cells.end(), [](const auto& cellRow) {
        return std::any_of(cellRow.begin(), cellRow.end(), [](const std::u16string& text) {
            return holdsLineBreakOrPlaceholder(text, TMBObjectReplacement);
        });
    });
    // One placeholder anywhere, or one existing target with markup, sends the whole paste through
    // writeTableCell. Targets beyond the present edges do not exist yet and count as plain.
    bool plainTargets = !placeholders;
    for (std::size_t r = 0; r < cells.size() && plainTargets; ++r)
        for (std::size_t c = 0; c < cells[r].size() && plainTargets; ++c)
            if (row + r < rows && column + c < columns)
                plainTargets = plainCell(table.children[row + r].children[column + c]);

    // Pasted text is written as plainly as it reads back: plain, then with its inline syntax escaped,
    // then with every punctuation escaped; a plainer form counts only when every written cell shows
    // exactly its text as plain text (no link, emphasis or markup made of it).
    const auto writeWith = [&](LiteralForm form) {
        // Each attempt starts from a fresh copy, so nothing of a form that failed its proof is
        // carried into the next one.
        TMBLoftraSession candidate(*this);
        if (newRows > rows || newColumns > columns) {
            // The table is written once: grown, and with the plain cells already in it when all are plain.
            TableSource grown = rawTable(*this, table);
            // Existing rows are widened before blank rows are added at the new width. The row
            // prefixes are not extended, since replaceRawTable uses the delimiter row's prefix for
            // rows past their end.
            grown.alignments.resize(newColumns, TMBCellAlignment::none);
            for (auto& cellRow : grown.rows)
                cellRow.resize(newColumns);
            grown.rows.resize(newRows, std::vector<std::u16string>(newColumns));
            if (plainTargets)
                for (std::size_t r = 0; r < cells.size(); ++r)
                    for (std::size_t c = 0; c < cells[r].size(); ++c)
                        grown.rows[row + r][column + c] = typedLiteral(cells[r][c], form);
            replaceRawTable(candidate, view.table, view.slice, grown);
            // With other targets the grown table is written first, because writeTableCell can only
            // reach cells that already exist.
            if (!plainTargets)
                for (std::size_t r = 0; r < cells.size(); ++r)
                    for (std::size_t c = 0; c < cells[r].size(); ++c)
                        writeTableCell(candidate, view.table, row + r, column + c, cells[r][c]);
        } else if (plainTargets) {
            struct Write {
                TMBSlice slice;
                std::u16string markdown;
            };
            std::vector<Write> writes;
            for (std::size_t r = 0; r < cells.size(); ++r)
                for (std::size_t c = 0; c < cells[r].size(); ++c)
                    writes.push_back(
                        {table.children[row + r].children[column + c].source, typedLiteral(cells[r][c], form)});
            // Writes run from the last slice to the first. A replacement of another length shifts
            // only the text after it, so the offsets still to be used remain right.
            std::sort(writes.begin(), writes.end(),
                      [](const Write& a, const Write& b) { return a.slice.begin > b.slice.begin; });
            const std::u16string_view source = sourceOf(*this);
            std::u16string tableText(source.substr(view.slice.begin, view.slice.end - view.slice.begin));
            for (const Write& write : writes)
                tableText.replace(write.slice.begin - view.slice.begin, write.slice.end - write.slice.begin,
                                  write.markdown);
            // All cells go in with one source edit, so the table is parsed once and not once for
            // each cell.
            candidate.replaceSource(view.slice, std::move(tableText));
        } else {
            for (std::size_t r = 0; r < cells.size(); ++r)
                for (std::size_t c = 0; c < cells[r].size(); ++c)
                    writeTableCell(candidate, view.table, row + r, column + c, cells[r][c]);
        }
        proveCells(candidate, view.table, view.slice.begin, newRows, newColumns, row, column, cells);
        // The last form skips this test because no stronger escaping is left to try. For it,
        // showing the exact text is enough.
        if (form != LiteralForm::fullyEscaped && plainTargets) {
            const TMBBlock& result = *tableAt(rootOf(candidate), view.table);
            for (std::size_t r = 0; r < cells.size(); ++r)
                for (std::size_t c = 0; c < cells[r].size(); ++c)
                    if (!plainCell(result.children[row + r].children[column + c]))
                        throw std::invalid_argument("This table cell cannot show the text it was given.");
        }
        return candidate;
    };
    TMBLoftraSession candidate = [&] {
        if (plainTargets) {
            // Only invalid_argument moves on to the next form, as the proofs report failure with
            // it. Other exceptions, and any refusal of the last form, reach the caller.
            for (const LiteralForm form : {LiteralForm::plain, LiteralForm::syntaxEscaped}) {
                try {
                    return writeWith(form);
                } catch (const std::invalid_argument&) {
                    // A plainer form that does not read back: try the next.
                }
            }
        }
        // When the targets are not plain, the form has no effect, since writeTableCell does its
        // own escaping.
        return writeWith(LiteralForm::fullyEscaped);
    }();
    if (plainTargets) {
        // The caret goes to the end of the last cell written in the last row that holds any.
        const TMBBlock& written = *tableAt(rootOf(candidate), view.table);
        // Trailing empty rows are passed over. For a first row of two cells and an empty second
        // one, the caret goes behind the second cell of the first row.
        for (std::size_t r = cells.size(); r > 0; --r)
            if (!cells[r - 1].empty()) {
                const std::uint64_t end =
                    written.children[row + r - 1].children[column + cells[r - 1].size() - 1].source.end;
                candidate.buffer.select({end, end});
                break;
            }
    }
    // Pasting what already stands there changes no text, so no revision is made, yet the call
    // still succeeds.
    if (*candidate.buffer.text != *buffer.text)
        commitSelectionCandidate(candidate, buffer.selection, candidate.buffer.selection);
    return true;
}

bool TMBLoftraSession::pasteTableCells(const TMBTableView& view, std::size_t row, std::size_t column,
                                       std::u16string_view text, char16_t delimiter, std::size_t selectedRows,
                                       std::size_t selectedColumns)
{
    if (staleTableView(*this, view))
        return false;
    // This also keeps selectedColumns from being zero in the division below.
    if (selectedRows == 0 || selectedColumns == 0)
        throw std::invalid_argument("The selected cell rectangle is empty");
    if (delimiter != u'\t' && delimiter != u',')
        throw std::invalid_argument("Paste accepts CSV or tab-delimited text");
    std::vector<std::vector<std::u16string>> rows = delimitedCells(text, delimiter);
    // A single value fills the selected rectangle. Any other text keeps its own shape from the
    // starting cell, whatever the size of the selection.
    if (rows.size() == 1 && rows.front().size() == 1 && (selectedRows > 1 || selectedColumns > 1)) {
        // Dividing avoids an overflowing product. For 60 columns the limit is 10,000 / 60 = 166
        // rows, so 200 rows are refused before the vectors are built.
        if (selectedRows > tablePasteCells / selectedColumns)
            throw std::invalid_argument(tablePasteTooLarge);
        rows = std::vector<std::vector<std::u16string>>(
            selectedRows, std::vector<std::u16string>(selectedColumns, rows.front().front()));
    }
    return setTableCells(view, row, column, rows);
}

// Matches are exact and case-sensitive, stay within one cell, and come row by row with each cell
// listed at most once. An empty query finds nothing.
std::vector<TMBTableCellPosition> TMBLoftraSession::findTableCells(std::size_t tableIndex,
                                                                   std::u16string_view query) const
{
    std::vector<TMBTableCellPosition> hits;
    const TMBBlock* table = tableAt(rootOf(*this), tableIndex);
    if (!table || query.empty())
        return hits;
    // The projections are indexed once, because calling cellProjection for each cell would scan
    // all blocks every time.
    std::map<std::pair<std::uint64_t, std::uint64_t>, TMBSlice> writing;
    for (const TMBVisualBlock& block : mapOf(*this).blocks)
        if (isKind(block, TMBBlockKind::tableCell))
            writing[{block.source.begin, block.source.end}] = block.visual;
    const std::u16string_view text = mapOf(*this).text->view();
    for (std::size_t r = 0; r < table->children.size(); ++r)
        for (std::size_t c = 0; c < table->children[r].children.size(); ++c) {
            const TMBSlice cell = table->children[r].children[c].source;
            const auto found = writing.find({cell.begin, cell.end});
            if (found == writing.end())
                continue;
            const std::size_t end = std::min<std::size_t>(found->second.end, text.size());
            const std::size_t begin = std::min<std::size_t>(found->second.begin, end);
            const std::u16string_view shown = std::u16string_view(text).substr(begin, end - begin);
            if (shown.size() >= query.size() && shown.find(query) != std::u16string_view::npos)
                hits.push_back({.row = r, .column = c});
        }
    return hits;
}

} // namespace TMB::Loftra
