// The source pane's caret movement over a real Qt text layout: the move table, extending, line and
// paragraph edges, right-to-left lines, surrogate pairs and combining marks, the vertical goal, the
// word extension that stops at its anchor, and the refusals of invalid states.

#include "TMBCore/views/widgets/TMBSourceNavigation.h"
#include "TMBCore/views/widgets/TMBWritingTextView.h"
#include "support/QtTestApplication.h"

#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using Loftra::TMBSlice;

// Runs named caret commands against the text layout of a shown pane and compares the resulting
// spans and affinity. A state made by the two helpers goes into navigate, which returns a new
// state, or nothing when the command is not a move. Offsets count UTF-16 units, so surrogate pairs
// and combining marks take several units but are crossed in one step. The pane must be shown
// first, because vertical and left-right moves depend on real line geometry. Invalid states are
// refused with an exception instead of an empty result.
TMBNavigationState caretAt(std::uint64_t offset, std::int32_t affinity = 1)
{
    TMBNavigationState state;
    state.spans = {{offset, offset}};
    state.affinity = affinity;
    return state;
}

// For a selection the affinity tells which end moves: 0 puts the active end at `begin` with the
// anchor at `end`, and 1 the other way round. So selecting(6, 8, 0) has its caret at 6 and its
// anchor at 8.
TMBNavigationState selecting(std::uint64_t begin, std::uint64_t end, std::int32_t affinity)
{
    TMBNavigationState state;
    state.spans = {{begin, end}};
    state.affinity = affinity;
    return state;
}

class SourceNavigationTest : public ::testing::Test {
protected:
    // Qt requires the application object before the first widget is created.
    void SetUp() override { Testing::qtTestApplication(); }

    // A pane wide enough that no line wraps unless a case asks for it.
    std::unique_ptr<TMBWritingTextView> paneWith(const QString& text, int width = 900)
    {
        auto pane = std::make_unique<TMBWritingTextView>();
        pane->resize(width, 400);
        pane->setPlainText(text);
        pane->show();
        // Waits until the window is exposed, so that navigation reads a layout made at the pane's
        // final width. The check is non-fatal because this function returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        return pane;
    }
};

TEST_F(SourceNavigationTest, MovesFollowTheTable)
{
    // `from` is the state before the command, `spans` and `affinity` the state after it. After an
    // extension, affinity also shows which end moved: 0 means the start of the span.
    struct Case {
        const char* name;
        QString text;
        const char* command;
        TMBNavigationState from;
        std::vector<TMBSlice> spans;
        std::int32_t affinity;
    };
    // The first line takes 0-12 with its break at 13, the second 14-22 with its break at 23, the
    // empty line's break is 24, and "six" takes 25-27. The document therefore ends at 28.
    const QString prose = QStringLiteral("one two three\nfour five\n\nsix");
    const QString mixed = QStringLiteral("abc \u05D0\u05D1\u05D2 def"); // "abc " 0-3, Hebrew 4-6, " def" 7-10
    // Left and right follow the screen, word and paragraph moves follow the text. In Hebrew, lower
    // offsets lie further right, so moving right from 2 gives 1. A forward word stops at the start
    // of the next one: from 4 in the mixed line it crosses the Hebrew and the space to reach 8.
    // Down from 2 keeps the column and lands at 14 + 2 = 16.
    const Case cases[] = {
        {"right", prose, "moveRight:", caretAt(0), {{1, 1}}, 1},
        {"left at the start stays", prose, "moveLeft:", caretAt(0), {{0, 0}}, 1},
        {"right over a line break", prose, "moveRight:", caretAt(13), {{14, 14}}, 1},
        {"forward word", prose, "moveWordForward:", caretAt(0), {{4, 4}}, 1},
        {"backward word", prose, "moveWordBackward:", caretAt(7), {{4, 4}}, 1},
        {"end of line", prose, "moveToEndOfLine:", caretAt(2), {{13, 13}}, 1},
        {"beginning of line", prose, "moveToBeginningOfLine:", caretAt(17), {{14, 14}}, 1},
        {"paragraph backward from a paragraph start", prose, "moveParagraphBackward:", caretAt(14), {{0, 0}}, 1},
        {"end of paragraph", prose, "moveToEndOfParagraph:", caretAt(15), {{23, 23}}, 1},
        {"end of document", prose, "moveToEndOfDocument:", caretAt(3), {{28, 28}}, 1},
        {"extend right", prose, "moveRightAndModifySelection:", caretAt(2), {{2, 3}}, 1},
        {"extend to the document's start", prose, "moveToBeginningOfDocumentAndModifySelection:", caretAt(5),
         {{0, 5}}, 0},
        {"right collapses a selection to its end", prose, "moveRight:", selecting(4, 7, 0), {{7, 7}}, 1},
        {"left collapses a selection to its start", prose, "moveLeft:", selecting(4, 7, 1), {{4, 4}}, 1},
        {"down keeps the column", prose, "moveDown:", caretAt(2), {{16, 16}}, 1},
        {"down from the last line goes to the end", prose, "moveDown:", caretAt(26), {{28, 28}}, 1},
        {"up from the first line goes to the start", prose, "moveUp:", caretAt(3), {{0, 0}}, 1},
        {"right over a surrogate pair", QStringLiteral("a\U0001F600b"), "moveRight:", caretAt(1), {{3, 3}}, 1},
        {"left over a combining mark", QStringLiteral("ae\u0301x"), "moveLeft:", caretAt(3), {{1, 1}}, 1},
        {"right in a right-to-left line moves back in the text", QStringLiteral("\u05D0\u05D1\u05D2"), "moveRight:",
         caretAt(2), {{1, 1}}, 1},
        {"left in a right-to-left line moves on in the text", QStringLiteral("\u05D0\u05D1\u05D2"), "moveLeft:",
         caretAt(1), {{2, 2}}, 1},
        {"extend right in a right-to-left line", QStringLiteral("\u05D0\u05D1\u05D2"), "moveRightAndModifySelection:",
         caretAt(2), {{1, 2}}, 0},
        {"extend left in a right-to-left line", QStringLiteral("\u05D0\u05D1\u05D2"), "moveLeftAndModifySelection:",
         caretAt(1), {{1, 2}}, 1},
        {"right in the Hebrew of a mixed line moves back in the text", mixed, "moveRight:", caretAt(5), {{4, 4}}, 1},
        {"left in the Hebrew of a mixed line moves on in the text", mixed, "moveLeft:", caretAt(5), {{6, 6}}, 1},
        {"right in the Latin of a mixed line", mixed, "moveRight:", caretAt(9), {{10, 10}}, 1},
        {"forward word over the Hebrew of a mixed line", mixed, "moveWordForward:", caretAt(4), {{8, 8}}, 1},
        {"extend right over a surrogate pair", QStringLiteral("a\U0001F600b"), "moveRightAndModifySelection:",
         caretAt(1), {{1, 3}}, 1},
        {"extend left over a combining mark", QStringLiteral("ae\u0301x"), "moveLeftAndModifySelection:", caretAt(3),
         {{1, 3}}, 0},
        {"extend to the end of the paragraph", prose, "moveToEndOfParagraphAndModifySelection:", caretAt(15),
         {{15, 23}}, 1},
        {"extend down keeps the column", prose, "moveDownAndModifySelection:", caretAt(2), {{2, 16}}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case gets a fresh pane, so no state carries over. The pane is declared before the
        // navigation that works on its document and so outlives it.
        const auto pane = paneWith(test.text);
        const TMBSourceNavigation navigation(*pane->document());
        TMBNavigationState from = test.from;
        // Vertical moves start here with the caret's own x position as their goal. The prefix test
        // also catches the extending forms, such as moveDownAndModifySelection. The state is
        // copied first because the cases are const.
        if (std::string_view(test.command).starts_with("moveDown") || std::string_view(test.command).starts_with("moveUp"))
            from.anchorPositionOffset = navigation.activeCaretRect(from)->x();
        const std::optional<TMBNavigationState> result = navigation.navigate(test.command, from);
        // Must stop the test when there is no result, since the lines below dereference it.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->spans, test.spans);
        EXPECT_EQ(result->affinity, test.affinity);
    }
}

TEST_F(SourceNavigationTest, UnknownCommandsAreNotMoves)
{
    const auto pane = paneWith(QStringLiteral("abc"));
    const TMBSourceNavigation navigation(*pane->document());
    EXPECT_FALSE(navigation.navigate("moveToOtherPlanet:", caretAt(0)).has_value());
    // A real editing command is treated like an unknown name: no result and no exception. The
    // caller can thus tell "not a move" from a move that stayed in place, which does return a
    // state.
    EXPECT_FALSE(navigation.navigate("insertNewline:", caretAt(0)).has_value());
}

TEST_F(SourceNavigationTest, WordExtensionStopsAtTheAnchor)
{
    const auto pane = paneWith(QStringLiteral("alpha beta gamma"));
    const TMBSourceNavigation navigation(*pane->document());
    // Anchor at 8 (inside "beta"), caret at 6: a word forward would jump past the anchor to 10.
    const auto result = navigation.navigate("moveWordForwardAndModifySelection:", selecting(6, 8, 0));
    ASSERT_TRUE(result.has_value());
    // The selection shrinks to an empty span at the anchor instead of flipping over to its other
    // side in the same step.
    EXPECT_EQ(result->spans, (std::vector<TMBSlice>{{8, 8}}));
}

TEST_F(SourceNavigationTest, UpstreamCaretAtTheStartMovesVerticallyAsDownstream)
{
    const auto pane = paneWith(QStringLiteral("ab\ncd"));
    const TMBSourceNavigation navigation(*pane->document());
    // Affinity 0 ties a caret to the text before it, but nothing precedes offset 0. The move must
    // still work as it does with affinity 1 and reach 3, the start of "cd".
    const auto result = navigation.navigate("moveDown:", caretAt(0, 0));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->spans, (std::vector<TMBSlice>{{3, 3}}));
}

TEST_F(SourceNavigationTest, VerticalGoalOfACaretAtTheEndIsItsTrailingEdge)
{
    const auto pane = paneWith(QStringLiteral("abc\nabcdef"));
    const TMBSourceNavigation navigation(*pane->document());
    const auto goal = navigation.captureVerticalGoal(caretAt(10));
    ASSERT_TRUE(goal.has_value());
    // The second line takes 4-9, so 10 is the end of the document and no character begins there.
    // The goal is therefore bound to the trailing edge, not to a leading one.
    EXPECT_EQ(goal->offset, 10u);
    EXPECT_EQ(goal->association, Loftra::TMBSelectionEdge::trailing);
}

TEST_F(SourceNavigationTest, InvalidStatesAreRefused)
{
    const auto pane = paneWith(QStringLiteral("a\U0001F600b"));
    const TMBSourceNavigation navigation(*pane->document());
    // Returns the exception's message, or an empty string when the state is accepted, so a missing
    // refusal shows up as a failed comparison.
    const auto refusal = [&](const TMBNavigationState& state) -> std::string {
        try {
            navigation.navigate("moveRight:", state);
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return {};
    };
    EXPECT_EQ(refusal(TMBNavigationState{}), "Invalid public navigation state");
    // The emoji takes units 1 and 2, so offset 2 would split the pair, while 9 lies beyond the
    // text's length of 4. Both get the same message; only a state without spans has its own.
    EXPECT_EQ(refusal(caretAt(2)), "Navigation ranges must be ordered UTF16 document ranges");
    EXPECT_EQ(refusal(caretAt(9)), "Navigation ranges must be ordered UTF16 document ranges");
    TMBNavigationState overlapping;
    // All four ends are valid boundaries by themselves, so this refusal can only come from the
    // second span starting at 1, before the first ends at 3.
    overlapping.spans = {{0, 3}, {1, 4}};
    EXPECT_EQ(refusal(overlapping), "Navigation ranges must be ordered UTF16 document ranges");
}

} // namespace
} // namespace TMB
