/*
 * These tests lay Markdown out into a flow frame and check where its items land, how high they are
 * and what a later frame may keep from an earlier one. The usual path is Markdown to session,
 * session to typography, then both to a frame, and the steps must run in that order because each
 * reads the result before it. Some tests call TMBPrepareFlowFrame with operands filled in by hand,
 * to reach inputs and refusals that the helpers do not produce. The reuse tests build one frame
 * with a previous frame and one without, and take the second as the reference.
 */
#include "LayoutFixture.h"

#include "support/Refusal.h"

#include <algorithm>
#include <cmath>

namespace TMB::Loftra {
namespace {

// The expression is wrapped in a lambda so that it runs inside refusalOf; as a plain argument it
// would throw before refusalOf was entered. The result is cast to void because only the refusal
// matters. Commas outside parentheses would split the macro argument, so pass a single call.
#define EXPECT_REFUSAL(expression, sentence)                                                                           \
    EXPECT_EQ(Testing::refusalOf([&] { (void)(expression); }), Testing::Refusal::invalidArgument(sentence))

using Testing::frameOf;
using Testing::sessionOf;
using Testing::typographyOf;

// Holds the session, typography and frame of the latest layout, so a test can run many cases in a
// loop and read the result from the members. Tests that compare several frames keep their own
// locals instead, since the members hold one layout at a time.
class FlowFrameTest : public Testing::LayoutTest {
protected:
    // Replaces all three members in dependency order: a new session, its typography, then the
    // frame made from both. The returned reference is to the member, so the next call overwrites
    // what it refers to; copy the frame to keep it.
    const TMBFlowLayoutFrame& layOut(const std::u16string& markdown, double width = 600)
    {
        session.emplace(sessionOf(markdown));
        typography = typographyOf(*session);
        frame = frameOf(*session, typography, width);
        return frame;
    }

    // The space between the bottom of item i and the top of item i + 1.
    double spacingAfter(std::size_t i) const
    {
        // Both lookups use at(), so a missing neighbour throws instead of reading past the end.
        // The optional origins and the height are dereferenced unchecked, so both items must
        // already be placed.
        const auto& above = frame.items.at(i);
        const auto& below = frame.items.at(i + 1);
        return below.origin->y - (above.origin->y + *above.height);
    }

    // Optional because no session exists until a test emplaces one; emplace also drops the session
    // of the preceding case.
    std::optional<TMBLoftraSession> session;
    TMBWritingTypography typography;
    TMBFlowLayoutFrame frame;
};

TEST_F(FlowFrameTest, SpacingFollowsListsAndHeadings)
{
    // The item field is the index of the upper item of the pair, and spacing is the distance
    // expected from its bottom to the top of the next item.
    struct Case {
        const char* name;
        std::u16string markdown;
        std::size_t item;
        double spacing;
    };
    // The results follow one pattern: spacing is 4 when both items lie in a common tight list, at
    // whatever level, and 12 otherwise. In the nested cases the items are outer, inner, inner,
    // outer, so index 1 measures between the two inner items and index 2 measures the step back
    // out. A heading adds its own amount to the 12: 28 for level 1, giving 40, and 20 for level 2,
    // giving 32.
    const Case cases[] = {
        {"tight list", u"- one\n- two\n- three\n", 0, 4},
        {"loose list", u"- one\n\n- two\n", 0, 12},
        {"tight list nested in a loose one", u"- one\n\n  - inner\n  - next\n\n- two\n", 1, 4},
        {"out of a nested tight list", u"- one\n\n  - inner\n  - next\n\n- two\n", 2, 12},
        {"loose list nested in a tight one", u"- a\n  - x\n\n  - y\n- b\n", 1, 4},
        {"two tight lists side by side", u"- a\n- b\n\n* c\n* d\n", 1, 12},
        {"paragraph after a list", u"- one\n\nafter\n", 0, 12},
        {"paragraph before a level-1 heading", u"text\n\n# Heading\n", 0, 12 + 28},
        {"paragraph before a level-2 heading", u"text\n\n## Heading\n", 0, 12 + 20},
        {"two paragraphs", u"one\n\ntwo\n", 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layOut(c.markdown);
        // The pair needs index item + 1 to exist. Stopping here reports a wrong item count as
        // such, not as an exception from at().
        ASSERT_GT(frame.items.size(), c.item + 1);
        EXPECT_DOUBLE_EQ(spacingAfter(c.item), c.spacing);
    }
}

TEST_F(FlowFrameTest, ItemsStackWithoutOverlapAndContentHeightCoversThem)
{
    // The narrow width of 240 forces the paragraph to wrap, so the stacking is checked with an
    // item several lines high as well as with single lines, a rule, a code block and a table.
    layOut(u"# Title\n\nA paragraph long enough to wrap onto more than one line at this narrow width of the "
           u"flow, so that its height is several lines.\n\n- a\n- b\n\n> quoted\n\n---\n\n```\ncode\n```\n\n"
           u"| a | b |\n|---|---|\n| 1 | 2 |\n",
           240);
    ASSERT_TRUE(frame.contentHeight);
    // Carries the lower edge of the item before, starting at 0 so that the first item may not
    // begin above the frame.
    double bottom = 0;
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& placed = frame.items[i];
        // Must be an assertion that ends the test, because the lines below dereference both
        // optionals. The reason is printed since it can tell why an item was not placed.
        ASSERT_TRUE(placed.origin && placed.height) << placed.reason;
        EXPECT_TRUE(placed.reason.empty()) << placed.reason;
        EXPECT_GE(placed.origin->y, bottom);
        bottom = placed.origin->y + *placed.height + (placed.codeInset ? 16 : 0);
    }
    // The table comes last, so bottom ends without any code padding and the content height has to
    // stop exactly at the table's lower edge, with no gap after it.
    EXPECT_DOUBLE_EQ(*frame.contentHeight, bottom);
}

TEST_F(FlowFrameTest, EmptyDocumentHasTheRootFontsCaret)
{
    // With no items there is nothing to take a height from, so the frame must fall back to one
    // line of the body font: both the content height and the zero-width caret at the origin use
    // it.
    layOut(u"");
    EXPECT_TRUE(frame.items.empty());
    const Text::Font body = TMBWritingBodyFont(TMBWritingMode::writing);
    // Negative leading counts as zero, so it cannot make the line shorter than ascent plus
    // descent.
    const double height = body.ascent() + body.descent() + std::max(body.leading(), 0.0);
    ASSERT_TRUE(frame.contentHeight);
    EXPECT_DOUBLE_EQ(*frame.contentHeight, height);
    EXPECT_EQ(frame.emptyCaret, (TMBFlowRect{0, 0, 0, height}));
}

TEST_F(FlowFrameTest, CodeBlocksAreInsetAboveTwentyFivePoints)
{
    struct Case {
        const char* name;
        double width;
        bool inset;
    };
    // The limit itself is not inset: 25 keeps the full width, while 25.5 is inset and leaves 25.5
    // - 24 = 1.5 points for the text.
    for (const Case& c : {Case{"wide", 600, true}, Case{"just wide enough", 25.5, true}, Case{"narrow", 25, false}}) {
        SCOPED_TRACE(c.name);
        layOut(u"```\ncode\n```\n\nafter\n", c.width);
        const auto& code = frame.items.at(0);
        EXPECT_EQ(code.codeInset, c.inset);
        // The inset takes 12 points on each side, so a width of 600 leaves 576.
        EXPECT_DOUBLE_EQ(*code.availableWidth, c.inset ? c.width - 24 : c.width);
        EXPECT_EQ(code.origin->x, c.inset ? 12 : 0);
        EXPECT_EQ(code.origin->y, c.inset ? 8 : 0);
        // The origin is that of the text, 8 points below the top of the box when inset. Stepping
        // back to the box top lets the next line add the height, both paddings (8 + 8) and the
        // usual gap of 12 to find the following item.
        const double boxTop = code.origin->y - (c.inset ? 8 : 0);
        EXPECT_DOUBLE_EQ(frame.items.at(1).origin->y, boxTop + *code.height + (c.inset ? 16 : 0) + 12);
    }
}

TEST_F(FlowFrameTest, ThematicBreakIsSixteenPointsHigh)
{
    layOut(u"a\n\n---\n\nb\n");
    // Index 1, because the paragraph above the rule is item 0.
    const auto& rule = frame.items.at(1);
    EXPECT_EQ(rule.kind, TMBPlacementKind::rule);
    EXPECT_DOUBLE_EQ(*rule.height, 16);
}

TEST_F(FlowFrameTest, TrailingSpacesGoBelowTheirItemOrAboveTheFirst)
{
    session.emplace(sessionOf(u"one\n\ntwo\n\nthree\n"));
    typography = typographyOf(*session);
    // The operands are filled by hand because the spaces have to be set on them; the same operands
    // then make both frames, so the spaces are the only difference between plain and spaced.
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    operands.width = 600;
    operands.gap = 12;
    const TMBFlowLayoutFrame plain = TMBPrepareFlowFrame(*session, operands);
    // Offset 11 falls inside "three", which makes the 30 points belong to item 2. The unanchored 7
    // points go above the first item even though their offset is 0 as well as its start. The list
    // is deliberately out of offset order, and a height of zero is accepted and changes nothing.
    operands.trailingSpaces = {{.offset = 11, .anchored = true, .height = 30},
                               {.offset = 0, .anchored = false, .height = 7},
                               {.offset = 1, .anchored = true, .height = 0}};
    const TMBFlowLayoutFrame spaced = TMBPrepareFlowFrame(*session, operands);
    EXPECT_DOUBLE_EQ(spaced.items[0].origin->y, 7);
    EXPECT_DOUBLE_EQ(spaced.items[2].trailingSpace, 30);
    EXPECT_DOUBLE_EQ(spaced.items[0].trailingSpace, 0);
    // The frame grows by the sum of all the spaces: 30 + 7 + 0 = 37.
    EXPECT_DOUBLE_EQ(*spaced.contentHeight, *plain.contentHeight + 37);
    // A height must be finite and not negative. Each bad value replaces the whole list, so nothing
    // else in the operands can cause the refusal.
    for (const double bad : {-1.0, double(INFINITY), double(NAN)}) {
        operands.trailingSpaces = {{.offset = 0, .anchored = true, .height = bad}};
        EXPECT_REFUSAL(TMBPrepareFlowFrame(*session, operands), "invalid trailing flow space");
    }
}

TEST_F(FlowFrameTest, OperandsAreChecked)
{
    session.emplace(sessionOf(u"text\n"));
    typography = typographyOf(*session);
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    // A width of zero is refused, so the width must be positive before the later checks can reach
    // their own subject.
    operands.width = 0;
    EXPECT_REFUSAL(TMBPrepareFlowFrame(*session, operands), "invalid flow layout operands");
    operands.width = 100;
    // Negative zero compares equal to zero, so it has to pass as an ordinary zero gap and indent
    // and not count as a negative number.
    operands.gap = -0.0;
    operands.indentStep = -0.0;
    EXPECT_NO_THROW(TMBPrepareFlowFrame(*session, operands));
    // The backing has to hold the text the session currently projects. Here the session holds
    // "text", so "other" is refused even though every number is valid.
    operands.backing = Text::AttributedString(u"other");
    EXPECT_REFUSAL(TMBPrepareFlowFrame(*session, operands), "full backing differs from current projection");
}

// The fonts of items without text of their own are found by owner and offset whatever their order (the
// typography hands them over in item order); a second font for one owner is refused.
TEST_F(FlowFrameTest, EmptyItemFontsAreFoundInAnyOrder)
{
    // Collects blocks that lack text in different ways: an empty heading, a blank line in a code
    // block, an empty table cell, an empty list item, an empty math block and an HTML block.
    session.emplace(sessionOf(u"# \n\n```\n\nx\n```\n\n| a |\n|---|\n|  |\n\n- \n- b\n\n$$\n\n$$\n\n<div>\n\n"));
    typography = typographyOf(*session);
    const TMBFlowLayoutFrame inOrder = frameOf(*session, typography);
    const std::vector<TMBEmptyFlowFont>& fonts = typography.emptyFonts;
    // Guards the premise of the test: with too few fonts, reversing the list would prove little.
    ASSERT_GE(fonts.size(), 5u);
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    // Width, gap and indent have to agree with what frameOf uses, or the frames would differ for
    // reasons other than the order of the fonts.
    operands.width = 600;
    operands.gap = 12;
    operands.indentStep = TMBWritingContainerIndent(*session, typography);
    operands.emptyFonts = std::vector<TMBEmptyFlowFont>(fonts.rbegin(), fonts.rend());
    const TMBFlowLayoutFrame reversed = TMBPrepareFlowFrame(*session, operands);
    ASSERT_EQ(reversed.items.size(), inOrder.items.size());
    for (std::size_t i = 0; i < inOrder.items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reversed.items[i].kind, inOrder.items[i].kind);
        EXPECT_EQ(reversed.items[i].height, inOrder.items[i].height);
        EXPECT_EQ(reversed.items[i].origin, inOrder.items[i].origin);
    }
    EXPECT_EQ(reversed.contentHeight, inOrder.contentHeight);
    // A copy, because fonts refers into the typography, which should stay as it is. Repeating the
    // first entry gives one owner and offset two fonts, and the refusal holds even though the two
    // are identical.
    std::vector<TMBEmptyFlowFont> twice = fonts;
    twice.push_back(fonts.front());
    operands.emptyFonts = std::move(twice);
    EXPECT_REFUSAL(TMBPrepareFlowFrame(*session, operands), "empty metric operand is ambiguous");
}

// Containers nested deeper than the width can indent (or a list number wider than a third of it) are
// laid out as the content of the deepest indented one: the text keeps two thirds of the width and is
// set as a paragraph, never left pending.
TEST_F(FlowFrameTest, NestingPastTheIndentedLevelsLaysOutAsContent)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        double width;
    };
    const Case cases[] = {
        {"huge list number in a narrow window", u"999999999. first\n1000000000. second\n\nafter\n", 60},
        {"deep quotes", u"> > > > > > deep\n\nafter\n", 100},
        {"quotes nested past the scanner's depth limit", std::u16string(200, u'>') + u" deep\n\nafter\n", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layOut(c.markdown, c.width);
        const auto& nested = frame.items.front();
        EXPECT_EQ(nested.kind, TMBPlacementKind::paragraph);
        EXPECT_TRUE(nested.reason.empty()) << nested.reason;
        ASSERT_TRUE(nested.origin && nested.height && nested.availableWidth);
        // For the widths 60, 100 and 300 the text must keep at least 40, about 66.67 and 200
        // points; the 0.01 absorbs rounding.
        EXPECT_GE(*nested.availableWidth, c.width * 2 / 3 - 0.01);
        const auto& after = frame.items.back();
        EXPECT_EQ(after.kind, TMBPlacementKind::paragraph);
        EXPECT_TRUE(frame.contentHeight);
        // A point just inside the text's top left corner must hit item 0, so the nested text can
        // be reached by position as well as drawn.
        const auto hit = TMBHitFlow(frame, *session, {nested.origin->x + 1, nested.origin->y + 2}, std::nullopt);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->item, 0u);
    }
}

TEST_F(FlowFrameTest, TypingReusesTheUnchangedParagraphs)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::u16string typedAfter; // the edit goes right after this text
    };
    const Case cases[] = {
        {"three paragraphs", u"one\n\ntwo\n\nthree\n", u"one\n\ntw"},
        {"with a code block", u"one\n\n```\ncode\n```\n\ntwo\n\nthree\n", u"one\n\n```\ncode\n```\n\ntw"},
        {"with a math block", u"one\n\n$$\nx^2\n$$\n\ntwo\n\nthree\n", u"one\n\n$$\nx^2\n$$\n\ntw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.emplace(sessionOf(c.markdown));
        const TMBWritingTypography before = typographyOf(*session);
        const TMBFlowLayoutFrame previous = frameOf(*session, before);
        // The length of the prefix is the offset of the edit, and the empty range {at, at} makes
        // it an insertion. In the first case that is 7, which turns "two" into "twxo".
        const std::uint64_t at = c.typedAfter.size();
        session->replaceSource({at, at}, u"x");
        // Once the source changes, the old frame no longer matches the session. It may still be
        // handed over as a source of lines to reuse.
        EXPECT_FALSE(previous.matches(*session));
        const TMBWritingTypography after = typographyOf(*session, &before);
        const TMBFlowLayoutFrame reused = frameOf(*session, after, 600, &previous);
        // Same session and typography but no previous frame, so it shows what a full layout gives;
        // the reused frame must not differ from it.
        const TMBFlowLayoutFrame fresh = frameOf(*session, after);
        ASSERT_EQ(reused.items.size(), fresh.items.size());
        std::size_t shared = 0;
        for (std::size_t i = 0; i < reused.items.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& a = reused.items[i];
            const auto& b = fresh.items[i];
            EXPECT_EQ(a.kind, b.kind);
            EXPECT_EQ(a.origin, b.origin);
            EXPECT_EQ(a.height, b.height);
            if (a.paragraph && b.paragraph) {
                EXPECT_EQ(a.paragraph->local->lineRanges(), b.paragraph->local->lineRanges());
                EXPECT_EQ(TMBPlacedParagraphGeometry(reused, a)->visual(), b.paragraph->directional.geometry->visual());
                // Compares the storage itself, not its content, since equal lines typeset again
                // would not be reuse. The same index works in both frames because the insertion
                // adds and removes no items.
                const bool same = a.paragraph->local == previous.items[i].paragraph->local;
                shared += same ? 1 : 0;
                const TMBSlice slice = a.item->projected;
                // The edited paragraph is recognised by "twx", which occurs only where the x was
                // typed.
                const bool edited = std::u16string_view(reused.basis->visual)
                                        .substr(slice.begin, slice.end - slice.begin)
                                        .find(u"twx") != std::u16string_view::npos;
                EXPECT_EQ(same, !edited);
            }
        }
        // The exact count also fails if the comparison above was skipped because paragraphs were
        // missing.
        EXPECT_EQ(shared, 2u) << "the first and last paragraphs keep their line storage";
        // Lines depend on the width they were broken at. With 500 in place of 600 no paragraph may
        // keep its storage, not even one whose text is unchanged.
        const TMBFlowLayoutFrame wider = frameOf(*session, after, 500, &previous);
        for (std::size_t i = 0; i < wider.items.size(); ++i) {
            if (wider.items[i].paragraph) {
                EXPECT_NE(wider.items[i].paragraph->local, previous.items[i].paragraph->local);
            }
        }
    }
}

TEST_F(FlowFrameTest, CodeBlocksAreReusedOnlyWhileTheirTextStaysTheSame)
{
    struct Case {
        const char* name;
        std::u16string typedAfter;      // the edit goes right after this text
        std::vector<bool> blocksReused; // per code block, in document order
    };
    // Has a fenced block with a blank line inside and an indented block, with a paragraph before
    // each, so an edit can fall above both, in the first or in the second.
    const std::u16string markdown = u"one\n\n```\nab\n\ncd\n```\n\ntwo\n\n    ef\n";
    const Case cases[] = {
        {"typing above both blocks", u"on", {true, true}},
        {"typing inside the first block", u"one\n\n```\na", {false, true}},
        {"typing inside the second block", u"one\n\n```\nab\n\ncd\n```\n\ntwo\n\n    e", {true, false}},
        {"a line added to the first block", u"one\n\n```\nab\n", {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.emplace(sessionOf(markdown));
        const TMBWritingTypography before = typographyOf(*session);
        const TMBFlowLayoutFrame previous = frameOf(*session, before);
        const std::uint64_t at = c.typedAfter.size();
        // After a prefix that ends in a newline a whole line is inserted, so the block gains a
        // line; otherwise a single character goes into an existing one.
        session->replaceSource({at, at}, c.typedAfter.back() == u'\n' ? u"gh\n" : u"x");
        const TMBWritingTypography after = typographyOf(*session, &before);
        const TMBFlowLayoutFrame reused = frameOf(*session, after, 600, &previous);
        const TMBFlowLayoutFrame fresh = frameOf(*session, after);
        ASSERT_EQ(reused.items.size(), fresh.items.size());
        std::vector<bool> blocksReused;
        for (std::size_t i = 0; i < reused.items.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& a = reused.items[i];
            const auto& b = fresh.items[i];
            EXPECT_EQ(a.kind, b.kind);
            EXPECT_EQ(a.origin, b.origin);
            EXPECT_EQ(a.height, b.height);
            // Skips items that are not text blocks, so blocksReused gets one entry per code block
            // and lines up with the expected list.
            if (!b.textBlock) {
                continue;
            }
            ASSERT_TRUE(a.textBlock);
            EXPECT_TRUE(a.textBlock->complete);
            // Even a block whose lines are kept must be bound to the new frame's basis. Typing
            // above both blocks moves them by one unit, so a binding left from the previous frame
            // would give old positions.
            EXPECT_EQ(a.textBlock->binding.basis, reused.basis);
            EXPECT_EQ(a.textBlock->binding.visual, b.textBlock->binding.visual);
            EXPECT_EQ(a.textBlock->binding.owner.path, b.textBlock->binding.owner.path);
            EXPECT_EQ(a.textBlock->height, b.textBlock->height);
            ASSERT_EQ(a.textBlock->textLines.size(), b.textBlock->textLines.size());
            for (std::size_t k = 0; k < a.textBlock->textLines.size(); ++k) {
                const auto& lineA = a.textBlock->textLines[k];
                const auto& lineB = b.textBlock->textLines[k];
                EXPECT_EQ(lineA.range, lineB.range);
                EXPECT_EQ(lineA.top, lineB.top);
                EXPECT_EQ(lineA.height, lineB.height);
                ASSERT_TRUE(lineA.directional.geometry);
                EXPECT_EQ(lineA.directional.geometry->visual(), lineB.directional.geometry->visual());
                // Each side is asked with the basis of its own frame, at the end of the line,
                // where a position that was not moved along with the edit would show.
                EXPECT_EQ(lineA.directional.geometry->caretsAt(lineB.range.end, *reused.basis),
                          lineB.directional.geometry->caretsAt(lineB.range.end, *fresh.basis));
                EXPECT_EQ(lineA.directional.cells, lineB.directional.cells);
            }
            ASSERT_EQ(a.textBlock->breaks.size(), b.textBlock->breaks.size());
            for (std::size_t k = 0; k < a.textBlock->breaks.size(); ++k) {
                EXPECT_EQ(a.textBlock->breaks[k].slice, b.textBlock->breaks[k].slice);
            }
            // A reused layout keeps the previous frame's typeset lines.
            blocksReused.push_back(previous.items[i].textBlock &&
                                   a.textBlock->lines == previous.items[i].textBlock->lines);
        }
        // Comparing whole vectors also checks that exactly two blocks were found.
        EXPECT_EQ(blocksReused, c.blocksReused);
    }
}

TEST_F(FlowFrameTest, TypographyProofsFollowSpansAndModes)
{
    // The mode is set before the typography is made, because the typography is derived from the
    // session. The session ends with the call, and the frame and typography are returned together
    // for use without it.
    auto frameFor = [&](const std::u16string& markdown, TMBWritingMode mode) {
        TMBLoftraSession s = sessionOf(markdown);
        s.mode = mode;
        auto t = typographyOf(s);
        return std::pair{frameOf(s, t), t};
    };
    const auto [plain, plainTypography] = frameFor(u"ab cd\n\nef\n", TMBWritingMode::writing);
    const auto [strong, strongTypography] = frameFor(u"**ab** cd\n\nef\n", TMBWritingMode::writing);
    const auto [later, laterTypography] = frameFor(u"ab **cd**\n\nef\n", TMBWritingMode::writing);
    const auto [focus, focusTypography] = frameFor(u"ab cd\n\nef\n", TMBWritingMode::focus);
    const auto [code, codeTypography] = frameFor(u"ab cd\n\n```\nx\n```\n", TMBWritingMode::writing);

    // Slices are in the projected text, where "ab cd" covers {0, 5} and "ef" covers {6, 8}, with
    // one unit between the paragraphs.
    Detail::TMBDefaultTypographyRangeProof same(plain, plain);
    ASSERT_FALSE(same.empty());
    EXPECT_TRUE(same.matches({0, 0}, {0, 0}));
    EXPECT_TRUE(same.matches({6, 8}, {6, 8}));
    EXPECT_TRUE(same.matches({0, 5}, {0, 5})) << "a query before the last one restarts the cursors";
    EXPECT_FALSE(same.matches({0, 2}, {6, 8})) << "different text";

    // Every key frame A uses must be known to frame B.
    EXPECT_TRUE(Detail::TMBDefaultTypographyRangeProof(strong, plain).empty());
    // Strong covers {0, 2} in one frame and {3, 5} in the other. Both frames know the same fonts,
    // so the proof is not empty and the answer depends on the slice: "ef" matches, while {2, 5}
    // fails because of "cd" although its space is alike.
    Detail::TMBDefaultTypographyRangeProof faces(strong, later);
    ASSERT_FALSE(faces.empty());
    EXPECT_FALSE(faces.matches({0, 2}, {0, 2})) << "strong in one frame only";
    EXPECT_FALSE(faces.matches({2, 5}, {2, 5})) << "a difference inside the slice";
    EXPECT_TRUE(faces.matches({6, 8}, {6, 8}));

    EXPECT_TRUE(Detail::TMBDefaultTypographyRangeProof(plain, focus).empty()) << "different writing modes";
    Detail::TMBDefaultTypographyRangeProof preformatted(code, code);
    // A frame with a code block gives no proof even against itself, and an empty proof matches
    // nothing, not even the empty range that succeeds above.
    EXPECT_TRUE(preformatted.empty());
    EXPECT_FALSE(preformatted.matches({0, 0}, {0, 0}));

    EXPECT_TRUE(TMBDefaultTypographyRangeMatches(*plainTypography.defaultSnapshot, *plain.basis, {3, 5},
                                                 *strongTypography.defaultSnapshot, *strong.basis, {3, 5}));
    EXPECT_FALSE(TMBDefaultTypographyRangeMatches(*plainTypography.defaultSnapshot, *plain.basis, {0, 2},
                                                  *strongTypography.defaultSnapshot, *strong.basis, {0, 2}));
    // Compatibility is a statement about the two snapshots as a whole: it holds here although
    // their range {0, 2} was just found to differ.
    EXPECT_TRUE(TMBCompatibleDefaultTypography(*plainTypography.defaultSnapshot, *strongTypography.defaultSnapshot));
}

} // namespace
} // namespace TMB::Loftra

namespace TMB::Loftra {
namespace {

TEST_F(FlowFrameTest, EveryFormulaIsPlacedOnceInsideItsOwnItem)
{
    // Formulas in every kind of owner, several in one paragraph and in one table: each must be found at
    // its own owner and nowhere else.
    std::u16string markdown;
    // Repeating the text puts equal formulas at different offsets, so a lookup by content instead
    // of by owner and position would place them wrongly.
    for (int copy = 0; copy < 3; ++copy) {
        markdown += u"Plain $a$ and $b$ $c$ here.\n\n"
                    u"- item $x^2$\n  - deeper $y$\n\n"
                    u"> quoted $q$\n\n"
                    u"| h $t$ | k |\n|---|---|\n| $u$ | v $w$ |\n\n"
                    u"$$\nz+1\n$$\n\n"
                    u"Text without a formula.\n\n";
    }
    layOut(markdown);
    // Counted from the text above: three in the plain paragraph, two in the list, one in the
    // quote, three in the table and one display block. Three copies make 30; change the number
    // along with the text.
    constexpr std::size_t formulasPerCopy = 10;
    ASSERT_EQ(frame.assets.size(), 3 * formulasPerCopy);
    // Counts the placements of each formula, so that one missing and one placed twice both show,
    // where a comparison of totals could let them cancel out.
    std::vector<int> placements(frame.assets.size(), 0);
    for (const TMBFlowAssetPlacement& placement : frame.assetPlacements) {
        ASSERT_LT(placement.assetIndex, frame.assets.size());
        ++placements[placement.assetIndex];
    }
    for (std::size_t k = 0; k < frame.assets.size(); ++k) {
        SCOPED_TRACE(k);
        const TMBPreparedFlowAsset& asset = frame.assets[k];
        EXPECT_TRUE(asset.reason.empty()) << asset.reason;
        EXPECT_EQ(placements[k], 1);
        if (k > 0) {
            EXPECT_LT(frame.assets[k - 1].asset.source.begin, asset.asset.source.begin) << "kept in source order";
        }
        // The box lies inside the item whose source holds the formula's.
        const auto owner = std::find_if(frame.items.begin(), frame.items.end(), [&](const TMBPlacedFlowItem& item) {
            return item.item->owner.source.begin <= asset.asset.source.begin &&
                   asset.asset.source.end <= item.item->owner.source.end;
        });
        ASSERT_NE(owner, frame.items.end());
        const auto placed = std::find_if(frame.assetPlacements.begin(), frame.assetPlacements.end(),
                                         [&](const TMBFlowAssetPlacement& p) { return p.assetIndex == k; });
        ASSERT_NE(placed, frame.assetPlacements.end());
        EXPECT_GE(placed->y, owner->origin->y);
        // Only the vertical extent is checked; the small tolerance allows for rounding when the
        // heights are summed.
        EXPECT_LE(placed->y + placed->height, owner->origin->y + *owner->height + 1e-9);
    }
}

} // namespace
} // namespace TMB::Loftra
