// A pipe table read from its Markdown into rows of raw cell text, with the container prefixes, the
// alignments and the line ending around them, and written back in one canonical layout. Every change
// of a table's shape goes through this model; the write is proven to keep the table's rows and columns.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {

// Turns a table block into a model of raw strings and turns such a model back into Markdown.
// Reading keeps what surrounds the cells, so a table inside a quote or list can be written again
// with its line prefixes and line ending. Writing replaces the whole slice, then finds the table
// again by its index and compares its start, rows and columns with the model. Tables are addressed
// by index throughout, and a view is trusted only while index, slice and revision still agree.
std::u16string_view tableDelimiterPiece(TMBCellAlignment alignment)
{
    switch (alignment) {
    case TMBCellAlignment::left:
        return u" :--- |";
    case TMBCellAlignment::center:
        return u" :---: |";
    case TMBCellAlignment::right:
        return u" ---: |";
    case TMBCellAlignment::none:
        break;
    }
    return u" --- |";
}

namespace {

// Returns the position just after the nearest earlier line break, or 0 on the first line. In
// "ab\ncd" offset 4 gives 3.
std::size_t lineStartBefore(std::u16string_view text, std::size_t offset)
{
    for (std::size_t i = std::min(offset, text.size()); i > 0; --i)
        if (isLineBreak(text[i - 1]))
            return i;
    return 0;
}

} // namespace

// The index counts tables in the order the walk meets them, without descending into a table. Null
// means there are fewer tables than that.
const TMBBlock* tableAt(const TMBBlock& root, std::size_t index)
{
    const TMBBlock* found = nullptr;
    std::size_t count = 0;
    walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind != TMBBlockKind::table)
            return WalkStep::descend;
        if (count++ == index) {
            found = &block;
            return WalkStep::stop;
        }
        return WalkStep::skipChildren;
    });
    return found;
}

bool staleTableView(const TMBLoftraSession& session, const TMBTableView& view)
{
    const TMBBlock* table = tableAt(rootOf(session), view.table);
    // The index alone could now name another table, so slice and revision must match as well.
    return !table || table->source != view.slice || session.buffer.revision != view.revision;
}

TableSource rawTable(const TMBLoftraSession& session, const TMBBlock& table)
{
    const std::u16string_view text = sourceOf(session);
    const auto slice = [&](TMBSlice range) {
        const std::size_t begin = std::min<std::size_t>(range.begin, text.size());
        const std::size_t end = std::min<std::size_t>(range.end, text.size());
        return std::u16string(text.substr(begin, end - begin));
    };
    TableSource source;
    for (const TMBBlock& row : table.children) {
        std::vector<std::u16string> cells;
        for (const TMBBlock& cell : row.children)
            cells.push_back(slice(cell.source));
        const std::size_t lastEnd = row.children.empty() ? row.source.begin : row.children.back().source.end;
        // Only blanks, pipes and a line break may follow the last known cell. In a two-column
        // table the "c" of "| a | b | c |" is in no cell, and rewriting from the model would
        // silently drop it.
        for (std::size_t i = lastEnd; i < row.source.end && i < text.size(); ++i)
            if (!isSpaceOrTab(text[i]) && text[i] != u'|' && !isLineBreak(text[i]))
                throw std::invalid_argument("This row has extra Markdown cells. Resolve them in Source before "
                                            "changing the table structure.");
        source.rows.push_back(std::move(cells));
        const std::size_t lineStart = lineStartBefore(text, row.source.begin);
        // The prefix is whatever stands between the line's start and the row, such as "> " in a
        // quote.
        source.rowPrefixes.emplace_back(text.substr(lineStart, row.source.begin - lineStart));
    }
    if (!table.children.empty()) {
        for (const TMBBlock& cell : table.children.front().children)
            source.alignments.push_back(cell.alignment);
        const TMBSlice header = table.children.front().source;
        std::size_t at = header.end;
        // The delimiter row has no block among the children, so its prefix is read from the text
        // after the header, up to the first character that can begin a delimiter cell.
        while (at < table.source.end && at < text.size() && text[at] != u'|' && text[at] != u':' && text[at] != u'-' &&
               !isLineBreak(text[at]))
            ++at;
        source.delimiterPrefix = std::u16string(text.substr(header.end, at - header.end));
        const std::u16string_view ending = trailingLineEnding(text.substr(header.begin, header.end - header.begin));
        // A header without a line ending of its own falls back to "\n", since the rewrite needs
        // one before the delimiter row.
        source.lineEnding = ending.empty() ? std::u16string(u"\n") : std::u16string(ending);
    }
    source.trailingLineBreak =
        table.source.end > 0 && table.source.end <= text.size() && isLineBreak(text[table.source.end - 1]);
    return source;
}

// The model must hold at least the header row, as the index of the last row is taken from the
// count.
void replaceRawTable(TMBLoftraSession& candidate, std::size_t table, TMBSlice tableSlice, const TableSource& source)
{
    std::u16string written;
    const std::size_t last = source.rows.size() - 1;
    for (std::size_t r = 0; r < source.rows.size(); ++r) {
        // The first row gets no prefix because the slice begins after it, and repeating it would
        // double a quote or list marker. Rows past the stored prefixes were added by growing the
        // table.
        if (r > 0)
            written += r < source.rowPrefixes.size() ? source.rowPrefixes[r] : source.delimiterPrefix;
        written += u"|";
        for (const std::u16string& cell : source.rows[r])
            written += u" " + cell + u" |";
        // The header always needs a line ending, as the delimiter row follows. The last body row
        // gets one only if the table had it, so the text after the table stays where it was.
        if (r != last || r == 0 || source.trailingLineBreak)
            written += source.lineEnding;
        if (r == 0) {
            written += source.delimiterPrefix + u"|";
            for (const TMBCellAlignment alignment : source.alignments)
                written += tableDelimiterPiece(alignment);
            // Without body rows the delimiter row is the last line, so the same rule applies to
            // it. Rows a, b and 1, 2 with alignments none and right give "| a | b |", "| --- |
            // ---: |" and "| 1 | 2 |".
            if (source.rows.size() > 1 || source.trailingLineBreak)
                written += source.lineEnding;
        }
    }
    candidate.replaceSource(tableSlice, std::move(written));
    const TMBBlock* rewritten = tableAt(rootOf(candidate), table);
    // A failed check leaves the rewritten text on the candidate, so the caller must drop that copy
    // and not commit it.
    if (!rewritten || rewritten->source.begin != tableSlice.begin || rewritten->children.size() != source.rows.size())
        throw std::invalid_argument("This table container cannot retain its structure. The edit was cancelled.");
    for (const TMBBlock& row : rewritten->children)
        if (row.children.size() != source.alignments.size())
            throw std::invalid_argument("This table cannot retain its column structure. The edit was cancelled.");
}

} // namespace TMB::Loftra::detail
