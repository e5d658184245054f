// HTML blocks: the seven start conditions and where each kind ends.

#include "TMBCore/markdown/MarkdownInternal.h"

#include <algorithm>
#include <array>

namespace TMB::Loftra::detail {
namespace {

// The block-level element names whose tags start an HTML block that only a blank line ends.
constexpr std::array<std::u16string_view, 62> blockNames = {
    u"address",  u"article",    u"aside",  u"base",    u"basefont", u"blockquote", u"body",     u"caption",  u"center",
    u"col",      u"colgroup",   u"dd",     u"details", u"dialog",   u"dir",        u"div",      u"dl",       u"dt",
    u"fieldset", u"figcaption", u"figure", u"footer",  u"form",     u"frame",      u"frameset", u"h1",       u"h2",
    u"h3",       u"h4",         u"h5",     u"h6",      u"head",     u"header",     u"hr",       u"html",     u"iframe",
    u"legend",   u"li",         u"link",   u"main",    u"menu",     u"menuitem",   u"nav",      u"noframes", u"ol",
    u"optgroup", u"option",     u"p",      u"param",   u"search",   u"section",    u"summary",  u"table",    u"tbody",
    u"td",       u"tfoot",      u"th",     u"thead",   u"title",    u"tr",         u"track",    u"ul"};

// Elements whose content is raw text up to their closing tag, blank lines included.
constexpr std::array<std::u16string_view, 4> rawTextNames = {u"pre", u"script", u"style", u"textarea"};
// Entry k closes entry k of rawTextNames. htmlBlockCloser picks the closer by the index of the
// name, so both arrays must keep the same order.
constexpr std::array<std::u16string_view, 4> rawTextClosers = {u"</pre>", u"</script>", u"</style>", u"</textarea>"};

// The length of "blockquote" and "figcaption". isBlockName refuses longer names before it
// searches, so a longer entry in blockNames would not be found unless this grows too.
constexpr std::size_t longestBlockName = 10;

char16_t lowered(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
}
bool isAsciiLetter(char16_t unit)
{
    return lowered(unit) >= u'a' && lowered(unit) <= u'z';
}
bool isAsciiDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

// Folds the first argument alone, so the second must already be lower case: "PRE" matches "pre",
// but "pre" does not match "PRE".
bool sameCaseless(std::u16string_view text, std::u16string_view lowerName)
{
    return text.size() == lowerName.size() && std::equal(text.begin(), text.end(), lowerName.begin(),
                                                         [](char16_t a, char16_t b) { return lowered(a) == b; });
}

bool containsCaseless(std::u16string_view text, std::u16string_view lowerNeedle)
{
    for (std::size_t p = 0; p + lowerNeedle.size() <= text.size(); ++p) {
        if (sameCaseless(text.substr(p, lowerNeedle.size()), lowerNeedle))
            return true;
    }
    return false;
}

bool isBlockName(std::u16string_view name)
{
    if (name.size() > longestBlockName)
        return false;
    // The length check above keeps the folded copy inside this buffer. The binary search relies on
    // blockNames staying in ascending order, with digits before letters, so "h6" stands before
    // "head".
    std::array<char16_t, longestBlockName> buffer{};
    std::transform(name.begin(), name.end(), buffer.begin(), lowered);
    return std::binary_search(blockNames.begin(), blockNames.end(), std::u16string_view(buffer.data(), name.size()));
}

bool isRawTextName(std::u16string_view name)
{
    return std::any_of(rawTextNames.begin(), rawTextNames.end(),
                       [&](std::u16string_view raw) { return sameCaseless(name, raw); });
}

bool onlySpaceFrom(std::u16string_view rest, std::size_t p)
{
    return std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(p), rest.end(), isSpaceOrTab);
}

std::size_t skipSpace(std::u16string_view rest, std::size_t p)
{
    while (p < rest.size() && isSpaceOrTab(rest[p]))
        ++p;
    return p;
}

bool isAttributeNameStart(char16_t unit)
{
    return isAsciiLetter(unit) || unit == u'_' || unit == u':';
}
bool isAttributeNameUnit(char16_t unit)
{
    return isAttributeNameStart(unit) || isAsciiDigit(unit) || unit == u'.' || unit == u'-';
}
bool endsUnquotedValue(char16_t unit)
{
    return std::u16string_view(u" \t\"'=<>`").find(unit) != std::u16string_view::npos;
}

// A closing tag, after its name, alone on the line.
bool completeClosingTag(std::u16string_view rest, std::size_t p)
{
    p = skipSpace(rest, p);
    return p < rest.size() && rest[p] == u'>' && onlySpaceFrom(rest, p + 1);
}

// An opening tag, after its name: attributes, an optional "/", ">" and nothing else on the line.
bool completeOpeningTag(std::u16string_view rest, std::size_t p)
{
    // Each pass takes one attribute and needs white space before it. In <a b="c"d> the d directly
    // follows the quote, so the loop stops there and the test for ">" at the end fails.
    for (;;) {
        std::size_t q = skipSpace(rest, p);
        if (q == p || q == rest.size() || !isAttributeNameStart(rest[q])) {
            p = q;
            break;
        }
        while (q < rest.size() && isAttributeNameUnit(rest[q]))
            ++q;
        // p stays at the end of the name while r looks past the space for "=". In <a b c> this
        // leaves the space after b unread, and the next pass needs it to accept c.
        p = q;
        std::size_t r = skipSpace(rest, q);
        if (r == rest.size() || rest[r] != u'=')
            continue;
        r = skipSpace(rest, r + 1);
        if (r == rest.size())
            return false;
        if (rest[r] == u'"' || rest[r] == u'\'') {
            const std::size_t close = rest.find(rest[r], r + 1);
            if (close == std::u16string_view::npos)
                return false;
            p = close + 1;
        } else {
            const std::size_t valueBegin = r;
            // A "/" does not end an unquoted value: in <a href=x/> the value is "x/" and the ">"
            // after it ends the tag.
            while (r < rest.size() && !endsUnquotedValue(rest[r]))
                ++r;
            if (r == valueBegin)
                return false;
            p = r;
        }
    }
    if (p < rest.size() && rest[p] == u'/')
        ++p;
    return p < rest.size() && rest[p] == u'>' && onlySpaceFrom(rest, p + 1);
}

} // namespace

// Returns the kind of block the line opens and the text that ends it, or an empty result when it
// opens none. Kinds 1, 6 and 7 carry no marker: htmlBlock ends kind 1 at one of rawTextClosers,
// and the other two before a blank line.
HtmlStart Scanner::html(const Line& line) const
{
    const Lead start = lead(line);
    // Four or more columns of indentation make indented code in Markdown, not an HTML block. The
    // end test comes first, before the unit at start.at is read.
    if (start.at == line.end || start.columns > 3 || text[start.at] != u'<')
        return {};
    const std::u16string_view rest = text.substr(start.at, line.end - start.at);
    if (rest.starts_with(u"<!--"))
        return {2, u"-->", true};
    if (rest.starts_with(u"<?"))
        return {3, u"?>", true};
    if (rest.starts_with(u"<![CDATA["))
        return {5, u"]]>", true};
    if (rest.size() > 2 && rest[1] == u'!' && isAsciiLetter(rest[2]))
        return {4, u">", true};

    std::size_t p = 1;
    const bool closing = p < rest.size() && rest[p] == u'/';
    if (closing)
        ++p;
    if (p == rest.size() || !isAsciiLetter(rest[p]))
        return {};
    const std::size_t nameBegin = p;
    while (p < rest.size() && (isAsciiLetter(rest[p]) || isAsciiDigit(rest[p]) || rest[p] == u'-'))
        ++p;
    const std::u16string_view name = rest.substr(nameBegin, p - nameBegin);
    // The name has to stop at the end of the line, white space, ">" or "/>". In <mailto:x> a colon
    // follows the name, so the line opens no block.
    const bool plainEnd = p == rest.size() || isSpaceOrTab(rest[p]) || rest[p] == u'>';
    if (!plainEnd && !rest.substr(p).starts_with(u"/>"))
        return {};
    // <pre> qualifies, and so does a bare <pre at the end of the line. </pre> does not, but can
    // still be kind 7 when it stands alone.
    if (!closing && plainEnd && isRawTextName(name))
        return {1, u"", true};
    if (isBlockName(name))
        return {6, u"", true};
    // A raw text name arrives here as an opening tag only when "/>" follows it, as in <script/>,
    // and then opens no block.
    if (closing ? completeClosingTag(rest, p) : (!isRawTextName(name) && completeOpeningTag(rest, p)))
        return {7, u"", true};
    return {};
}

// Gives the marker the block still lacks, or nothing when it is closed or of kind 6 or 7. The last
// line alone is searched, since htmlBlock stops at the first line holding a marker: "<!-- a"
// followed by "b" gives "-->".
std::u16string Scanner::htmlBlockCloser(const Line& first, const Line& last) const
{
    const HtmlStart opening = html(first);
    if (!opening.found || opening.kind > 5)
        return {};
    const std::u16string_view lastLine = text.substr(last.begin, last.end - last.begin);
    if (opening.kind != 1)
        return lastLine.find(opening.endMarker) == std::u16string_view::npos ? std::u16string(opening.endMarker)
                                                                             : std::u16string();
    // As in htmlBlock, the closer of another raw text element counts too: </style> ends a block
    // opened by <pre>.
    if (std::any_of(rawTextClosers.begin(), rawTextClosers.end(),
                    [&](std::u16string_view closer) { return containsCaseless(lastLine, closer); }))
        return {};
    // The closing tag of the element that opened the block.
    const std::u16string_view rest = text.substr(lead(first).at + 1, first.end - lead(first).at - 1);
    // Comparing the start of the text is enough: html has already matched the whole name, and none
    // of the four names begins another.
    for (std::size_t k = 0; k < rawTextNames.size(); ++k) {
        if (rest.size() >= rawTextNames[k].size() &&
            sameCaseless(rest.substr(0, rawTextNames[k].size()), rawTextNames[k]))
            return std::u16string(rawTextClosers[k]);
    }
    return {};
}

TMBBlock Scanner::htmlBlock(const Lines& lines, std::size_t start, std::size_t& next, const HtmlStart& opening) const
{
    const auto content = [&](const Line& line) { return text.substr(line.begin, line.end - line.begin); };
    const auto ends = [&](const Line& line) {
        if (opening.kind == 1) {
            return std::any_of(rawTextClosers.begin(), rawTextClosers.end(),
                               [&](std::u16string_view closer) { return containsCaseless(content(line), closer); });
        }
        return content(line).find(opening.endMarker) != std::u16string_view::npos;
    };
    std::size_t last = start;
    if (opening.kind <= 5) {
        // The start line is tested first, so "<!-- a -->" makes a block of one line. The line with
        // the marker belongs to the block; without a marker the block runs to the last of the
        // lines.
        while (last + 1 < lines.size() && !ends(lines[last]))
            ++last;
    } else {
        // Looks at the next line before taking it, so the blank line that ends the block stays
        // outside it.
        while (last + 1 < lines.size() && !blank(lines[last + 1]))
            ++last;
    }
    TMBBlock block = leafBlock(TMBBlockKind::htmlBlock, {lines[start].begin, lines[last].next()});
    keepLines(block, lines, start, last + 1);
    next = last + 1;
    return block;
}

} // namespace TMB::Loftra::detail
