// Container blocks: block quotes with their lazy lines, lists and list items with task boxes, and
// footnote definitions.

#include "TMBCore/markdown/MarkdownInternal.h"

namespace TMB::Loftra::detail {
namespace {

// Parses the Markdown blocks that hold other blocks. Each parser strips its own marker or
// indentation by rewriting the lines in place, then passes the rewritten range to blocks() one
// level deeper, and sets next to the first line it did not take. Quotes and lists also accept
// unmarked lazy lines while a paragraph is open; paragraphOpen tracks that through
// FollowedContent, and markLazyRun flags whole runs of such lines and remembers where they end.
// Because lines are overwritten, whatever is needed from the original must be copied first.
bool isDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

// Nine digits reach at most 999,999,999, which fits the 32-bit number in listMark.
constexpr std::int32_t maxListNumberDigits = 9;
constexpr std::int32_t widestMarkerGap = 4; // more spaces after a marker start indented code in the item

} // namespace

bool Scanner::quote(const Line& line, Line* out) const
{
    const Lead start = lead(line);
    if (start.columns >= 4 || start.at == line.end || text[start.at] != u'>')
        return false;
    // Without an output line this is a pure test for the marker.
    if (out == nullptr)
        return true;
    const std::int32_t afterMarker = columnAfter(line.column + line.pending, line.begin, start.at + 1);
    Line content = line;
    content.begin = start.at + 1;
    content.column = afterMarker;
    content.pending = 0;
    if (content.begin < line.end && text[content.begin] == u' ') {
        content.column = afterMarker + 1;
        ++content.begin;
    } else if (content.begin < line.end && text[content.begin] == u'\t') {
        // The tab counts as the one optional space; the rest of its width stays pending.
        content.column = afterMarker + 1;
        // With tab stops every four columns, ">\tx" has its marker end at column 1 and its tab
        // reach column 4, three columns wide. One is the optional space, so the content starts at
        // column 2 with 2 columns pending.
        content.pending = static_cast<std::uint8_t>(columnsToTabStop(afterMarker) - 1);
        ++content.begin;
    }
    *out = content;
    return true;
}

// Every failing path returns with found still false, though other fields may already be set, so
// callers must check found before they rely on the rest.
ListMark Scanner::listMark(const Line& line) const
{
    ListMark mark;
    const Lead start = lead(line);
    if (start.at == line.end || start.columns > 3)
        return mark;
    std::uint64_t p = start.at;
    const char16_t first = text[p];
    if (first == u'-' || first == u'+' || first == u'*') {
        mark.delimiter = first;
        ++p;
    } else if (isDigit(first)) {
        std::int32_t number = 0;
        std::int32_t digits = 0;
        while (p < line.end && isDigit(text[p])) {
            // The count is checked before the multiplication, so a tenth digit rejects the marker
            // before the number can overflow.
            if (++digits > maxListNumberDigits)
                return mark;
            number = number * 10 + (text[p] - u'0');
            ++p;
        }
        if (p == line.end || (text[p] != u'.' && text[p] != u')'))
            return mark;
        mark.ordered = true;
        mark.number = number;
        mark.delimiter = text[p];
        ++p;
    } else {
        return mark;
    }
    const std::uint64_t markerEnd = p;
    // The marker must be followed by a space, a tab or the end of the line; "-a" and "1.5" are
    // ordinary text.
    if (markerEnd < line.end && !isSpaceOrTab(text[markerEnd]))
        return mark;
    mark.marker = {start.at, markerEnd};
    const std::int32_t markerColumn = columnAfter(line.column + line.pending, line.begin, markerEnd);
    std::int32_t column = markerColumn;
    while (p < line.end && isSpaceOrTab(text[p])) {
        column += text[p] == u'\t' ? columnsToTabStop(column) : 1;
        ++p;
    }
    std::int32_t gap = column - markerColumn;
    if (p == line.end) {
        // An item with nothing after its marker asks for one column of gap, however many spaces
        // trail, so its later lines need not match invisible trailing space.
        gap = 1;
        mark.contentBegin = line.end;
        mark.contentColumn = column;
    } else if (gap > widestMarkerGap) {
        // Only one column belongs to the marker here. In "-     x" the gap is 5, so the content
        // starts after the first space and keeps four spaces, enough for indented code.
        gap = 1;
        mark.contentBegin = markerEnd + 1;
        mark.contentColumn = markerColumn + 1;
        if (text[markerEnd] == u'\t')
            mark.contentPending = columnsToTabStop(markerColumn) - 1;
    } else {
        mark.contentBegin = p;
        mark.contentColumn = column;
    }
    mark.indent = start.columns;
    // Later lines need this much indentation to belong to the item without being lazy. For "  10.
    // x" it is 2 + 3 + 1 = 6.
    mark.contentIndent = start.columns + static_cast<std::int32_t>(markerEnd - start.at) + gap;
    mark.found = true;
    return mark;
}

// Flags lines[first], which the caller has already judged lazy, and the plain lines after it, and
// returns the index just past the run. The lines must be a part of documentLines_, because
// lazyRunEnds_ is indexed by position in the whole document and shared by all nesting levels.
std::size_t Scanner::markLazyRun(Lines lines, std::size_t first) const
{
    if (lazyRunEnds_.empty())
        lazyRunEnds_.assign(documentLines_.size(), 0);
    const std::size_t base = static_cast<std::size_t>(lines.data() - documentLines_.data());
    lines[first].lazy = true;
    std::size_t end = first + 1;
    while (end < lines.size()) {
        // Zero means not yet known. A known run is jumped over rather than scanned again, and its
        // end is clamped because it may have been found in a wider range than this one.
        if (const std::size_t marked = lazyRunEnds_[base + end]; marked != 0) {
            end = std::min(marked - base, lines.size());
            continue;
        }
        // Only lines that start flush with a unit that cannot open a block are taken here. Any
        // other line ends the run and goes back to the caller's own tests, which may still accept
        // it as lazy.
        const Line& line = lines[end];
        // No pending columns: a list item would take those as its content's indentation.
        if (line.begin == line.end || line.pending != 0 || isSpaceOrTab(text[line.begin]) ||
            mayOpenBlock(text[line.begin]))
            break;
        lines[end].lazy = true;
        ++end;
    }
    // Stores the run's end as a document index. With base 10, first 3 and end 7, entries 14 to 16
    // receive 17. Entries already set are kept and skipped.
    for (std::size_t k = first + 1; k < end;) {
        std::size_t& marked = lazyRunEnds_[base + k];
        if (marked != 0) {
            k = marked - base;
            continue;
        }
        marked = base + end;
        ++k;
    }
    return end;
}

bool Scanner::paragraphOpen(FollowedContent& content) const
{
    // The position in content persists between calls, so lines already followed are not read again
    // when the range has merely grown.
    for (; content.followed < content.lines.size(); ++content.followed)
        followContent(content.state, content.lines[content.followed]);
    return content.state.open;
}

void Scanner::followContent(OpenParagraph& state, const Line& content) const
{
    // The table's rows end as its scan ends them; its head is looked for where the innermost paragraph is.
    const Line rest = stripContainers(content).rest;
    // While a table runs, open stays false, so its rows cannot be continued by lazy lines. A blank
    // or interrupting line falls through and ends the table.
    if (state.inTable && !blank(content) && !interrupts(content)) {
        state.last = rest;
        return;
    }
    const bool afterParagraph = state.open && !state.inTable;
    // A table head needs two lines: the previous one, still an open paragraph, and this one. That
    // is why state.last is kept.
    state.inTable = afterParagraph && tableHead(state.last, rest);
    state.open = !state.inTable && paragraphContinuation(content, afterParagraph);
    state.last = rest;
}

TMBBlock Scanner::blockQuote(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth)
{
    // Copied because the loop overwrites lines[start], while the block's source and marker need
    // the original positions. The line must carry a quote marker, or the quoted range would be
    // empty and front() and back() invalid.
    const Line opening = lines[start];
    FollowedContent followed{.lines = lines.subspan(start, 0)};
    std::size_t k = start;
    for (; k < lines.size(); ++k) {
        // Covers the content lines before k, already stripped of their markers.
        followed.lines = lines.subspan(start, k - start);
        Line content;
        if (quote(lines[k], &content)) {
            lines[k] = content;
        } else if (!blank(lines[k]) && paragraphOpen(followed) && !interrupts(lines[k])) {
            const std::size_t runEnd = markLazyRun(lines, k);
            followed.lines = lines.subspan(start, runEnd - start);
            followed.lazyLine();
            // The loop's own increment then lands on runEnd, the first line not yet judged.
            k = runEnd - 1;
        } else {
            break;
        }
    }
    next = k;
    const Lines quoted = lines.subspan(start, k - start);
    TMBBlock block = leafBlock(TMBBlockKind::blockQuote, {opening.begin, quoted.back().next()});
    block.container = TMBContainerMarker{.marker = {lead(opening).at, lead(opening).at + 1},
                                         .contentBegin = quoted.front().begin,
                                         .contentIndent = quoted.front().column - (opening.column + opening.pending)};
    block.children = blocks(quoted, depth + 1, Level::container);
    return block;
}

// The first line must carry a marker that is not a thematic break; otherwise no item is added and
// children.back() below has nothing to return.
TMBBlock Scanner::list(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth)
{
    const std::uint64_t listBegin = lines[start].begin;
    const ListMark first = listMark(lines[start]);
    TMBBlock block = leafBlock(TMBBlockKind::list, {});
    block.ordered = first.ordered;
    block.startNumber = first.ordered ? first.number : 0;
    block.text.assign(std::u16string_view(&first.delimiter, 1));
    // A change from "-" to "*" or from "." to ")" starts a new list, and a line such as "* * *" is
    // a thematic break rather than an item.
    const auto sibling = [&](std::size_t j, const ListMark& mark) {
        return mark.found && mark.ordered == first.ordered && mark.delimiter == first.delimiter &&
               !thematicBreak(lines[j]);
    };

    std::size_t j = start;
    ListMark mark = first;
    while (j < lines.size() && sibling(j, mark)) {
        const Line opening = lines[j];
        Line firstLine = opening;
        firstLine.begin = mark.contentBegin;
        firstLine.column = mark.contentColumn;
        firstLine.pending = static_cast<std::uint8_t>(mark.contentPending);
        bool task = false;
        bool checked = false;
        const std::uint64_t box = firstLine.begin;
        // Task boxes are left out of the CommonMark dialect. A space, a tab or the line's end must
        // follow the box, so "[x]y" stays text.
        if (dialect != TMBDialect::commonMark && box + 2 < firstLine.end && text[box] == u'[' &&
            (text[box + 1] == u' ' || text[box + 1] == u'x' || text[box + 1] == u'X') && text[box + 2] == u']' &&
            (box + 3 == firstLine.end || isSpaceOrTab(text[box + 3]))) {
            task = true;
            checked = text[box + 1] != u' ';
            std::uint64_t content = box + 3;
            while (content < firstLine.end && isSpaceOrTab(text[content]))
                ++content;
            firstLine = advance(firstLine, content);
        }

        // The item's content lines are lines [j, k) rewritten in place.
        lines[j] = firstLine;
        const bool firstLineBlank = blank(firstLine);
        FollowedContent followed{.lines = lines.subspan(j, 1)};
        const std::int32_t contentIndent = mark.contentIndent;
        // The marker and content indent are copied because finding a sibling after blank lines
        // overwrites mark with the next item's.
        const TMBSlice marker = mark.marker;
        std::uint64_t itemEnd = 0;
        std::size_t itemLinesEnd = 0; // where the content lines end when blank lines lead to a sibling
        std::size_t k = j + 1;
        bool nextIsSibling = false;
        while (k < lines.size()) {
            followed.lines = lines.subspan(j, k - j);
            Line& line = lines[k];
            if (blank(line)) {
                std::size_t n = k + 1;
                while (n < lines.size() && blank(lines[n]))
                    ++n;
                // Blank lines that run to the end are left out of the item, as k still points at
                // the first of them.
                if (n == lines.size())
                    break;
                const ListMark following = listMark(lines[n]);
                if (following.indent < contentIndent && sibling(n, following)) {
                    // The blank lines before a sibling belong to this item, and they make the list loose.
                    itemLinesEnd = k;
                    itemEnd = lines[n - 1].next();
                    block.tight = false;
                    nextIsSibling = true;
                    mark = following;
                    // The next item opens directly at its marker line, with mark already set for
                    // it.
                    k = n;
                    break;
                }
                // An item that starts with an empty line ends at a second one; a task box counts
                // as content and lifts that rule. Otherwise the text after the blank lines must
                // reach the content indent to stay in the item.
                if ((k == j + 1 && !task && firstLineBlank) || indentation(lines[n]) < contentIndent)
                    break;
                followed.lines = lines.subspan(j, n - j);
                followed.restart();
                k = n;
                continue;
            }
            // Tested before the lazy case, so a marker line cannot be swallowed as paragraph text.
            // With a content indent of 2, "- b" ends this item, while "  - b" stays inside and can
            // form a nested list.
            const ListMark inner = listMark(line);
            if (inner.found && inner.indent < contentIndent)
                break;
            if (indentation(line) >= contentIndent) {
                line = removeIndentation(line, contentIndent);
            } else if (paragraphOpen(followed) && !interrupts(line)) {
                const std::size_t runEnd = markLazyRun(lines, k);
                followed.lines = lines.subspan(j, runEnd - j);
                followed.lazyLine();
                k = runEnd - 1;
            } else {
                break;
            }
            ++k;
        }
        // Blank lines before a sibling count in the item's source but are not parsed as its
        // content.
        const Lines itemLines = lines.subspan(j, (nextIsSibling ? itemLinesEnd : k) - j);
        if (!nextIsSibling)
            itemEnd = itemLines.back().next();

        TMBBlock item = leafBlock(TMBBlockKind::listItem, {opening.begin, itemEnd});
        item.task = task;
        item.checked = checked;
        item.container = TMBContainerMarker{
            .marker = marker, .contentBegin = firstLine.begin, .contentIndent = contentIndent - opening.pending};
        item.children = blocks(itemLines, depth + 1, Level::container);
        // A line break in the gap between two neighbouring children makes the whole list loose.
        for (std::size_t c = 1; c < item.children.size() && block.tight; ++c) {
            for (std::uint64_t p = item.children[c - 1].source.end; p < item.children[c].source.begin; ++p) {
                if (text[p] == u'\n' || text[p] == u'\r') {
                    block.tight = false;
                    break;
                }
            }
        }
        block.children.push_back(std::move(item));
        j = k;
        if (!nextIsSibling && j < lines.size())
            mark = listMark(lines[j]);
    }
    // Any item can still make the list loose, so the result is copied to the items only once all
    // are parsed.
    for (TMBBlock& item : block.children)
        item.tight = block.tight;
    block.source = {listBegin, block.children.back().source.end};
    next = j;
    return block;
}

std::optional<TMBBlock> Scanner::footnote(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth)
{
    // A copy, since lines[start] is rewritten below while the block's source begins at the
    // original line.
    const Line line = lines[start];
    const Lead head = lead(line);
    if (head.columns > 3 || head.at + 1 >= line.end || text[head.at] != u'[' || text[head.at + 1] != u'^')
        return std::nullopt;
    const std::uint64_t labelBegin = head.at + 2;
    std::uint64_t p = labelBegin;
    while (p < line.end && text[p] != u']' && text[p] != u'[' && !isSpaceOrTab(text[p]))
        ++p;
    // The label must not be empty and "]:" must follow it. In "[^n]: x" at offset 0, the label
    // begins at 2 and p stops at 3, on the "]".
    if (p == labelBegin || p + 1 >= line.end || text[p] != u']' || text[p + 1] != u':')
        return std::nullopt;
    const std::uint64_t labelEnd = p;
    p += 2;
    while (p < line.end && isSpaceOrTab(text[p]))
        ++p;

    // The note's content lines are lines [start, last] rewritten in place; blank lines stay as they are.
    lines[start] = advance(line, p);
    // Tracks the last line with content, so blank lines after the note are left to the caller
    // through next.
    std::size_t last = start;
    std::size_t k = start + 1;
    while (k < lines.size()) {
        if (!blank(lines[k])) {
            if (indentation(lines[k]) < 4)
                break; // no lazy continuation: an unindented line ends the note
            lines[k] = removeIndentation(lines[k], 4);
            last = k++;
            continue;
        }
        std::size_t n = k + 1;
        while (n < lines.size() && blank(lines[n]))
            ++n;
        // Blank lines stay in the note only if the next text is indented by at least four columns.
        if (n == lines.size() || indentation(lines[n]) <= 3)
            break;
        k = n;
    }
    next = last + 1;
    TMBBlock block = leafBlock(TMBBlockKind::footnoteDefinition, {line.begin, lines[last].next()});
    block.text.assign(text.substr(labelBegin, labelEnd - labelBegin));
    block.children = blocks(lines.subspan(start, last + 1 - start), depth + 1, Level::container);
    return block;
}

} // namespace TMB::Loftra::detail
