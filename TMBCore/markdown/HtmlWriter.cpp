// The HTML writer's frame and its block markup: construction, the order of the output, the XHTML
// clean-up, lists with task boxes, tables, code, and the text functions the other parts share.

#include "TMBCore/markdown/HtmlWriter.h"
#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/UnitSearch.h"
#include "TMBCore/markdown/WovenInlines.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

bool isASCII(char16_t unit)
{
    return unit < 0x80;
}

// The most bytes one unit can take escaped: "&quot;" (a non-ASCII unit takes at most three).
constexpr std::size_t longestEscape = 6;
// The markup handed on at once when it is written in pieces: large enough that handing it on costs
// little, small enough to stay in the cache.
constexpr std::size_t pieceSize = 64 * 1024;

// The end of the run of non-ASCII units starting at `index`; such a run converts to UTF-8 as a
// whole, so surrogate pairs inside it stay together.
std::size_t nonASCIIRunEnd(std::u16string_view text, std::size_t index)
{
    while (index < text.size() && !isASCII(text[index])) {
        ++index;
    }
    return index;
}

// The ASCII units a link target keeps as they are.
constexpr std::array<bool, 0x80> urlSafeUnits = [] {
    std::array<bool, 0x80> safe{};
    for (char16_t unit = u'a'; unit <= u'z'; ++unit)
        safe[unit] = true;
    for (char16_t unit = u'A'; unit <= u'Z'; ++unit)
        safe[unit] = true;
    for (char16_t unit = u'0'; unit <= u'9'; ++unit)
        safe[unit] = true;
    for (const char16_t unit : std::u16string_view(u"!#$%&'()*+,-./:;=?@_~"))
        safe[unit] = true;
    return safe;
}();

char* putPercent(unsigned char byte, char* out)
{
    constexpr char hexDigits[] = "0123456789ABCDEF";
    *out++ = '%';
    *out++ = hexDigits[byte >> 4];
    *out++ = hexDigits[byte & 0x0F];
    return out;
}

// The most bytes one unit of a link target can take: three UTF-8 bytes, each percent-encoded.
constexpr std::size_t longestURLUnit = 9;

// Writes the link target encoded at `next`, which has room for the most it can take, and returns the end.
char* urlInto(std::u16string_view text, char* next)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const char16_t unit = text[index];
        if (!isASCII(unit)) {
            const std::size_t end = nonASCIIRunEnd(text, index);
            // The run's UTF-8 is written where its encoded form will end, then encoded forward over it:
            // each byte becomes three, so the writing never overtakes the reading.
            char* const encodedEnd = next + 3 * 3 * (end - index);
            char* const bytes = encodedEnd - 3 * (end - index);
            const char* const bytesEnd = appendUTF8(text.substr(index, end - index), bytes);
            for (const char* byte = bytes; byte < bytesEnd; ++byte)
                next = putPercent(static_cast<unsigned char>(*byte), next);
            index = end;
            continue;
        }
        if (unit == u'&') {
            next = std::copy_n("&amp;", 5, next);
        } else if (urlSafeUnits[unit]) {
            *next++ = static_cast<char>(unit);
        } else {
            next = putPercent(static_cast<unsigned char>(unit), next);
        }
        ++index;
    }
    return next;
}

bool htmlSpace(char byte)
{
    return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

// Tag names whose elements would take over the page if raw HTML could open or close them.
bool unsafeTagName(std::string_view name)
{
    constexpr std::string_view names[] = {"title",   "textarea", "style",  "xmp",      "iframe",
                                          "noembed", "noframes", "script", "plaintext"};
    if (name.size() > 9) {
        return false;
    }
    std::string lower(name);
    for (char& byte : lower) {
        if (byte >= 'A' && byte <= 'Z') {
            byte = static_cast<char>(byte - 'A' + 'a');
        }
    }
    for (const std::string_view candidate : names) {
        if (lower == candidate) {
            return true;
        }
    }
    return false;
}

bool asciiLetter(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// The language of a code block: its info string up to the first white space.
std::u16string_view codeLanguage(std::u16string_view info)
{
    const std::size_t end = info.find_first_of(u" \t\n\f\r");
    return info.substr(0, end);
}

// XML 1.0 admits no control character other than TAB, LF and CR, and neither U+FFFE nor U+FFFF;
// each of them becomes U+FFFD so that XHTML made from plain Markdown always parses.
bool refusedControl(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 && value != '\t' && value != '\n' && value != '\r';
}

void replaceCharactersXMLRefuses(std::string& body)
{
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) become U+FFFD (EF BF BD) in place; 0xEF is always the
    // lead byte of a three-byte sequence.
    for (std::size_t index = 0; index + 2 < body.size(); ++index) {
        if (body[index] == '\xEF' && body[index + 1] == '\xBF' &&
            (body[index + 2] == '\xBE' || body[index + 2] == '\xBF')) {
            body[index + 2] = '\xBD';
        }
    }
    if (std::none_of(body.begin(), body.end(), refusedControl)) {
        return;
    }
    std::string cleaned;
    cleaned.reserve(body.size());
    for (const char byte : body) {
        if (refusedControl(byte)) {
            cleaned += "\xEF\xBF\xBD";
        } else {
            cleaned += byte;
        }
    }
    body = std::move(cleaned);
}

// Where a content line stops in the source text: never before its start, never past the text.
std::uint64_t lineEnd(std::u16string_view sourceText, TMBSlice slice)
{
    return std::min<std::uint64_t>(std::max(slice.end, slice.begin), sourceText.size());
}

} // namespace

namespace {

// Writes the text escaped at `next`, which has room for the most it can take, and returns the end.
char* escapeInto(std::u16string_view text, char* next)
{
    std::size_t index = copyASCIIUntil<u'"', u'&', u'<', u'>'>(text, 0, next);
    while (index < text.size()) {
        const char16_t unit = text[index];
        if (!isASCII(unit)) {
            const std::size_t end = nonASCIIRunEnd(text, index);
            next = appendUTF8(text.substr(index, end - index), next);
            index = end;
        } else {
            const std::string_view entity = unit == u'"'   ? "&quot;"
                                            : unit == u'&' ? "&amp;"
                                            : unit == u'<' ? "&lt;"
                                                           : "&gt;";
            next = std::copy(entity.begin(), entity.end(), next);
            ++index;
        }
        index = copyASCIIUntil<u'"', u'&', u'<', u'>'>(text, index, next);
    }
    return next;
}

} // namespace

void escape(std::u16string_view text, std::string& out)
{
    // Escaped a stretch at a time into a buffer that holds the most a stretch can take, then appended:
    // the output grows by what was written, not by the most it could have been (six bytes a unit,
    // each of them written once more only to be cut off).
    constexpr std::size_t stretch = 1024;
    char buffer[stretch * longestEscape];
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = std::min(text.size(), from + stretch);
        if (end < text.size() && isHighSurrogate(text[end - 1]) && isLowSurrogate(text[end]))
            --end; // a pair stays in one stretch: apart, each half would become U+FFFD
        const char* const next = escapeInto(text.substr(from, end - from), buffer);
        out.append(buffer, static_cast<std::size_t>(next - buffer));
        from = end;
    }
}

void url(std::u16string_view text, std::string& out)
{
    // A stretch at a time through a buffer, as escape does.
    constexpr std::size_t stretch = 512;
    char buffer[stretch * longestURLUnit];
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = std::min(text.size(), from + stretch);
        if (end < text.size() && isHighSurrogate(text[end - 1]) && isLowSurrogate(text[end]))
            --end; // a pair stays in one stretch: apart, each half would become U+FFFD
        const char* const next = urlInto(text.substr(from, end - from), buffer);
        out.append(buffer, static_cast<std::size_t>(next - buffer));
        from = end;
    }
}

void rawHTML(std::u16string_view text, TMBDialect dialect, std::string& out)
{
    const std::string html = TMBToUTF8(text);
    if (dialect == TMBDialect::commonMark) {
        out += html;
        return;
    }
    for (std::size_t index = 0; index < html.size(); ++index) {
        if (html[index] != '<') {
            out += html[index];
            continue;
        }
        std::size_t nameBegin = index + 1;
        if (nameBegin < html.size() && html[nameBegin] == '/') {
            ++nameBegin;
        }
        std::size_t nameEnd = nameBegin;
        while (nameEnd < html.size() && asciiLetter(html[nameEnd])) {
            ++nameEnd;
        }
        const bool closedName =
            nameEnd < html.size() && (htmlSpace(html[nameEnd]) || html[nameEnd] == '/' || html[nameEnd] == '>');
        if (nameEnd > nameBegin && closedName &&
            unsafeTagName(std::string_view(html).substr(nameBegin, nameEnd - nameBegin))) {
            out += "&lt;";
        } else {
            out += '<';
        }
    }
}

void escapedBlockText(std::u16string_view sourceText, const TMBBlock& block, std::string& out)
{
    // Line by line from the source: the joined text is never made.
    for (std::size_t line = 0; line < block.lines.size(); ++line) {
        const TMBSlice slice = block.lines[line];
        if (slice.begin > sourceText.size()) {
            throw std::out_of_range("string_view::substr");
        }
        if (line > 0) {
            out += '\n';
        }
        out.append(line < block.indents.size() ? block.indents[line] : 0, ' ');
        escape(sourceText.substr(slice.begin, lineEnd(sourceText, slice) - slice.begin), out);
    }
}

std::u16string blockText(std::u16string_view sourceText, const TMBBlock& block)
{
    // Sized once: growing line by line reallocated the text of every longer block several times.
    std::size_t length = block.lines.empty() ? 0 : block.lines.size() - 1;
    for (std::size_t line = 0; line < block.lines.size(); ++line) {
        const TMBSlice slice = block.lines[line];
        length += (line < block.indents.size() ? block.indents[line] : 0) +
                  (slice.begin < sourceText.size() ? lineEnd(sourceText, slice) - slice.begin : 0);
    }
    std::u16string text;
    text.reserve(length);
    for (std::size_t line = 0; line < block.lines.size(); ++line) {
        const TMBSlice slice = block.lines[line];
        if (slice.begin > sourceText.size()) {
            throw std::out_of_range("string_view::substr");
        }
        if (line > 0) {
            text += u'\n';
        }
        const std::uint32_t spaces = line < block.indents.size() ? block.indents[line] : 0;
        text.append(spaces, u' ');
        const std::uint64_t end = lineEnd(sourceText, slice);
        text.append(sourceText.substr(slice.begin, end - slice.begin));
    }
    return text;
}

Writer::Writer(std::u16string_view sourceText_, TMBDialect dialect_, TMBHTMLOptions options_)
    : Writer(sourceText_, TMBBlockAtlas().scan(sourceText_, dialect_), dialect_, options_)
{
}

Writer::Writer(std::u16string_view sourceText_, TMBParseResult&& scanned_, TMBDialect dialect_, TMBHTMLOptions options_)
    : sourceText(sourceText_), dialect(dialect_), options(options_), scanned(std::move(scanned_)), parse(scanned)
{
    prepare();
}

Writer::Writer(std::u16string_view sourceText_, const TMBParseResult& parse_, TMBDialect dialect_,
               TMBHTMLOptions options_)
    : sourceText(sourceText_), dialect(dialect_), options(options_), parse(parse_)
{
    prepare();
}

void Writer::prepare()
{
    collectFootnotes(parse.root);
    if (dialect == TMBDialect::writing) {
        for (TMBHeadingAnchor& anchor : TMBHeadingSlugs(sourceText, parse, dialect)) {
            headingIds[anchor.source.begin] = std::move(anchor.slug);
        }
    }
}

std::string Writer::run()
{
    std::string body;
    body.reserve(sourceText.size() + sourceText.size() / 4);
    document(body, nullptr);
    finish(body);
    return body;
}

void Writer::run(const TMBHTMLSink& sink)
{
    std::string piece;
    piece.reserve(pieceSize + pieceSize / 4);
    document(piece, &sink);
    finish(piece);
    if (!piece.empty())
        sink(piece);
}

void Writer::document(std::string& body, const TMBHTMLSink* sink)
{
    for (const TMBBlock& child : parse.root.children) {
        block(child, body);
        if (sink && body.size() >= pieceSize) {
            // Every block's markup is whole, so a piece never ends inside a character.
            finish(body);
            (*sink)(body);
            body.clear();
        }
    }
    // A footnote body can reference footnotes not met before; they join the order while it renders.
    for (std::size_t index = 0; index < footnoteOrder.size(); ++index) {
        Footnote& footnote = *footnoteOrder[index];
        std::string html;
        blocks(footnote.definition->children, html);
        footnote.html = std::move(html);
    }
    if (!footnoteOrder.empty()) {
        footnoteSection(body);
    }
}

void Writer::finish(std::string& piece) const
{
    if (options.xhtml) {
        replaceCharactersXMLRefuses(piece);
    }
}

void Writer::blocks(const TMBBlockList& siblings, std::string& out)
{
    for (const TMBBlock& child : siblings) {
        block(child, out);
    }
}

void Writer::block(const TMBBlock& block, std::string& out)
{
    switch (block.kind) {
    case TMBBlockKind::document:
        blocks(block.children, out);
        break;
    case TMBBlockKind::paragraph:
        out += "<p>";
        inlineContent(block, out);
        out += "</p>\n";
        break;
    case TMBBlockKind::heading: {
        const std::string level = std::to_string(block.level);
        out += "<h" + level;
        if (const auto id = headingIds.find(block.source.begin); id != headingIds.end()) {
            out += " id=\"";
            escape(id->second, out);
            out += '"';
        }
        out += '>';
        inlineContent(block, out);
        out += "</h" + level + ">\n";
        break;
    }
    case TMBBlockKind::blockQuote:
        out += "<blockquote>\n";
        blocks(block.children, out);
        out += "</blockquote>\n";
        break;
    case TMBBlockKind::list:
        out += block.ordered ? "<ol" : "<ul";
        if (block.ordered && block.startNumber != 1) {
            out += " start=\"" + std::to_string(block.startNumber) + '"';
        }
        out += ">\n";
        for (const TMBBlock& child : block.children) {
            item(child, out);
        }
        out += block.ordered ? "</ol>\n" : "</ul>\n";
        break;
    case TMBBlockKind::listItem:
        item(block, out);
        break;
    case TMBBlockKind::fencedCode:
    case TMBBlockKind::indentedCode: {
        out += "<pre><code";
        if (const std::u16string_view language = codeLanguage(block.text); !language.empty()) {
            out += " class=\"language-";
            escape(language, out);
            out += '"';
        }
        out += '>';
        if (!block.lines.empty()) {
            escapedBlockText(sourceText, block, out);
            out += '\n';
        }
        out += "</code></pre>\n";
        break;
    }
    case TMBBlockKind::thematicBreak:
        out += "<hr />\n";
        break;
    case TMBBlockKind::table:
        table(block, out);
        break;
    case TMBBlockKind::htmlBlock: {
        std::u16string html = blockText(sourceText, block);
        if (!block.lines.empty()) {
            html += u'\n';
        }
        rawHTML(html, dialect, out);
        break;
    }
    case TMBBlockKind::mathBlock:
        out += "<div class=\"math\">";
        escapedBlockText(sourceText, block, out);
        out += "</div>\n";
        break;
    case TMBBlockKind::tableRow:  // written by table()
    case TMBBlockKind::tableCell: // written by table()
    case TMBBlockKind::referenceDefinition:
    case TMBBlockKind::footnoteDefinition: // its body goes to the footnote section
    case TMBBlockKind::frontMatter:
        break;
    }
}

void Writer::item(const TMBBlock& item, std::string& out)
{
    out += "<li>";
    std::string_view box;
    if (item.task) {
        box = item.checked ? (options.xhtml ? R"(<input checked="" disabled="" type="checkbox" /> )"
                                            : R"(<input checked="" disabled="" type="checkbox"> )")
                           : (options.xhtml ? R"(<input disabled="" type="checkbox" /> )"
                                            : R"(<input disabled="" type="checkbox"> )");
    }
    const std::size_t count = item.children.size();
    for (std::size_t index = 0; index < count; ++index) {
        const TMBBlock& child = item.children[index];
        const bool paragraph = child.kind == TMBBlockKind::paragraph;
        if (item.tight && paragraph) {
            if (index == 0) {
                out += box;
            }
            inlineContent(child, out);
            if (index + 1 < count) {
                out += '\n';
            }
        } else if (index == 0) {
            out += '\n';
            if (paragraph) {
                out += "<p>";
                out += box;
                inlineContent(child, out);
                out += "</p>\n";
            } else {
                block(child, out);
            }
        } else {
            block(child, out);
        }
    }
    out += "</li>\n";
}

void Writer::table(const TMBBlock& table, std::string& out)
{
    out += "<table>\n<thead>\n";
    if (!table.children.empty()) {
        row(table.children.front(), "th", out);
    }
    out += "</thead>\n";
    if (table.children.size() > 1) {
        out += "<tbody>\n";
        for (std::size_t index = 1; index < table.children.size(); ++index) {
            row(table.children[index], "td", out);
        }
        out += "</tbody>\n";
    }
    out += "</table>\n";
}

void Writer::row(const TMBBlock& row, std::string_view tag, std::string& out)
{
    out += "<tr>\n";
    for (std::size_t index = 0; index < row.children.size(); ++index) {
        // A cell still held as its record is written from a block made for the moment, so that a wide
        // table never holds a block per cell while it is written.
        if (const auto record = row.children.cellRecord(index))
            cell(TMBTableCellBlock(*record), tag, out);
        else
            cell(row.children[index], tag, out);
    }
    out += "</tr>\n";
}

void Writer::cell(const TMBBlock& cell, std::string_view tag, std::string& out)
{
    constexpr std::string_view alignmentNames[] = {"", "left", "center", "right"};
    out += '<';
    out += tag;
    if (cell.alignment != TMBCellAlignment::none) {
        out += options.xhtml ? " style=\"text-align:" : " align=\"";
        out += alignmentNames[static_cast<std::size_t>(cell.alignment)];
        out += '"';
    }
    out += '>';
    inlineContent(cell, out);
    out += "</";
    out += tag;
    out += ">\n";
}

void Writer::inlineContent(const TMBBlock& block, std::string& out)
{
    if (auto woven = weaveBlock(sourceText, block, parse.references, dialect))
        wovenInlines(*woven, out);
}

void Writer::flag(std::string_view name, std::string& out) const
{
    out += ' ';
    out += name;
    if (options.xhtml) {
        out += "=\"\"";
    }
}

} // namespace detail

std::string TMBRenderHTML(std::u16string_view sourceText, TMBDialect dialect, TMBHTMLOptions options)
{
    return detail::Writer(sourceText, dialect, options).run();
}

std::string TMBRenderHTML(std::u16string_view sourceText, const TMBParseResult& parse, TMBDialect dialect,
                          TMBHTMLOptions options)
{
    return detail::Writer(sourceText, parse, dialect, options).run();
}

void TMBRenderHTML(std::u16string_view sourceText, TMBDialect dialect, TMBHTMLOptions options, const TMBHTMLSink& sink)
{
    detail::Writer(sourceText, dialect, options).run(sink);
}

} // namespace TMB::Loftra
