// What a long document's layout holds once it is laid out in slices behind its first paint: the slices
// keep what they laid out for the whole time the document is open, so how the work was cut must not
// change what stays held.

#include "layout/LayoutFixture.h"
#include "memory/AllocatorStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::allocatorControl;
using TMB::Testing::liveHeapBytes;

// Paragraphs of a writer's length, each two hard-wrapped lines.
std::u16string paragraphs(std::size_t count)
{
    std::u16string markdown;
    for (std::size_t i = 0; i < count; ++i) {
        markdown += u"The slice lays out what fits its budget and leaves the rest for the next turn\n"
                    u"of the event loop, so that a key typed meanwhile is answered at once.\n\n";
    }
    return markdown;
}

// The heap the frame holds once the first screen and then the rest, in slices of `budget` units, are
// laid out and only the last frame is kept.
std::size_t heldBySlices(const TMBLoftraSession& session, const TMBWritingTypography& typography,
                         std::uint64_t budget)
{
    const std::size_t before = liveHeapBytes();
    TMBFlowLayoutFrame frame = TMB::Testing::frameOf(session, typography, 600, nullptr, 800);
    while (frame.deferredFrom) {
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
        operands.width = 600;
        operands.gap = 12;
        operands.indentStep = TMBWritingContainerIndent(session, typography);
        operands.previous = &frame;
        operands.layoutBudget = budget;
        frame = TMBPrepareFlowFrame(session, operands);
    }
    return liveHeapBytes() - before;
}

TEST(SlicedLayoutMemoryTest, SmallSlicesHoldWhatOneLargeSliceHolds)
{
    if (!allocatorControl())
        GTEST_SKIP() << "the allocator is not jemalloc";
    TMB::Testing::pinTestFonts();
    const TMBLoftraSession session(paragraphs(1200));
    const TMBWritingTypography typography = TMB::Testing::typographyOf(session);
    const std::size_t whole = heldBySlices(session, typography, 1 << 30);
    const std::size_t sliced = heldBySlices(session, typography, 2000); // the page's slice
    EXPECT_LE(double(sliced), 1.1 * double(whole)) << "whole " << whole << " bytes, sliced " << sliced;
}

} // namespace
