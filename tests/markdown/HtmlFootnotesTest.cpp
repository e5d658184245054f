// Footnotes in HTML: references, numbering in order of first reference, and the section of
// footnotes with back links.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

namespace {

// Checks the exact HTML the writer gives for footnotes: the references in the text, and the
// section behind the body with one list item per referenced footnote. The expected strings are put
// together from reference, backLink and the two section constants, so a test spells out just the
// part it is about. Those helpers repeat the writer's attribute order literally, and a change to
// the markup has to be made in them as well.
std::string render(std::u16string_view markdown, TMBHTMLOptions options = {})
{
    return TMBRenderHTML(markdown, TMBDialect::writing, options);
}

// The suffix goes into the id alone: a second reference has the id fnref-n-2 but still links to
// fn-n, since both lead to the same footnote.
std::string reference(std::string_view label, std::string_view idSuffix, std::string_view number,
                      std::string_view flag = " data-footnote-ref")
{
    return "<sup class=\"footnote-ref\"><a href=\"#fn-" + std::string(label) + "\" id=\"fnref-" + std::string(label) +
           std::string(idSuffix) + "\"" + std::string(flag) + ">" + std::string(number) + "</a></sup>";
}

// Gives the link from a footnote back to its k-th reference, counted from 1. The label builds the
// target and the number builds the index and the spoken text, so the two may differ: label n with
// number 7 and k = 2 links to #fnref-n-2 and reads "Back to reference 7-2".
std::string backLink(std::string_view label, int k, std::string_view number,
                     std::string_view flag = " data-footnote-backref")
{
    // The first reference carries no suffix, which has to match the idSuffix passed to reference.
    const std::string suffix = k == 1 ? "" : "-" + std::to_string(k);
    std::string link = "<a href=\"#fnref-" + std::string(label) + suffix + "\" class=\"footnote-backref\"" +
                       std::string(flag) + " data-footnote-backref-idx=\"" + std::string(number) + suffix +
                       "\" aria-label=\"Back to reference " + std::string(number) + suffix + "\">\xE2\x86\xA9";
    // From the second link on, a raised count tells apart the otherwise equal arrows.
    if (k > 1) {
        link += "<sup class=\"footnote-ref\">" + std::to_string(k) + "</sup>";
    }
    return link + "</a>";
}

const std::string sectionOpen = "<section class=\"footnotes\" data-footnotes>\n<ol>\n";
const std::string sectionClose = "</ol>\n</section>\n";

} // namespace

TEST(HtmlFootnotesTest, OneReferenceClosesTheParagraphWithItsBackLink)
{
    EXPECT_EQ(render(u"Text[^a].\n\n[^a]: Note."), "<p>Text" + reference("a", "", "1") + ".</p>\n" + sectionOpen +
                                                       "<li id=\"fn-a\">\n<p>Note. " + backLink("a", 1, "1") +
                                                       "</p>\n</li>\n" + sectionClose);
}

TEST(HtmlFootnotesTest, RepeatedReferencesGetNumberedIdsAndBackLinks)
{
    // N and n are one label, so both references show 7, and the ids use the spelling of the
    // definition. The single item gets one back link for each reference.
    EXPECT_EQ(render(u"[^n] [^N]\n\n[^n]: x", {.firstFootnote = 7}),
              "<p>" + reference("n", "", "7") + " " + reference("n", "-2", "7") + "</p>\n" + sectionOpen +
                  "<li id=\"fn-n\">\n<p>x " + backLink("n", 1, "7") + " " + backLink("n", 2, "7") + "</p>\n</li>\n" +
                  sectionClose);
}

TEST(HtmlFootnotesTest, NumbersFollowFirstReferenceAndNestedFootnotesComeLast)
{
    // b is referenced first and becomes 1, a becomes 2. c is referenced only inside the note of a,
    // so it comes after those of the body and becomes 3. The items follow these numbers, not the
    // order of the definitions.
    const std::u16string markdown = u"[^b] [^a]\n\n[^a]: A[^c]\n[^b]: B\n[^c]: C\n";
    EXPECT_EQ(render(markdown), "<p>" + reference("b", "", "1") + " " + reference("a", "", "2") + "</p>\n" +
                                    sectionOpen + "<li id=\"fn-b\">\n<p>B " + backLink("b", 1, "1") + "</p>\n</li>\n" +
                                    "<li id=\"fn-a\">\n<p>A" + reference("c", "", "3") + " " + backLink("a", 1, "2") +
                                    "</p>\n</li>\n" + "<li id=\"fn-c\">\n<p>C " + backLink("c", 1, "3") +
                                    "</p>\n</li>\n" + sectionClose);
}

TEST(HtmlFootnotesTest, BackLinksFollowABodyThatDoesNotEndInAParagraph)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::string body; // the list item's body before the back links
        // True when the links stand behind the finished body, false when they go inside its last
        // paragraph.
        bool afterBody;
    };
    // The body of the last row ends in an open "<p>b", because the links come before the closing
    // tag, which is added when the item is put together.
    const Case cases[] = {
        {"code block last", u"x[^1]\n\n[^1]: a\n\n        code\n", "<p>a</p>\n<pre><code>code\n</code></pre>\n", true},
        {"list last", u"x[^1]\n\n[^1]: - a\n", "<ul>\n<li>a</li>\n</ul>\n", true},
        {"empty definition", u"x[^1]\n\n[^1]:\n", "", true},
        {"paragraph last", u"x[^1]\n\n[^1]: a\n\n    b\n", "<p>a</p>\n<p>b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside a paragraph a space comes before the link and the closing tag after it; behind a
        // block the link follows directly and ends with a line break.
        const std::string item =
            c.afterBody ? c.body + backLink("1", 1, "1") + "\n" : c.body + " " + backLink("1", 1, "1") + "</p>\n";
        EXPECT_EQ(render(c.markdown), "<p>x" + reference("1", "", "1") + "</p>\n" + sectionOpen + "<li id=\"fn-1\">\n" +
                                          item + "</li>\n" + sectionClose);
    }
}

TEST(HtmlFootnotesTest, RegistryRules)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::string html;
    };
    // Only a reference in the text brings a footnote into the section, so an unused definition
    // leaves no trace, and one inside a quote leaves the quote empty. The label is encoded byte by
    // byte from UTF-8, which makes U+00E9 into %C3%A9.
    const Case cases[] = {
        {"definitions without references write nothing", u"[^a]: x\n\ntext", "<p>text</p>\n"},
        {"second definition of a label is never written", u"y[^a]\n\n[^a]: first\n\n[^A]: second",
         "<p>y" + reference("a", "", "1") + "</p>\n" + sectionOpen + "<li id=\"fn-a\">\n<p>first " +
             backLink("a", 1, "1") + "</p>\n</li>\n" + sectionClose},
        {"label is percent-encoded in ids", u"y[^\u00E9]\n\n[^\u00E9]: z",
         "<p>y" + reference("%C3%A9", "", "1") + "</p>\n" + sectionOpen + "<li id=\"fn-%C3%A9\">\n<p>z " +
             backLink("%C3%A9", 1, "1") + "</p>\n</li>\n" + sectionClose},
        {"section after the body even when definitions come first", u"[^a]: z\n\ny[^a]",
         "<p>y" + reference("a", "", "1") + "</p>\n" + sectionOpen + "<li id=\"fn-a\">\n<p>z " + backLink("a", 1, "1") +
             "</p>\n</li>\n" + sectionClose},
        {"reference inside an image description registers nothing", u"![a[^a]](/i)\n\n[^a]: z",
         "<p><img src=\"/i\" alt=\"aa\" /></p>\n"},
        {"definition inside a quote", u"y[^q]\n\n> [^q]: z",
         "<p>y" + reference("q", "", "1") + "</p>\n<blockquote>\n</blockquote>\n" + sectionOpen +
             "<li id=\"fn-q\">\n<p>z " + backLink("q", 1, "1") + "</p>\n</li>\n" + sectionClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.markdown), c.html);
    }
}

TEST(HtmlFootnotesTest, XhtmlGivesBooleanAttributesAnEmptyValue)
{
    // The opening of the section is written out because its attribute differs here; the closing
    // tags are the same in both forms.
    EXPECT_EQ(render(u"y[^a]\n\n[^a]: z", {.firstFootnote = 1, .xhtml = true}),
              "<p>y" + reference("a", "", "1", " data-footnote-ref=\"\"") +
                  "</p>\n<section class=\"footnotes\" data-footnotes=\"\">\n<ol>\n<li id=\"fn-a\">\n<p>z " +
                  backLink("a", 1, "1", " data-footnote-backref=\"\"") + "</p>\n</li>\n" + sectionClose);
}

TEST(HtmlFootnotesTest, NoFootnotesOutsideDialectTwo)
{
    // In dialects 0 and 1 "[^a]: z" is a link reference definition with the label "^a".
    EXPECT_EQ(TMBRenderHTML(u"y[^a]\n\n[^a]: z", TMBDialect::extended, {}), "<p>y<a href=\"z\">^a</a></p>\n");
    EXPECT_EQ(TMBRenderHTML(u"y[^a]\n\n[^a]: z", TMBDialect::commonMark, {}), "<p>y<a href=\"z\">^a</a></p>\n");
}
