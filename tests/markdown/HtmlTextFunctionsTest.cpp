// The HTML writer's text functions: escaping, URL encoding, the raw-HTML tag filter, block text
// with its source positions, and the two inline flatteners.

#include "TMBCore/markdown/HtmlWriter.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;

namespace {

// Calls the writer's text functions directly, without rendering a document. Escaping, URL encoding
// and the tag filter append to a string the caller owns, so small wrappers give each of them a
// fresh string and return it. Block text is tested with a hand-made block whose line ranges point
// into a source string. The flatteners get inline trees built by the node helper, so their results
// do not depend on the parser.
std::string escaped(std::u16string_view text)
{
    std::string out;
    escape(text, out);
    return out;
}

std::string encoded(std::u16string_view text)
{
    std::string out;
    url(text, out);
    return out;
}

std::string filtered(std::u16string_view text, TMBDialect dialect)
{
    std::string out;
    rawHTML(text, dialect, out);
    return out;
}

// Children are taken by value, so a caller can move a whole subtree in instead of copying it.
TMBInline node(TMBInlineKind kind, std::u16string text, std::vector<TMBInline> children = {})
{
    TMBInline result;
    result.kind = kind;
    result.text = std::move(text);
    result.children = std::move(children);
    return result;
}

} // namespace

TEST(HtmlTextFunctionsTest, EscapeTurnsMarkupCharactersIntoEntities)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    // A surrogate pair becomes one four-byte UTF-8 sequence. A surrogate without its partner
    // becomes U+FFFD, the bytes EF BF BD, and the ampersand after it must still be escaped. Rows
    // that mix ASCII with longer characters check that the switch between them loses nothing.
    const Case cases[] = {
        {"empty", u"", ""},
        {"four characters", u"\"&<>", "&quot;&amp;&lt;&gt;"},
        {"apostrophe stays", u"it's", "it's"},
        {"non-ASCII between ASCII", u"a\u00E9<\u20AC", "a\xC3\xA9&lt;\xE2\x82\xAC"},
        {"surrogate pair", u"\xD83D\xDE00!", "\xF0\x9F\x98\x80!"},
        {"unpaired surrogate", std::u16string{u'x', char16_t(0xDC00), u'&'}, "x\xEF\xBF\xBD&amp;"},
        {"only the longest entity", u"\"\"\"", "&quot;&quot;&quot;"},
        {"three-byte characters only", u"\u20AC\u20AC", "\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(c.text), c.expected);
        // Escaping appends: what the output held stays, and nothing is left after the text.
        std::string out = "<p>";
        escape(c.text, out);
        EXPECT_EQ(out, "<p>" + c.expected);
    }
}

TEST(HtmlTextFunctionsTest, UrlPercentEncodesAllButSafeCharacters)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    // The percent sign counts as safe, so "%20" stays as it is instead of turning into "%2520"; a
    // lone percent sign is therefore left alone too. The ampersand is written as an entity because
    // the result goes into an attribute. Other characters are encoded byte by byte from their
    // UTF-8 form: U+00E9 is C3 A9 and gives "%C3%A9".
    const Case cases[] = {
        {"safe characters", u"az09!#$%'()*+,-./:;=?@_~", "az09!#$%'()*+,-./:;=?@_~"},
        {"ampersand", u"a&b", "a&amp;b"},
        {"space", u"a b", "a%20b"},
        {"unsafe ASCII", u"\"<>[]\\^`{|}", "%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
        {"control character", u"\t", "%09"},
        {"e acute", u"\u00E9", "%C3%A9"},
        {"existing escape survives", u"%20", "%20"},
        {"surrogate pair", u"\xD83D\xDE00", "%F0%9F%98%80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.text), c.expected);
    }
}

TEST(HtmlTextFunctionsTest, RawHtmlFilterDisarmsNineTagNamesOutsideDialectZero)
{
    struct Case {
        const char* name;
        std::u16string html;
        std::string extended; // dialects 1 and 2
    };
    // Only the "<" of a filtered tag is replaced; the rest, its ">" included, stays as written. A
    // name counts only when white space, a slash or ">" follows it, so "<scripts>", "<script1>"
    // and a "<script" that ends the text pass unchanged.
    const Case cases[] = {
        {"script opening", u"<script>", "&lt;script>"},
        {"script closing", u"</script>", "&lt;/script>"},
        {"capitals", u"<SCRIPT>", "&lt;SCRIPT>"},
        {"followed by space", u"<style type=x>", "&lt;style type=x>"},
        {"followed by slash", u"<xmp/>", "&lt;xmp/>"},
        {"followed by line feed", u"<iframe\n>", "&lt;iframe\n>"},
        {"all nine", u"<title <textarea <style <xmp <iframe <noembed <noframes <script <plaintext>",
         "&lt;title &lt;textarea &lt;style &lt;xmp &lt;iframe &lt;noembed &lt;noframes &lt;script &lt;plaintext>"},
        {"longer name", u"<scripts>", "<scripts>"},
        {"name then digit", u"<script1>", "<script1>"},
        {"name at end", u"<script", "<script"},
        {"other tag", u"<div><em>", "<div><em>"},
        {"empty name", u"< script>", "< script>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dialect 0 filters nothing, so its expectation is the input itself converted to UTF-8 and
        // needs no column in the table.
        EXPECT_EQ(filtered(c.html, TMBDialect::commonMark), TMBToUTF8(c.html));
        EXPECT_EQ(filtered(c.html, TMBDialect::extended), c.extended);
        EXPECT_EQ(filtered(c.html, TMBDialect::writing), c.extended);
    }
}

TEST(HtmlTextFunctionsTest, BlockTextJoinsLinesAndRestoresSplitTabs)
{
    const std::u16string source = u"> ab\n>\tc";
    TMBBlock block;
    block.kind = TMBBlockKind::indentedCode;
    // Ranges are half-open offsets into the source: 2 to 4 is "ab" and 7 to 8 is "c". The tab at
    // offset 6 lies outside both ranges, and the second indent puts back the two columns of it
    // that belong to the code, as two spaces.
    block.lines = {{2, 4}, {7, 8}};
    block.indents = {0, 2};
    EXPECT_EQ(blockText(source, block), u"ab\n  c");

    // The source has 8 code units, so an end of 20 is cut to 8 and leaves the tab and the "c". An
    // empty indent list adds no spaces.
    block.lines = {{6, 20}};
    block.indents = {};
    EXPECT_EQ(blockText(source, block), u"\tc") << "a line's end is clipped to the text";

    block.lines = {};
    EXPECT_EQ(blockText(source, block), u"");

    // A start beyond the end of the source is not clipped as an end is: 9 is greater than 8, so
    // the call throws.
    block.lines = {{9, 9}};
    EXPECT_THROW(blockText(source, block), std::out_of_range);
}

TEST(HtmlTextFunctionsTest, PlainAndHeadingTextFlattenNodesDifferently)
{
    using K = TMBInlineKind;
    struct Case {
        const char* name;
        std::vector<TMBInline> nodes;
        std::u16string plain;
        std::u16string heading;
    };
    // Heading text turns both kinds of break into a space and drops images and footnote references
    // altogether, which is why "word " and the lone space leave two spaces in a row. Plain text
    // keeps the image description and the reference's label, and falls back to the destination
    // when a link has no children.
    const Case cases[] = {
        {"empty", {}, u"", u""},
        {"emphasis and code", {node(K::emphasis, u"", {node(K::text, u"a")}), node(K::codeSpan, u"b")}, u"ab", u"ab"},
        {"breaks",
         {node(K::text, u"a"), node(K::softBreak, u"\n"), node(K::text, u"b"), node(K::hardBreak, u"\n")},
         u"a\nb\n",
         u"a b "},
        {"word, image, footnote reference",
         {node(K::text, u"word "), node(K::image, u"/i.png", {node(K::text, u"alt")}), node(K::text, u" "),
          node(K::footnoteReference, u"1")},
         u"word alt 1",
         u"word  "},
        {"link keeps its text, not its destination",
         {node(K::link, u"/dest", {node(K::text, u"shown")})},
         u"shown",
         u"shown"},
        {"link without children", {node(K::link, u"/dest")}, u"/dest", u""},
        {"raw HTML and math keep their source",
         {node(K::rawHtml, u"<b>"), node(K::inlineMath, u"x^2")},
         u"<b>x^2",
         u"<b>x^2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plain(c.nodes), c.plain);
        // The heading flattener appends to the string it is given, unlike the plain one, which
        // returns its result.
        std::u16string heading;
        headingText(c.nodes, heading);
        EXPECT_EQ(heading, c.heading);
    }
}

TEST(HtmlTextFunctionsTest, FlattenersWalkDeepNestingWithoutRecursion)
{
    // Emphasis nests as deep as a delimiter run is long; the walk must not use the call stack.
    TMBInline nested = node(TMBInlineKind::text, u"x");
    for (int depth = 0; depth < 100000; ++depth) {
        // The vector is filled by a move because a braced initializer list would copy its
        // elements, and here that would copy the whole tree again at each of the 100000 levels.
        std::vector<TMBInline> children;
        children.push_back(std::move(nested));
        nested = node(TMBInlineKind::strong, u"", std::move(children));
    }
    // This vector owns the finished tree, so its destruction at the end of the test has to cope
    // with the same depth.
    std::vector<TMBInline> nodes;
    nodes.push_back(std::move(nested));
    EXPECT_EQ(plain(nodes), u"x");
    std::u16string heading;
    headingText(nodes, heading);
    EXPECT_EQ(heading, u"x");
}
