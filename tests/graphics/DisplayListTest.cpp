/*
 * Draws one small vector picture and checks what its raster, its placement on another canvas and
 * its PNG file contain. The picture is a list of cairo steps with a fixed size in points, and the
 * tests build it anew wherever they need it. Sampled pixels then show which step painted where, in
 * which order of state and at which scale. The last test checks that raster images refuse bad
 * sizes and pixel positions.
 */
#include "TMBCore/platform/graphics/TMBGraphics.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace TMB::Graphics;

namespace {

VectorImage twoSquares()
{
    DisplayList list;
    list.add([](cairo_t* context) {
        cairo_set_source_rgba(context, 1, 0, 0, 1);
        cairo_rectangle(context, 0, 0, 2, 2);
        cairo_fill(context);
    });
    // Draws with whatever source the context has: each step starts from the state before the list.
    list.add([](cairo_t* context) {
        // A fresh cairo context paints in opaque black, so this square comes out black. If the red
        // source of the first step survived into this one, it would be red instead.
        cairo_rectangle(context, 2, 2, 2, 2);
        cairo_fill(context);
    });
    return VectorImage(std::move(list), {4, 4});
}

TEST(DisplayListTest, StepsReplayInOrderWithoutLeakingState)
{
    const Image image = twoSquares().rasterize(1);
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 4);
    EXPECT_EQ(image.pixel(0, 0), (Color{1, 0, 0, 1}));
    EXPECT_EQ(image.pixel(3, 3), (Color{0, 0, 0, 1}));
    EXPECT_EQ(image.pixel(3, 0), Color::clear());
}

TEST(DisplayListTest, RastersScaleTheVectorPicture)
{
    struct Case {
        const char* name;
        double scale;
        int pixels;
    };
    // The pixel size is the four points times the scale, rounded up: 4 × 0.3 = 1.2 gives 2, and 4
    // × 0.01 = 0.04 still gives 1, so a small positive scale does not end in an empty image.
    const Case cases[] = {
        {"one pixel per point", 1, 4}, {"retina", 2, 8}, {"fraction rounds up", 0.3, 2}, {"tiny", 0.01, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = twoSquares().rasterize(c.scale);
        EXPECT_EQ(image.width(), c.pixels);
        EXPECT_EQ(image.height(), c.pixels);
    }
    const Image doubled = twoSquares().rasterize(2);
    // At scale 2 the red square covers pixels 0 to 3 and the black one 4 to 7. Pixel (3, 3), black
    // at scale 1, is therefore red here.
    EXPECT_EQ(doubled.pixel(3, 3), (Color{1, 0, 0, 1}));
    EXPECT_EQ(doubled.pixel(4, 4), (Color{0, 0, 0, 1}));
    EXPECT_THROW(twoSquares().rasterize(0), std::invalid_argument);
    EXPECT_THROW(twoSquares().rasterize(std::nan("")), std::invalid_argument);
}

TEST(DisplayListTest, VectorImagesDrawAtAnOrigin)
{
    const Image canvas = Image::create(10, 10);
    twoSquares().draw(canvas.drawingContext().get(), {5, 5});
    EXPECT_EQ(canvas.pixel(5, 5), (Color{1, 0, 0, 1}));
    EXPECT_EQ(canvas.pixel(0, 0), Color::clear());
}

TEST(DisplayListTest, PNGFilesRoundTrip)
{
    const auto path = std::filesystem::temp_directory_path() / "tambrel-display-list-test.png";
    ASSERT_TRUE(twoSquares().rasterize(1).writePNG(path.string()));
    const auto loaded = loadPNGFile(path.string());
    // Removed before the load is asserted, so a failed load does not leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), 4);
    EXPECT_EQ(loaded->pixel(0, 0), (Color{1, 0, 0, 1}));
    EXPECT_EQ(loaded->pixel(3, 3), (Color{0, 0, 0, 1}));
    EXPECT_FALSE(loadPNGFile((std::filesystem::temp_directory_path() / "tambrel-missing.png").string()));
}

TEST(DisplayListTest, ImagesRefuseImpossibleSizesAndPixels)
{
    EXPECT_THROW(Image::create(0, 5), std::invalid_argument);
    EXPECT_THROW(Image::create(5, -1), std::invalid_argument);
    EXPECT_THROW(Image::create(2, 2).pixel(2, 0), std::out_of_range);
}

} // namespace
