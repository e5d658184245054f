// The table workspace's clipboard: the selected rectangle copied as tab-separated text, and pastes of
// tab- or comma-separated text from the rectangle's top-left cell. Parsing the pasted text, filling a
// larger selection with a single value and growing the table are the session's; this file decides what
// is passed and how the outcome reaches the status line.

#include "TMBCore/views/TMBTableWorkspace.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <stdexcept>

namespace TMB::Loftra {
namespace {

// Quoted the way the paste reads it back, so a copied value pastes back as one cell.
void appendCopyValue(std::u16string& out, std::u16string_view value)
{
    if (value.find_first_of(u"\t\r\n\"") == std::u16string_view::npos) {
        out += value;
        return;
    }
    out += u'"';
    for (const char16_t unit : value) {
        if (unit == u'"')
            out += u'"';
        out += unit;
    }
    out += u'"';
}

} // namespace

std::u16string TMBTableCopyText(const std::vector<std::vector<std::u16string>>& rows)
{
    std::u16string text;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (row > 0)
            text += u'\n';
        for (std::size_t column = 0; column < rows[row].size(); ++column) {
            if (column > 0)
                text += u'\t';
            appendCopyValue(text, rows[row][column]);
        }
    }
    return text;
}

std::optional<std::u16string> TMBTableWorkspace::copySelection()
{
    if (!flushPendingCells() || !session_)
        return std::nullopt;
    const auto [firstRow, rowCount] = selectedRows();
    const auto [firstColumn, columnCount] = selectedColumns();
    std::vector<std::vector<std::u16string>> rows(rowCount);
    for (std::size_t row = 0; row < rowCount; ++row)
        for (std::size_t column = 0; column < columnCount; ++column)
            rows[row].push_back(value(firstRow + row, firstColumn + column));
    return TMBTableCopyText(rows);
}

bool TMBTableWorkspace::pasteCells(std::u16string_view text, char16_t delimiter)
{
    if (!beginTableCommand())
        return false;
    const std::uint64_t revision = selectionRevision_;
    const auto [firstRow, rowCount] = selectedRows();
    const auto [firstColumn, columnCount] = selectedColumns();
    try {
        const bool pasted = session_->pasteTableCells({.table = ordinal_, .slice = tableOwner_, .revision = revision},
                                                      firstRow, firstColumn, text, delimiter, rowCount, columnCount);
        completeTableCommand(pasted, revision);
        return pasted;
    } catch (const std::exception& refusal) {
        setStatus(TMBFromUTF8(refusal.what()));
        return false;
    }
}

void TMBTableWorkspace::clearSelectedCells()
{
    pasteCells(u"", u'\t');
}

bool TMBTableWorkspace::routeDelimitedPaste(std::u16string_view text)
{
    if (!edit_)
        return false;
    if (edit_->composing) {
        setStatus(u"Finish composing the cell before pasting a table.");
        return true;
    }
    // The paste starts with a commit: text already typed into the cell is kept, and the pasted block
    // starts at that cell.
    pasteCells(text, u'\t');
    return true;
}

} // namespace TMB::Loftra
