// XHTML output is used inside EPUB books, so it must parse as XML whenever the Markdown holds no raw
// HTML, whatever else the Markdown holds.

#include "TMBCore/markdown/TMBMarkdown.h"
#include "support/CommonMarkExamples.h"
#include "support/TestData.h"
#include "support/XmlCheck.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

// Searches the trees with a list of nodes still to visit, so deep nesting uses no call stack. The
// order of visits doesn't matter, as one raw HTML node anywhere settles the answer. The pointers
// refer to the caller's nodes, which must outlive the call.
bool holdsRawHtml(const std::vector<TMBInline>& nodes)
{
    std::vector<const TMBInline*> pending;
    for (const TMBInline& node : nodes) {
        pending.push_back(&node);
    }
    while (!pending.empty()) {
        const TMBInline* node = pending.back();
        pending.pop_back();
        if (node->kind == TMBInlineKind::rawHtml) {
            return true;
        }
        for (const TMBInline& child : node->children) {
            pending.push_back(&child);
        }
    }
    return false;
}

// Whether the text holds an HTML block or inline raw HTML anywhere.
bool holdsRawHtml(std::u16string_view text, TMBDialect dialect)
{
    // Kept for the whole search: `pending` points into its blocks, and its references are needed
    // for each weave.
    const TMBParseResult parse = TMBBlockAtlas().scan(text, dialect);
    std::vector<const TMBBlock*> pending{&parse.root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == TMBBlockKind::htmlBlock) {
            return true;
        }
        for (const TMBBlock& child : block->children) {
            pending.push_back(&child);
        }
        // Inline raw HTML shows up only once a block's text is woven, so the text of these three
        // kinds is put together and woven here. Their lines are slices of the whole text and are
        // joined by newlines: "a" and "b" become "a\nb". No newline is added while `content` is
        // still empty.
        if (block->kind == TMBBlockKind::paragraph || block->kind == TMBBlockKind::heading ||
            block->kind == TMBBlockKind::tableCell) {
            std::u16string content;
            for (const TMBSlice line : block->lines) {
                content +=
                    (content.empty() ? u"" : u"\n") + std::u16string(text.substr(line.begin, line.end - line.begin));
            }
            // Calls the overload for nodes. The references of the whole document go in, since a
            // definition may stand in another block than the link that uses it.
            if (holdsRawHtml(TMBInlineWeaver().weave(content, {0, content.size()}, parse.references, dialect))) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// The other tests rely on `xmlFragmentProblem`, and a checker that accepted everything would make
// them pass for nothing. So it is tried here on fragments that must fail as well as on ones that
// must pass. A fragment needs no single root element: the second case is text alone.
TEST(XhtmlWellFormedTest, CheckerRejectsWhatXmlRejects)
{
    struct Case {
        const char* name;
        std::string fragment;
        bool wellFormed;
    };
    const Case cases[] = {
        {"nested elements and empty element", "<p>a<br />b<em x=\"1\" y='2'>c</em></p>\n", true},
        {"predefined entities and references", "&amp;&lt;&gt;&quot;&apos;&#65;&#x41;", true},
        {"unclosed", "<p>a", false},
        {"crossed", "<em><strong></em></strong>", false},
        {"valueless attribute", "<input disabled>", false},
        {"unquoted value", "<a href=x></a>", false},
        {"repeated attribute", "<a b=\"1\" b=\"2\"></a>", false},
        {"bare ampersand", "a & b", false},
        {"HTML entity", "&nbsp;", false},
        {"control character", "a\x01", false},
        {"reference to a control character", "&#1;", false},
        {"U+FFFF", "\xEF\xBF\xBF", false},
        {"less-than in attribute", "<a b=\"<\"></a>", false},
        {"CDATA end in text", "]]>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The checker returns a problem or nothing, so an empty result means well formed.
        EXPECT_EQ(!xmlFragmentProblem(c.fragment).has_value(), c.wellFormed);
    }
}

TEST(XhtmlWellFormedTest, MarkdownWithoutRawHtmlGivesWellFormedXhtml)
{
    // Pieces of Markdown syntax, texts XML refuses and other troublemakers; never a "<", so no
    // raw HTML can form.
    const std::u16string pieces[] = {
        u"#",
        u" ",
        u"\n",
        u"\n\n",
        u"*",
        u"**",
        u"_",
        u"`",
        u"```",
        u"[",
        u"]",
        u"(",
        u")",
        u"!",
        u"&amp;",
        u"&#1;",
        u"&#xFFFF;",
        u"&#0;",
        u"&nbsp;",
        u"&bogus;",
        u"&",
        u"\x01",
        u"\x0B",
        u"\uFFFE",
        u"\uFFFF",
        u"|",
        u"-",
        u":",
        u"$",
        u"$$",
        u"~~",
        u"==",
        u">",
        u"\\",
        u"\t",
        u"a",
        u"\u00E9",
        u"www.x.com",
        u"http://a.b/c?d&e",
        u"a@b.co",
        u"[^1]",
        u"[^1]: ",
        u"[^A b]",
        u"- [x] ",
        u"1. ",
        u"\"",
        u"'",
        std::u16string(1, char16_t(0xD800)),
        u"[l](/u \"t\")",
        u"![i](/i)",
        u"[[w|x]]",
        u"]]>",
        u"---\n",
        u"|-|\n",
        u"    ",
        u"[r]: /r\n",
        u"[r]",
    };
    // A fixed seed makes a failure repeatable. The standard fixes the numbers of `std::mt19937`
    // but not how the distributions use them, so another standard library may build other texts
    // from the same seed.
    constexpr unsigned seed = 20261214;
    std::mt19937 random(seed);
    // Both bounds are inclusive, hence the - 1; without it a pick could fall one past the last
    // piece.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 1500; ++round) {
        std::u16string markdown;
        for (int count = length(random); count > 0; --count) {
            markdown += pieces[pick(random)];
        }
        for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
            const std::string xhtml = TMBRenderHTML(markdown, dialect, {.firstFootnote = 1, .xhtml = true});
            const auto problem = xmlFragmentProblem(xhtml);
            // Stops at the first failure, with the seed, round, dialect and Markdown needed to
            // repeat it. `*problem` is read only when the assertion fails, that is, when there is
            // a problem to read.
            ASSERT_FALSE(problem) << "seed " << seed << ", round " << round << ", dialect " << static_cast<int>(dialect)
                                  << ": " << *problem << "\nMarkdown: " << TMBToUTF8(markdown) << "\nXHTML: " << xhtml;
        }
    }
}

TEST(XhtmlWellFormedTest, CommonMarkExamplesWithoutRawHtmlGiveWellFormedXhtml)
{
    int checked = 0;
    for (const CommonMarkExample& example : loadCommonMarkExamples(testDataPath("commonmark-0.31.2/spec.txt"))) {
        const std::u16string markdown = TMBFromUTF8(example.markdown);
        for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
            // Asked for each dialect, as the same text may parse differently in another one.
            if (holdsRawHtml(markdown, dialect)) {
                continue;
            }
            ++checked;
            const std::string xhtml = TMBRenderHTML(markdown, dialect, {.firstFootnote = 1, .xhtml = true});
            const auto problem = xmlFragmentProblem(xhtml);
            // Not fatal, so that one run lists every failing example.
            EXPECT_FALSE(problem) << "example " << example.number << ", dialect " << static_cast<int>(dialect) << ": "
                                  << *problem << "\nXHTML: " << xhtml;
        }
    }
    // Counts pairs of example and dialect, so an example adds up to three. The floor keeps the
    // test from passing when the examples failed to load or the filter skipped nearly all of them.
    EXPECT_GT(checked, 1500);
}
