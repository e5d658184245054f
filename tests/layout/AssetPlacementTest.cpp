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
    const auto path = std::filesystem::temp_directory_path() / ("tmb-place-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(Graphics::Image::create(40, 30).writePNG(path.string()));
    struct Case {
        const char* name;
        std::u16string text;
    };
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
        const TMBSlice slice = typography.ownerIndex->items[0].projected;
        const auto layout = Detail::TMBLayoutCTParagraphSnapshot(
            *typography.ownerIndex, session.mode, 0, prepared.backing.substring({slice.begin, slice.end}), 400);
        ASSERT_TRUE(layout.good()) << layout.error();
        std::vector<TMBFlowAssetPlacement> placements;
        TMBPlaceParagraphAssets(typography.ownerIndex->items[0].owner, {10, 100}, layout, prepared.assets, placements);
        ASSERT_EQ(placements.size(), 1u);
        const double baseline = layout.local->lineMetrics[0].baseline;
        EXPECT_DOUBLE_EQ(placements[0].y + placements[0].height, 100 + baseline) << "bottom on the baseline";
        EXPECT_DOUBLE_EQ(placements[0].width, 40);
        // The left edge is the capsule's left caret in either direction.
        const TMBSlice capsule = prepared.assets[0].asset.visual;
        const auto carets = layout.directional.geometry->caretsAt(capsule.begin, *typography.ownerIndex->basis);
        const auto after = layout.directional.geometry->caretsAt(capsule.end, *typography.ownerIndex->basis);
        double left = 1e9;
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
    const TMBCTParagraphLayout empty;
    std::vector<TMBFlowAssetPlacement> placements;
    try {
        TMBPlaceParagraphAssets(typography.ownerIndex->items[0].owner, {0, 0}, empty, prepared.assets, placements);
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "Asset does not have a unique composed cell placement");
    }
}

} // namespace
} // namespace TMB::Loftra
