// The caret command planner over composed-character partitions: moves, extensions and deletions at
// the edges, inside a composed sequence and with a selection, and its three refusals.

#include "TMBCore/session/TMBInkBuffer.h"
#include "TMBCore/session/TMBPieceText.h"
#include "TMBCore/views/TMBViews.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TMB::Loftra {
namespace {

using Command = TMBCaretCommand;
using Kind = TMBCaretPlanKind;

// One row of the table below: the selection handed to the planner and the plan it must give back.
// The deletion range is compared only in rows of kind deletion, so the other rows leave it empty.
struct PlanCase {
    const char* name;
    std::uint64_t anchor;
    std::uint64_t caret;
    Command command;
    Kind kind;
    std::uint64_t expectedAnchor;
    std::uint64_t expectedCaret;
    TMBSlice deletion;
};

// "ae\u0301z": the accent composes with the e, so the stops are 0, 1, 3, 4.
const std::u16string composedText = u"ae\u0301z";
const std::vector<std::uint64_t> composedStops = {0, 1, 3, 4};

TEST(CaretCommandPlanner, PlansByComposedCharacters)
{
    // Offset 2 lies between the e and its accent, inside the composed character from 1 to 3. Moves
    // from there go out to 1 or 3, and both deletes take the whole range 1 to 3 and leave the
    // caret at 1, so an accent is never cut from its letter. With a range selected, a plain move
    // only collapses it: from anchor 1 and caret 4, moving forward stays at 4 and is still a
    // selection change, because the range is gone.
    const PlanCase cases[] = {
        {"delete backward at 0", 0, 0, Command::deleteBackward, Kind::nothing, 0, 0, {}},
        {"delete forward at the end", 4, 4, Command::deleteForward, Kind::nothing, 4, 4, {}},
        {"move backward at 0", 0, 0, Command::moveBackward, Kind::nothing, 0, 0, {}},
        {"move forward at the end", 4, 4, Command::moveForward, Kind::nothing, 4, 4, {}},
        {"extend backward at 0", 0, 0, Command::extendBackward, Kind::nothing, 0, 0, {}},
        {"extend forward at the end", 4, 4, Command::extendForward, Kind::nothing, 4, 4, {}},
        {"move forward over the composed e", 1, 1, Command::moveForward, Kind::selectionChange, 3, 3, {}},
        {"move backward over the composed e", 3, 3, Command::moveBackward, Kind::selectionChange, 1, 1, {}},
        {"inside the sequence, move backward", 2, 2, Command::moveBackward, Kind::selectionChange, 1, 1, {}},
        {"inside the sequence, move forward", 2, 2, Command::moveForward, Kind::selectionChange, 3, 3, {}},
        {"inside the sequence, delete backward", 2, 2, Command::deleteBackward, Kind::deletion, 1, 1, {1, 3}},
        {"inside the sequence, delete forward", 2, 2, Command::deleteForward, Kind::deletion, 1, 1, {1, 3}},
        {"delete backward removes the composed e", 3, 3, Command::deleteBackward, Kind::deletion, 1, 1, {1, 3}},
        {"delete forward at 0", 0, 0, Command::deleteForward, Kind::deletion, 0, 0, {0, 1}},
        {"delete a selection", 4, 1, Command::deleteForward, Kind::deletion, 1, 1, {1, 4}},
        {"move backward collapses to the span's begin", 1, 4, Command::moveBackward, Kind::selectionChange, 1, 1, {}},
        {"move forward collapses to the span's end", 1, 4, Command::moveForward, Kind::selectionChange, 4, 4, {}},
        {"collapse even where the caret stands", 1, 4, Command::moveForward, Kind::selectionChange, 4, 4, {}},
        {"extend backward shrinks a forward selection", 0, 3, Command::extendBackward, Kind::selectionChange, 0, 1, {}},
        {"extend back to the anchor gives a caret", 0, 1, Command::extendBackward, Kind::selectionChange, 0, 0, {}},
        {"extend forward from a caret", 1, 1, Command::extendForward, Kind::selectionChange, 1, 3, {}},
        {"reversed span accepted", 4, 1, Command::extendBackward, Kind::selectionChange, 4, 0, {}},
    };
    for (const PlanCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Anchor and caret are passed in the order of the row, so a row such as 4, 1 gives a
        // selection whose caret stands before its anchor.
        const TMBSelectionSet selection = TMBPageSelection(testCase.anchor, testCase.caret);
        const TMBCaretPlan plan =
            TMBCaretCommandPlanner::plan(composedText, selection, composedStops, testCase.command);
        EXPECT_EQ(plan.kind, testCase.kind);
        EXPECT_EQ(plan.selection.active.anchor, testCase.expectedAnchor);
        EXPECT_EQ(plan.selection.active.caret, testCase.expectedCaret);
        // A deletion plan carries the selection to use once the text is gone. That is a bare caret
        // at the start of the removed range, hence no spans.
        if (plan.kind == Kind::deletion) {
            EXPECT_EQ(plan.deletion, testCase.deletion);
            EXPECT_TRUE(plan.selection.spans.empty());
        }
        // The span runs from the smaller offset to the larger whichever way the selection was
        // made: anchor 4 with caret 0 must begin at 0. Rows that end in a bare caret skip this, as
        // there is no range to look at.
        if (plan.kind == Kind::selectionChange && testCase.expectedAnchor != testCase.expectedCaret) {
            // This has to stop the test on failure, since calling front() on an empty vector is
            // undefined.
            ASSERT_EQ(plan.selection.spans.size(), 1u);
            EXPECT_EQ(plan.selection.spans.front().begin, std::min(testCase.expectedAnchor, testCase.expectedCaret));
        }
    }
}

TEST(CaretCommandPlanner, NothingKeepsTheInputSelectionAndAFreshPlanForgetsTheVerticalGoal)
{
    // The caret starts at 0 with navigation state already set, so one selection serves both
    // halves: moving backward has nowhere to go, moving forward reaches 1.
    TMBSelectionSet selection = TMBPageSelection(0, 0);
    selection.navigation.valid = true;
    selection.navigation.verticalGoal = TMBNavigationBoundary{.offset = 3};
    const TMBCaretPlan nothing =
        TMBCaretCommandPlanner::plan(composedText, selection, composedStops, Command::moveBackward);
    // The whole selection is compared, not just its offsets: a plan that does nothing hands back
    // what it was given.
    EXPECT_EQ(nothing.selection, selection);
    const TMBCaretPlan moved =
        TMBCaretCommandPlanner::plan(composedText, selection, composedStops, Command::moveForward);
    // A horizontal move makes the remembered goal of vertical movement stale, so the new selection
    // must carry neither the goal nor the valid mark.
    EXPECT_FALSE(moved.selection.navigation.verticalGoal.has_value());
    EXPECT_FALSE(moved.selection.navigation.valid);
}

TEST(CaretCommandPlanner, ExtendingKeepsTheAnchorEdge)
{
    // Both edges start as trailing so that the two checks differ: the anchor does not move and
    // keeps its edge, while the caret lands on a new stop, 3, and takes the leading edge there.
    const TMBSelectionSet selection = TMBPageSelection(1, 1, TMBSelectionEdge::trailing, TMBSelectionEdge::trailing);
    const TMBCaretPlan plan =
        TMBCaretCommandPlanner::plan(composedText, selection, composedStops, Command::extendForward);
    EXPECT_EQ(plan.selection.anchorEdge, TMBSelectionEdge::trailing);
    EXPECT_EQ(plan.selection.caretEdge, TMBSelectionEdge::leading);
}

TEST(CaretCommandPlanner, RefusesBrokenPartitionsAndSelections)
{
    // The sentence is the exact text of the exception. It tells a refused partition from a refused
    // selection, so a row cannot pass by failing for another reason.
    struct Refusal {
        const char* name;
        std::u16string text;
        std::vector<std::uint64_t> stops;
        TMBSelectionSet selection;
        const char* sentence;
    };
    // Three selections the planner must not accept: one with a second span, a bare caret that
    // still has a span, and a range from 0 to 2 whose only span covers just 0 to 1.
    TMBSelectionSet twoSpans = TMBPageSelection(0, 1);
    twoSpans.spans.push_back({2, 3});
    TMBSelectionSet caretWithSpan = TMBPageSelection(1, 1);
    caretWithSpan.spans.push_back({0, 1});
    TMBSelectionSet wrongSpan = TMBPageSelection(0, 2);
    wrongSpan.spans.front() = {0, 1};
    // In UTF-16 units the pair takes offsets 1 and 2, so the text has 4 units and 2 falls between
    // the halves. The stops 0, 1, 2, 4 are refused for that; the stops 0, 1, 3, 4 are sound, and
    // there the caret at 2 is what gets refused.
    const std::u16string pair = u"a\U0001F600b"; // a, surrogate pair, b
    const Refusal refusals[] = {
        {"no boundaries", u"abcde", {}, TMBPageSelection(0, 0), "Composed partition does not cover visual text"},
        {"not from 0", u"abcde", {1, 5}, TMBPageSelection(0, 0), "Composed partition does not cover visual text"},
        {"not to the end", u"abcde", {0, 2}, TMBPageSelection(0, 0), "Composed partition does not cover visual text"},
        {"repeated boundary", u"abcde", {0, 2, 2, 5}, TMBPageSelection(0, 0), "Invalid composed partition"},
        {"inside a surrogate pair", pair, {0, 1, 2, 4}, TMBPageSelection(0, 0), "Invalid composed partition"},
        {"two spans", u"abcde", {0, 1, 2, 3, 4, 5}, twoSpans, "Command requires one contiguous active selection"},
        {"caret with a span",
         u"abcde",
         {0, 1, 2, 3, 4, 5},
         caretWithSpan,
         "Command requires one contiguous active selection"},
        {"span is not anchor to caret",
         u"abcde",
         {0, 1, 2, 3, 4, 5},
         wrongSpan,
         "Command requires one contiguous active selection"},
        {"caret beyond the text",
         u"abcde",
         {0, 5},
         TMBPageSelection(6, 6),
         "Command requires one contiguous active selection"},
        {"caret inside a pair",
         pair,
         {0, 1, 3, 4},
         TMBPageSelection(2, 2),
         "Command requires one contiguous active selection"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Reaching ADD_FAILURE means the planner returned a plan. It does not end the test, so the
        // remaining rows still run.
        try {
            TMBCaretCommandPlanner::plan(refusal.text, refusal.selection, refusal.stops, Command::moveForward);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
            // addresses.
            EXPECT_STREQ(error.what(), refusal.sentence);
        }
    }
}

TEST(PageNavigation, CaretStopsPlanLikeTheFullPartition)
{
    // The text has 13 units. The thumb with its skin tone takes 5 to 9, so carets 6 and 8 split
    // surrogate pairs and are skipped, as the planner refuses them. Caret 7, between the thumb and
    // the tone, is kept: it is a valid offset inside one composed character.
    const std::u16string text = u"ab\u0301c \U0001F44D\U0001F3FD d\u05D0\u05D1";
    const std::vector<std::uint64_t> full = TMBComposedStops(text);
    const Command commands[] = {Command::moveBackward,  Command::moveForward,    Command::extendBackward,
                                Command::extendForward, Command::deleteBackward, Command::deleteForward};
    for (std::uint64_t caret = 0; caret <= text.size(); ++caret) {
        if (!TMBScalarBoundary(text, caret))
            continue;
        for (const Command command : commands) {
            SCOPED_TRACE(testing::Message() << "caret " << caret << " command " << static_cast<int>(command));
            const TMBSelectionSet selection = TMBPageSelection(caret, caret);
            const TMBCaretPlan expected = TMBCaretCommandPlanner::plan(text, selection, full, command);
            // The stops found around the caret go through the same partition check as the full
            // ones, so they too must begin at 0, end at the text's size and repeat nothing.
            const TMBCaretPlan near =
                TMBCaretCommandPlanner::plan(text, selection, TMBCaretStops(text, caret), command);
            EXPECT_EQ(near.kind, expected.kind);
            EXPECT_EQ(near.selection, expected.selection);
            EXPECT_EQ(near.deletion, expected.deletion);
        }
    }
}

TEST(PageNavigation, WordTargets)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::uint64_t caret;
        std::uint64_t backward;
        std::uint64_t forward;
    };
    // Backward goes to the start of a word and forward to the end of one, passing spaces and
    // punctuation on the way. In "one, two" caret 4 stands after the comma, so backward gives 0
    // and forward 8. Where no word lies in that direction the target is the edge of the text, as
    // for "  one" at 1, which gives 0.
    const Case cases[] = {
        {"middle of a word", u"one two three", 5, 4, 7},
        {"after a word", u"one two three", 7, 4, 13},
        {"before the first word", u"  one", 1, 0, 5},
        {"at the end", u"one two", 7, 4, 7},
        {"punctuation is no word", u"one, two", 4, 0, 8},
        {"Hebrew words", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 4, 0, 9},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(TMBWordBackwardTarget(testCase.text, testCase.caret), testCase.backward);
        EXPECT_EQ(TMBWordForwardTarget(testCase.text, testCase.caret), testCase.forward);
    }
}

TEST(PageNavigation, ArrowsMoveTheWayTheyPointInRightToLeftText)
{
    // The Latin line takes 0 to 4 and its line feed 5, so Hebrew starts at 6. Offset 6 follows the
    // line feed and must take its direction from the line it begins, not from the one before.
    const std::u16string text = u"latin\n\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
    EXPECT_FALSE(TMBRightToLeftAtCaret(text, 3));
    EXPECT_TRUE(TMBRightToLeftAtCaret(text, 8));
    EXPECT_TRUE(TMBRightToLeftAtCaret(text, 6)); // start of the Hebrew line
    const bool extend = false;
    // Backward and forward mean text order. Left therefore steps backward in Latin but forward in
    // Hebrew, and right with extension in Hebrew extends backward.
    EXPECT_EQ(TMBArrowCommand(TMBArrow::left, extend, TMBRightToLeftAtCaret(text, 3)), Command::moveBackward);
    EXPECT_EQ(TMBArrowCommand(TMBArrow::left, extend, TMBRightToLeftAtCaret(text, 8)), Command::moveForward);
    EXPECT_EQ(TMBArrowCommand(TMBArrow::right, !extend, TMBRightToLeftAtCaret(text, 8)), Command::extendBackward);
}

// The session's writing text in many pieces, as edits leave it.
std::shared_ptr<const TMBPieceText> inPieces(const std::u16string& text)
{
    // Each step puts back the unit it removes, at 1, 4, 7 and so on, so the content stays equal to
    // the text while its units come from separate edits. An edit may take one half of a surrogate
    // pair, so readers must cope with a pair that spans two pieces. Texts of fewer than two units
    // are left as built.
    auto pieces = std::make_shared<const TMBPieceText>(text);
    for (std::size_t at = 1; at < text.size(); at += 3)
        pieces = pieces->replaced(at, 1, std::u16string_view(text).substr(at, 1));
    return pieces;
}

// Stops, direction and plans read from the units around the caret equal those of the whole text, at every
// caret, and the text is never joined for them (lines end in LF, CR LF or lone CR; clusters that look back:
// flags, joined emoji, accents; lines longer than one read of the scan).
TEST(PageNavigation, ThePiecesOfTheSessionsTextAnswerAsTheWholeTextWithoutJoiningIt)
{
    const std::u16string longLine = std::u16string(5000, u'a') + u"e\u0301\n" + std::u16string(9000, u'b') + u"e\u0301";
    // The flag text has three regional indicators on each of its first two lines. They pair up
    // from the start of a run, so the count has to begin again after the line feed; carrying the
    // odd one over would pair the second line wrongly. The family emoji likewise is followed by a
    // line that opens with a joiner, which must not attach across the break.
    const std::u16string texts[] = {
        u"",
        u"x\n",
        u"ab\u0301c \U0001F44D\U0001F3FD d\u05D0\u05D1",
        u"one\r\ntwo\r\n\r\nthree\r\n",
        u"a\rb\r\rc\r",
        u"\U0001F1EB\U0001F1F7\U0001F1E9\n\U0001F1EA\U0001F1F8\U0001F1EA\nx",
        u"\U0001F468\u200D\U0001F469\u200D\U0001F467\n\u200D\U0001F466 e\u0301\n\u0301",
        u"latin\n\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\nmore latin",
        longLine,
    };
    const Command commands[] = {Command::moveBackward,  Command::moveForward,    Command::extendBackward,
                                Command::extendForward, Command::deleteBackward, Command::deleteForward};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(testing::Message() << "text of " << text.size() << " units");
        const std::shared_ptr<const TMBPieceText> pieces = inPieces(text);
        for (std::uint64_t caret = 0; caret <= text.size(); ++caret) {
            // Keeps three carets out of every 97 and the last four, so the accent that ends the
            // long line is still met. The subtraction cannot wrap, as the caret never exceeds the
            // size.
            if (text.size() > 100 && caret % 97 > 2 && text.size() - caret > 3)
                continue; // long lines: a few carets of each stretch
            SCOPED_TRACE(testing::Message() << "caret " << caret);
            const std::vector<std::uint64_t> stops = TMBCaretStops(text, caret);
            // The stops are compared even at carets inside a surrogate pair. A mismatch ends the
            // test, because the plans below are all built on these stops.
            ASSERT_EQ(TMBCaretStops(*pieces, caret), stops);
            EXPECT_EQ(TMBRightToLeftAtCaret(*pieces, caret), TMBRightToLeftAtCaret(text, caret));
            if (!TMBScalarBoundary(text, caret))
                continue;
            for (const Command command : commands) {
                // The anchor is one unit back, or at the caret itself at 0. One unit back can fall
                // inside a surrogate pair, an anchor the planner would refuse.
                const TMBSelectionSet selection = TMBPageSelection(caret > 0 ? caret - 1 : caret, caret);
                if (!TMBScalarBoundary(text, selection.active.anchor))
                    continue;
                for (const TMBSelectionSet& from : {TMBPageSelection(caret, caret), selection}) {
                    // Both calls get the same stops, so a difference can only come from how the
                    // planner reads the text.
                    const TMBCaretPlan whole = TMBCaretCommandPlanner::plan(text, from, stops, command);
                    const TMBCaretPlan read = TMBCaretCommandPlanner::plan(*pieces, from, stops, command);
                    EXPECT_EQ(read.kind, whole.kind);
                    EXPECT_EQ(read.selection, whole.selection);
                    EXPECT_EQ(read.deletion, whole.deletion);
                }
            }
        }
        // Asked after all the carets, so that a join caused by any query above would show. A text
        // of at most one piece is exempt, having nothing to join.
        EXPECT_TRUE(pieces->pieceCount() <= 1 || !pieces->holdsView());
    }
}

// A line longer than the units read around the caret is read whole, with the same answers.
TEST(PageNavigation, ALineTooLongToReadAroundTheCaretGivesTheWholeTextsStops)
{
    // One line of 75001 regional indicators, two units each, then e at 150002 and its accent at
    // 150003. Whether a caret splits a flag depends on how many indicators precede it: 70000 has
    // 35000 before it and stands between flags, 70002 has 35001 and stands inside one. A guess
    // from nearby units alone could get this wrong.
    std::u16string text;
    for (int indicator = 0; indicator < 75001; ++indicator)
        text += u"\U0001F1EB";
    text += u"e\u0301";
    const std::shared_ptr<const TMBPieceText> pieces = inPieces(text);
    for (const std::uint64_t caret : {0, 2, 70000, 70002, 150002, 150003, 150004}) {
        SCOPED_TRACE(testing::Message() << "caret " << caret);
        EXPECT_EQ(TMBCaretStops(*pieces, caret), TMBCaretStops(text, caret));
    }
}

TEST(ScrollGeometry, FlowWidthInsetAndHeight)
{
    struct Case {
        const char* name;
        double visibleWidth;
        double flowWidth;
        double inset;
    };
    // The rows follow one rule: the flow gets the visible width less 112, at most 680, and the
    // inset is half of what is left over, without its fraction. For 905 that is 793, so the flow
    // is 680 and the inset 56, from 56.5.
    const Case cases[] = {
        {"wide window", 900, 680, 54},
        {"narrow window", 500, 388, 0},
        {"odd inset truncated", 905, 680, 56},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TMBScrollViewport viewport =
            TMBScrollViewportFor(testCase.visibleWidth, 600, writingFlowOriginX, writingMaximumFlowWidth);
        EXPECT_EQ(viewport.flowWidth, testCase.flowWidth);
        EXPECT_EQ(viewport.inset, testCase.inset);
    }
    // A visible width of 112 leaves exactly nothing for the flow, and 50 leaves less than nothing;
    // both are refused rather than clamped.
    for (const double tooNarrow : {112.0, 50.0}) {
        EXPECT_THROW(TMBScrollViewportFor(tooNarrow, 600, writingFlowOriginX, writingMaximumFlowWidth),
                     std::invalid_argument);
    }
    EXPECT_THROW(TMBScrollViewportFor(900, 0, writingFlowOriginX, writingMaximumFlowWidth), std::invalid_argument);
    // The page is never shorter than the visible 600: content of 100 does not fill it, and unknown
    // content counts as none. Content of 1000 gives 1088, the content plus 88 of margin.
    EXPECT_EQ(TMBScrollPageHeight(100.0, 600, writingFlowOriginY), 600);
    EXPECT_EQ(TMBScrollPageHeight(1000.0, 600, writingFlowOriginY), 1088);
    EXPECT_EQ(TMBScrollPageHeight(std::nullopt, 600, writingFlowOriginY), 600);
}

} // namespace
} // namespace TMB::Loftra
