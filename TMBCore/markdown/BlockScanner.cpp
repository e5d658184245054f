// The block scanner's entry, its lines and columns, and the walk that decides which block each line starts.

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBBlockAtlas.h"
#include "TMBCore/markdown/TMBPrefault.h"
#include "TMBCore/markdown/UnitSearch.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using detail::Line;
using detail::Lines;

constexpr std::int32_t maxContainerDepth = 128;
// Inline nodes hold their slices in 32-bit offsets (TMBCompactSlice); a longer text is refused before
// any node is made, so an offset is never cut short.
constexpr std::uint64_t largestText = std::numeric_limits<std::uint32_t>::max();
constexpr const char* nestingDiagnostic =
    "Container nesting exceeds the supported 128 levels; source retained as text.";

// The LF and CR units of the text, counted sixteen at a time without stopping at each: every lane
// keeps its own count, added up before it could overflow.
std::size_t lineBreakUnits(std::u16string_view text)
{
    constexpr std::size_t blocksPerSum = 0xFF;
    std::size_t count = 0;
    std::size_t at = 0;
    while (at + detail::narrowLaneCount <= text.size()) {
        detail::NarrowLanes lanes = {};
        for (std::size_t block = 0; block < blocksPerSum && at + detail::narrowLaneCount <= text.size(); ++block) {
            // A lane that matched has all of its bits set; its top bit is the one counted.
            lanes += detail::matchingBytes<u'\n', u'\r'>(detail::loadNarrowLanes(text.data() + at)) >> 7;
            at += detail::narrowLaneCount;
        }
        for (std::size_t lane = 0; lane < detail::narrowLaneCount; ++lane)
            count += lanes[lane];
    }
    for (; at < text.size(); ++at)
        count += text[at] == u'\n' || text[at] == u'\r' ? 1 : 0;
    return count;
}

// A lone CR ends a line like LF and CR LF; a final line break leaves no empty line after it.
std::vector<Line> splitLines(std::u16string_view text)
{
    // One allocation for all lines, its pages asked for at once: a CR LF pair counts twice here, which
    // only over-reserves.
    std::vector<Line> lines;
    lines.reserve(lineBreakUnits(text) + 1);
    TMBPrefaultForWriting(lines.data(), lines.capacity() * sizeof(Line));
    std::size_t lineBegin = 0;
    const auto endLine = [&](std::size_t at) {
        if (at < lineBegin) // the LF of a CR LF
            return;
        const bool crLF = text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n';
        lines.push_back(Line{.begin = lineBegin, .end = at, .breakLength = static_cast<std::uint8_t>(crLF ? 2 : 1)});
        lineBegin = lines.back().next();
    };
    // Sixteen units at a time, every line break among them in turn.
    std::size_t at = 0;
    for (; at + detail::narrowLaneCount <= text.size(); at += detail::narrowLaneCount) {
        detail::forEachSetLane(detail::matchingBytes<u'\n', u'\r'>(detail::loadNarrowLanes(text.data() + at)),
                               [&](std::size_t lane) { endLine(at + lane); });
    }
    for (; at < text.size(); ++at) {
        if (text[at] == u'\n' || text[at] == u'\r')
            endLine(at);
    }
    if (lineBegin < text.size())
        lines.push_back(Line{.begin = lineBegin, .end = text.size()});
    return lines;
}

} // namespace

TMBParseResult TMBBlockAtlas::scan(std::u16string_view text, TMBDialect dialect) const
{
    if (text.size() > largestText)
        throw std::length_error("a document longer than 4,294,967,295 UTF-16 units cannot be opened");
    TMBParseResult result;
    result.root.kind = TMBBlockKind::document;
    result.root.source = {0, text.size()};
    detail::Scanner scanner(text, dialect, result.references.edited(), result.diagnostics.edited());
    std::vector<Line> lines = splitLines(text);
    result.root.children = scanner.blocks(lines, 0, detail::Scanner::Level::document);
    return result;
}

namespace detail {

TMBBlock leafBlock(TMBBlockKind kind, TMBSlice source)
{
    TMBBlock block;
    block.kind = kind;
    block.source = source;
    return block;
}

Scanner::Scanner(std::u16string_view scannedText, TMBDialect scannedDialect,
                 std::map<std::u16string, TMBReference>& references, std::vector<std::string>& diagnostics)
    : text(scannedText), dialect(scannedDialect), references_(references), diagnostics_(diagnostics)
{
}

Lead Scanner::rememberedLead(const Line& line) const
{
    lastLead_ = {line, measuredLead(line)};
    return lastLead_.second;
}

Lead Scanner::measuredLead(const Line& line) const
{
    std::int32_t columns = line.pending;
    std::uint64_t p = line.begin;
    if (p < line.end && isSpaceOrTab(text[p]) && line.end == lastLongLead_.first &&
        line.begin >= lastLongLead_.second->start && line.begin <= lastLongLead_.second->end)
        return longLead(line);
    // A line blank at its first unit and again past the short indentation is most likely deeply
    // indented: its kept lead answers at once (its answer is the walk's in every case).
    if (line.end - p > shortIndentation && isSpaceOrTab(text[p]) && isSpaceOrTab(text[p + shortIndentation]))
        return longLead(line);
    for (; p < line.end; ++p) {
        if (text[p] == u' ')
            ++columns;
        else if (text[p] == u'\t')
            columns += columnsToTabStop(line.column + columns);
        else
            return {p, columns};
        if (p - line.begin == shortIndentation)
            return longLead(line);
    }
    return {p, columns};
}

Lead Scanner::longLead(const Line& line) const
{
    // Each container that holds a deeply indented line reads its indentation again, one level further
    // in; the first non-blank unit and the last tab before it are found once per line and kept.
    if (line.end != lastLongLead_.first)
        lastLongLead_ = {line.end, &longLeads_[line.end]};
    LeadSpan& span = *lastLongLead_.second;
    if (span.end == 0 || line.begin < span.start || line.begin > span.end) {
        span = {.start = line.begin, .end = line.begin, .lastTab = UINT64_MAX};
        while (span.end < line.end && isSpaceOrTab(text[span.end])) {
            if (text[span.end] == u'\t')
                span.lastTab = span.end;
            ++span.end;
        }
    }
    if (span.lastTab == UINT64_MAX || span.lastTab < line.begin)
        return {span.end, line.pending + static_cast<std::int32_t>(span.end - line.begin)};
    std::int32_t columns = line.pending;
    for (std::uint64_t p = line.begin; p < span.end; ++p)
        columns += text[p] == u' ' ? 1 : columnsToTabStop(line.column + columns);
    return {span.end, columns};
}

std::int32_t Scanner::columnAfter(std::int32_t column, std::uint64_t from, std::uint64_t to) const
{
    for (std::uint64_t p = from; p < to; ++p) {
        if (text[p] == u'\t')
            column += columnsToTabStop(column);
        else if (!(isLowSurrogate(text[p]) && p > 0 && isHighSurrogate(text[p - 1])))
            ++column;
    }
    return column;
}

Line Scanner::advance(Line line, std::uint64_t to) const
{
    line.column = columnAfter(line.column + line.pending, line.begin, to);
    line.pending = 0;
    line.begin = to;
    return line;
}

Line Scanner::removeIndentation(Line line, std::int32_t columns) const
{
    const std::int32_t fromPending = std::min<std::int32_t>(line.pending, columns);
    line.pending = static_cast<std::uint8_t>(line.pending - fromPending);
    line.column += fromPending;
    std::int32_t remaining = columns - fromPending;
    while (remaining > 0 && line.begin < line.end && isSpaceOrTab(text[line.begin])) {
        const std::int32_t width = text[line.begin] == u' ' ? 1 : columnsToTabStop(line.column);
        const std::int32_t used = std::min(width, remaining);
        line.column += used;
        remaining -= used;
        line.pending = static_cast<std::uint8_t>(width - used);
        ++line.begin;
    }
    return line;
}

TMBSlice Scanner::trimmed(const Line& line) const
{
    std::uint64_t begin = lead(line).at;
    std::uint64_t end = line.end;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return {begin, end};
}

void Scanner::keepLines(TMBBlock& block, const Lines& lines, std::size_t from, std::size_t to,
                        std::int32_t removedColumns) const
{
    block.lines.reserve(block.lines.size() + (to - from));
    for (std::size_t k = from; k < to; ++k) {
        const Line content = removeIndentation(lines[k], removedColumns);
        block.lines.push_back({content.begin, content.end});
        if (content.pending != 0) {
            // The lines since the last indent kept get their zeros only now that one follows them.
            block.indents.resize(block.lines.size() - 1);
            block.indents.push_back(content.pending);
        }
    }
}

const Scanner::Stripped& Scanner::stripContainers(const Line& line) const
{
    // Nested containers ask about one line once per level, each from a marker further in; the chain of
    // markers met the first time answers them all, unless the strip stopped at its limit.
    if (stripped_.end == line.end && !stripped_.capped) {
        // Every strip moves `begin` forward, so the states are ordered by it.
        const auto start = std::lower_bound(stripped_.starts.begin(), stripped_.starts.end(), line.begin,
                                            [](const Line& state, std::uint64_t begin) { return state.begin < begin; });
        if (start != stripped_.starts.end() && start->begin == line.begin && start->column == line.column &&
            start->pending == line.pending) {
            stripped_.rest.lazy = line.lazy;
            return stripped_;
        }
    }
    stripped_.starts.clear();
    stripped_.capped = true;
    Line rest = line;
    for (std::int32_t count = 0; count < maxContainerDepth; ++count) {
        stripped_.starts.push_back(rest);
        Line inner;
        if (quote(rest, &inner)) {
            rest = inner;
            continue;
        }
        const ListMark mark = thematicBreak(rest) ? ListMark{} : listMark(rest);
        if (!mark.found) {
            stripped_.capped = false;
            break;
        }
        rest.begin = mark.contentBegin;
        rest.column = mark.contentColumn;
        rest.pending = static_cast<std::uint8_t>(mark.contentPending);
    }
    stripped_.end = line.end;
    stripped_.rest = rest;
    stripped_.opensNoParagraph = blank(rest) || atx(rest, nullptr) != 0 || fence(rest).found || thematicBreak(rest) ||
                                 html(rest).found || math(rest);
    return stripped_;
}

bool Scanner::paragraphContinuation(const Line& line, bool afterParagraph) const
{
    const Stripped& stripped = stripContainers(line);
    if (stripped.opensNoParagraph)
        return false;
    const Line& rest = stripped.rest;
    if (!afterParagraph)
        return indentation(rest) < 4;
    if (rest.lazy || indentation(rest) > 3)
        return true;
    const std::uint64_t at = lead(rest).at;
    const char16_t marker = text[at];
    if (marker != u'=' && marker != u'-')
        return true;
    std::uint64_t p = at;
    while (p < rest.end && text[p] == marker)
        ++p;
    while (p < rest.end && isSpaceOrTab(text[p]))
        ++p;
    return p != rest.end;
}

bool Scanner::interrupts(const Line& line) const
{
    const Lead start = lead(line);
    if (start.at == line.end || start.columns > 3)
        return false;
    switch (text[start.at]) {
    case u'#':
        return atx(line, nullptr) != 0;
    case u'`':
    case u'~':
        return fence(line).found;
    case u'>':
        return true;
    case u'$':
        return math(line);
    case u'<': {
        const HtmlStart opening = html(line);
        return opening.found && opening.kind != 7;
    }
    case u'_':
        return thematicBreak(line);
    case u'*':
    case u'-':
        if (thematicBreak(line))
            return true;
        break;
    case u'+':
        break;
    default:
        // Most lines go on with a letter, which starts no list item either.
        if (text[start.at] < u'0' || text[start.at] > u'9')
            return false;
        break;
    }
    const ListMark mark = listMark(line);
    return mark.found && mark.contentBegin < line.end && (!mark.ordered || mark.number == 1);
}

TMBBlockList Scanner::blocks(Lines lines, std::int32_t depth, Level level)
{
    const bool topLevel = level == Level::document;
    TMBBlockList result;
    if (depth >= maxContainerDepth) {
        diagnostics_.emplace_back(nestingDiagnostic);
        if (!lines.empty()) {
            // A container too deep to open keeps all of its lines as one paragraph.
            result.push_back(leafBlock(TMBBlockKind::paragraph, {lines.front().begin, lines.back().next()}));
            keepLines(result.back(), lines, 0, lines.size());
        }
        return result;
    }
    if (topLevel) {
        documentLines_ = lines;
        // Every block takes at least one line, so the line count bounds the children of the document: a
        // reservation of one chunk pointer per 128 lines, instead of growth by doubling. What it
        // overestimates is given back at the end, since the document holds its list as long as it lives.
        result.reserve(lines.size());
    }
    std::size_t i = 0;
    while (i < lines.size()) {
        const Line& line = lines[i];
        const Lead start = lead(line);
        if (start.at == line.end) {
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        // Every marked block needs its marker within three columns, and four make indented code.
        std::optional<TMBBlock> marked;
        if (start.columns <= 3 && mayOpenBlock(text[start.at]))
            marked = markedBlock(lines, i, next, depth, level);
        if (marked)
            result.push_back(std::move(*marked));
        else if (start.columns >= 4)
            result.push_back(indentedCode(lines, i, next));
        else if (startsTable(lines, i))
            result.push_back(table(lines, i, next));
        else
            result.push_back(paragraph(lines, i, next));
        i = next;
    }
    if (topLevel)
        result.shrink_to_fit();
    return result;
}

std::optional<TMBBlock> Scanner::markedBlock(Lines lines, std::size_t start, std::size_t& next, std::int32_t depth,
                                             Level level)
{
    const Line& line = lines[start];
    if (start == 0 && level == Level::document && dialect == TMBDialect::writing) {
        if (auto matter = frontMatter(lines, next))
            return matter;
    }
    if (atx(line, nullptr) != 0)
        return atxHeading(line);
    if (fence(line).found)
        return fencedCode(lines, start, next);
    if (math(line))
        return mathBlock(lines, start, next);
    if (thematicBreak(line))
        return leafBlock(TMBBlockKind::thematicBreak, {line.begin, line.next()});
    if (quote(line, nullptr))
        return blockQuote(lines, start, next, depth);
    if (listMark(line).found)
        return list(lines, start, next, depth);
    if (const HtmlStart opening = html(line); opening.found)
        return htmlBlock(lines, start, next, opening);
    if (auto definition = reference(lines, start, next))
        return definition;
    if (dialect == TMBDialect::writing)
        return footnote(lines, start, next, depth);
    return std::nullopt;
}

} // namespace detail
} // namespace TMB::Loftra
