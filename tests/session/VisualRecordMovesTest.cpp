// A map's records hold their offsets in 32 bits and are moved lazily, by the sum of every move since
// they were written. A move must read exactly as the same move on 64-bit offsets, or, where that
// lands beyond 32 bits, be refused: an offset cut short would tie the record to another place in the text.

#include "TMBCore/session/TMBVisualMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

using namespace TMB::Loftra;

namespace {

constexpr std::uint64_t lastOffset = std::numeric_limits<std::uint32_t>::max();

bool fits(TMBSlice slice)
{
    return slice.begin <= lastOffset && slice.end <= lastOffset;
}

} // namespace

TEST(VisualRecordMovesTest, AMoveReadsAsOnWideOffsetsOrIsRefused)
{
    TMBVisualRun run;
    run.visual = TMBSlice{10, 12};
    run.source = TMBSlice{20, 25};
    // An empty slot owned by the whole document: its owner's end follows the document's length.
    const TMBVisualBlock slot{.kind = TMBBlockKind::paragraph,
                              .source = TMBSlice{20, 20},
                              .visual = TMBSlice{10, 10},
                              .owner = TMBSlotOwner{.kind = TMBBlockKind::document, .source = TMBSlice{0, 30}}};
    const std::uint32_t runSourceEnd = 25;

    const auto past = [](std::uint64_t offset) { return static_cast<std::int64_t>(lastOffset - offset + 1); };
    const struct {
        const char* name;
        TMBRecordMove by;
    } cases[] = {
        {"back to the start", {.visual = -10, .source = -20, .length = -30}},
        {"onto the last offset", {.visual = past(12) - 1, .source = past(25) - 1, .length = past(30) - 1}},
        {"writing one past the last offset", {.visual = past(12)}},
        {"source one past the last offset", {.source = past(25)}},
        {"document length one past the last offset", {.length = past(30)}},
    };
    for (const auto& [name, by] : cases) {
        SCOPED_TRACE(name);

        const TMBSlice runVisual = TMBMovedSlice(run.visual, by.visual);
        const TMBSlice runSource = TMBMovedSlice(run.source, by.source);
        TMBVisualRun movedRun = run;
        if (fits(runVisual) && fits(runSource)) {
            TMBRecordTraits<TMBVisualRun>::move(movedRun, by);
            EXPECT_EQ(movedRun.visual, runVisual);
            EXPECT_EQ(movedRun.source, runSource);
        } else {
            EXPECT_THROW(TMBRecordTraits<TMBVisualRun>::move(movedRun, by), std::length_error);
        }

        const TMBSlice slotVisual = TMBMovedSlice(slot.visual, by.visual);
        const TMBSlice slotSource = TMBMovedSlice(slot.source, by.source);
        const TMBSlice ownerSource{0, TMBMovedOffset(slot.owner->source.end, by.length)};
        TMBVisualBlock movedSlot = slot;
        if (fits(slotVisual) && fits(slotSource) && fits(ownerSource)) {
            TMBRecordTraits<TMBVisualBlock>::move(movedSlot, by);
            EXPECT_EQ(movedSlot.visual, slotVisual);
            EXPECT_EQ(movedSlot.source, slotSource);
            EXPECT_EQ(movedSlot.owner->source, ownerSource);
        } else {
            EXPECT_THROW(TMBRecordTraits<TMBVisualBlock>::move(movedSlot, by), std::length_error);
        }

        const std::uint64_t endSource = TMBMovedOffset(runSourceEnd, by.source);
        std::uint32_t movedEnd = runSourceEnd;
        if (endSource <= lastOffset) {
            TMBSourceOffsetTraits::move(movedEnd, by);
            EXPECT_EQ(movedEnd, endSource);
        } else {
            EXPECT_THROW(TMBSourceOffsetTraits::move(movedEnd, by), std::length_error);
        }
    }
}
