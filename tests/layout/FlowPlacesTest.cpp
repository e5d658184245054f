// Places in a frame that left items for later: the page lays out first the place it is scrolled or pressed
// to, found from the estimate, and the items laid out there are exact (carets, selections and hits relative
// to the item agree with a layout of the whole document), are laid out once, and fall into place when the
// slices from the top reach them; the estimated height meets the measured one.

#include "LayoutFixture.h"

#include "TMBCore/layout/TMBFlowHitTesting.h"
#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/views/TMBCaretCommandPlanner.h"
#include "TMBCore/views/TMBScrollGeometry.h"

#include <algorithm>
#include <string>

namespace TMB::Loftra {
namespace {

using Testing::frameOf;
using Testing::sessionOf;
using Testing::typographyOf;

class FlowPlacesTest : public Testing::LayoutTest {};

// Sections of headings, hard-wrapped paragraphs of uneven length, lists and quotes, so that the height
// per unit varies along the document and the estimate is never exact.
std::u16string unevenDocument()
{
    std::u16string text;
    for (int section = 0; section < 60; ++section) {
        const std::u16string n = std::u16string(u"s") + static_cast<char16_t>(u'a' + section % 26);
        text += u"## Section " + n + u"\n\n";
        for (int paragraph = 0; paragraph < 1 + section % 4; ++paragraph) {
            for (int line = 0; line < 1 + (section * 7 + paragraph) % 6; ++line) {
                text += u"words of a hard-wrapped line in " + n + u" that a writer broke by hand\n";
            }
            text += u"\n";
        }
        if (section % 3 == 0) {
            text += u"- an item\n- another item that is a little longer\n\n> a quoted line\n\n";
        }
    }
    return text;
}

TMBFlowFrameOperands operandsOf(const TMBLoftraSession& session, const TMBWritingTypography& typography,
                                const TMBFlowLayoutFrame* previous)
{
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    operands.width = 600;
    operands.gap = 12;
    operands.indentStep = TMBWritingContainerIndent(session, typography);
    operands.previous = previous;
    return operands;
}

std::size_t itemHolding(const TMBFlowLayoutFrame& frame, std::uint64_t offset)
{
    const auto after = std::upper_bound(
        frame.items.begin(), frame.items.end(), offset,
        [](std::uint64_t at, const TMBPlacedFlowItem& placed) { return at < placed.item->projected.begin; });
    return static_cast<std::size_t>(after - frame.items.begin()) - 1;
}

// The items a frame holds a layout for: the layout counter of these tests.
std::size_t laidOutItems(const TMBFlowLayoutFrame& frame)
{
    return static_cast<std::size_t>(std::count_if(frame.items.begin(), frame.items.end(),
                                                  [](const TMBPlacedFlowItem& placed) {
                                                      return placed.paragraph || placed.table || placed.textBlock;
                                                  }));
}

// How many items a frame laid out from its top, every item read: what TMBLaidFromTop answers unread.
std::size_t laidFromTopRead(const TMBFlowLayoutFrame& frame)
{
    const std::size_t laid = frame.deferredFrom.value_or(frame.items.size());
    for (std::size_t i = 0; i < laid; ++i) {
        if (TMBEstimatedPlacement(frame.items[i])) {
            return i;
        }
    }
    return laid;
}

double bottomOf(const TMBPlacedFlowItem& placed)
{
    return placed.origin->y + *placed.height;
}

TEST_F(FlowPlacesTest, AFrameCoversTheBandsItLaidOut)
{
    const TMBLoftraSession session = sessionOf(unevenDocument());
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowLayoutFrame whole = frameOf(session, typography);
    const TMBFlowLayoutFrame first = frameOf(session, typography, 600, nullptr, 300);
    ASSERT_TRUE(whole.contentHeight && first.deferredFrom);
    const double laidBottom = bottomOf(first.items[*first.deferredFrom - 1]);
    struct Case {
        const char* name;
        const TMBFlowLayoutFrame& frame;
        double top;
        double bottom;
        bool covered;
    };
    const Case cases[] = {
        {"the first screen", first, 0, 300, true},
        {"down to the last item laid out", first, 100, laidBottom, true},
        {"past the last item laid out", first, 100, laidBottom + 1, false},
        {"far below", first, 5000, 5600, false},
        {"a frame laid out whole, anywhere", whole, 5000, 5600, true},
        {"a frame laid out whole, below its end", whole, *whole.contentHeight + 10, *whole.contentHeight + 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBLaidOutThrough(c.frame, c.top, c.bottom), c.covered);
    }
}

// The offset at a y where nothing is laid out grows with y, spread over the estimated height: the start at
// the laid part's end, the end of the text at the estimated height.
TEST_F(FlowPlacesTest, TheOffsetBelowThePartLaidOutFollowsTheEstimate)
{
    const TMBLoftraSession session = sessionOf(unevenDocument());
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowLayoutFrame first = frameOf(session, typography, 600, nullptr, 300);
    ASSERT_TRUE(first.deferredFrom);
    const std::uint64_t units = first.basis->visual.size();
    const double estimate = *TMBEstimatedContentHeight(first);
    const std::size_t laid = *first.deferredFrom;
    for (std::size_t i = 0; i < laid; ++i) {
        const TMBPlacedFlowItem& placed = first.items[i];
        EXPECT_EQ(TMBEstimatedOffsetAt(first, placed.origin->y + *placed.height / 2), placed.item->projected.begin)
            << "inside item " << i << ", laid out";
    }
    EXPECT_EQ(TMBEstimatedOffsetAt(first, bottomOf(first.items[laid - 1]) + 0.01), first.items[laid].item->projected.begin);
    std::uint64_t before = 0;
    for (const double share : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        SCOPED_TRACE(share);
        const std::uint64_t offset = TMBEstimatedOffsetAt(first, share * estimate);
        EXPECT_GT(offset, before);
        EXPECT_NEAR(static_cast<double>(offset), share * static_cast<double>(units), 0.02 * static_cast<double>(units));
        before = offset;
    }
    EXPECT_EQ(TMBEstimatedOffsetAt(first, 2 * estimate), units);
}

// A place far below the part laid out is laid out first, around the offset the estimate puts at it, with
// little more than the screens around it; the items there are exact relative to their place; offsets in
// the stand-in above them lie between the two parts; the slices then lay out the rest without laying out
// those items again, and the last frame equals one laid out at once.
TEST_F(FlowPlacesTest, APlaceLaidOutFirstIsExactAndFallsIntoPlace)
{
    const TMBLoftraSession session = sessionOf(unevenDocument());
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowLayoutFrame whole = frameOf(session, typography);
    const TMBFlowLayoutFrame first = frameOf(session, typography, 600, nullptr, 300);
    ASSERT_TRUE(first.deferredFrom);
    const double estimate = *TMBEstimatedContentHeight(first);
    for (const double share : {0.4, 0.75, 0.98}) {
        SCOPED_TRACE(share);
        const std::uint64_t place = TMBEstimatedOffsetAt(first, share * estimate);
        TMBFlowFrameOperands operands = operandsOf(session, typography, &first);
        operands.layoutUntil = bottomOf(first.items[*first.deferredFrom - 1]);
        const TMBFlowLayoutFrame jumped = TMBPrepareFlowFrameAt(session, operands, place);
        const std::size_t target = itemHolding(jumped, place);
        const TMBPlacedFlowItem& there = jumped.items[target];
        ASSERT_TRUE(there.origin && there.paragraph && !TMBEstimatedPlacement(there));
        EXPECT_EQ(TMBLaidFromTop(first), laidFromTopRead(first));
        EXPECT_EQ(TMBLaidFromTop(jumped), laidFromTopRead(jumped));
        EXPECT_TRUE(TMBLaidOutThrough(jumped, there.origin->y - 600, there.origin->y + 600));
        EXPECT_LT(laidOutItems(jumped), laidOutItems(first) + whole.items.size() / 4)
            << "the place and the screens around it, of " << whole.items.size() << " items";

        // Exact relative to the item: carets, hits and the selection's fragments.
        const TMBPlacedFlowItem& fresh = whole.items[target];
        const double shift = fresh.origin->y - there.origin->y;
        EXPECT_EQ(there.height, fresh.height);
        for (std::uint64_t offset = there.item->projected.begin; offset <= there.item->projected.end; offset += 7) {
            const auto late = TMBFlowCaret(jumped, offset, TMBSelectionEdge::leading);
            const auto at = TMBFlowCaret(whole, offset, TMBSelectionEdge::leading);
            ASSERT_TRUE(late && at) << "offset " << offset;
            EXPECT_EQ(late->x, at->x);
            EXPECT_DOUBLE_EQ(late->y + shift, at->y);
            EXPECT_EQ(late->height, at->height);
        }
        for (double dy = 2; dy < *there.height; dy += 9) {
            const auto late = TMBHitFlow(jumped, session, {.x = 120, .y = there.origin->y + dy}, std::nullopt);
            const auto at = TMBHitFlow(whole, session, {.x = 120, .y = fresh.origin->y + dy}, std::nullopt);
            ASSERT_TRUE(late && at);
            EXPECT_EQ(late->offset, at->offset) << "dy " << dy;
        }
        const TMBSelectionSet words = TMBPageSelection(there.item->projected.begin + 3, there.item->projected.end - 3);
        const TMBFlowSelectionPlan lateWords = TMBFlowFragments(jumped, session, words);
        const TMBFlowSelectionPlan wholeWords = TMBFlowFragments(whole, session, words);
        ASSERT_EQ(lateWords.content.size(), wholeWords.content.size());
        for (std::size_t k = 0; k < wholeWords.content.size(); ++k) {
            EXPECT_EQ(lateWords.content[k].rect.x, wholeWords.content[k].rect.x);
            EXPECT_DOUBLE_EQ(lateWords.content[k].rect.y + shift, wholeWords.content[k].rect.y);
        }

        // Between the two parts the stand-in spreads the items it stands for over its height.
        const auto standing = std::find_if(jumped.items.begin(), jumped.items.end(),
                                           [](const TMBPlacedFlowItem& placed) { return TMBEstimatedPlacement(placed); });
        ASSERT_NE(standing, jumped.items.end());
        const TMBPlacedFlowItem& standIn = *standing;
        const std::uint64_t between = TMBEstimatedOffsetAt(jumped, standIn.origin->y + *standIn.height / 2);
        EXPECT_GT(between, standIn.item->projected.begin);
        EXPECT_LT(between, jumped.items[itemHolding(jumped, place)].item->projected.begin);

        // The slices from the top.
        std::vector<TMBFlowLayoutFrame> slices{jumped};
        while (slices.back().deferredFrom) {
            const TMBFlowLayoutFrame previous = slices.back(); // a copy: the vector grows below
            TMBFlowFrameOperands slice = operandsOf(session, typography, &previous);
            slice.layoutBudget = 2000;
            slices.push_back(TMBPrepareFlowFrame(session, slice));
            ASSERT_LT(slices.size(), 200u);
            const TMBFlowLayoutFrame& next = slices.back();
            ASSERT_EQ(next.items[target].paragraph, there.paragraph) << "laid out once";
            ASSERT_EQ(TMBLaidFromTop(next), laidFromTopRead(next)) << "slice " << slices.size();
            const bool standsIn = std::any_of(next.items.begin(), next.items.end(),
                                              [](const TMBPlacedFlowItem& placed) { return TMBEstimatedPlacement(placed); });
            if (next.deferredFrom && !standsIn &&
                next.items[*next.deferredFrom].item->projected.begin >= next.basis->visual.size() / 2) {
                EXPECT_LE(std::abs(*TMBEstimatedContentHeight(next) - *whole.contentHeight), *whole.contentHeight / 4)
                    << "once past the place and half the text";
            }
        }
        const TMBFlowLayoutFrame& done = slices.back();
        ASSERT_EQ(done.items.size(), whole.items.size());
        for (std::size_t i = 0; i < whole.items.size(); ++i) {
            ASSERT_TRUE(done.items[i].origin == whole.items[i].origin && done.items[i].height == whole.items[i].height)
                << "item " << i;
        }
        EXPECT_EQ(TMBEstimatedContentHeight(done), whole.contentHeight) << "the estimate meets the height";
    }
}

} // namespace
} // namespace TMB::Loftra
