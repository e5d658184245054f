// The HTML writer's document frame and block markup, in the three dialects and in XHTML.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace TMB::Loftra;

namespace {

// Renders whole documents and compares the complete HTML, block tags and line feeds included.
// Table rows go through expectRendering, which takes the dialect and the options, so one table can
// be run in several dialects and a single row can check where one dialect or XHTML differs. The
// last two tests build larger inputs: one joins the pieces passed to a callback and compares them
// with the string result, the other shifts special characters along long runs of plain text.
struct Case {
    const char* name;
    std::u16string markdown;
    std::string html;
};

// The row holds the full output here, with no frame added, so inputs that write nothing and inputs
// with many blocks fit the same table.
void expectRendering(const Case& c, TMBDialect dialect, TMBHTMLOptions options = {})
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TMBRenderHTML(c.markdown, dialect, options), c.html);
}

} // namespace

// These constructs must give identical output in all three dialects, so rows must avoid anything a
// dialect adds, such as headings, which get ids in dialect 2.
TEST(HtmlWriterTest, BlocksInEveryDialect)
{
    // A tight item writes its text right after the tag, and a line feed follows the tag only when
    // the item starts with a block of its own. The start attribute is left out for 1 but written
    // for 0. In the split-tab row the first tab covers three columns, one of which belongs to the
    // quote marker; with the next tab's four that leaves six, the code block takes four, and two
    // spaces remain. Only the first word of the info string names the language, and its character
    // references are decoded before it is escaped again.
    const Case cases[] = {
        {"empty text", u"", ""},
        {"paragraph", u"a\nb", "<p>a\nb</p>\n"},
        {"thematic break", u"***", "<hr />\n"},
        {"block quote", u"> a", "<blockquote>\n<p>a</p>\n</blockquote>\n"},
        {"ordered list from 1", u"1. a", "<ol>\n<li>a</li>\n</ol>\n"},
        {"ordered list from 3", u"3. a", "<ol start=\"3\">\n<li>a</li>\n</ol>\n"},
        {"ordered list from 0", u"0. a", "<ol start=\"0\">\n<li>a</li>\n</ol>\n"},
        {"bullet list never has a start", u"- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"loose list", u"- a\n\n- b", "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
        {"tight item with a nested list", u"- a\n  - b", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
        {"item without children", u"-\n- a", "<ul>\n<li></li>\n<li>a</li>\n</ul>\n"},
        {"tight item starting with code", u"- ```\n  x\n  ```",
         "<ul>\n<li>\n<pre><code>x\n</code></pre>\n</li>\n</ul>\n"},
        {"fenced code with two-word info", u"```ruby startline=3\nx\n```",
         "<pre><code class=\"language-ruby\">x\n</code></pre>\n"},
        {"fenced code with escaped info", u"``` a&amp;\"b\n```",
         "<pre><code class=\"language-a&amp;&quot;b\"></code></pre>\n"},
        {"empty fenced code", u"```\n```", "<pre><code></code></pre>\n"},
        {"fenced code keeps blank lines", u"```\n\n<a>\n\n```", "<pre><code>\n&lt;a&gt;\n\n</code></pre>\n"},
        {"indented code with a split tab", u">\t\tfoo",
         "<blockquote>\n<pre><code>  foo\n</code></pre>\n</blockquote>\n"},
        {"HTML block", u"<div>\n*a*\n</div>", "<div>\n*a*\n</div>\n"},
        {"reference definition writes nothing", u"[a]: /b\n\n[a]", "<p><a href=\"/b\">a</a></p>\n"},
    };
    for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
        SCOPED_TRACE(static_cast<int>(dialect));
        for (const Case& c : cases) {
            expectRendering(c, dialect);
        }
    }
}

TEST(HtmlWriterTest, HeadingsWithoutIdsOutsideDialectTwo)
{
    // The line "b" cannot continue the one-line heading above it, so it starts a paragraph, which
    // the dashes then turn into a second-level heading.
    const Case c{"ATX and setext", u"# a\nb\n---\n", "<h1>a</h1>\n<h2>b</h2>\n"};
    expectRendering(c, TMBDialect::commonMark);
    expectRendering(c, TMBDialect::extended);
    // The same source is reused, so the ids are the only difference dialect 2 may show.
    expectRendering({"ids in dialect 2", c.markdown, "<h1 id=\"a\">a</h1>\n<h2 id=\"b\">b</h2>\n"},
                    TMBDialect::writing);
}

TEST(HtmlWriterTest, TaskItemsInDialectsOneAndTwo)
{
    // The box goes inside the paragraph of a loose item and directly into a tight one. It needs a
    // paragraph to stand in: when the item starts with a code block the marker still disappears
    // from the output, but no box is written.
    const Case cases[] = {
        {"checked", u"- [x] done", "<ul>\n<li><input checked=\"\" disabled=\"\" type=\"checkbox\"> done</li>\n</ul>\n"},
        {"capital X", u"- [X] done",
         "<ul>\n<li><input checked=\"\" disabled=\"\" type=\"checkbox\"> done</li>\n</ul>\n"},
        {"unchecked", u"- [ ] open", "<ul>\n<li><input disabled=\"\" type=\"checkbox\"> open</li>\n</ul>\n"},
        {"loose", u"- [x] a\n\n- [ ] b",
         "<ul>\n<li>\n<p><input checked=\"\" disabled=\"\" type=\"checkbox\"> a</p>\n</li>\n"
         "<li>\n<p><input disabled=\"\" type=\"checkbox\"> b</p>\n</li>\n</ul>\n"},
        {"first child not a paragraph shows no box", u"- [x]\n  ```\n  c\n  ```",
         "<ul>\n<li>\n<pre><code>c\n</code></pre>\n</li>\n</ul>\n"},
    };
    for (const TMBDialect dialect : {TMBDialect::extended, TMBDialect::writing}) {
        SCOPED_TRACE(static_cast<int>(dialect));
        for (const Case& c : cases) {
            expectRendering(c, dialect);
        }
    }
    // Without task items the brackets are ordinary text, as no reference named "x" is defined.
    expectRendering({"dialect 0 keeps the brackets", u"- [x] done", "<ul>\n<li>[x] done</li>\n</ul>\n"},
                    TMBDialect::commonMark);
    // XHTML must be well-formed XML, so the empty input element needs its closing slash.
    // Designated initializers have to follow the order of the fields' declaration, which puts
    // firstFootnote before xhtml.
    expectRendering({"XHTML closes the box", u"- [x] done",
                     "<ul>\n<li><input checked=\"\" disabled=\"\" type=\"checkbox\" /> done</li>\n</ul>\n"},
                    TMBDialect::writing, {.firstFootnote = 1, .xhtml = true});
}

TEST(HtmlWriterTest, TablesInDialectsOneAndTwo)
{
    // A short row is filled up with empty cells that keep their column's alignment, and a table
    // without body rows writes no tbody. Backslashes before a pipe pair up: after three the pipe
    // is escaped and belongs to the cell, while after two it ends the cell, and the "f" behind it
    // is dropped because the table has one column. The pipe's own backslash is removed before
    // inline parsing, so it vanishes even inside a code span, where backslashes otherwise stay.
    const Case cases[] = {
        {"alignments and a short row", u"| a | b | c | d |\n|---|:--|:-:|--:|\n| 1 |",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"left\">b</th>\n<th align=\"center\">c</th>\n"
         "<th align=\"right\">d</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td align=\"left\"></td>\n"
         "<td align=\"center\"></td>\n<td align=\"right\"></td>\n</tr>\n</tbody>\n</table>\n"},
        {"header row only", u"a | b\n--- | ---",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n</table>\n"},
        {"escaped pipes", u"| a |\n|---|\n| b \\| c | \n| d \\\\\\| e |\n| \\\\| f |",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>b | c</td>\n</tr>\n"
         "<tr>\n<td>d \\| e</td>\n</tr>\n<tr>\n<td>\\</td>\n</tr>\n</tbody>\n</table>\n"},
        {"escaped pipe inside a code span", u"*a* | `b\\|`\n-|-\n",
         "<table>\n<thead>\n<tr>\n<th><em>a</em></th>\n<th><code>b|</code></th>\n</tr>\n</thead>\n</table>\n"},
    };
    for (const TMBDialect dialect : {TMBDialect::extended, TMBDialect::writing}) {
        SCOPED_TRACE(static_cast<int>(dialect));
        for (const Case& c : cases) {
            expectRendering(c, dialect);
        }
    }
    expectRendering({"dialect 0 has no tables", u"a | b\n--- | ---", "<p>a | b\n--- | ---</p>\n"},
                    TMBDialect::commonMark);
    // XHTML output writes the alignment as a style declaration in place of the align attribute.
    expectRendering({"XHTML aligns by style", u"|a|\n|:-:|",
                     "<table>\n<thead>\n<tr>\n<th style=\"text-align:center\">a</th>\n</tr>\n</thead>\n</table>\n"},
                    TMBDialect::extended, {.firstFootnote = 1, .xhtml = true});
}

TEST(HtmlWriterTest, RawHtmlTagFilterActsOutsideDialectZero)
{
    // The four parts cover raw HTML blocks in small and capital letters, a tag name with a digit
    // after it, which must pass, and a raw tag inside a paragraph. Both the block path and the
    // inline path have to apply the filter.
    const std::u16string markdown = u"<script>x</script>\n\n<SCRIPT></SCRIPT>\n\n<div><style1></div>\n\na <xmp> b";
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::commonMark, {}),
              "<script>x</script>\n<SCRIPT></SCRIPT>\n<div><style1></div>\n<p>a <xmp> b</p>\n");
    const std::string filtered =
        "&lt;script>x&lt;/script>\n&lt;SCRIPT>&lt;/SCRIPT>\n<div><style1></div>\n<p>a &lt;xmp> b</p>\n";
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::extended, {}), filtered);
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::writing, {}), filtered);
}

TEST(HtmlWriterTest, WritingDialectBlocks)
{
    // Front matter is taken out before the heading is read. The math text is escaped and has no
    // line feed before the closing tag, and a block that is never closed runs to the end of the
    // document. A footnote shows up only when something refers to it.
    const Case cases[] = {
        {"front matter writes nothing", u"---\ntitle: x\n---\n# T", "<h1 id=\"t\">T</h1>\n"},
        {"math block", u"$$\na < b\nc\n$$", "<div class=\"math\">a &lt; b\nc</div>\n"},
        {"unclosed math block", u"$$\nx", "<div class=\"math\">x</div>\n"},
        {"defined but unreferenced footnote", u"[^1]: note\n\ntext", "<p>text</p>\n"},
    };
    for (const Case& c : cases) {
        expectRendering(c, TMBDialect::writing);
    }
    // Without front matter the first dashes are a thematic break, and the second ones underline
    // "title: x" as a heading.
    expectRendering({"front matter is a rule in dialect 1", u"---\ntitle: x\n---\n", "<hr />\n<h2>title: x</h2>\n"},
                    TMBDialect::extended);
}

TEST(HtmlWriterTest, XhtmlReplacesCharactersXmlRefuses)
{
    // XML 1.0 forbids U+0001 and U+FFFE but allows the tab and U+007F, so the input has two
    // characters to replace and two that must survive.
    const std::u16string markdown = std::u16string(u"a") + char16_t(0x01) + u"b\tc" + char16_t(0xFFFE) + u"\x7F";
    // The expected literal is split before the "b" because a hexadecimal escape takes in every hex
    // digit that follows it, and "b" is one.
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::writing, {.firstFootnote = 1, .xhtml = true}),
              "<p>a\xEF\xBF\xBD"
              "b\tc\xEF\xBF\xBD\x7F</p>\n");
    // Plain HTML output keeps both characters: U+0001 as it is, and U+FFFE as the bytes EF BF BE,
    // one away from the replacement character's EF BF BD.
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::writing, {.firstFootnote = 1}), "<p>a\x01"
                                                                                  "b\tc\xEF\xBF\xBE\x7F</p>\n");
}

TEST(HtmlWriterTest, MarkupInPiecesJoinsToTheWholeMarkup)
{
    // Long enough for several pieces, with footnotes (written after the last block), a heading whose
    // anchor repeats, a table, and characters XHTML replaces.
    std::u16string markdown;
    for (int section = 0; section < 400; ++section) {
        markdown += u"# Part\n\nText[^n] with *emphasis*, a [link](/u) and \U0001F600 \xFFFE.\n\n";
        markdown += u"| a | b |\n|---|---|\n| 1 | 2 |\n\n- item\n  > quoted\n\n```\ncode <x>\n```\n\n";
    }
    markdown += u"[^n]: The note.\n";
    struct Case {
        const char* name;
        TMBDialect dialect;
        TMBHTMLOptions options;
    };
    const Case cases[] = {
        {"dialect 0", TMBDialect::commonMark, {}},
        {"dialect 1", TMBDialect::extended, {}},
        {"dialect 2", TMBDialect::writing, {.firstFootnote = 4}},
        {"dialect 2, XHTML", TMBDialect::writing, {.firstFootnote = 1, .xhtml = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces;
        // Each view is copied into a string at once, because the characters behind it need not
        // outlive the callback.
        TMBRenderHTML(markdown, c.dialect, c.options, [&](std::string_view piece) { pieces.emplace_back(piece); });
        // With a single piece the comparison below would prove nothing about joining, so the test
        // stops here if the input was too short to be divided.
        ASSERT_GT(pieces.size(), 1u);
        std::string joined;
        for (const std::string& piece : pieces) {
            // Pieces are cut only after a line feed, so none ends in the middle of a line, a tag
            // or a character.
            EXPECT_TRUE(piece.ends_with('\n'));
            joined += piece;
        }
        EXPECT_EQ(joined, TMBRenderHTML(markdown, c.dialect, c.options));
    }
}

TEST(HtmlWriterTest, LongLinkTargetsAndTextEncodeAlikeWhereverACharacterFalls)
{
    // Targets and text are encoded a stretch at a time; a character of any length at every place
    // around the stretches' ends comes out as it does alone.
    std::vector<std::size_t> paddings(30);
    std::iota(paddings.begin(), paddings.end(), 500);
    for (std::size_t more = 1010; more < 1030; ++more)
        paddings.push_back(more);
    for (const std::size_t before : paddings) {
        SCOPED_TRACE(before);
        const std::u16string padding(before, u'a');
        // The emoji takes four bytes in UTF-8 and U+00E9 takes two, and percent-encoding makes
        // them 12 and 6 characters in the target. The same padding stands in the text and in the
        // target, so both encoders meet each position.
        const std::u16string markdown =
            u"[" + padding + u"\U0001F600\u00E9&<" + u"](<" + padding + u"\U0001F600\u00E9&" + u">)";
        const std::string ascii(before, 'a');
        EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::commonMark, {}),
                  "<p><a href=\"" + ascii + "%F0%9F%98%80%C3%A9&amp;\">" + ascii +
                      "\xF0\x9F\x98\x80\xC3\xA9&amp;&lt;</a></p>\n");
    }
}
