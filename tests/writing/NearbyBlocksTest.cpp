// The structured regions and writing leaves near a writing range are those of the whole document's that
// reach it, in the same order, and a leaf's path is the chain the walk of every block meets it by, over
// random documents of every block kind and random ranges and points, their blocks' edges included.

#include "TMBCore/writing/WritingInternal.h"

#include "support/MixedBlocks.h"
#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;
using TMB::Testing::visible;

namespace {

// Both tests build their own generator from this value, so each draws the same sequence whether it
// runs alone or after the other, and running a failed test again replays the failure.
constexpr std::uint32_t seed = 20261218;

TEST(NearbyBlocks, RegionsReachingARangeAreTheDocumentsRegionsReachingIt)
{
    std::mt19937 random(seed);
    TMB::Testing::MixedBlocks maker(random);
    int reached = 0;
    for (int round = 0; round < 400; ++round) {
        const std::u16string document = maker.document();
        const TMBLoftraSession session(document);
        const std::vector<Region> all = regions(session);
        // Offsets index the visual text, not the markup source, and the distribution includes both
        // ends, so the position after the last unit is drawn too.
        const std::uint64_t length = session.visualMap()->text->size();
        for (int attempt = 0; attempt < 10; ++attempt) {
            auto offset = std::uniform_int_distribution<std::uint64_t>(0, length);
            std::uint64_t begin = offset(random);
            // Even attempts query a bare point, such as [7, 7]; odd ones draw a second offset,
            // which may fall before the first, hence the swap.
            std::uint64_t end = attempt % 2 == 0 ? begin : offset(random);
            if (end < begin)
                std::swap(begin, end);
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + visible(document) +
                         " [" + std::to_string(begin) + ", " + std::to_string(end) + "]");
            std::vector<Region> expected;
            // Both comparisons are closed, so touching counts as reaching: a region at [3, 7] is
            // expected for the range [7, 9] and for [1, 3], but not for [8, 9]. Filtering the full
            // list also fixes the order expected of the result.
            for (const Region& region : all)
                if (region.visual.end >= begin && region.visual.begin <= end)
                    expected.push_back(region);
            const std::vector<Region> found = regionsReaching(session, {begin, end});
            // Has to be fatal, because the loop below reads both lists with the same index.
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t index = 0; index < found.size(); ++index) {
                EXPECT_EQ(found[index].block, expected[index].block) << "region " << index;
                EXPECT_EQ(found[index].visual, expected[index].visual) << "region " << index;
            }
            reached += int(found.size());
        }
    }
    std::printf("seed %u: %d regions reached\n", seed, reached);
    // Two empty lists compare equal, so the loop could pass having compared nothing; over its 4000
    // queries more than 3000 regions must turn up.
    EXPECT_GT(reached, 3000);
}

TEST(NearbyBlocks, LeavesHoldingAnOffsetAreTheDocumentsLeavesHoldingIt)
{
    std::mt19937 random(seed);
    TMB::Testing::MixedBlocks maker(random);
    int held = 0;
    for (int round = 0; round < 400; ++round) {
        const std::u16string document = maker.document();
        const TMBLoftraSession session(document);
        const std::vector<WritingLeaf> all = writingLeaves(session);
        const std::uint64_t length = session.visualMap()->text->size();
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::uint64_t offset = std::uniform_int_distribution<std::uint64_t>(0, length)(random);
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + visible(document) +
                         " at " + std::to_string(offset));
            std::vector<WritingLeaf> expected;
            // An offset at a leaf's end still counts as held: a leaf at [2, 5] is expected for 2
            // and for 5, but not for 6.
            for (const WritingLeaf& leaf : all)
                if (leaf.visual.begin <= offset && offset <= leaf.visual.end)
                    expected.push_back(leaf);
            const std::vector<WritingLeaf> found = writingLeavesHolding(session, offset);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t index = 0; index < found.size(); ++index) {
                EXPECT_EQ(found[index].block, expected[index].block) << "leaf " << index;
                EXPECT_EQ(found[index].visual, expected[index].visual) << "leaf " << index;
                EXPECT_EQ(found[index].contextual, expected[index].contextual) << "leaf " << index;
            }
            held += int(found.size());
        }
        for (const WritingLeaf& leaf : all) {
            std::vector<const TMBBlock*> walked;
            // Leaf and walk are matched by address, which works because both come from the blocks
            // of the same session. The chain is copied out before the walk stops; if the leaf were
            // not met, walked would stay empty and the comparison would run against that.
            walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
                if (&block != leaf.block)
                    return WalkStep::descend;
                walked = chain;
                return WalkStep::stop;
            });
            EXPECT_EQ(writingPath(session, leaf.block), walked) << visible(document);
        }
    }
    std::printf("seed %u: %d leaves held\n", seed, held);
    EXPECT_GT(held, 2000);
}

} // namespace
