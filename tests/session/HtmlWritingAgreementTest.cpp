// The HTML and the writing text show one block's inline content through one weaving path, so the text
// of a paragraph's or heading's HTML equals its writing text, apart from the inline kinds each shows
// in its own way (listed below) and the one rule that differs on purpose (code spans in table cells).

#include "TMBCore/session/TMBSession.h"
#include "support/CommonMarkExamples.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TMB::Loftra {
namespace {

// Inline kinds whose writing text is not the text of their HTML: an image or a formula is one object
// character in the writing text; raw HTML is shown as written (or as formatting) where the HTML holds
// markup; a footnote reference shows its label where the HTML shows its number.
bool showsItsOwnWay(const TMBInline& node)
{
    switch (node.kind) {
    case TMBInlineKind::image:
    case TMBInlineKind::rawHtml:
    case TMBInlineKind::inlineMath:
    case TMBInlineKind::footnoteReference:
        return true;
    default:
        break;
    }
    for (const TMBInline& child : node.children)
        if (showsItsOwnWay(child))
            return true;
    return false;
}

// The character data of HTML that the writer produced: tags dropped, its five escapes decoded.
std::string htmlText(std::string_view html)
{
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            i = html.find('>', i);
            if (i == std::string_view::npos)
                break;
            continue;
        }
        if (html[i] == '&') {
            static constexpr std::pair<std::string_view, char> entities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
            bool decoded = false;
            for (const auto& [entity, character] : entities) {
                if (html.substr(i).starts_with(entity)) {
                    text += character;
                    i += entity.size() - 1;
                    decoded = true;
                    break;
                }
            }
            if (decoded)
                continue;
        }
        text += html[i];
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

struct Agreement {
    std::size_t compared = 0;
    std::size_t listed = 0;
};

// Compares every paragraph and heading of one document; each is rendered alone from the session's own
// parse, so the HTML holds exactly that block.
void expectBlocksAgree(std::u16string_view source, Agreement& agreement)
{
    const TMBLoftraSession session{std::u16string(source)};
    const TMBParseResult& parse = *session.parseResult();
    const TMBVisualMap& map = *session.visualMap();
    std::vector<const TMBBlock*> pending{&parse.root};
    while (!pending.empty()) {
        const TMBBlock& block = *pending.back();
        pending.pop_back();
        for (const TMBBlock& child : block.children)
            pending.push_back(&child);
        if (block.kind != TMBBlockKind::paragraph && block.kind != TMBBlockKind::heading)
            continue;
        bool listed = false;
        for (const TMBInline& node : block.inlines)
            listed = listed || showsItsOwnWay(node);
        if (listed) {
            ++agreement.listed;
            continue;
        }
        const TMBVisualBlock* record = nullptr;
        for (const TMBVisualBlock& candidate : map.blocks)
            if (!candidate.owner && candidate.kind == block.kind && candidate.source == block.source)
                record = &candidate;
        ASSERT_NE(record, nullptr) << "no writing record for the block at " << block.source.begin;
        const std::u16string_view writing =
            map.text->view().substr(record->visual.begin, record->visual.end - record->visual.begin);

        TMBParseResult alone;
        alone.root.source = parse.root.source;
        alone.root.children.push_back(block);
        alone.references = parse.references;
        const std::string html = TMBRenderHTML(source, alone, TMBDialect::writing, {});
        EXPECT_EQ(htmlText(html), TMBToUTF8(writing)) << "block at " << block.source.begin << ": " << html;
        ++agreement.compared;
    }
}

TEST(HtmlWritingAgreementTest, EveryCommonMarkExampleShowsTheSameTextInBoth)
{
    const auto examples = Testing::loadCommonMarkExamples(Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    ASSERT_GT(examples.size(), 600u);
    Agreement agreement;
    for (const auto& example : examples) {
        SCOPED_TRACE(testing::Message() << "example " << example.number);
        expectBlocksAgree(TMBFromUTF8(example.markdown), agreement);
        if (testing::Test::HasFailure())
            return;
    }
    // The listed kinds must stay a small share, or the comparison would prove little.
    EXPECT_GT(agreement.compared, 600u);
    EXPECT_LT(agreement.listed, agreement.compared / 4);
}

TEST(HtmlWritingAgreementTest, DialectFixturesShowTheSameTextInBoth)
{
    const std::u16string fixtures[] = {
        u"~~struck~~ and ==marked== and ~~**both**~~",
        u"- [ ] open task\n- [x] done *task*\n",
        u"[[Page]] and [[Page|shown text]] and [[a [[b]] c]]\n",
        u"www.example.com and https://example.com/a?b=c. and mail@example.com\n",
        u"# Heading with `code` and \\*escape\\*\n\nSetext **heading**\n===\n",
        u"> quoted *line*\n> lazy\ncontinued\n",
        u"1. one\n   two\n\n   three  \n   four\\\n   five\n",
        u"a &amp; b &copy; &#65; &#x1F600; <tag\n",
        u"[link](/u \"title\") and [ref][] and <https://auto.link>\n\n[ref]: /r\n",
        u"Term with $x$ left as text when plain: a $ b\n",
        u"| a | b |\n|---|---|\n| *c* | d |\n\nafter the table\n",
    };
    Agreement agreement;
    for (const std::u16string& fixture : fixtures) {
        SCOPED_TRACE(TMBToUTF8(fixture));
        expectBlocksAgree(fixture, agreement);
    }
    EXPECT_GT(agreement.compared, 12u);
}

// The one rule where the two differ on purpose: in a table cell the pipe escape leaves a code span an
// even run of backslashes before its pipe; the HTML shows the run, the writing text half of it.
TEST(HtmlWritingAgreementTest, CellCodeSpanHalvesOnlyInTheWritingText)
{
    struct Case {
        const char* name;
        std::u16string cell;
        std::string html;
        std::u16string writing;
    };
    const Case cases[] = {
        {"one backslash", u"`x\\|y`", "<code>x|y</code>", u"x|y"},
        {"three backslashes", u"`x\\\\\\|y`", "<code>x\\\\|y</code>", u"x\\|y"},
        {"outside a code span", u"x\\\\\\|y", "x\\|y", u"x\\|y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string source = u"| a | b |\n|---|---|\n| " + c.cell + u" | z |\n";
        const std::string html = TMBRenderHTML(source, TMBDialect::writing, {});
        EXPECT_NE(html.find("<td>" + c.html + "</td>"), std::string::npos) << html;
        const TMBLoftraSession session(source);
        EXPECT_NE(session.visualMap()->text->view().find(u"\n" + c.writing + u"\tz"), std::u16string::npos)
            << TMBToUTF8(session.visualMap()->text->view());
    }
}

// A session's parse renders without scanning again, to the same markup.
TEST(HtmlWritingAgreementTest, RenderingASessionsParseEqualsRenderingItsText)
{
    const auto examples = Testing::loadCommonMarkExamples(Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    for (const auto& example : examples) {
        SCOPED_TRACE(testing::Message() << "example " << example.number);
        const std::u16string source = TMBFromUTF8(example.markdown);
        const TMBLoftraSession session(source);
        for (const bool xhtml : {false, true}) {
            const TMBHTMLOptions options{.firstFootnote = 3, .xhtml = xhtml};
            ASSERT_EQ(TMBRenderHTML(source, *session.parseResult(), TMBDialect::writing, options),
                      TMBRenderHTML(source, TMBDialect::writing, options));
        }
    }
}

} // namespace
} // namespace TMB::Loftra
