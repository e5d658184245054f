#include "TMBCore/session/TMBSession.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::visible;

namespace {

TMBSelectionSet spanning(TMBSlice range)
{
    TMBSelectionSet selection;
    if (range.begin != range.end)
        selection.spans = {range};
    selection.active = {range.begin, range.end};
    return selection;
}

TEST(TypedShortcuts, ClosingStrongTurnsTheTypedTextStrong)
{
    TMBLoftraSession session(u"say \\*\\*big\\*");
    // The writing text shows "say **big*"; the last "*" is being typed.
    ASSERT_TRUE(session.typeInlineShortcut({4, 10}, u"**big**"));
    EXPECT_EQ(visible(*session.buffer.text), visible(u"say **big**"));
    EXPECT_EQ(session.buffer.selection.active.caret, 11u);
}

TEST(TypedShortcuts, TheTypedPrefixMustStillBeThere)
{
    TMBLoftraSession session(u"abc");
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
    session.insertAfterInlineDelimiter(u"s");
    EXPECT_EQ(visible(*session.buffer.text), visible(u"_word_&#115;"));
    EXPECT_EQ(visible(session.visualMap()->text), visible(u"words"));
}

TEST(TypedShortcuts, TextAfterAClosingStarIsPlain)
{
    TMBLoftraSession session(u"*word*");
    session.selectSourceSet(spanning({6, 6}));
    session.insertAfterInlineDelimiter(u"s");
    EXPECT_EQ(visible(*session.buffer.text), visible(u"*word*s"));
}

TEST(CodeBlockInsertion, ACaretMakesAnEmptyBlockAndStandsInIt)
{
    TMBLoftraSession session(u"ab");
    ASSERT_TRUE(session.insertCodeBlock(spanning({1, 1})));
    EXPECT_EQ(visible(*session.buffer.text), visible(u"&#97;\n\n```\n```\n\n&#98;"));
    EXPECT_EQ(session.buffer.selection.active.caret, 11u);
}

TEST(CodeBlockInsertion, ASelectionBecomesTheBodyWithoutMarkers)
{
    TMBLoftraSession session(u"say *big* ``x`y``");
    ASSERT_TRUE(session.insertCodeBlock(spanning({0, 11})));
    EXPECT_EQ(visible(*session.buffer.text), visible(u"```\nsay big x`y\n```\n\n"));
}

TEST(CodeBlockInsertion, NoCodeBlockInStructuredPlaces)
{
    TMBLoftraSession code(u"```\nx\n```\n");
    EXPECT_FALSE(code.insertCodeBlock(spanning({0, 0})));
    TMBLoftraSession html(u"a <em>b</em>");
    EXPECT_FALSE(html.insertCodeBlock(spanning({1, 1})));
}

} // namespace
