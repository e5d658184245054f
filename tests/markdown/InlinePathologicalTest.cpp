// Inputs that once cost exponential or quadratic time, at sizes that stay quick under the sanitizers,
// with their results checked; the timing itself is bench/InlineBench.cpp's. Then the cases where a
// link's text was decided by a probe that depended on where the text ends or begins.

#include "support/InlineDump.h"
#include "support/RepeatedText.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;
using TMB::Testing::allInlines;
using TMB::Testing::dumpInlines;
using TMB::Testing::repeated;
using TMB::Testing::weaveAndDump;

namespace {

std::string textOnly(std::size_t length, const std::string& markdown)
{
    return "text 0-" + std::to_string(length) + " 0-" + std::to_string(length) + " \"" + markdown + "\"\n";
}

std::vector<TMBInline> weaveAll(const std::u16string& text, TMBDialect dialect)
{
    return TMBInlineWeaver().weave(text, {0, text.size()}, {}, dialect);
}

} // namespace

TEST(InlinePathologicalTest, NestedFailingLinksLeaveOnlyTheInnermostLink)
{
    // Deeper than the nesting limit of sub-parses: each pair's verdict is settled once, whatever its depth.
    constexpr std::size_t levels = 20'000;
    const std::string markdown = repeated("[", levels) + "a" + repeated("](b)", levels);
    for (const auto dialect : {TMBDialect::commonMark, TMBDialect::writing}) {
        SCOPED_TRACE(static_cast<int>(dialect));
        const std::size_t o = levels - 1;
        const std::string expected =
            "text 0-" + std::to_string(o) + " 0-" + std::to_string(o) + " \"" + repeated("[", o) + "\"\n" + "link " +
            std::to_string(o) + "-" + std::to_string(o + 6) + " " + std::to_string(o + 1) + "-" +
            std::to_string(o + 2) + " \"b\"\n" + "  text " + std::to_string(o + 1) + "-" + std::to_string(o + 2) + " " +
            std::to_string(o + 1) + "-" + std::to_string(o + 2) + " \"a\"\n" + "text " + std::to_string(o + 6) + "-" +
            std::to_string(markdown.size()) + " " + std::to_string(o + 6) + "-" + std::to_string(markdown.size()) +
            " \"" + repeated("](b)", levels - 1) + "\"\n";
        EXPECT_EQ(weaveAndDump(markdown, dialect), expected);
    }
}

TEST(InlinePathologicalTest, RunsStayText)
{
    const struct {
        const char* name;
        std::string markdown;
    } cases[] = {
        {"brackets", repeated("[", 20'000)},
        {"angles", repeated("<", 20'000)},
        {"angles before one >", repeated("<", 20'000) + ">"},
        {"stars", repeated("*", 20'000)},
        {"underscores", repeated("_", 20'000)},
        {"backticks", repeated("`", 20'000)},
        {"comment openers", repeated("<!--", 5'000)},
        {"alternating", repeated("*a_", 5'000)},
        {"unclosed links", repeated("[a](b", 5'000)},
        {"unclosed angle destinations", repeated("[a](<b", 5'000)},
        {"link closers", repeated("a]", 10'000)},
        {"unclosed titles", repeated("[a](b \"c", 3'000)},
        {"unclosed tags", repeated("<a x=\"", 3'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto dialect : {TMBDialect::commonMark, TMBDialect::writing}) {
            EXPECT_EQ(weaveAndDump(c.markdown, dialect), textOnly(c.markdown.size(), c.markdown));
        }
    }
}

TEST(InlinePathologicalTest, DeepStructuresKeepTheirShape)
{
    // Emphasis nests without limit inside one level.
    constexpr std::size_t levels = 5'000;
    const std::u16string emphasis = TMBFromUTF8(repeated("*a ", levels) + "b" + repeated(" a*", levels));
    const auto nodes = weaveAll(emphasis, TMBDialect::writing);
    ASSERT_EQ(nodes.size(), 1u);
    std::size_t depth = 0;
    for (const TMBInline* node = &nodes[0]; node->kind == TMBInlineKind::emphasis; node = &node->children[1]) {
        ++depth;
        ASSERT_EQ(node->children.size(), depth == levels ? 1u : 3u);
        if (depth == levels) {
            break;
        }
    }
    EXPECT_EQ(depth, levels);

    // Nested brackets in dialect 2 make one wiki link: its display text holds no link, so the brackets
    // inside stay text instead of nesting a wiki link per level.
    const std::u16string brackets = TMBFromUTF8(repeated("[[", 200) + "a" + repeated("]]", 200));
    const auto wiki = weaveAll(brackets, TMBDialect::writing);
    ASSERT_EQ(wiki.size(), 1u);
    std::size_t wikiDepth = 0;
    const TMBInline* node = &wiki[0];
    while (node->kind == TMBInlineKind::wikiLink) {
        ++wikiDepth;
        ASSERT_EQ(node->children.size(), 1u);
        node = &node->children[0];
    }
    EXPECT_EQ(wikiDepth, 1u);
    EXPECT_EQ(node->kind, TMBInlineKind::text);
    EXPECT_EQ(node->source, (TMBSlice{2, brackets.size() - 2}));
}

TEST(InlinePathologicalTest, ProbesThatDependOnTheTextEndsAreNotTrusted)
{
    const struct {
        const char* name;
        const char* markdown;
        TMBDialect dialect;
        std::string expected;
    } cases[] = {
        // Inside "[$[a](b)](c)" alone the "$" finds no closing "$", so that text holds the link "a" and
        // fails; the enclosing text reads "$[a](b)](c)$" as one formula and holds no link.
        {"formula closing after the inner text", "[[$[a](b)](c)$](d)", TMBDialect::writing,
         "link 0-18 1-14 \"d\"\n  text 1-2 1-2 \"[\"\n  math 2-14 3-13 \"[a](b)](c)\"\n"},
        // "www." starts a link at the beginning of a link text, but not after the "[" that the
        // enclosing text keeps.
        {"extended autolink at the start of a link text", "[[www.a.com](x)](y)", TMBDialect::extended,
         "link 0-19 1-15 \"y\"\n  text 1-15 1-15 \"[www.a.com](x)\"\n"},
        // The inner link text fails robustly, so the outer one fails as well.
        {"robust inner failure", "[x [y [z](a)](b) w](c)", TMBDialect::commonMark,
         "text 0-6 0-6 \"[x [y \"\nlink 6-12 7-8 \"a\"\n  text 7-8 7-8 \"z\"\ntext 12-22 12-22 \"](b) w](c)\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(weaveAndDump(c.markdown, c.dialect), c.expected);
    }
}

// Random texts of brackets, parentheses, emphasis and letters: every link holds exactly what its text
// parses to on its own and holds no link, and a bracket left as text does not start a link when the
// text is woven from that bracket on (its brackets pair the same way there).
TEST(InlinePathologicalTest, LinksAgreeWithTheirTextsParsedAlone)
{
    constexpr unsigned seed = 20261214;
    std::mt19937 random(seed);
    const std::u16string alphabet = u"[[[]]]((()a b*!";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 24);
    for (int round = 0; round < 10000; ++round) {
        std::u16string text;
        for (std::size_t n = length(random); n > 0; --n) {
            text += alphabet[pick(random)];
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", text " + TMBToUTF8(text));
        const auto nodes = weaveAll(text, TMBDialect::commonMark);

        for (const TMBInline* node : allInlines(nodes)) {
            if (node->kind == TMBInlineKind::link || node->kind == TMBInlineKind::image) {
                const auto alone = TMBInlineWeaver().weave(text, node->content, {}, TMBDialect::commonMark);
                ASSERT_EQ(dumpInlines(alone), dumpInlines(node->children));
            }
            for (const TMBInline& child : node->children) {
                if (node->kind == TMBInlineKind::link) {
                    ASSERT_NE(child.kind, TMBInlineKind::link);
                }
            }
        }
        for (const TMBInline& node : nodes) {
            if (node.kind != TMBInlineKind::text) {
                continue;
            }
            for (std::uint64_t o = node.source.begin; o < node.source.end; ++o) {
                if (text[o] != u'[' || (o > 0 && text[o - 1] == u'!')) {
                    continue;
                }
                const auto fromHere = TMBInlineWeaver().weave(text, {o, text.size()}, {}, TMBDialect::commonMark);
                ASSERT_NE(fromHere.front().kind, TMBInlineKind::link) << "at " << o;
            }
        }
    }
}

// Near the nesting limit a link's text is judged as it is higher up: "[[x]](u)" holds the link "x", so
// it fails and is a wiki link, and the link "v" around it holds a link, so it is text, at both depths.
TEST(InlinePathologicalTest, VerdictsNearTheNestingLimitAreTheVerdictsHigherUp)
{
    const std::map<std::u16string, TMBReference> references{{u"x", {u"/x", u""}}};
    const auto innermostDescription = [&](int images) {
        const std::u16string text = TMBFromUTF8(repeated("![", images) + "[[[x]](u)](v)" + repeated("](i)", images));
        const auto nodes = TMBInlineWeaver().weave(text, {0, text.size()}, references, TMBDialect::writing);
        const TMBInline* image = &nodes.at(0);
        for (int level = 1; level < images; ++level) {
            image = &image->children.at(0);
        }
        return dumpInlines(image->children);
    };
    const auto slice = [](std::uint64_t begin, std::uint64_t end) {
        return std::to_string(begin) + "-" + std::to_string(end);
    };

    // 125 images: the link text of "v" is parsed at depth 126, where "[[x]](u)" fails and is a wiki link.
    std::uint64_t b = 250;
    EXPECT_EQ(innermostDescription(125), "text " + slice(b, b + 1) + " " + slice(b, b + 1) + " \"[\"\n" + "wiki " +
                                             slice(b + 1, b + 6) + " " + slice(b + 3, b + 4) + " \"x\"\n" + "  text " +
                                             slice(b + 3, b + 4) + " " + slice(b + 3, b + 4) + " \"x\"\n" + "text " +
                                             slice(b + 6, b + 13) + " " + slice(b + 6, b + 13) + " \"(u)](v)\"\n");

    // 126 images: the link text of "v" would be parsed at depth 127, the last depth parsed.
    b = 252;
    EXPECT_EQ(innermostDescription(126), "text " + slice(b, b + 1) + " " + slice(b, b + 1) + " \"[\"\n" + "wiki " +
                                             slice(b + 1, b + 6) + " " + slice(b + 3, b + 4) + " \"x\"\n" + "  text " +
                                             slice(b + 3, b + 4) + " " + slice(b + 3, b + 4) + " \"x\"\n" + "text " +
                                             slice(b + 6, b + 13) + " " + slice(b + 6, b + 13) + " \"(u)](v)\"\n");
}
