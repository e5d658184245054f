/*
 * Checks the exact tree the weaver builds for small pieces of Markdown. Most tests are tables:
 * expectDumps weaves each case's text in one dialect, turns the nodes into an indented dump and
 * compares it with the literal one beside the input, so kinds, nesting, ranges and decoded strings
 * are checked at once. Where a dump is not enough, as for unit sources, a test looks at the nodes
 * themselves. One long test takes the weaver's own result for a construct and requires the same,
 * moved along, behind words of many lengths.
 */
#include "support/InlineDump.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace TMB::Loftra;
using TMB::Testing::dumpInlines;
using TMB::Testing::weaveAndDump;

namespace {

// One input and the dump it must give, with one line per node and children two spaces deeper:
// kind, source range, content range, then a quoted string that is a leaf's text, a link's or
// image's destination or a wiki link's target. Ranges are half-open and count UTF-16 units, not
// the bytes of the UTF-8 literal: a euro sign takes one unit and an emoji two.
struct Case {
    const char* name;
    const char* markdown;
    std::string expected;
};

void expectDumps(const Case* begin, const Case* end, TMBDialect dialect,
                 const std::map<std::u16string, TMBReference>& references = {})
{
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(weaveAndDump(c->markdown, dialect, references), c->expected);
    }
}

// Deduces the table's length from the array, so adding a case needs no count to be kept in step.
// The call inside passes two pointers and therefore picks the overload above instead of recursing.
template <std::size_t N>
void expectDumps(const Case (&cases)[N], TMBDialect dialect,
                 const std::map<std::u16string, TMBReference>& references = {})
{
    expectDumps(cases, cases + N, dialect, references);
}

const std::map<std::u16string, TMBReference> fooReference{{u"foo", {u"/url", u"title"}}};

} // namespace

TEST(InlineWeaverTest, SlicesAreClampedToTheText)
{
    const std::u16string text = u"a*b*";
    const TMBInlineWeaver weaver;
    // An empty slice, one wholly past the end and one whose end lies before its begin all give no
    // nodes.
    EXPECT_TRUE(weaver.weave(text, {2, 2}, {}, TMBDialect::writing).empty());
    EXPECT_TRUE(weaver.weave(text, {9, 12}, {}, TMBDialect::writing).empty());
    EXPECT_TRUE(weaver.weave(text, {3, 1}, {}, TMBDialect::writing).empty());
    // The end 40 is cut to 4, and the ranges stay offsets into the whole text: the emphasis starts
    // at 1, not at 0.
    EXPECT_EQ(dumpInlines(weaver.weave(text, {1, 40}, {}, TMBDialect::writing)), "emphasis 1-4 2-3 \"\"\n"
                                                                                 "  text 2-3 2-3 \"b\"\n");
}

// Whether a run may open or close depends on the characters on both sides of it. A star before
// whitespace cannot open, a run after a letter and before punctuation can only close, and an
// underscore between letters does neither. Currency symbols count as punctuation, a no-break space
// as whitespace, and an emoji is judged as one code point, not as two halves.
TEST(InlineWeaverTest, EmphasisFlankingAndTheRuleOfThree)
{
    // In "*foo**bar*" the middle run could both open and close; its length 2 and the opener's 1
    // add up to 3, a multiple of three, so they do not pair and "**" stays text. In "*a***b***"
    // the last two runs have 3 stars each: the sum is a multiple of three, but so are both
    // lengths, so they pair as strong 3-8 and leave one star at 8-9.
    const Case cases[] = {
        {"nested strong in emphasis", "*a **b** c*",
         "emphasis 0-11 1-10 \"\"\n  text 1-3 1-3 \"a \"\n  strong 3-8 5-6 \"\"\n    text 5-6 5-6 \"b\"\n"
         "  text 8-10 8-10 \" c\"\n"},
        {"triple run", "***a***", "emphasis 0-7 1-6 \"\"\n  strong 1-6 3-4 \"\"\n    text 3-4 3-4 \"a\"\n"},
        {"closer longer than opener", "*a**", "emphasis 0-3 1-2 \"\"\n  text 1-2 1-2 \"a\"\ntext 3-4 3-4 \"*\"\n"},
        {"opener longer than closer", "**a*", "text 0-1 0-1 \"*\"\nemphasis 1-4 2-3 \"\"\n  text 2-3 2-3 \"a\"\n"},
        {"star inside a word opens", "a*b*", "text 0-1 0-1 \"a\"\nemphasis 1-4 2-3 \"\"\n  text 2-3 2-3 \"b\"\n"},
        {"underscore inside a word neither opens nor closes", "__a__b", "text 0-6 0-6 \"__a__b\"\n"},
        {"underscore after a word", "a_b_", "text 0-4 0-4 \"a_b_\"\n"},
        {"star closes before a letter", "*a*b", "emphasis 0-3 1-2 \"\"\n  text 1-2 1-2 \"a\"\ntext 3-4 3-4 \"b\"\n"},
        {"rule of three keeps ** apart", "*foo**bar*",
         "emphasis 0-10 1-9 \"\"\n  text 1-4 1-4 \"foo\"\n  text 4-6 4-6 \"**\"\n  text 6-9 6-9 \"bar\"\n"},
        {"opener followed by space", "*a ", "text 0-3 0-3 \"*a \"\n"},
        {"punctuation on both sides", "*(*a*)*",
         "emphasis 0-7 1-6 \"\"\n  text 1-2 1-2 \"(\"\n  emphasis 2-5 3-4 \"\"\n    text 3-4 3-4 \"a\"\n"
         "  text 5-6 5-6 \")\"\n"},
        {"underscore between punctuation", "_(_a_)_",
         "emphasis 0-7 1-6 \"\"\n  text 1-2 1-2 \"(\"\n  emphasis 2-5 3-4 \"\"\n    text 3-4 3-4 \"a\"\n"
         "  text 5-6 5-6 \")\"\n"},
        {"quotes are punctuation", "a**\"b\"**", "text 0-8 0-8 \"a**\"b\"**\"\n"},
        {"currency symbols count as punctuation", "x*\xE2\x82\xAC*y", "text 0-5 0-5 \"x*\xE2\x82\xAC*y\"\n"},
        {"symbol after the opener at the start",
         "*\xC2\xA3"
         "a*",
         "emphasis 0-4 1-3 \"\"\n  text 1-3 1-3 \"\xC2\xA3"
         "a\"\n"},
        {"no-break space is whitespace",
         "*\xC2\xA0"
         "a*",
         "text 0-4 0-4 \"*\xC2\xA0"
         "a*\"\n"},
        {"supplementary punctuation is one code point", "a*\xF0\x9F\x98\x80*b",
         "text 0-6 0-6 \"a*\xF0\x9F\x98\x80*b\"\n"},
        {"crossing runs pair the inner first", "*a _b* c_",
         "emphasis 0-6 1-5 \"\"\n  text 1-3 1-3 \"a \"\n  text 3-4 3-4 \"_\"\n  text 4-5 4-5 \"b\"\n"
         "text 6-9 6-9 \" c_\"\n"},
        {"openers bottom skips failed openers", "*a **b", "text 0-6 0-6 \"*a **b\"\n"},
        {"closer without opener", "a* b* *c*",
         "text 0-6 0-6 \"a* b* \"\nemphasis 6-9 7-8 \"\"\n  text 7-8 7-8 \"c\"\n"},
        {"lengths that are both multiples of three pair", "*a***b***",
         "emphasis 0-3 1-2 \"\"\n  text 1-2 1-2 \"a\"\nstrong 3-8 5-6 \"\"\n  text 5-6 5-6 \"b\"\n"
         "text 8-9 8-9 \"*\"\n"},
    };
    expectDumps(cases, TMBDialect::commonMark);
}

// The case names number the dialects: 0 is commonMark, 1 extended and 2 writing. Tildes strike
// through in the last two, while highlight needs writing and exactly two equals signs on each
// side. Run lengths must match: "~~a~" stays text whole, where emphasis would pair one star and
// leave the other over.
TEST(InlineWeaverTest, StrikethroughAndHighlightDependOnTheDialect)
{
    struct DialectCase {
        const char* name;
        const char* markdown;
        TMBDialect dialect;
        std::string expected;
    };
    const DialectCase cases[] = {
        {"single tilde in dialect 0", "~a~", TMBDialect::commonMark, "text 0-3 0-3 \"~a~\"\n"},
        {"single tilde in dialect 1", "~a~", TMBDialect::extended,
         "strikethrough 0-3 1-2 \"\"\n  text 1-2 1-2 \"a\"\n"},
        {"double tilde in dialect 2", "~~a~~", TMBDialect::writing,
         "strikethrough 0-5 2-3 \"\"\n  text 2-3 2-3 \"a\"\n"},
        {"tilde counts must match", "~~a~", TMBDialect::writing, "text 0-4 0-4 \"~~a~\"\n"},
        {"three tildes are text", "~~~a~~~", TMBDialect::writing, "text 0-7 0-7 \"~~~a~~~\"\n"},
        {"highlight in dialect 1 is text", "==a==", TMBDialect::extended, "text 0-5 0-5 \"==a==\"\n"},
        {"highlight in dialect 2", "==a==", TMBDialect::writing, "highlight 0-5 2-3 \"\"\n  text 2-3 2-3 \"a\"\n"},
        {"single equals is text", "=a=", TMBDialect::writing, "text 0-3 0-3 \"=a=\"\n"},
        {"triple equals is text", "===a===", TMBDialect::writing, "text 0-7 0-7 \"===a===\"\n"},
        {"strikethrough holds emphasis", "~~*a*~~", TMBDialect::extended,
         "strikethrough 0-7 2-5 \"\"\n  emphasis 2-5 3-4 \"\"\n    text 3-4 3-4 \"a\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(weaveAndDump(c.markdown, c.dialect), c.expected);
    }
}

// A dollar opens a formula only if neither a space nor another dollar follows it, and closes one
// only if no space stands before it.
TEST(InlineWeaverTest, InlineMathInDialectTwo)
{
    // In "$5 and $6" the dollar at 7 comes after a space and cannot close, so prices stay text. In
    // "$$x$$" the first dollar is followed by another and stays text, the second opens at 1 and
    // the third closes at 3, giving math 1-4. An escaped dollar is passed over and keeps its
    // backslash in the body.
    const Case cases[] = {
        {"formula", "$x$", "math 0-3 1-2 \"x\"\n"},
        {"space after the opening", "$ x$", "text 0-4 0-4 \"$ x$\"\n"},
        {"space before the closing", "$x $", "text 0-4 0-4 \"$x $\"\n"},
        {"first closing after a space", "$5 and $6", "text 0-9 0-9 \"$5 and $6\"\n"},
        {"no line breaks", "$a\nb$", "text 0-2 0-2 \"$a\"\nsoftbreak 2-3 2-3 \"\\n\"\ntext 3-5 3-5 \"b$\"\n"},
        {"double dollar never opens", "$$x$$", "text 0-1 0-1 \"$\"\nmath 1-4 2-3 \"x\"\ntext 4-5 4-5 \"$\"\n"},
        {"escaped dollar stays in the body", "$a\\$b$", "math 0-6 1-5 \"a\\$b\"\n"},
    };
    expectDumps(cases, TMBDialect::writing);
    EXPECT_EQ(weaveAndDump("$x$", TMBDialect::extended), "text 0-3 0-3 \"$x$\"\n");
}

// A code span is settled before the brackets around it, so what it holds stays literal: in "[a
// `](x)`" the bracket at 4 belongs to the span, and the one at 0 finds no partner.
TEST(InlineWeaverTest, CodeSpansEscapesAndReferences)
{
    // One space is dropped from each end of a span that holds more than spaces, but the content
    // range still counts them, so "` a `" has the content 1-4 and the text "a". Escapes and
    // character references become nodes whose range covers the written form and whose text is
    // decoded: "&amp;" at 5-10 reads "&", while "&Amp;" is no known name and stays text.
    const Case cases[] = {
        {"inner backtick", "`` a ` b ``", "code 0-11 2-9 \"a ` b\"\n"},
        {"only spaces keep both", "`  `", "code 0-4 1-3 \"  \"\n"},
        {"one space", "` `", "code 0-3 1-2 \" \"\n"},
        {"stripped spaces", "` a `", "code 0-5 1-4 \"a\"\n"},
        {"unclosed run", "`a", "text 0-2 0-2 \"`a\"\n"},
        {"run lengths must match", "``a`", "text 0-4 0-4 \"``a`\"\n"},
        {"line break becomes space", "`a\nb`", "code 0-5 1-4 \"a b\"\n"},
        {"backslash kept", "`a\\`", "code 0-4 1-3 \"a\\\"\n"},
        {"escape and references", "a\\*b &amp; &Amp; &#35;",
         "text 0-1 0-1 \"a\"\nescape 1-3 1-3 \"*\"\ntext 3-5 3-5 \"b \"\nentity 5-10 5-10 \"&\"\n"
         "text 10-17 10-17 \" &Amp; \"\nentity 17-22 17-22 \"#\"\n"},
        {"backslash before a letter", "\\a", "text 0-2 0-2 \"\\a\"\n"},
        {"code span beats a link", "`[a](b)`", "code 0-8 1-7 \"[a](b)\"\n"},
        {"link text holds a code span", "[`]`](x)", "link 0-8 1-4 \"x\"\n  code 1-4 2-3 \"]\"\n"},
        {"code span hides the closing bracket", "[a `](x)`", "text 0-3 0-3 \"[a \"\ncode 3-9 4-8 \"](x)\"\n"},
        {"autolink beats a code span", "<http://a>`",
         "link 0-10 1-9 \"http://a\"\n  text 1-9 1-9 \"http://a\"\ntext 10-11 10-11 \"`\"\n"},
        {"code span beats an autolink", "`<http://a>`", "code 0-12 1-11 \"<http://a>\"\n"},
    };
    expectDumps(cases, TMBDialect::commonMark);
}

// The bracket prescan acts only on the units that may hide a bracket (code spans, escapes, angle
// brackets), found by the pass that indexes the slice: each case hides or shows a bracket by one of them.
TEST(InlineWeaverTest, BracketsHiddenFromThePrescan)
{
    // In "[x\``]`](u)" the backslash takes only the backtick at 3. The one at 4 then opens a span
    // that ends at 6 and hides the bracket at 5, so the link text ends at 7. Reading 3 and 4 as
    // one run of two would leave that span unclosed and show the bracket at 5.
    const Case cases[] = {
        {"escaped backtick before the rest of its run", "[x\\``]`](u)",
         "link 0-11 1-7 \"u\"\n  text 1-2 1-2 \"x\"\n  escape 2-4 2-4 \"`\"\n  code 4-7 5-6 \"]\"\n"},
        {"escaped bracket", "\\[a](u)", "escape 0-2 0-2 \"[\"\ntext 2-7 2-7 \"a](u)\"\n"},
        {"escaped backslash before a bracket", "\\\\[a](u)",
         "escape 0-2 0-2 \"\\\"\nlink 2-8 3-4 \"u\"\n  text 3-4 3-4 \"a\"\n"},
        {"bracket in raw html", "[a <b c=\"]\"> d](u)",
         "link 0-18 1-14 \"u\"\n  text 1-3 1-3 \"a \"\n  html 3-12 3-12 \"<b c=\"]\">\"\n  text 12-14 12-14 \" d\"\n"},
        {"bracket in an autolink", "[a <http://b/]> c](u)",
         "text 0-3 0-3 \"[a \"\nlink 3-15 4-14 \"http://b/]\"\n  text 4-14 4-14 \"http://b/]\"\n"
         "text 15-21 15-21 \" c](u)\"\n"},
        {"bracket in a comment", "[a <!-- ] --> b](u)",
         "link 0-19 1-15 \"u\"\n  text 1-3 1-3 \"a \"\n  html 3-13 3-13 \"<!-- ] -->\"\n  text 13-15 13-15 \" b\"\n"},
        {"bracket after an unclosed angle", "[a <b ] c](u)", "text 0-13 0-13 \"[a <b ] c](u)\"\n"},
        {"equals among the indexed units", "<=[a](u)",
         "text 0-2 0-2 \"<=\"\nlink 2-8 3-4 \"u\"\n  text 3-4 3-4 \"a\"\n"},
    };
    expectDumps(cases, TMBDialect::commonMark);
}

TEST(InlineWeaverTest, CodeSpanUnitSourcesCoverLineBreaks)
{
    const std::u16string text = u"` a\r\nb `";
    const auto nodes = TMBInlineWeaver().weave(text, {0, text.size()}, {}, TMBDialect::writing);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].text, u"a b");
    // One slice per unit of the span's text: the letter at 2-3, the single space that stands for
    // CR LF at 3-5, and the letter at 5-6. The spaces stripped at 1 and 6 have no entry, so adding
    // an index to the content's begin would not find a unit's source.
    const std::vector<TMBSlice> expected{{2, 3}, {3, 5}, {5, 6}};
    EXPECT_EQ(nodes[0].unitSources(), expected);
}

// A break's source takes in the spaces or the backslash before the line end, its content is the
// line end alone, and its text is one line feed whether the source has LF, CR or CR LF.
TEST(InlineWeaverTest, HardAndSoftBreaks)
{
    // In "a   \r\nb" the break covers 1-6, its content is 4-6, and the text before it ends at 1. A
    // single space is taken in as well but leaves the break soft, and a tab stays in the text. A
    // backslash at the very end has no line end to join and stays text.
    const Case cases[] = {
        {"two spaces", "a  \nb", "text 0-1 0-1 \"a\"\nhardbreak 1-4 3-4 \"\\n\"\ntext 4-5 4-5 \"b\"\n"},
        {"one space", "a \nb", "text 0-1 0-1 \"a\"\nsoftbreak 1-3 2-3 \"\\n\"\ntext 3-4 3-4 \"b\"\n"},
        {"tab stays text", "a\t\nb", "text 0-2 0-2 \"a\t\"\nsoftbreak 2-3 2-3 \"\\n\"\ntext 3-4 3-4 \"b\"\n"},
        {"backslash", "a\\\nb", "text 0-1 0-1 \"a\"\nhardbreak 1-3 2-3 \"\\n\"\ntext 3-4 3-4 \"b\"\n"},
        {"backslash CR LF", "a\\\r\nb", "text 0-1 0-1 \"a\"\nhardbreak 1-4 2-4 \"\\n\"\ntext 4-5 4-5 \"b\"\n"},
        {"CR LF after spaces", "a   \r\nb", "text 0-1 0-1 \"a\"\nhardbreak 1-6 4-6 \"\\n\"\ntext 6-7 6-7 \"b\"\n"},
        {"lone CR", "a\rb", "text 0-1 0-1 \"a\"\nsoftbreak 1-2 1-2 \"\\n\"\ntext 2-3 2-3 \"b\"\n"},
        {"trailing backslash stays text", "a\\", "text 0-2 0-2 \"a\\\"\n"},
        {"spaces after a delimiter run", "*  \nb",
         "text 0-1 0-1 \"*\"\nhardbreak 1-4 3-4 \"\\n\"\ntext 4-5 4-5 \"b\"\n"},
        {"spaces only", "  \nb", "hardbreak 0-3 2-3 \"\\n\"\ntext 3-4 3-4 \"b\"\n"},
        {"breaks inside emphasis", "*a  \nb\nc*",
         "emphasis 0-9 1-8 \"\"\n  text 1-2 1-2 \"a\"\n  hardbreak 2-5 4-5 \"\\n\"\n  text 5-6 5-6 \"b\"\n"
         "  softbreak 6-7 6-7 \"\\n\"\n  text 7-8 7-8 \"c\"\n"},
    };
    expectDumps(cases, TMBDialect::commonMark);
    // A break's spaces can be more than a compact record counts; such a break is kept whole all the same.
    EXPECT_EQ(weaveAndDump("a" + std::string(300, ' ') + "\nb", TMBDialect::commonMark),
              "text 0-1 0-1 \"a\"\nhardbreak 1-302 301-302 \"\\n\"\ntext 302-303 302-303 \"b\"\n");
}

// A link's source runs to the closing parenthesis, its content covers only the link text, and the
// quoted string is the destination after decoding. When the part in parentheses does not fit, the
// brackets become text again and join the text beside them.
TEST(InlineWeaverTest, LinkDestinationsAndTitles)
{
    // In "[a [b](c) d](e)" the inner link is made first and bars the outer brackets from becoming
    // one, since links may not nest; images are not barred, so "![[a](b)](c)" keeps both. In
    // "*[a*](b)" one star lies inside the link text and one outside, so they cannot pair. A title
    // needs whitespace before its quote, which is why "b't'" is all destination.
    const Case cases[] = {
        {"plain", "[a](b)", "link 0-6 1-2 \"b\"\n  text 1-2 1-2 \"a\"\n"},
        {"whitespace inside the parentheses", "[a]( b )", "link 0-8 1-2 \"b\"\n  text 1-2 1-2 \"a\"\n"},
        {"angle destination with a space", "[a](<b c>)", "link 0-10 1-2 \"b c\"\n  text 1-2 1-2 \"a\"\n"},
        {"second word is no title", "[a](b c)", "text 0-8 0-8 \"[a](b c)\"\n"},
        {"glued quote belongs to the destination", "[a](b't')", "link 0-9 1-2 \"b't'\"\n  text 1-2 1-2 \"a\"\n"},
        {"double-quoted title", "[a](b \"t\")", "link 0-10 1-2 \"b\" title \"t\"\n  text 1-2 1-2 \"a\"\n"},
        {"single-quoted title", "[a](b 't')", "link 0-10 1-2 \"b\" title \"t\"\n  text 1-2 1-2 \"a\"\n"},
        {"parenthesised title", "[a](b (t))", "link 0-10 1-2 \"b\" title \"t\"\n  text 1-2 1-2 \"a\"\n"},
        {"title with a line break and an escape", "[a](b \"x\\\"\ny\")",
         "link 0-14 1-2 \"b\" title \"x\"\\ny\"\n  text 1-2 1-2 \"a\"\n"},
        {"empty destination", "[a]()", "link 0-5 1-2 \"\"\n  text 1-2 1-2 \"a\"\n"},
        {"missing parenthesis", "[a](b", "text 0-5 0-5 \"[a](b\"\n"},
        {"escaped parenthesis", "[a](b\\)c)", "link 0-9 1-2 \"b)c\"\n  text 1-2 1-2 \"a\"\n"},
        {"balanced parentheses", "[a](b(c)d)", "link 0-10 1-2 \"b(c)d\"\n  text 1-2 1-2 \"a\"\n"},
        {"decoded reference", "[a](&amp;)", "link 0-10 1-2 \"&\"\n  text 1-2 1-2 \"a\"\n"},
        {"angle destination cannot hold <", "[a](<b<c>)",
         "text 0-6 0-6 \"[a](<b\"\nhtml 6-9 6-9 \"<c>\"\ntext 9-10 9-10 \")\"\n"},
        {"link inside a link fails the outer one", "[a [b](c) d](e)",
         "text 0-3 0-3 \"[a \"\nlink 3-9 4-5 \"c\"\n  text 4-5 4-5 \"b\"\ntext 9-15 9-15 \" d](e)\"\n"},
        {"image inside a link", "[![i](j)](k)", "link 0-12 1-8 \"k\"\n  image 1-8 3-4 \"j\"\n    text 3-4 3-4 \"i\"\n"},
        {"link inside an image", "![[a](b)](c)",
         "image 0-12 2-8 \"c\"\n  link 2-8 3-4 \"b\"\n    text 3-4 3-4 \"a\"\n"},
        {"image description is parsed", "![a *b*](c)",
         "image 0-11 2-7 \"c\"\n  text 2-4 2-4 \"a \"\n  emphasis 4-7 5-6 \"\"\n    text 5-6 5-6 \"b\"\n"},
        {"autolink inside a link fails it", "[<http://x>](y)",
         "text 0-1 0-1 \"[\"\nlink 1-11 2-10 \"http://x\"\n  text 2-10 2-10 \"http://x\"\ntext 11-15 11-15 \"](y)\"\n"},
        {"emphasis does not cross the link", "*[a*](b)",
         "text 0-1 0-1 \"*\"\nlink 1-8 2-4 \"b\"\n  text 2-4 2-4 \"a*\"\n"},
        {"failed brackets merge with their neighbours", "a [b c", "text 0-6 0-6 \"a [b c\"\n"},
    };
    expectDumps(cases, TMBDialect::commonMark);
}

// A label is normalised before the lookup: case is folded, outer whitespace dropped and each inner
// run of whitespace made one space.
TEST(InlineWeaverTest, ReferenceLinksFoldCaseAndWhitespace)
{
    // The keys stand in the normalised form the weaver looks up. Folding is more than
    // lower-casing: the sharp s of the sixth case below becomes two letters, which is why its key
    // is spelled "strasse".
    const std::map<std::u16string, TMBReference> references{
        {u"foo", {u"/url", u"title"}},
        {u"strasse", {u"/s", u""}},
        {u"a b", {u"/ab", u""}},
    };
    // A full second label decides alone: "[foo][bar]" with no "bar" defined does not fall back to
    // "foo". Failed parentheses do fall back, so "[foo](a b)" gives the link 0-5 followed by the
    // text "(a b)".
    const Case cases[] = {
        {"shortcut", "[foo]", "link 0-5 1-4 \"/url\" title \"title\"\n  text 1-4 1-4 \"foo\"\n"},
        {"collapsed", "[foo][]", "link 0-7 1-4 \"/url\" title \"title\"\n  text 1-4 1-4 \"foo\"\n"},
        {"full with case folding", "[Foo][FOO]", "link 0-10 1-4 \"/url\" title \"title\"\n  text 1-4 1-4 \"Foo\"\n"},
        {"full with outer spaces", "[x][ Foo ]", "link 0-10 1-2 \"/url\" title \"title\"\n  text 1-2 1-2 \"x\"\n"},
        {"full case folding of sharp s",
         "[x][Stra\xC3\x9F"
         "e]",
         "link 0-11 1-2 \"/s\"\n  text 1-2 1-2 \"x\"\n"},
        {"whitespace runs collapse", "[a \n\t b]",
         "link 0-8 1-7 \"/ab\"\n  text 1-2 1-2 \"a\"\n"
         "  softbreak 2-4 3-4 \"\\n\"\n  text 4-7 4-7 \"\t b\"\n"},
        {"unmatched bracket blocks the shortcut", "[foo][bar", "text 0-9 0-9 \"[foo][bar\"\n"},
        {"unknown label", "[bar]", "text 0-5 0-5 \"[bar]\"\n"},
        {"unknown full label does not fall back", "[foo][bar]", "text 0-10 0-10 \"[foo][bar]\"\n"},
        {"inline syntax failing falls back to the reference", "[foo](a b)",
         "link 0-5 1-4 \"/url\" title \"title\"\n  text 1-4 1-4 \"foo\"\ntext 5-10 5-10 \"(a b)\"\n"},
        {"image reference", "![foo]", "image 0-6 2-5 \"/url\" title \"title\"\n  text 2-5 2-5 \"foo\"\n"},
        {"footnote label in dialect 0 is a plain label", "[^1]", "text 0-4 0-4 \"[^1]\"\n"},
    };
    expectDumps(cases, TMBDialect::commonMark, references);

    // The label has a matching entry, so only its length, one unit over the limit, can keep the
    // brackets from becoming a link.
    const std::u16string longLabel(1000, u'a');
    const std::map<std::u16string, TMBReference> longReference{{longLabel, {u"/long", u""}}};
    const std::u16string text = u"[" + longLabel + u"]";
    const auto nodes = TMBInlineWeaver().weave(text, {0, text.size()}, longReference, TMBDialect::commonMark);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].kind, TMBInlineKind::text) << "labels over 999 units are never looked up";

    // In extended the caret is an ordinary label character, so a reference named "^1" is found
    // like any other; the writing dialect makes the same input a footnote.
    const std::map<std::u16string, TMBReference> caretReference{{u"^1", {u"/note", u""}}};
    EXPECT_EQ(weaveAndDump("[^1]", TMBDialect::extended, caretReference),
              "link 0-4 1-3 \"/note\"\n  text 1-3 1-3 \"^1\"\n");
}

// A wiki link's content is the part that is shown and its quoted string the target; without a bar
// the target itself is shown. In "[[Page|Shown]]" the bar is at 6, so the content is 7-12.
TEST(InlineWeaverTest, WikiLinksAndFootnoteReferences)
{
    // The shown part is woven with fewer constructs: images and raw HTML work there, but links,
    // autolinks, wiki links and footnote references stay text. Inside a link text, a wiki link or
    // footnote reference acts like a link, so "[a [[b]] c](u)" keeps its outer brackets as text. A
    // destination right after the closing brackets turns "[[a]](b)" into an ordinary link with the
    // text "[a]".
    const Case cases[] = {
        {"target and display", "[[Page|Shown]]", "wiki 0-14 7-12 \"Page\"\n  text 7-12 7-12 \"Shown\"\n"},
        {"target only", "[[a]]", "wiki 0-5 2-3 \"a\"\n  text 2-3 2-3 \"a\"\n"},
        {"empty target", "[[]]", "wiki 0-4 2-2 \"\"\n"},
        {"footnote", "[^1]", "footnote 0-4 2-3 \"1\"\n"},
        {"empty footnote", "[^]", "text 0-3 0-3 \"[^]\"\n"},
        {"no links in display text", "[[a|[b](c)]]", "wiki 0-12 4-10 \"a\"\n  text 4-10 4-10 \"[b](c)\"\n"},
        {"no autolinks in display text, raw HTML stays", "[[x|<http://a> <b>]]",
         "wiki 0-20 4-18 \"x\"\n  text 4-15 4-15 \"<http://a> \"\n  html 15-18 15-18 \"<b>\"\n"},
        {"images in display text", "[[a|![i](j)]]",
         "wiki 0-13 4-11 \"a\"\n  image 4-11 6-7 \"j\"\n    text 6-7 6-7 \"i\"\n"},
        {"after text", "[[a]] [^1]",
         "wiki 0-5 2-3 \"a\"\n  text 2-3 2-3 \"a\"\ntext 5-6 5-6 \" \"\nfootnote 6-10 8-9 \"1\"\n"},
        {"a link wins over a wiki link", "[[a]](b)", "link 0-8 1-4 \"b\"\n  text 1-4 1-4 \"[a]\"\n"},
        {"a defined footnote label is a link first", "[^x]", "footnote 0-4 2-3 \"x\"\n"},
        {"no wiki link in display text", "[[a[[b]]]]", "wiki 0-10 2-8 \"a[[b]]\"\n  text 2-8 2-8 \"a[[b]]\"\n"},
        {"no footnote reference in display text", "[[a|[^1]]]", "wiki 0-10 4-8 \"a\"\n  text 4-8 4-8 \"[^1]\"\n"},
        {"a wiki link in link text makes the link text", "[a [[b]] c](u)",
         "text 0-3 0-3 \"[a \"\nwiki 3-8 5-6 \"b\"\n  text 5-6 5-6 \"b\"\ntext 8-14 8-14 \" c](u)\"\n"},
        {"a footnote reference in link text makes the link text", "[a [^1]](u)",
         "text 0-3 0-3 \"[a \"\nfootnote 3-7 5-6 \"1\"\ntext 7-11 7-11 \"](u)\"\n"},
        {"nested brackets before a destination", "[[[x]]](u)",
         "wiki 0-7 2-5 \"[x]\"\n  text 2-5 2-5 \"[x]\"\ntext 7-10 7-10 \"(u)\"\n"},
    };
    expectDumps(cases, TMBDialect::writing);
    EXPECT_EQ(weaveAndDump("[[a]]", TMBDialect::extended), "text 0-5 0-5 \"[[a]]\"\n");
}

// Angle brackets that form neither an autolink nor raw HTML stay text. An e-mail address gains
// "mailto:" in its destination but not in its text, and a URI is kept as written, so its "&amp;"
// is not decoded.
TEST(InlineWeaverTest, AngleAutolinksAndRawHtml)
{
    // A tag's quoted values may hold ">" or "]", so "<a t=">">" ends at its last character, and
    // the bracket inside the tag of the last case does not end the link text. "<x:y>" fails
    // because a scheme needs at least two characters.
    const Case cases[] = {
        {"uri", "<http://a.b>", "link 0-12 1-11 \"http://a.b\"\n  text 1-11 1-11 \"http://a.b\"\n"},
        {"e-mail", "<foo@bar.example.com>",
         "link 0-21 1-20 \"mailto:foo@bar.example.com\"\n  text 1-20 1-20 \"foo@bar.example.com\"\n"},
        {"one-letter scheme", "<x:y>", "text 0-5 0-5 \"<x:y>\"\n"},
        {"uri kept undecoded", "<a+b:c&amp;>", "link 0-12 1-11 \"a+b:c&amp;\"\n  text 1-11 1-11 \"a+b:c&amp;\"\n"},
        {"space prevents the autolink", "<http://a b>", "text 0-12 0-12 \"<http://a b>\"\n"},
        {"open tag", "<ab>", "html 0-4 0-4 \"<ab>\"\n"},
        {"empty comment", "<!-->", "html 0-5 0-5 \"<!-->\"\n"},
        {"dash comment", "<!--->", "html 0-6 0-6 \"<!--->\"\n"},
        {"comment holding >", "<!-- a > b -->", "html 0-14 0-14 \"<!-- a > b -->\"\n"},
        {"processing instruction", "<?p?>", "html 0-5 0-5 \"<?p?>\"\n"},
        {"cdata", "<![CDATA[x]]>", "html 0-13 0-13 \"<![CDATA[x]]>\"\n"},
        {"declaration", "<!DOCTYPE html>", "html 0-15 0-15 \"<!DOCTYPE html>\"\n"},
        {"lower-case declaration", "<!doctype html>", "html 0-15 0-15 \"<!doctype html>\"\n"},
        {"closing tag", "</a >", "html 0-5 0-5 \"</a >\"\n"},
        {"attributes", "<a href='x' b>", "html 0-14 0-14 \"<a href='x' b>\"\n"},
        {"quoted value holding >", "<a t=\">\">", "html 0-9 0-9 \"<a t=\">\">\"\n"},
        {"self-closing", "<a/>", "html 0-4 0-4 \"<a/>\"\n"},
        {"quote in an unquoted value", "<a href=x'y>", "text 0-12 0-12 \"<a href=x'y>\"\n"},
        {"empty value", "<a b=>", "text 0-6 0-6 \"<a b=>\"\n"},
        {"value without a name", "<a  =x>", "text 0-7 0-7 \"<a  =x>\"\n"},
        {"attribute needs whitespace", "<a b='c'd>", "text 0-10 0-10 \"<a b='c'd>\"\n"},
        {"unclosed comment", "<!-- a", "text 0-6 0-6 \"<!-- a\"\n"},
        {"brackets inside HTML never pair", "[<a t=\"]\">](x)",
         "link 0-14 1-10 \"x\"\n  html 1-10 1-10 \"<a t=\"]\">\"\n"},
    };
    expectDumps(cases, TMBDialect::commonMark);
}

TEST(InlineWeaverTest, ExtendedAutolinks)
{
    const Case cases[] = {
        {"www link ends before a period", "see www.a.com.",
         "text 0-4 0-4 \"see \"\nlink 4-13 4-13 \"http://www.a.com\"\n  text 4-13 4-13 \"www.a.com\"\n"
         "text 13-14 13-14 \".\"\n"},
        {"inside parentheses", "(www.a.com/b)",
         "text 0-1 0-1 \"(\"\nlink 1-12 1-12 \"http://www.a.com/b\"\n  text 1-12 1-12 \"www.a.com/b\"\n"
         "text 12-13 12-13 \")\"\n"},
        {"balanced parentheses stay", "www.a.com/(a)b)",
         "link 0-14 0-14 \"http://www.a.com/(a)b\"\n  text 0-14 0-14 \"www.a.com/(a)b\"\ntext 14-15 14-15 \")\"\n"},
        {"entity-like tail", "http://a.b/&x;",
         "link 0-11 0-11 \"http://a.b/\"\n  text 0-11 0-11 \"http://a.b/\"\ntext 11-14 11-14 \"&x;\"\n"},
        {"bare ampersand and semicolon stay", "http://a.b/&;",
         "link 0-13 0-13 \"http://a.b/&;\"\n  text 0-13 0-13 \"http://a.b/&;\"\n"},
        {"closing quote", "\"http://a.b\"",
         "text 0-1 0-1 \"\"\"\nlink 1-11 1-11 \"http://a.b\"\n  text 1-11 1-11 \"http://a.b\"\ntext 11-12 11-12 "
         "\"\"\"\n"},
        {"underscore in the last labels", "www.a_b.c", "text 0-9 0-9 \"www.a_b.c\"\n"},
        {"underscore further left", "www.x_y.a.b",
         "link 0-11 0-11 \"http://www.x_y.a.b\"\n  text 0-11 0-11 \"www.x_y.a.b\"\n"},
        {"a later www inside a rejected domain is checked on its own", "www.a_www.bc",
         "text 0-6 0-6 \"www.a_\"\nlink 6-12 6-12 \"http://www.bc\"\n  text 6-12 6-12 \"www.bc\"\n"},
        {"every www of a rejected domain is rejected", "www.a_www.a_www.a_b",
         "text 0-19 0-19 \"www.a_www.a_www.a_b\"\n"},
        {"a www before a domain's last dots", "(www.a_www.b.c...",
         "text 0-1 0-1 \"(\"\nlink 1-14 1-14 \"http://www.a_www.b.c\"\n  text 1-14 1-14 \"www.a_www.b.c\"\n"
         "text 14-17 14-17 \"...\"\n"},
        {"scheme link without a dot", "http://localhost:80",
         "link 0-19 0-19 \"http://localhost:80\"\n  text 0-19 0-19 \"http://localhost:80\"\n"},
        {"www alone", "www.", "text 0-4 0-4 \"www.\"\n"},
        {"not after a letter", "awww.a.com", "text 0-10 0-10 \"awww.a.com\"\n"},
        {"decoded child text", "http://a.b/\\_c",
         "link 0-14 0-14 \"http://a.b/\\_c\"\n  text 0-14 0-14 \"http://a.b/_c\"\n"},
        {"e-mail ends before a period", "a.b@c.d.",
         "link 0-7 0-7 \"mailto:a.b@c.d\"\n  text 0-7 0-7 \"a.b@c.d\"\ntext 7-8 7-8 \".\"\n"},
        {"e-mail needs a dot", "ab@c", "text 0-4 0-4 \"ab@c\"\n"},
        {"e-mail after a letter",
         "\xC3\xA9"
         "a@b.c",
         "text 0-1 0-1 \"\xC3\xA9\"\nlink 1-6 1-6 \"mailto:a@b.c\"\n"
         "  text 1-6 1-6 \"a@b.c\"\n"},
        {"e-mail domain ending in a dash", "a@b.c-", "text 0-6 0-6 \"a@b.c-\"\n"},
        {"written mailto", "mailto:a@b.c", "link 0-12 0-12 \"mailto:a@b.c\"\n  text 0-12 0-12 \"mailto:a@b.c\"\n"},
        {"xmpp resource", "xmpp:a@b.c/r.",
         "link 0-12 0-12 \"xmpp:a@b.c/r\"\n  text 0-12 0-12 \"xmpp:a@b.c/r\"\ntext 12-13 12-13 \".\"\n"},
        {"empty xmpp resource", "xmpp:a@b.c/",
         "link 0-10 0-10 \"xmpp:a@b.c\"\n  text 0-10 0-10 \"xmpp:a@b.c\"\ntext 10-11 10-11 \"/\"\n"},
        {"link text that is an autolink fails the link", "[www.a.com](x)", "text 0-14 0-14 \"[www.a.com](x)\"\n"},
        // A link text without brackets is probed only where it holds what an autolink needs.
        {"scheme link in a link text fails the link", "[see http://a.b](x)",
         "text 0-5 0-5 \"[see \"\nlink 5-19 5-19 \"http://a.b](x)\"\n  text 5-19 5-19 \"http://a.b](x)\"\n"},
        {"written mailto in a link text fails the link", "[mailto:a@b.c](x)",
         "text 0-1 0-1 \"[\"\nlink 1-13 1-13 \"mailto:a@b.c\"\n  text 1-13 1-13 \"mailto:a@b.c\"\ntext 13-17 13-17 "
         "\"](x)\"\n"},
        // The address test skips words with no "@" after them; an "@" further on, a second address and
        // an address at the end of a link text must still be found.
        {"addresses after words", "see a b c x@y.z and p@q.r",
         "text 0-10 0-10 \"see a b c \"\nlink 10-15 10-15 \"mailto:x@y.z\"\n  text 10-15 10-15 \"x@y.z\"\n"
         "text 15-20 15-20 \" and \"\nlink 20-25 20-25 \"mailto:p@q.r\"\n  text 20-25 20-25 \"p@q.r\"\n"},
        {"an @ that fails before an address", "one two@ three four@five.six",
         "text 0-15 0-15 \"one two@ three \"\nlink 15-28 15-28 \"mailto:four@five.six\"\n"
         "  text 15-28 15-28 \"four@five.six\"\n"},
        {"address ending a link text fails the link", "[see a@b.c](x)",
         "text 0-5 0-5 \"[see \"\nlink 5-10 5-10 \"mailto:a@b.c\"\n  text 5-10 5-10 \"a@b.c\"\n"
         "text 10-14 10-14 \"](x)\"\n"},
        {"link text without @ before an address", "[a b c d e f](x) g@h.i",
         "link 0-16 1-12 \"x\"\n  text 1-12 1-12 \"a b c d e f\"\ntext 16-17 16-17 \" \"\n"
         "link 17-22 17-22 \"mailto:g@h.i\"\n  text 17-22 17-22 \"g@h.i\"\n"},
        {"path stops at <", "www.a.com<b",
         "link 0-9 0-9 \"http://www.a.com\"\n  text 0-9 0-9 \"www.a.com\"\ntext 9-11 9-11 \"<b\"\n"},
    };
    expectDumps(cases, TMBDialect::extended);
    EXPECT_EQ(weaveAndDump("www.a.com", TMBDialect::commonMark), "text 0-9 0-9 \"www.a.com\"\n");
}

// Text runs are searched several units at a time; whatever ends a run must be found at every place
// a word before it leaves it at. Each tail is woven after words of every length, in the words' own
// letters, and must weave as it does alone, only moved.
TEST(InlineWeaverTest, WhatEndsATextRunIsFoundWhereverItFalls)
{
    struct Tail {
        const char* name;
        const char* markdown;
    };
    // A new tail must not hold digits joined by a hyphen, because the shifting below would change
    // them as if they were a range. Tails whose dump opens with text are skipped, as the bare
    // addresses are in commonMark.
    const Tail tails[] = {
        {"www link", "www.a.com"},
        {"scheme link", "http://a.b/c"},
        {"ftp link", "ftp://a.b"},
        {"www link before more words", "www.a.com and then a few more words"},
        {"scheme link before more words", "https://a.b/c and then a few more words"},
        {"ftp link before more words", "ftp://a.b and then a few more words"},
        {"address", "x@y.zz"},
        {"address whose @ is far on", "bbbbbbbbbbbbbbbbbbbbbbbbbbb@y.zz"},
        {"emphasis", "*b*"},
        {"code span", "`c`"},
        {"escape", "\\*b"},
        {"character reference", "&amp;"},
        {"raw html", "<b>"},
        {"link", "[l](u)"},
        // The brackets are matched from one index of the units that may hide them.
        {"bracket in a code span", "[a `]` b](u)"},
        {"escaped backtick before the rest of its run", "[x\\``]`](u)"},
        {"escaped bracket", "\\[a](u)"},
        {"escaped backslash before a bracket", "\\\\[a](u)"},
        {"bracket in raw html", "[a <b c=\"]\"> d](u)"},
        {"bracket in an autolink", "[a <http://b/]> c](u)"},
        {"bracket in a comment", "[a <!-- ] --> b](u)"},
        {"equals among the indexed units", "<=[a](u)"},
        {"link text with markup", "[a *b* `c` &amp; \\* d](u)"},
        {"link text with a line break", "[a\nb](u)"},
    };
    // The unit is written in UTF-8 but offsets count UTF-16, so the length is given separately: an
    // emoji is four bytes and two units, and three of them plus the space move a tail by 7.
    struct Word {
        const char* name;
        const char* unit;  // UTF-8
        std::size_t units; // UTF-16 units each
    };
    // Units past ASCII on either side of 0x8000 (read as 0x7F and 0x80 where sixteen units are tested as
    // bytes), and 0x7F itself.
    const Word words[] = {{"small letters", "a", 1},
                          {"capitals", "Z", 1},
                          {"digits", "7", 1},
                          {"accented letters", "\xC3\xA9", 1},
                          {"ideographs", "\xE4\xB8\xAD", 1},
                          {"hangul", "\xED\x95\x9C", 1},
                          {"deletes", "\x7F", 1},
                          {"pairs", "\xF0\x9F\x98\x80", 2}};
    // Adds the same distance to both ends of every range in a dump and copies what lies between
    // unchanged: "link 0-6 1-2" moved by 4 becomes "link 4-10 5-6". Here last marks where the text
    // not yet copied begins.
    const auto shifted = [](const std::string& dump, std::size_t by) {
        static const std::regex range(R"((\d+)-(\d+))");
        std::string out;
        auto last = dump.cbegin();
        for (std::sregex_iterator it(dump.begin(), dump.end(), range), end; it != end; ++it) {
            out.append(last, (*it)[0].first);
            out += std::to_string(std::stoul((*it)[1]) + by) + "-" + std::to_string(std::stoul((*it)[2]) + by);
            last = (*it)[0].second;
        }
        return out.append(last, dump.cend());
    };
    for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended}) {
        for (const Tail& tail : tails) {
            const std::string alone = weaveAndDump(tail.markdown, dialect);
            for (const Word& word : words) {
                // Every lane of two steps of sixteen units, and the units after them.
                for (std::size_t count = 0; count <= 40; ++count) {
                    SCOPED_TRACE(std::string(tail.name) + " after " + std::to_string(count) + " " + word.name);
                    std::string prefix;
                    for (std::size_t i = 0; i < count; ++i)
                        prefix += word.unit;
                    // The space ends the words. Without it a www after letters would be no link
                    // and letters before an address would join it, so such a tail would not weave
                    // as it does alone.
                    prefix += ' ';
                    const std::size_t length = count * word.units + 1;
                    const std::string text = "text 0-" + std::to_string(length) + " 0-" + std::to_string(length);
                    // With three small letters before "*b*" the prefix is 4 units long, so the
                    // expected dump is the text "aaa " at 0-4, then emphasis 4-7 with the content
                    // 5-6, then its text at 5-6.
                    const std::string expected =
                        alone.starts_with("text ") ? "" : text + " \"" + prefix + "\"\n" + shifted(alone, length);
                    if (expected.empty())
                        continue; // a tail that opens with text joins the words' text
                    EXPECT_EQ(weaveAndDump(prefix + tail.markdown, dialect), expected);
                }
            }
        }
    }
}

TEST(InlineWeaverTest, NestingLimitKeepsDeepTextsAsText)
{
    // Each image description is one sub-parse deeper; the 128th holds its text as it stands.
    const auto nestedImages = [](int levels) {
        std::string markdown;
        for (int i = 0; i < levels; ++i) {
            markdown += "![";
        }
        markdown += "*a*";
        for (int i = 0; i < levels; ++i) {
            markdown += "](u)";
        }
        return markdown;
    };
    const auto innermost = [](const std::string& markdown) {
        const std::u16string text = TMBFromUTF8(markdown);
        auto nodes = TMBInlineWeaver().weave(text, {0, text.size()}, {}, TMBDialect::commonMark);
        // Goes down through first children while they are images. The checked access throws on an
        // empty list, so a wrongly built tree fails the test instead of being read out of bounds.
        const TMBInline* node = &nodes.at(0);
        while (node->kind == TMBInlineKind::image) {
            node = &node->children.at(0);
        }
        // Returned by value because the node lives in the local vector, which goes away with the
        // call.
        return TMBInline(*node);
    };
    // Both sides of the limit are checked: inside 127 images "*a*" is still woven as emphasis, and
    // one image more leaves it a text leaf that keeps its stars.
    EXPECT_EQ(innermost(nestedImages(127)).kind, TMBInlineKind::emphasis);
    const TMBInline cut = innermost(nestedImages(128));
    EXPECT_EQ(cut.kind, TMBInlineKind::text);
    EXPECT_EQ(cut.text, u"*a*");
}
