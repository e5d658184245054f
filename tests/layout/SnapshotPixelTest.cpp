// The page as the writer sees it: tmb-snapshot draws small fixture documents with the pinned fonts, and
// each picture must match its reference within a small tolerance (anti-aliasing may differ by a few
// levels between cairo builds). TMB_UPDATE_SNAPSHOTS=1 rewrites the references after a deliberate change.

#include "LayoutFixture.h"

#include "TMBCore/platform/graphics/Image.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TMB::Loftra {
namespace {

const std::string snapshots = std::string(TMB_SOURCE_DIR) + "/tests/layout/snapshots/";

// Channels may differ by this much (of 255) before a pixel counts as different.
constexpr double channelTolerance = 24.0 / 255;
// At most this share of the pixels may differ.
constexpr double differingShare = 0.002;

const std::string emojiFonts = std::string(TMB_SOURCE_DIR) + "/tests/support/emoji-fonts.conf";

struct Fixture {
    const char* name;
    const char* document;
    std::string options;
    std::string fonts = TMB_TEST_FONTS_FILE;
};

// Draws a fixture with tmb-snapshot into `picture`.
void draw(const Fixture& fixture, const std::string& picture)
{
    const std::string command = std::string(TMB_SNAPSHOT_TOOL) + " --fonts " + fixture.fonts + " " +
                                fixture.options + " " + snapshots + fixture.document + " " + picture + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string temporaryPicture(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".png"))
        .string();
}

TEST(SnapshotPixelTest, FixturesMatchTheirPictures)
{
    const Fixture fixtures[] = {
        {"page", "page.md", "--width 480 --caret 3"},
        {"page-dark", "page.md", "--width 480 --dark --select 2:9"},
        {"cards", "cards.md", "--width 360 --mode cards"},
        {"focus", "cards.md", "--width 360 --mode focus --caret 40"},
        {"mixed", "mixed.md", "--width 300"},
        {"emoji", "emoji.md", "--width 360", emojiFonts},
        {"focus-quote", "focus-quote.md", "--width 300 --mode focus --caret 3"},
        {"picture-caret", "picture.md", "--width 300 --caret 13"},
        {"picture-selected", "picture.md", "--width 300 --select 11:14"},
        {"deep", "deep.md", "--width 300"},
        {"rtl", "rtl.md", "--width 400"},
        {"blocks", "blocks.md", "--width 360"},
    };
    const bool update = std::getenv("TMB_UPDATE_SNAPSHOTS") != nullptr;
    const auto folder = std::filesystem::temp_directory_path() / ("tmb-snapshot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string reference = snapshots + fixture.name + ".png";
        const std::string drawn = update ? reference : (folder / (std::string(fixture.name) + ".png")).string();
        draw(fixture, drawn);
        const auto expected = Graphics::loadPNGFile(reference);
        const auto actual = Graphics::loadPNGFile(drawn);
        ASSERT_TRUE(expected && actual);
        ASSERT_EQ(actual->width(), expected->width());
        ASSERT_EQ(actual->height(), expected->height());
        std::size_t differing = 0;
        for (int y = 0; y < actual->height(); ++y) {
            for (int x = 0; x < actual->width(); ++x) {
                const Graphics::Color a = actual->pixel(x, y);
                const Graphics::Color b = expected->pixel(x, y);
                if (std::abs(a.red - b.red) > channelTolerance || std::abs(a.green - b.green) > channelTolerance ||
                    std::abs(a.blue - b.blue) > channelTolerance || std::abs(a.alpha - b.alpha) > channelTolerance) {
                    ++differing;
                }
            }
        }
        const double share = static_cast<double>(differing) / (actual->width() * actual->height());
        EXPECT_LE(share, differingShare) << differing << " pixels differ; the picture is " << drawn;
    }
    if (!update && !::testing::Test::HasFailure()) {
        std::filesystem::remove_all(folder);
    }
}

// The darkest ink in a box of a picture: 1 for black, 0 for white.
double darkest(const Graphics::Image& picture, int left, int top, int right, int bottom)
{
    double found = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const Graphics::Color pixel = picture.pixel(x, y);
            found = std::max(found, pixel.alpha * (1 - (pixel.red + pixel.green + pixel.blue) / 3));
        }
    }
    return found;
}

// In focus mode the list marks of the other paragraphs dim with their text.
TEST(SnapshotPixelTest, FocusModeDimsTheMarksOfOtherParagraphs)
{
    const std::string drawn = temporaryPicture("tmb-focus-marks");
    draw({"focus-marks", "focus-marks.md", "--width 300 --mode focus --caret 3"}, drawn);
    const auto picture = Graphics::loadPNGFile(drawn);
    std::filesystem::remove(drawn);
    ASSERT_TRUE(picture);
    // The snapshot's flow starts 64 pixels in; the list's marks stand left of its text, which starts at 88.
    const double marks = darkest(*picture, 60, 70, 86, 170);
    const double text = darkest(*picture, 88, 70, 130, 170);
    const double focused = darkest(*picture, 64, 30, 130, 60);
    EXPECT_GT(focused, 0.6);
    EXPECT_LT(marks, text + 0.05);
}

// In focus mode a quote's bar and a formula dim with the paragraphs beside them.
TEST(SnapshotPixelTest, FocusModeDimsQuoteBarsAndFormulas)
{
    const std::string drawn = temporaryPicture("tmb-focus-quote");
    draw({"focus-quote", "focus-quote.md", "--width 300 --mode focus --caret 3"}, drawn);
    const auto picture = Graphics::loadPNGFile(drawn);
    std::filesystem::remove(drawn);
    ASSERT_TRUE(picture);
    // The focused paragraph is the first; the quote's bar stands at x 70 from y 70 to 121 (about 0.26 dark
    // at full strength), the display formula from y 170 to 192 (about 0.85 at full strength).
    const double focused = darkest(*picture, 64, 30, 130, 60);
    const double bar = darkest(*picture, 64, 66, 76, 124);
    const double formula = darkest(*picture, 64, 168, 364, 195);
    EXPECT_GT(focused, 0.6);
    EXPECT_GT(bar, 0.02) << "the bar is drawn";
    EXPECT_LT(bar, 0.15) << "the quote's bar dims";
    EXPECT_GT(formula, 0.1) << "the formula is drawn";
    EXPECT_LT(formula, 0.4) << "the display formula dims";
}

// How far from grey a pixel is: 0 for black, white and greys.
double colourfulness(Graphics::Color pixel)
{
    return pixel.alpha * (std::max({pixel.red, pixel.green, pixel.blue}) - std::min({pixel.red, pixel.green, pixel.blue}));
}

// Colour emoji are drawn in colour, and a person with a skin tone joined to a laptop by a zero-width
// joiner is one picture, not three.
TEST(SnapshotPixelTest, ColourEmojiAreDrawnAsOneGlyphEach)
{
    const std::string drawn = temporaryPicture("tmb-emoji");
    draw({"emoji", "emoji.md", "--width 360", emojiFonts}, drawn);
    const auto picture = Graphics::loadPNGFile(drawn);
    std::filesystem::remove(drawn);
    ASSERT_TRUE(picture);
    // The columns of the second paragraph's line that hold colour.
    int left = picture->width();
    int right = -1;
    // The second paragraph's line lies between y 60 and 95; the caret stands at x 64.
    for (int y = 60; y < 95; ++y) {
        for (int x = 66; x < picture->width(); ++x) {
            if (colourfulness(picture->pixel(x, y)) > 0.3) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GE(right, left) << "the emoji is drawn in colour";
    EXPECT_LT(right - left, 30) << "one glyph of about the body's height, not three";
}

} // namespace
} // namespace TMB::Loftra
