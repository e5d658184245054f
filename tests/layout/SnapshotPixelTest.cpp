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

struct Fixture {
    const char* name;
    const char* document;
    std::string options;
};

TEST(SnapshotPixelTest, FixturesMatchTheirPictures)
{
    const Fixture fixtures[] = {
        {"page", "page.md", "--width 480 --caret 3"},
        {"page-dark", "page.md", "--width 480 --dark --select 2:9"},
        {"cards", "cards.md", "--width 360 --mode cards"},
        {"focus", "cards.md", "--width 360 --mode focus --caret 40"},
        {"mixed", "mixed.md", "--width 300"},
    };
    const bool update = std::getenv("TMB_UPDATE_SNAPSHOTS") != nullptr;
    const auto folder = std::filesystem::temp_directory_path() / ("tmb-snapshot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string reference = snapshots + fixture.name + ".png";
        const std::string drawn = update ? reference : (folder / (std::string(fixture.name) + ".png")).string();
        const std::string command = std::string(TMB_SNAPSHOT_TOOL) + " --fonts " + TMB_TEST_FONTS_FILE + " " +
                                    fixture.options + " " + snapshots + fixture.document + " " + drawn + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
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
    const std::string drawn =
        (std::filesystem::temp_directory_path() / ("tmb-focus-marks-" + std::to_string(::getpid()) + ".png")).string();
    const std::string command = std::string(TMB_SNAPSHOT_TOOL) + " --fonts " + TMB_TEST_FONTS_FILE +
                                " --width 300 --mode focus --caret 3 " + snapshots + "focus-marks.md " + drawn +
                                " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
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

} // namespace
} // namespace TMB::Loftra
