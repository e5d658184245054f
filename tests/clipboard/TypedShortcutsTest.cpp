/*
 * Covers Markdown that takes effect as it is typed, and the insertion of code blocks. A test
 * builds a session from source text, places the caret, calls one editing method, then compares the
 * source and often the writing text as well. Two kinds of offset are in use: the shortcut ranges
 * and visual selections count units of the writing text, while selectSourceSet and
 * buffer.selection count units of the source. A shortcut that does not apply returns false and
 * leaves the text alone; a range that no longer matches the document throws.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/ParseResultDifference.h"
#include "support/VisualMapDump.h"
#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::spanning;
using TMB::Testing::visible;

namespace {

// The document holds the prefix as literal text, escaped where needed, without the last character
// of `text`, which is the one being typed.
struct BlockShortcutCase {
    const char* name;
    std::u16string_view document;
    std::uint64_t at;          // where the literal prefix begins in the writing text
    std::u16string_view text;  // that prefix and the character being typed
    std::u16string_view after; // empty when the typed text stays literal
};

// Bullets are written with a dash and fences with backticks, whatever was typed. That is why
// "~~~a`b" stays literal: a tilde fence may have a backtick in its information string, but a
// backtick fence may not. The typed "a&b" is written as "a&#38;b", 38 being the code of the
// ampersand, so that it reads back unchanged. A fence must take up the whole paragraph, so a
// prefix of three backticks before "js" does nothing.
const BlockShortcutCase blockShortcuts[] = {
    {"a dash makes a bullet item", u"-word", 0, u"- ", u"- word"},
    {"a star makes a bullet item written with a dash", u"*word", 0, u"* ", u"- word"},
    {"a plus makes a bullet item written with a dash", u"+word", 0, u"+ ", u"- word"},
    {"one and a dot make an ordered item", u"1.word", 0, u"1. ", u"1. word"},
    {"another number and a parenthesis stay as typed", u"7)word", 0, u"7) ", u"7) word"},
    {"a greater-than sign makes a quote", u"\\>word", 0, u"> ", u"> word"},
    {"three backticks and Return make a code block", u"\\`\\`\\`", 0, u"```\n", u"```\n```\n\n"},
    {"three tildes make a code block with backtick fences", u"\\~~~", 0, u"~~~\n", u"```\n```\n\n"},
    {"the information string is written after the fence", u"\\`\\`\\`js", 0, u"```js\n", u"```js\n```\n\n"},
    {"an information string that needs references reads back as typed", u"\\`\\`\\`a&amp;b", 0, u"```a&b\n",
     u"```a&#38;b\n```\n\n"},
    {"an information string with a backtick stays literal", u"\\~~~a\\`b", 0, u"~~~a`b\n", u""},
    {"a box in the only bullet item makes it a task", u"- \\[ \\]word", 0, u"[ ] ", u"- [ ] word"},
    {"a crossed box makes a checked task", u"- \\[x\\]word", 0, u"[x] ", u"- [x] word"},
    {"a box in a top-level paragraph stays literal", u"\\[ \\]word", 0, u"[ ] ", u""},
    {"a box in an ordered item stays literal", u"1. \\[ \\]word", 0, u"[ ] ", u""},
    {"a paragraph of two lines stays literal", u"-a\nb", 0, u"- ", u""},
    {"a paragraph inside a quote stays literal", u"> -word", 0, u"- ", u""},
    {"a formatted prefix stays literal", u"*-* word", 0, u"- ", u""},
    {"a prefix that is not at the paragraph's start stays literal", u"a-word", 1, u"- ", u""},
    {"a code block needs the whole paragraph", u"\\`\\`\\`js", 0, u"```\n", u""},
};

TEST(TypedShortcuts, TypedBlockMarkdownBecomesTheBlockItDenotes)
{
    for (const BlockShortcutCase& test : blockShortcuts) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.document)};
        // Leaves out the character being typed, which is not in the document yet: "- " at 0 gives
        // [0, 1), and "```js" with Return gives [0, 5).
        const TMBSlice range{test.at, test.at + test.text.size() - 1};
        session.selectVisualSet(spanning({range.end, range.end}));
        const std::u16string before(session.buffer.text->view());
        const std::u16string shownBefore(session.visualMap()->text->view());
        const std::uint64_t revision = session.buffer.revision;
        const bool converted = session.typeBlockShortcut(range, test.text);
        // An empty `after` doubles as the expectation that nothing is converted.
        EXPECT_EQ(converted, !test.after.empty());
        if (!converted) {
            EXPECT_EQ(visible(session.buffer.text->view()), visible(before));
            EXPECT_EQ(session.buffer.revision, revision);
            continue;
        }
        EXPECT_EQ(visible(session.buffer.text->view()), visible(test.after));
        // The whole conversion counts as one revision, though it removes the prefix and writes new
        // markup.
        EXPECT_EQ(session.buffer.revision, revision + 1);
        const TMBSelectionSet caret = session.visualSelectionSet();
        EXPECT_TRUE(caret.spans.empty());
        // The prefix is gone from the writing text, so the caret moves back to where it began.
        EXPECT_EQ(caret.active.caret, range.begin);
        // A prefix ended by a space only loses its own units, so the rest must read as before:
        // "7)word" shows "word". The comparison relies on the converted cases starting at 0. A
        // fence uses up its whole paragraph and is left out.
        if (test.text.back() == u' ') {
            EXPECT_EQ(visible(session.visualMap()->text->view()), visible(shownBefore.substr(range.end)));
        }
    }
}

TEST(TypedShortcuts, HashesMakeAHeadingOfTheirLevel)
{
    TMBLoftraSession session(u"##word");
    session.selectVisualSet(spanning({2, 2}));
    // Level 7 is beyond Markdown's six, and level 1 does not match the two hashes in the range.
    // The successful call after them uses the same session, so these two must not have disturbed
    // it.
    EXPECT_FALSE(session.typeHeadingShortcut({0, 2}, 7));
    EXPECT_FALSE(session.typeHeadingShortcut({0, 2}, 1));
    ASSERT_TRUE(session.typeHeadingShortcut({0, 2}, 2));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"## word"));
    EXPECT_EQ(visible(session.visualMap()->text->view()), visible(u"word"));
    EXPECT_EQ(session.visualSelectionSet().active.caret, 0u);
    // A paragraph of two lines cannot become one heading, and hashes inside a code span are not a
    // plain prefix.
    for (const char16_t* literal : {u"\\#\\#a\nb", u"`##`word"}) {
        TMBLoftraSession kept{std::u16string(literal)};
        EXPECT_FALSE(kept.typeHeadingShortcut({0, 2}, 2)) << visible(literal);
        EXPECT_EQ(visible(kept.buffer.text->view()), visible(literal));
    }
}

TEST(TypedShortcuts, ClosingStrongTurnsTheTypedTextStrong)
{
    TMBLoftraSession session(u"say \\*\\*big\\*");
    // The writing text shows "say **big*"; the last "*" is being typed.
    ASSERT_TRUE(session.typeInlineShortcut({4, 10}, u"**big**"));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"say **big**"));
    // A source offset: "say " is 4 units and "**big**" is 7, so the caret stands after the closing
    // stars.
    EXPECT_EQ(session.buffer.selection.active.caret, 11u);
}

TEST(TypedShortcuts, TheTypedPrefixMustStillBeThere)
{
    TMBLoftraSession session(u"abc");
    // The range shows "ab" but the typed text claims "xy" before the star. A stale range is an
    // error, not a shortcut that merely does not apply.
    EXPECT_EQ(refusalOf([&] {
                  session.typeInlineShortcut({0, 2}, u"xy*");
              }),
              Refusal::invalidArgument("Typed Markdown no longer owns its literal prefix"));
}

TEST(TypedShortcuts, TextAfterAClosingUnderscoreStaysOutsideTheEmphasis)
{
    TMBLoftraSession session(u"_word_");
    session.selectSourceSet(spanning({6, 6}));
    ASSERT_TRUE(session.caretAfterInlineDelimiter());
    // In Markdown an underscore followed directly by a letter cannot close emphasis, so "_word_s"
    // would lose it. Writing the "s" as &#115; puts punctuation after the underscore, and the text
    // still shows "words".
    session.insertAfterInlineDelimiter(u"s");
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"_word_&#115;"));
    EXPECT_EQ(visible(session.visualMap()->text->view()), visible(u"words"));
}

TEST(TypedShortcuts, TextAfterAClosingStarIsPlain)
{
    TMBLoftraSession session(u"*word*");
    session.selectSourceSet(spanning({6, 6}));
    // A star may close emphasis before a letter, so no reference is needed here.
    session.insertAfterInlineDelimiter(u"s");
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"*word*s"));
}

TEST(TypedShortcuts, ABlankTypedAfterAClosingStarIsWrittenPlainlyOnceTheWriterTypesOn)
{
    TMBLoftraSession session(u"item *two*");
    session.selectSourceSet(spanning({10, 10}));
    // A plain space at the end of a paragraph is dropped when parsed, so it is written as &#32;
    // while it is last.
    session.insertAfterInlineDelimiter(u" ");
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"item *two*&#32;"));
    // Offset 9 is the end of "item two " in the writing text. With "d" after it the blank is no
    // longer last, and the reference turns back into a plain space.
    session.replaceVisual({9, 9}, u"d");
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"item *two* d"));
    EXPECT_EQ(visible(session.visualMap()->text->view()), visible(u"item two d"));
}

TEST(CodeBlockInsertion, ACaretMakesAnEmptyBlockAndStandsInIt)
{
    TMBLoftraSession session(u"ab");
    ASSERT_TRUE(session.insertCodeBlock(spanning({1, 1})));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"a\n\n```\n```\n\nb"));
    // A source offset: "a", two line feeds, three backticks and a line feed make 7, the start of
    // the closing fence's line, where the empty body is.
    EXPECT_EQ(session.buffer.selection.active.caret, 7u);
}

TEST(CodeBlockInsertion, ASelectionBecomesTheBodyWithoutMarkers)
{
    TMBLoftraSession session(u"say *big* ``x`y``");
    // The range covers all of the writing text, "say big x`y", which is 11 units. The body takes
    // those characters without the stars or the code span's backticks.
    ASSERT_TRUE(session.insertCodeBlock(spanning({0, 11})));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"```\nsay big x`y\n```\n\n"));
}

// Among other blocks the new block is proven on copies whose parses re-read only the blocks around it:
// the parse left was made without a parse of the whole text, and it and its projection are the ones a
// fresh session makes of the same text.
TEST(CodeBlockInsertion, AmongOtherBlocksOnlyTheBlocksAroundItAreRead)
{
    struct Case {
        const char* name;
        std::u16string_view marked; // the writing text around the caret, the caret marked by []
        std::u16string_view after;  // the middle paragraph afterwards
    };
    const Case cases[] = {
        {"a caret inside a paragraph", u"Mid[]dle", u"Mid\n\n```\n```\n\ndle\n"},
        {"a caret at a paragraph's end", u"Middle[]", u"Middle\n\n```\n```\n\n\n"},
    };
    const std::u16string before = u"Intro with a [link](u.md).\n\n- item\n\n";
    const std::u16string after = u"\n| a |\n|---|\n\n```\ncode\n```\n\nEnd.\n";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session(before + u"Middle\n" + after);
        const std::u16string_view marked = test.marked;
        const std::size_t caretAt = marked.find(u"[]");
        // Removes the caret mark so that the paragraph can be found in the writing text; adding
        // the mark's position, 3 for "Mid[]dle", gives the caret.
        const std::u16string around =
            std::u16string(marked.substr(0, caretAt)) + std::u16string(marked.substr(caretAt + 2));
        const std::uint64_t caret = session.visualMap()->text->view().find(around) + caretAt;
        // Read after the session is built, so the parse made on construction does not count
        // against the insertion.
        const std::uint64_t fullParses = session.fullParses();
        ASSERT_TRUE(session.insertCodeBlock(spanning({caret, caret})));
        EXPECT_EQ(visible(session.buffer.text->view()), visible(before + std::u16string(test.after) + after));
        EXPECT_EQ(session.fullParses(), fullParses);
        const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
        // The incremental result must equal a parse from nothing; a stale offset in a block after
        // the insertion would show up here.
        EXPECT_EQ(TMB::Testing::firstDifference(*fresh.parseResult(), *session.parseResult()), "");
        EXPECT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()), TMB::Testing::dumpVisualMap(*fresh.visualMap()));
    }
}

// A reference-style link in the paragraph the block splits keeps the token it was written with; one in
// another paragraph is not touched.
TEST(CodeBlockInsertion, ReferenceLinksKeepTheirTokens)
{
    struct Case {
        const char* name;
        std::u16string_view writingBeforeCaret; // the writing text the caret follows
        std::u16string_view after;              // the source afterwards
    };
    // Splitting "Say a now" after the "a" leaves a blank at the start of the next paragraph, where
    // parsing would drop it, so it is written as &#32;. The definition of `r` stays last and still
    // serves both links.
    const Case cases[] = {
        {"in the paragraph it splits", u"Say a", u"Say [a][r]\n\n```\n```\n\n&#32;now\n\nOther [b][r].\n\n[r]: /u\n"},
        {"in another paragraph", u"Other b.", u"Say [a][r] now\n\nOther [b][r].\n\n```\n```\n\n\n\n[r]: /u\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session(u"Say [a][r] now\n\nOther [b][r].\n\n[r]: /u\n");
        const std::uint64_t caret =
            session.visualMap()->text->view().find(test.writingBeforeCaret) + test.writingBeforeCaret.size();
        ASSERT_TRUE(session.insertCodeBlock(spanning({caret, caret})));
        EXPECT_EQ(visible(session.buffer.text->view()), visible(test.after));
    }
}

// A caret already inside a code body is refused, and so is one in a paragraph that holds raw HTML
// tags.
TEST(CodeBlockInsertion, NoCodeBlockInStructuredPlaces)
{
    TMBLoftraSession code(u"```\nx\n```\n");
    EXPECT_FALSE(code.insertCodeBlock(spanning({0, 0})));
    TMBLoftraSession html(u"a <em>b</em>");
    EXPECT_FALSE(html.insertCodeBlock(spanning({1, 1})));
}

TEST(CodeBlockInsertion, NoCodeBlockWhereAListItemCannotHoldOne)
{
    // Tries a caret at the end of the item and then a selection of its whole text. Each gets a new
    // session, so the second does not depend on what the first left behind.
    for (const TMBSlice range : {TMBSlice{4, 4}, TMBSlice{0, 4}}) {
        TMBLoftraSession item(u"- item\n");
        EXPECT_FALSE(item.insertCodeBlock(spanning(range)));
        EXPECT_EQ(visible(item.buffer.text->view()), visible(u"- item\n"));
    }
}

} // namespace
