// The HTML writer's inline markup.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

namespace {

// Renders short Markdown strings and compares the whole HTML output, character for character, with
// what a table row expects. A row names its input and the markup inside the paragraph, and
// expectParagraph adds the frame around it. One table must render alike in all three dialects,
// while another holds a separate expectation for each. The remaining tests build very deep nesting
// in code and check that the output stays small and that rendering finishes. Nothing is shared
// between tests but the row type and the helper.
struct Case {
    const char* name;
    std::u16string markdown;
    std::string html; // inside the paragraph
};

// The paragraph tags and the final line feed are added here, so a row must be input that renders
// to exactly one paragraph. Input that gives two blocks or a list cannot be expressed in this
// table.
void expectParagraph(const Case& c, TMBDialect dialect)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TMBRenderHTML(c.markdown, dialect, {}), "<p>" + c.html + "</p>\n");
}

} // namespace

TEST(HtmlInlineTest, CoreInlinesInEveryDialect)
{
    // Targets and titles are encoded differently: the space in the destination becomes %20, while
    // the quote in the title becomes an entity. Image descriptions lose their markup because an
    // attribute cannot hold tags, so the emphasis and the code span end up as plain "em code".
    const Case cases[] = {
        {"emphasis and strong", u"*a* **b** _c_", "<em>a</em> <strong>b</strong> <em>c</em>"},
        {"code span escapes", u"`<a & \"b\">`", "<code>&lt;a &amp; &quot;b&quot;&gt;</code>"},
        {"link with space and quote", u"[a](<b c> \"t\\\"q\")", "<a href=\"b%20c\" title=\"t&quot;q\">a</a>"},
        {"link without title", u"[a](/b)", "<a href=\"/b\">a</a>"},
        {"image alt flattens description", u"![*em* `code`](/i.png \"t\")",
         "<img src=\"/i.png\" alt=\"em code\" title=\"t\" />"},
        {"image alt keeps a line feed", u"![a\nb](/i)", "<img src=\"/i\" alt=\"a\nb\" />"},
        {"e-mail autolink", u"<me@example.com>", "<a href=\"mailto:me@example.com\">me@example.com</a>"},
        {"URI autolink", u"<http://a.b/c?d=1&e=2>",
         "<a href=\"http://a.b/c?d=1&amp;e=2\">http://a.b/c?d=1&amp;e=2</a>"},
        {"hard break by spaces", u"a  \nb", "a<br />\nb"},
        {"hard break by backslash", u"a\\\nb", "a<br />\nb"},
        {"soft break", u"a\nb", "a\nb"},
        {"breaks inside emphasis", u"*a  \nb\nc*", "<em>a<br />\nb\nc</em>"},
        {"hard break after many spaces", u"a" + std::u16string(300, u' ') + u"\nb", "a<br />\nb"},
        {"escape and character reference", u"\\* &amp; &copy;", "* &amp; \xC2\xA9"},
        {"raw HTML outside the filter", u"a <b class=\"x\">c</b>", "a <b class=\"x\">c</b>"},
    };
    for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
        SCOPED_TRACE(static_cast<int>(dialect));
        for (const Case& c : cases) {
            expectParagraph(c, dialect);
        }
    }
}

TEST(HtmlInlineTest, ExtensionsByDialect)
{
    struct DialectCase {
        const char* name;
        std::u16string markdown;
        // The index is the numeric value of the dialect, which the loop below casts back to the
        // enumeration, so the order of the strings must follow the enumerators.
        std::string html[3]; // inside the paragraph, in dialects 0, 1 and 2
    };
    // The footnote row differs by how the label is read: dialects 0 and 1 see a raw tag in <x> and
    // pass it through, while dialect 2 keeps the whole reference as text and escapes it. In the
    // www row the final full stop stays outside the link.
    const DialectCase cases[] = {
        {"strikethrough", u"~a~ ~~b~~", {"~a~ ~~b~~", "<del>a</del> <del>b</del>", "<del>a</del> <del>b</del>"}},
        {"www autolink",
         u"see www.example.com.",
         {"see www.example.com.", "see <a href=\"http://www.example.com\">www.example.com</a>.",
          "see <a href=\"http://www.example.com\">www.example.com</a>."}},
        {"bare e-mail",
         u"a@b.org",
         {"a@b.org", "<a href=\"mailto:a@b.org\">a@b.org</a>", "<a href=\"mailto:a@b.org\">a@b.org</a>"}},
        {"raw script tag", u"a <script>", {"a <script>", "a &lt;script>", "a &lt;script>"}},
        {"highlight", u"==a==", {"==a==", "==a==", "<mark>a</mark>"}},
        {"inline math", u"$a<b$", {"$a&lt;b$", "$a&lt;b$", "<span class=\"math\">a&lt;b</span>"}},
        {"wiki link",
         u"[[Some Page|shown *text*]]",
         {"[[Some Page|shown <em>text</em>]]", "[[Some Page|shown <em>text</em>]]",
          "<a href=\"Some%20Page\">shown <em>text</em></a>"}},
        {"undefined footnote reference", u"a[^<x>]", {"a[^<x>]", "a[^<x>]", "a[^&lt;x&gt;]"}},
    };
    for (const DialectCase& c : cases) {
        for (const int dialect : {0, 1, 2}) {
            SCOPED_TRACE(dialect);
            expectParagraph({c.name, c.markdown, c.html[dialect]}, static_cast<TMBDialect>(dialect));
        }
    }
}

TEST(HtmlInlineTest, DeeplyNestedWikiLinksWriteOneLinkOfLinearSize)
{
    // Each level once nested a wiki link whose target held all the levels inside it, which made the HTML
    // grow with the square of the input; no link may hold another, so one link remains.
    for (const std::size_t depth : {2, 3, 1000, 20000}) {
        SCOPED_TRACE(depth);
        // Depth 2 gives "[[x]](u)", which can be read both as a wiki link and as a link around
        // brackets.
        const std::u16string markdown = std::u16string(depth, u'[') + u"x" + std::u16string(depth, u']') + u"(u)";
        const std::string html = TMBRenderHTML(markdown, TMBDialect::writing, {});
        std::size_t links = 0;
        // The search goes on one character after each hit, so every opening link tag is counted
        // once.
        for (std::size_t at = html.find("<a "); at != std::string::npos; at = html.find("<a ", at + 1)) {
            ++links;
        }
        EXPECT_EQ(links, 1u);
        // The input has 2 * depth + 4 code units, so depth 1000 gives 2004 and a limit of 8080
        // bytes. The added 64 leaves room for the fixed markup when the input is tiny; quadratic
        // output would break the limit at the larger depths.
        EXPECT_LT(html.size(), 4 * markdown.size() + 64);
    }
}

TEST(HtmlInlineTest, DeepEmphasisRendersWithoutRecursion)
{
    const std::size_t depth = 50000;
    // Strong emphasis takes two asterisks on each side, so 100000 asterisks before and after the x
    // make 50000 nested levels.
    const std::u16string markdown = std::u16string(2 * depth, u'*') + u"x" + std::u16string(2 * depth, u'*');
    std::string expected;
    for (std::size_t level = 0; level < depth; ++level) {
        expected += "<strong>";
    }
    expected += "x";
    for (std::size_t level = 0; level < depth; ++level) {
        expected += "</strong>";
    }
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::commonMark, {}), "<p>" + expected + "</p>\n");
}
