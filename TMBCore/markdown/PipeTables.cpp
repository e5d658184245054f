// Pipe tables: a header line over a delimiter row, then body rows up to a blank or interrupting line.

#include "TMBCore/markdown/MarkdownInternal.h"

namespace TMB::Loftra::detail {
namespace {

// Short rows are filled up with made-up cells; without a bound a wide header over many one-cell rows
// would make a number of cells that grows with the product of the two. The bound holds for the whole
// document, since many such tables side by side multiply it again; each made-up cell becomes a block of
// a few hundred bytes once a session reads it, so this keeps them to some tens of megabytes, far beyond
// what a real table needs. Past it a short row keeps only its own cells: every row the writer wrote
// stays a row, only its filling is left out.
constexpr std::size_t maxGeneratedCells = 65536;

bool containsPipe(std::u16string_view text, const Line& line)
{
    for (std::uint64_t p = line.begin; p < line.end; ++p) {
        if (text[p] == u'\\')
            ++p;
        else if (text[p] == u'|')
            return true;
    }
    return false;
}

} // namespace

std::vector<TMBSlice> Scanner::cells(const Line& line) const
{
    const TMBSlice range = trimmed(line);
    if (range.begin == range.end)
        return {TMBSlice{line.end, line.end}};
    std::uint64_t begin = range.begin;
    std::uint64_t end = range.end;
    if (text[begin] == u'|')
        ++begin;
    std::vector<TMBSlice> result;
    std::uint64_t cellBegin = begin;
    const auto addCell = [&](std::uint64_t cellEnd) {
        std::uint64_t a = cellBegin;
        std::uint64_t b = cellEnd;
        while (a < b && isSpaceOrTab(text[a]))
            ++a;
        while (b > a && isSpaceOrTab(text[b - 1]))
            --b;
        result.push_back(a == b ? TMBSlice{cellEnd, cellEnd} : TMBSlice{a, b});
    };
    for (std::uint64_t p = begin; p < end; ++p) {
        if (text[p] == u'\\') {
            ++p;
        } else if (text[p] == u'|') {
            if (p + 1 == end) {
                end = p; // a closing pipe ends the last cell
                break;
            }
            addCell(p);
            cellBegin = p + 1;
        }
    }
    addCell(end);
    return result;
}

std::optional<std::vector<TMBCellAlignment>> Scanner::tableAlignment(const Line& line) const
{
    const Lead start = lead(line);
    if (start.at == line.end || start.columns > 3)
        return std::nullopt;
    const char16_t first = text[start.at];
    if (first != u'|' && first != u':' && first != u'-')
        return std::nullopt;
    std::vector<TMBCellAlignment> alignments;
    for (const TMBSlice& cell : cells(line)) {
        std::uint64_t a = cell.begin;
        std::uint64_t b = cell.end;
        const bool left = a < b && text[a] == u':';
        if (left)
            ++a;
        const bool right = a < b && text[b - 1] == u':';
        if (right)
            --b;
        if (a == b)
            return std::nullopt;
        for (std::uint64_t p = a; p < b; ++p) {
            if (text[p] != u'-')
                return std::nullopt;
        }
        alignments.push_back(left && right ? TMBCellAlignment::center
                             : left        ? TMBCellAlignment::left
                             : right       ? TMBCellAlignment::right
                                           : TMBCellAlignment::none);
    }
    return alignments;
}

bool Scanner::tableHead(const Line& header, const Line& delimiter) const
{
    if (dialect == TMBDialect::commonMark)
        return false;
    if (!mayStartDelimiterRow(delimiter))
        return false;
    const auto alignments = tableAlignment(delimiter);
    if (!alignments)
        return false;
    const Lead start = lead(header);
    if (start.at == header.end || start.columns > 3)
        return false;
    const TMBSlice content = trimmed(header);
    if (content.end - content.begin == 1 && text[content.begin] == u'|')
        return false;
    return (containsPipe(text, header) || containsPipe(text, delimiter)) && cells(header).size() == alignments->size();
}

TMBBlock Scanner::table(const Lines& lines, std::size_t start, std::size_t& next)
{
    const std::vector<TMBCellAlignment> alignments = *tableAlignment(lines[start + 1]);
    // A row's level tells the head row (1) from the body rows (0).
    constexpr std::int32_t headRow = 1;
    constexpr std::int32_t bodyRow = 0;
    const auto row = [&](const Line& line, const std::vector<TMBSlice>& lineCells, std::int32_t level,
                         std::size_t cellCount) {
        TMBBlock result = leafBlock(TMBBlockKind::tableRow, {line.begin, line.next()});
        result.level = level;
        result.children.reserve(cellCount);
        for (std::size_t c = 0; c < cellCount; ++c) {
            const bool generated = c >= lineCells.size();
            result.children.appendCell({.source = generated ? TMBSlice{line.end, line.end} : lineCells[c],
                                        .alignment = alignments[c],
                                        .generated = generated});
        }
        return result;
    };

    TMBBlock block = leafBlock(TMBBlockKind::table, {});
    block.children.push_back(row(lines[start], cells(lines[start]), headRow, alignments.size()));
    std::size_t k = start + 2;
    for (; k < lines.size() && !lines[k].lazy && !blank(lines[k]) && !interrupts(lines[k]); ++k) {
        const std::vector<TMBSlice> lineCells = cells(lines[k]);
        const std::size_t missing = alignments.size() > lineCells.size() ? alignments.size() - lineCells.size() : 0;
        const bool filled = generatedCells_ + missing <= maxGeneratedCells;
        if (filled)
            generatedCells_ += missing;
        block.children.push_back(
            row(lines[k], lineCells, bodyRow, filled ? alignments.size() : alignments.size() - missing));
    }
    block.source = {lines[start].begin, lines[k - 1].next()};
    next = k;
    return block;
}

} // namespace TMB::Loftra::detail
