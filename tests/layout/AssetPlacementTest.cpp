/*
 * Checks where inline pictures and formulas land when a laid-out paragraph is put on a page. A
 * test turns Markdown text into a session and its typography, has TMBPrepareAssetFlowBacking
 * prepare the backing text and its assets, and hands those assets with a paragraph layout to
 * TMBPlaceParagraphAssets. Where a placement is expected, the layout is made from the prepared
 * backing, because the assets' ranges are compared with that layout's lines and carets. Expected
 * positions are worked out again from the layout's own baselines, line tops and carets, and a
 * refusal is expected as std::invalid_argument.
 */
#include "LayoutFixture.h"

#include <unistd.h>

#include <filesystem>

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;
using Testing::typographyOf;

class AssetPlacementTest : public Testing::LayoutTest {};

TEST_F(AssetPlacementTest, PictureStandsOnTheBaselineAtItsCapsule)
{
    // The process id in the name keeps test processes that run side by side from writing and
    // removing each other's picture.
    const auto path = std::filesystem::temp_directory_path() / ("tmb-place-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(Graphics::Image::create(40, 30).writePNG(path.string()));
    struct Case {
        const char* name;
        std::u16string text;
    };
    // The same picture stands once in a left-to-right line and once between Hebrew words, where
    // the start of the capsule's range is its right edge and the end its left.
    const Case cases[] = {
        {"left to right", u"Text ![p](" + path.u16string() + u") more\n"},
        {"right to left", u"\u05E9\u05DC\u05D5\u05DD ![p](" + path.u16string() + u") \u05E2\u05D5\u05DC\u05DD\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto session = sessionOf(test.text);
        const auto typography = typographyOf(session);
        const TMBAssetEnvironment environment{Graphics::defaultSystemColors(), std::make_shared<TMBLocalImageLoader>()};
        const auto prepared = TMBPrepareAssetFlowBacking(session, *typography.ownerIndex, typography.fullBacking, 400,
                                                         std::nullopt, typography.containerIndent, environment);
        ASSERT_EQ(prepared.assets.size(), 1u);
        // The range of the first item is cut out of prepared.backing, not typography.fullBacking,
        // so that the layout measures the text the assets were prepared for.
        const TMBSlice slice = typography.ownerIndex->items[0].projected;
        const auto layout = Detail::TMBLayoutCTParagraphSnapshot(
            *typography.ownerIndex, session.mode, 0, prepared.backing.substring({slice.begin, slice.end}), 400);
        ASSERT_TRUE(layout.good()) << layout.error();
        std::vector<TMBFlowAssetPlacement> placements;
        TMBPlaceParagraphAssets(typography.ownerIndex->items[0].owner, {10, 100}, layout, prepared.assets, placements);
        ASSERT_EQ(placements.size(), 1u);
        const double baseline = layout.local->lineMetrics[0].baseline;
        // The paragraph's origin is {10, 100}. If the first line's baseline were 32 and the
        // picture 30 high, its top would be at 102 and its bottom at 132. The line's own top adds
        // nothing here, as it is the first line.
        EXPECT_DOUBLE_EQ(placements[0].y + placements[0].height, 100 + baseline) << "bottom on the baseline";
        EXPECT_DOUBLE_EQ(placements[0].width, 40);
        // The left edge is the capsule's left caret in either direction.
        const TMBSlice capsule = prepared.assets[0].asset.visual;
        const auto carets = layout.directional.geometry->caretsAt(capsule.begin, *typography.ownerIndex->basis);
        const auto after = layout.directional.geometry->caretsAt(capsule.end, *typography.ownerIndex->basis);
        // The start value lies far right of the page, so if neither loop finds a matching caret
        // the comparison below fails instead of passing by chance.
        double left = 1e9;
        // In left-to-right text the left edge is the leading caret at the capsule's start; in
        // right-to-left text it is the trailing caret at its end. Taking the smaller x of both
        // covers the two cases without asking for the direction.
        for (const auto& caret : carets) {
            if (caret.edge == TMBSelectionEdge::leading) {
                left = std::min(left, caret.x);
            }
        }
        for (const auto& caret : after) {
            if (caret.edge == TMBSelectionEdge::trailing) {
                left = std::min(left, caret.x);
            }
        }
        EXPECT_DOUBLE_EQ(placements[0].x, 10 + left);

        // Placing the same assets into a list that already holds their placements must throw: an
        // asset gets one placement. The copy leaves the first result as it was.
        std::vector<TMBFlowAssetPlacement> again = placements;
        EXPECT_THROW(
            TMBPlaceParagraphAssets(typography.ownerIndex->items[0].owner, {10, 100}, layout, prepared.assets, again),
            std::invalid_argument);
    }
    std::filesystem::remove(path);
}

TEST_F(AssetPlacementTest, AssetWithoutALineIsRefused)
{
    const auto session = sessionOf(u"A $x$ b\n");
    const auto typography = typographyOf(session);
    const TMBAssetEnvironment environment{Graphics::defaultSystemColors(), std::make_shared<TMBLocalImageLoader>()};
    const auto prepared = TMBPrepareAssetFlowBacking(session, *typography.ownerIndex, typography.fullBacking, 400,
                                                     std::nullopt, typography.containerIndent, environment);
    // A default layout has no lines, so there is nowhere for the formula to stand.
    const TMBCTParagraphLayout empty;
    std::vector<TMBFlowAssetPlacement> placements;
    // A try block is used instead of EXPECT_THROW because the message is checked too. ADD_FAILURE
    // records the missing exception without throwing, so the catch below cannot hide it.
    try {
        TMBPlaceParagraphAssets(typography.ownerIndex->items[0].owner, {0, 0}, empty, prepared.assets, placements);
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "Asset does not have a unique composed cell placement");
    }
}

// Only the lines holding a capsule are read for placements; a wrapped paragraph's formulas, wherever
// they fall, still stand each on its own line's baseline, and one that cannot be found there still
// refuses the paragraph.
TEST_F(AssetPlacementTest, FormulasOnSomeLinesOfAWrappedParagraph)
{
    const std::u16string words = u"words that wrap the paragraph over several lines of the page ";
    struct Case {
        const char* name;
        std::u16string text;
        // The number of assets the preparation must find, checked for the refused case as well, so
        // that its refusal is not owed to a missing formula.
        std::size_t formulas;
        bool placed;
    };
    // In the last case a combining accent directly follows the formula and joins it in one
    // character cell, so the formula has no cell of its own and the paragraph is refused.
    const Case cases[] = {
        {"first and last line", u"$a$ " + words + words + words + u"end $b$\n", 2, true},
        {"middle lines only", words + u"$a$ " + words + u"$b$ $c$ " + words + u"end\n", 3, true},
        {"every line", u"$a$ one $b$ two $c$ three $d$ four $e$ five $f$ six $g$\n", 7, true},
        {"mark joined to a formula", words + words + u"$a$\u0301 end\n", 1, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto session = sessionOf(test.text);
        const auto typography = typographyOf(session);
        const TMBAssetEnvironment environment{Graphics::defaultSystemColors(), std::make_shared<TMBLocalImageLoader>()};
        constexpr double width = 120;
        const auto prepared = TMBPrepareAssetFlowBacking(session, *typography.ownerIndex, typography.fullBacking,
                                                         width, std::nullopt, typography.containerIndent, environment);
        ASSERT_EQ(prepared.assets.size(), test.formulas);
        const TMBFlowOwner& owner = typography.ownerIndex->items[0].owner;
        const TMBSlice slice = typography.ownerIndex->items[0].projected;
        const auto layout = Detail::TMBLayoutCTParagraphSnapshot(
            *typography.ownerIndex, session.mode, 0, prepared.backing.substring({slice.begin, slice.end}), width);
        ASSERT_TRUE(layout.good()) << layout.error();
        const TMBDirectionalGeometry& geometry = *layout.directional.geometry;
        // With fewer than three lines the first, middle and last line cases would no longer
        // differ. The narrow width of 120 is what makes the texts wrap this far.
        ASSERT_GE(geometry.lines().size(), 3u);
        std::vector<TMBFlowAssetPlacement> placements;
        if (!test.placed) {
            EXPECT_THROW(TMBPlaceParagraphAssets(owner, {10, 100}, layout, prepared.assets, placements),
                         std::invalid_argument);
            continue;
        }
        TMBPlaceParagraphAssets(owner, {10, 100}, layout, prepared.assets, placements);
        ASSERT_EQ(placements.size(), test.formulas);
        for (const TMBFlowAssetPlacement& placement : placements) {
            const TMBSlice capsule = prepared.assets[placement.assetIndex].asset.visual;
            // The line is looked up from the ranges alone, apart from the placement under test.
            // The line's range goes through shifted() first, to be counted in the same text
            // positions as the capsule.
            std::optional<std::size_t> holding;
            for (std::size_t j = 0; j < geometry.lines().size(); ++j) {
                const TMBSlice line = geometry.shifted(geometry.lines()[j].visual);
                if (capsule.begin >= line.begin && capsule.end <= line.end) {
                    holding = j;
                }
            }
            ASSERT_TRUE(holding);
            const double baseline = layout.local->lineMetrics[*holding].baseline;
            // The index, x, width and height are copied from the placement itself, so this
            // comparison really tests y. With a line top of 40, a baseline of 15 and an ascent of
            // 12, y is 40 + 100 + 15 - 12 = 143.
            const TMBFlowAssetPlacement expected{
                .assetIndex = placement.assetIndex,
                .x = placement.x,
                .y = layout.local->ctLines[*holding].top + 100 + baseline - prepared.assets[placement.assetIndex].ascent,
                .width = placement.width,
                .height = placement.height};
            EXPECT_EQ(placement, expected) << "formula " << placement.assetIndex << " on line " << *holding;
            // This checks the x that the comparison above took over. The texts run left to right,
            // so the leading caret at the capsule's start is its left edge, moved by the origin's
            // 10.
            const auto carets = geometry.caretsAt(capsule.begin, *typography.ownerIndex->basis);
            EXPECT_TRUE(std::any_of(carets.begin(), carets.end(), [&](const TMBDirectionalCaret& caret) {
                return caret.edge == TMBSelectionEdge::leading && 10 + caret.x == placement.x;
            }));
        }
    }
}

} // namespace
} // namespace TMB::Loftra
