// Comma- and tab-separated text as rows of cells, with the quoting spreadsheets write: a field in
// quotation marks may hold the delimiter, and a doubled quotation mark inside it stands for one. A
// Markdown table cell holds one line, so a quoted line break is refused rather than flattened.

#include "TMBCore/structure/TableLimits.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {

std::vector<std::vector<std::u16string>> delimitedCells(std::u16string_view text, char16_t delimiter)
{
    if (text.size() * sizeof(char16_t) > tablePasteBytes)
        throw std::invalid_argument(tablePasteTooLarge);
    std::vector<std::vector<std::u16string>> rows(1);
    std::u16string cell;
    std::size_t cells = 0;
    bool quoted = false;
    bool started = false;
    bool closed = false;
    const auto endCell = [&] {
        if (++cells > tablePasteCells)
            throw std::invalid_argument(tablePasteTooLarge);
        rows.back().push_back(std::move(cell));
        cell.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (quoted) {
            if (unit == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell.push_back(u'"');
                ++i;
            } else if (unit == u'"') {
                quoted = false;
                closed = true;
            } else if (isLineBreak(unit)) {
                throw std::invalid_argument("Multi-line CSV cells cannot be represented by this Markdown table. Paste "
                                            "cancelled; clipboard unchanged.");
            } else {
                cell.push_back(unit);
            }
            continue;
        }
        if (unit == delimiter) {
            endCell();
            started = closed = false;
            continue;
        }
        if (isLineBreak(unit)) {
            endCell();
            if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            if (i + 1 == text.size())
                return rows;
            rows.emplace_back();
            started = closed = false;
            continue;
        }
        if (closed)
            throw std::invalid_argument("Unexpected text after a CSV closing quote. Paste cancelled.");
        if (unit == u'"' && !started) {
            quoted = true;
            started = true;
            continue;
        }
        cell.push_back(unit);
        started = true;
    }
    if (quoted)
        throw std::invalid_argument("Unclosed CSV quote. Paste cancelled.");
    endCell();
    return rows;
}

} // namespace TMB::Loftra::detail
