// Leaf blocks: front matter, ATX and setext headings, fenced and indented code, math blocks, thematic
// breaks and paragraphs.

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

namespace TMB::Loftra::detail {
namespace {

// Decides from a line's first units whether it opens a leaf block, and builds that block from the
// line list. The testers look at one line and answer with a level, a Fence or a bool. The builders
// take an index whose line has already passed its tester, consume lines from there and set `next`
// to the first line they leave. Blocks hold slices of the shared text, so offsets stay those of
// the source. The rule-tail memo and the paragraph's line buffer are Scanner members that outlive
// a call.
constexpr std::int32_t maxHeadingLevel = 6;
constexpr std::uint64_t minFenceLength = 3;

} // namespace

// Returns 0 for a line that is no heading and then leaves `content` untouched. A null `content`
// asks for the level alone and skips the trimming.
std::int32_t Scanner::atx(const Line& line, TMBSlice* content) const
{
    const Lead start = lead(line);
    if (start.at == line.end || start.columns > 3 || text[start.at] != u'#')
        return 0;
    std::uint64_t p = start.at;
    while (p < line.end && text[p] == u'#')
        ++p;
    const auto level = static_cast<std::int32_t>(p - start.at);
    // The marks must be followed by a space, a tab or the line's end: "#a" is text, while a bare
    // "#" is an empty heading.
    if (level > maxHeadingLevel || (p < line.end && !isSpaceOrTab(text[p])))
        return 0;
    if (content == nullptr)
        return level;
    while (p < line.end && isSpaceOrTab(text[p]))
        ++p;
    const std::uint64_t begin = p;
    std::uint64_t end = line.end;
    // Trailing blanks go first, so that the search for closing marks starts on the last visible
    // unit.
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    std::uint64_t closing = end;
    while (closing > begin && text[closing - 1] == u'#')
        --closing;
    // Closing marks count only after a blank or when nothing precedes them: "# a ##" keeps "a", "#
    // a##" keeps "a##", and "## ##" keeps an empty slice.
    if (closing < end) {
        if (closing == begin) {
            end = begin;
        } else if (isSpaceOrTab(text[closing - 1])) {
            end = closing;
            while (end > begin && isSpaceOrTab(text[end - 1]))
                --end;
        }
    }
    *content = {begin, end};
    return level;
}

Fence Scanner::fence(const Line& line) const
{
    Fence result;
    const Lead start = lead(line);
    if (start.at == line.end || start.columns > 3)
        return result;
    const char16_t marker = text[start.at];
    if (marker != u'`' && marker != u'~')
        return result;
    std::uint64_t p = start.at;
    while (p < line.end && text[p] == marker)
        ++p;
    if (p - start.at < minFenceLength)
        return result;
    // A backtick in the rest of the line rules out a backtick fence, so "```a```" stays inline
    // code. Tilde fences have no such limit.
    if (marker == u'`') {
        for (std::uint64_t q = p; q < line.end; ++q) {
            if (text[q] == u'`')
                return result;
        }
    }
    return {marker, p - start.at, p, start.columns, true};
}

bool Scanner::math(const Line& line) const
{
    const Lead start = lead(line);
    if (dialect != TMBDialect::writing || start.columns > 3 || start.at == line.end || text[start.at] != u'$')
        return false;
    const TMBSlice content = trimmed(line);
    return content.end - content.begin == 2 && text[content.begin] == u'$' && text[content.begin + 1] == u'$';
}

// Walks back from `end` over markers and blanks to where that tail begins. The result does not
// depend on where a test starts, so nested containers testing the same line with the same marker
// share one walk.
std::uint64_t Scanner::ruleTailStart(std::uint64_t end, char16_t marker) const
{
    if (ruleTail_.end != end || ruleTail_.marker != marker) {
        std::uint64_t start = end;
        while (start > 0 && (text[start - 1] == marker || isSpaceOrTab(text[start - 1])))
            --start;
        ruleTail_ = {end, marker, start};
    }
    return ruleTail_.start;
}

bool Scanner::thematicBreak(const Line& line) const
{
    const Lead start = lead(line);
    if (start.at == line.end || start.columns > 3)
        return false;
    const char16_t marker = text[start.at];
    // The tail must reach back to the first marker, which proves that nothing but markers and
    // blanks follows it.
    if ((marker != u'*' && marker != u'-' && marker != u'_') || ruleTailStart(line.end, marker) > start.at)
        return false;
    // Counting stops at three, which is enough: "- - -" passes and "- -" does not.
    int count = 0;
    for (std::uint64_t p = start.at; p < line.end && count < 3; ++p)
        count += text[p] == marker ? 1 : 0;
    return count == 3;
}

// Gives 1 for "=", 2 for "-" and 0 for no underline. The marker run must be unbroken, so "- -"
// fails at its second dash.
std::int32_t Scanner::setext(const Line& line) const
{
    if (line.lazy)
        return 0;
    const Lead start = lead(line);
    if (start.at == line.end || start.columns > 3)
        return 0;
    const char16_t marker = text[start.at];
    if (marker != u'=' && marker != u'-')
        return 0;
    std::uint64_t p = start.at;
    while (p < line.end && text[p] == marker)
        ++p;
    while (p < line.end && isSpaceOrTab(text[p]))
        ++p;
    if (p != line.end)
        return 0;
    return marker == u'=' ? 1 : 2;
}

std::optional<TMBBlock> Scanner::frontMatter(const Lines& lines, std::size_t& next) const
{
    // The comparison covers the whole line, so even a trailing space keeps it from being a
    // delimiter.
    const auto exactly = [&](const Line& line, std::u16string_view wanted) {
        return text.substr(line.begin, line.end - line.begin) == wanted;
    };
    if (!exactly(lines.front(), u"---"))
        return std::nullopt;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        if (exactly(lines[k], u"---") || exactly(lines[k], u"...")) {
            TMBBlock block = leafBlock(TMBBlockKind::frontMatter, {lines.front().begin, lines[k].next()});
            keepLines(block, lines, 1, k);
            next = k + 1;
            return block;
        }
    }
    // Without a closing delimiter there is no front matter, and `next` is left as it was.
    return std::nullopt;
}

TMBBlock Scanner::atxHeading(const Line& line) const
{
    TMBSlice content;
    TMBBlock block = leafBlock(TMBBlockKind::heading, {line.begin, line.next()});
    block.level = atx(line, &content);
    block.lines.push_back(content);
    return block;
}

TMBBlock Scanner::fencedCode(const Lines& lines, std::size_t start, std::size_t& next) const
{
    const Fence opening = fence(lines[start]);
    const auto closes = [&](const Line& line) {
        const Lead at = lead(line);
        if (at.at == line.end || at.columns > 3 || text[at.at] != opening.marker)
            return false;
        std::uint64_t p = at.at;
        while (p < line.end && text[p] == opening.marker)
            ++p;
        // A closing fence may be longer than the opening one but not shorter: "```" does not close
        // "````".
        if (p - at.at < opening.length)
            return false;
        while (p < line.end && isSpaceOrTab(text[p]))
            ++p;
        return p == line.end;
    };
    std::size_t k = start + 1;
    while (k < lines.size() && !closes(lines[k]))
        ++k;
    // An unclosed fence runs to the last line given. `k` then equals the line count, so the kept
    // range, which excludes `k`, loses no content line.
    const bool closed = k < lines.size();
    const std::size_t last = closed ? k : lines.size() - 1;

    TMBBlock block = leafBlock(TMBBlockKind::fencedCode, {lines[start].begin, lines[last].next()});
    Line info = lines[start];
    info.begin = opening.infoBegin;
    const TMBSlice infoText = trimmed(info);
    block.text = TMBDecodeMarkdownLiteral(text.substr(infoText.begin, infoText.end - infoText.begin));
    keepLines(block, lines, start + 1, k, opening.indent);
    next = last + 1;
    return block;
}

TMBBlock Scanner::mathBlock(const Lines& lines, std::size_t start, std::size_t& next) const
{
    std::size_t k = start + 1;
    while (k < lines.size() && !math(lines[k]))
        ++k;
    const bool closed = k < lines.size();
    const std::size_t last = closed ? k : lines.size() - 1;
    TMBBlock block = leafBlock(TMBBlockKind::mathBlock, {lines[start].begin, lines[last].next()});
    keepLines(block, lines, start + 1, k);
    // The frame is set only when a closing line was found; an unclosed block leaves `math` unset.
    if (closed)
        block.math = TMBMathBlockFrame{trimmed(lines[start]), trimmed(lines[k]), lines[k].begin};
    next = last + 1;
    return block;
}

TMBBlock Scanner::indentedCode(const Lines& lines, std::size_t start, std::size_t& next) const
{
    std::size_t last = start;
    for (std::size_t k = start + 1; k < lines.size(); ++k) {
        // Blank lines do not move `last`, so they are kept only between code lines. With code,
        // blank, code, blank, `next` points at the final blank.
        if (blank(lines[k]))
            continue;
        if (indentation(lines[k]) < 4)
            break;
        last = k;
    }
    TMBBlock block = leafBlock(TMBBlockKind::indentedCode, {lines[start].begin, lines[last].next()});
    keepLines(block, lines, start, last + 1, 4);
    next = last + 1;
    return block;
}

TMBBlock Scanner::paragraph(const Lines& lines, std::size_t start, std::size_t& next) const
{
    // The buffer is reused to save allocations, and each call overwrites it, so its slices must be
    // copied into the block before another paragraph is scanned.
    std::vector<TMBSlice>& kept = paragraphLines_;
    kept.assign(1, {lead(lines[start]).at, lines[start].end});
    std::size_t k = start + 1;
    // Set inside the loop's condition, where the underline test runs before the interruption test:
    // "---" below text makes a level 2 heading, not a thematic break. It is still 0 when anything
    // else ends the loop.
    std::int32_t underline = 0;
    for (; k < lines.size(); ++k) {
        const Line& line = lines[k];
        const Lead at = lead(line);
        if (at.at == line.end)
            break;
        // An underline or an interruption is marked at the line's first unit.
        if (at.columns <= 3 && mayOpenBlock(text[at.at]) && ((underline = setext(line)) != 0 || interrupts(line)))
            break;
        if (startsTable(lines, k))
            break;
        kept.push_back({at.at, line.end});
    }
    TMBBlock block = leafBlock(underline != 0 ? TMBBlockKind::heading : TMBBlockKind::paragraph,
                               {lines[start].begin, underline != 0 ? lines[k].next() : lines[k - 1].next()});
    block.level = underline;
    block.lines.reserve(kept.size());
    for (const TMBSlice& line : kept)
        block.lines.push_back(line);
    // Only the last line loses its trailing blanks; earlier lines keep theirs, since two spaces
    // before a line ending can mean a hard break.
    TMBSlice& lastLine = block.lines.back();
    while (lastLine.end > lastLine.begin && isSpaceOrTab(text[lastLine.end - 1]))
        --lastLine.end;
    // An underline is consumed with the heading, though it is not among the block's lines; any
    // other stopping line is left for the caller.
    next = underline != 0 ? k + 1 : k;
    return block;
}

} // namespace TMB::Loftra::detail
