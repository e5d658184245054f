// Page breaks over print bands: the fit test, the break hook and the pagination loop.

#include "TMBCore/publish/PrintBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace TMB::Loftra {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Lines of a paragraph, 20 high, one under the other from y = 0.
std::vector<TMBPrintBand> lines(int count)
{
    std::vector<TMBPrintBand> bands;
    for (int index = 0; index < count; ++index)
        bands.push_back({.x = 0, .y = 20.0 * index, .width = 300, .height = 20});
    return bands;
}

TEST(PrintBandsTest, FitMeasuresOverlappingBandsTogetherAndTouchingOnesApart)
{
    struct Case {
        const char* name;
        std::vector<TMBPrintBand> bands;
        double limit;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"no bands", {}, 1, true},
        {"touching bands each fit", {{0, 0, 10, 30}, {0, 30, 10, 30}}, 30, true},
        {"overlapping bands form one group", {{0, 0, 10, 30}, {0, 29, 10, 30}}, 30, false},
        {"a band inside another adds nothing", {{0, 0, 10, 30}, {0, 5, 10, 10}}, 30, true},
        {"one band taller than the page", {{0, 100, 10, 31}}, 30, false},
        {"unsorted overlaps still merge", {{0, 50, 10, 20}, {0, 0, 10, 20}, {0, 15, 10, 20}}, 34, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBPrintBandsFit(test.bands, TMBPrintAxis::vertical, test.limit), test.fits);
    }
    // The horizontal axis reads x and width.
    EXPECT_FALSE(TMBPrintBandsFit({{0, 0, 500, 10}}, TMBPrintAxis::horizontal, 400));
    EXPECT_TRUE(TMBPrintBandsFit({{0, 0, 500, 10}}, TMBPrintAxis::vertical, 400));
}

TEST(PrintBandsTest, BreaksMoveAboveWhatTheyWouldCut)
{
    const std::vector<TMBPrintBand> paragraph = lines(10); // 0 … 200
    const std::vector<TMBPrintBand> tall = {{0, 0, 300, 500}};
    const std::vector<TMBPrintBand> stacked = {{0, 0, 300, 20}, {0, 20, 300, 15}, {0, 30, 300, 20}};
    const std::vector<TMBPrintBand> chained = {{0, 0, 300, 20}, {0, 15, 300, 20}, {0, 30, 300, 20}};
    // Two lines whose places were summed differently: the first ends a rounding error below the second.
    const std::vector<TMBPrintBand> summed = {
        {0, 42702.930, 300, 17.982}, {0, 42720.912, 300, 17.982}, {0, 42738.894, 300, 17.982}};
    struct Case {
        const char* name;
        const std::vector<TMBPrintBand>& bands;
        double top, proposed, limit;
        double expected;
    };
    const std::vector<Case> cases = {
        {"a break between lines stays", paragraph, 0, 100, 0, 100},
        {"a break inside a line moves up to its top", paragraph, 0, 105, 0, 100},
        {"never above the limit", paragraph, 0, 105, 103, 103},
        {"a band taller than the page at the top is cut", tall, 0, 300, 0, 300},
        {"moving up repeats through overlapping bands", stacked, 0, 40, 0, 20},
        {"overlaps reaching the top keep the proposed break", chained, 0, 40, 0, 40},
        {"lines touching up to rounding are not cut", summed, 42031.542, 42727, 42031.542, 42720.912},
        {"a proposed bottom above the top ends at the extent", paragraph, 50, 40, 50, 200},
        {"an infinite proposal ends at the extent", paragraph, 0, infinity, 0, 200},
        {"a top that is not a number counts as zero", paragraph, notANumber, 105, notANumber, 100},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_DOUBLE_EQ(
            TMBAdjustPageBreak(test.bands, TMBPrintAxis::vertical, test.top, test.proposed, test.limit, 200),
            test.expected);
    }
}

TEST(PrintBandsTest, TheLoopCutsWholeLinesOntoPages)
{
    // Ten lines of 20 on pages of 70: three whole lines per page.
    const std::vector<TMBPrintSlice> slices = TMBPrintSlices(lines(10), TMBPrintAxis::vertical, 200, 70);
    ASSERT_EQ(slices.size(), 4u);
    const double expected[][2] = {{0, 60}, {60, 120}, {120, 180}, {180, 200}};
    for (std::size_t index = 0; index < slices.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_DOUBLE_EQ(slices[index].begin, expected[index][0]);
        EXPECT_DOUBLE_EQ(slices[index].end, expected[index][1]);
    }
    // A picture taller than the page is cut rather than looping forever.
    const std::vector<TMBPrintSlice> cut = TMBPrintSlices({{0, 0, 100, 150}}, TMBPrintAxis::vertical, 150, 70);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_DOUBLE_EQ(cut[1].end, 140);
    EXPECT_EQ(TMBPrintSlices({}, TMBPrintAxis::vertical, 0, 70).size(), 1u);
}

// Stretches better kept on one page move a break above them, unless the page would then have no break
// that cuts no line.
TEST(PrintBandsTest, KeptStretchesMoveBreaksWhereTheyCan)
{
    const std::vector<TMBPrintBand> ten = lines(10); // lines of 20 from 0 to 200
    struct Case {
        const char* name;
        std::vector<TMBPrintBand> keep;
        std::vector<double> ends;
    };
    const Case cases[] = {
        {"nothing kept", {}, {60, 120, 180, 200}},
        {"a heading at 40 kept with the line after it", {{0, 40, 100, 40}}, {40, 100, 160, 200}},
        {"the last two lines of a block", {{0, 160, 100, 40}}, {60, 120, 160, 200}},
        {"a kept stretch longer than the page is cut between lines", {{0, 0, 100, 120}}, {60, 120, 180, 200}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<TMBPrintSlice> slices = TMBPrintSlices(ten, TMBPrintAxis::vertical, 200, 70, test.keep);
        std::vector<double> ends;
        for (const TMBPrintSlice& slice : slices)
            ends.push_back(slice.end);
        EXPECT_EQ(ends, test.ends);
    }
}

// The loop looks only at the bands near each break; its pages must be those of the break hook asked over
// every band, for bands that overlap in chains, reach above a page's top, or run longer than a page.
TEST(PrintBandsTest, TheLoopBreaksAsTheHookOverEveryBandDoes)
{
    const auto everyBand = [](const std::vector<TMBPrintBand>& bands, double length, double page,
                              const std::vector<TMBPrintBand>& keep) {
        std::vector<TMBPrintBand> kept = bands;
        kept.insert(kept.end(), keep.begin(), keep.end());
        std::vector<double> ends;
        double top = 0;
        do {
            const double proposed = std::min(top + page, length);
            double bottom = TMBAdjustPageBreak(kept, TMBPrintAxis::vertical, top, proposed, top, length);
            const bool cut = std::any_of(bands.begin(), bands.end(), [&](const TMBPrintBand& band) {
                return band.y < bottom && bottom < band.y + band.height;
            });
            if (!keep.empty() && cut)
                bottom = TMBAdjustPageBreak(bands, TMBPrintAxis::vertical, top, proposed, top, length);
            ends.push_back(bottom);
            top = bottom;
        } while (top < length);
        return ends;
    };
    std::mt19937 random(45);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const double page = std::uniform_real_distribution<double>(40, 200)(random);
        std::vector<TMBPrintBand> bands;
        std::vector<TMBPrintBand> keep;
        double y = 0;
        const int count = std::uniform_int_distribution<int>(1, 120)(random);
        for (int index = 0; index < count; ++index) {
            // Mostly lines, sometimes overlapping the one before, now and then taller than a page.
            const double height = std::uniform_int_distribution<int>(0, 30)(random) == 0
                                      ? page * 1.5
                                      : std::uniform_real_distribution<double>(5, 30)(random);
            const double overlap = std::uniform_int_distribution<int>(0, 3)(random) == 0
                                       ? std::uniform_real_distribution<double>(0, height)(random)
                                       : 0;
            const double top = std::max(0.0, y - overlap);
            bands.push_back({0, top, 100, height});
            if (std::uniform_int_distribution<int>(0, 6)(random) == 0)
                keep.push_back({0, top, 100, height + std::uniform_real_distribution<double>(0, page)(random)});
            y = std::max(y, top + height);
        }
        std::shuffle(bands.begin(), bands.end(), random);
        std::vector<double> ends;
        for (const TMBPrintSlice& slice : TMBPrintSlices(bands, TMBPrintAxis::vertical, y, page, keep))
            ends.push_back(slice.end);
        EXPECT_EQ(ends, everyBand(bands, y, page, keep));
    }
}

} // namespace
} // namespace TMB::Loftra
