// Pictures on the writing page through Qt's image readers: every format the installed plugins read
// loads at its header's size, a picture over the pixel cap is refused before decoding, and a page shows a
// picture beside its document once the raster decoded in the background arrives.

#include "TMBCore/views/TMBPageGeometry.h"
#include "TMBCore/views/widgets/TMBPictureReader.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "support/QtTestApplication.h"
#include "support/TestFonts.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace TMB {
namespace {

using namespace Loftra;

// Writes small pictures into a temporary folder, loads them through the picture loader, and checks
// size, raster and colour. The loader tests decode in place, so the raster can be inspected as
// soon as load returns. The page test instead lets decoding run in the background: it first checks
// the reserved box, then waits for the image and samples the painted widget. The same red runs
// through the file, compared with a tolerance because some formats are lossy.
constexpr QRgb red = 0xFFE01010;

// A red GIF of 40 × 30 pixels (Qt reads GIF but does not write it).
constexpr unsigned char redGIF[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x28, 0x00, 0x1E, 0x00, 0xF0, 0x00, 0x00, 0xE0, 0x10, 0x10, 0x00, 0x00, 0x00,
    0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x1E, 0x00, 0x00, 0x02,
    0x21, 0x84, 0x8F, 0xA9, 0xCB, 0xED, 0x0F, 0xA3, 0x9C, 0xB4, 0xDA, 0x8B, 0xB3, 0xDE, 0xBC, 0xFB, 0x0F, 0x86, 0xE2,
    0x48, 0x96, 0xE6, 0x89, 0xA6, 0xEA, 0xCA, 0xB6, 0xEE, 0x0B, 0xC7, 0xF2, 0x4C, 0x73, 0x05, 0x00, 0x3B};

class PictureReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The Qt application has to exist before fonts are set up or widgets are made.
        Testing::qtTestApplication();
        Testing::pinTestFonts();
        ASSERT_TRUE(folder.isValid());
    }

    std::string path(const char* name) const { return folder.filePath(QString::fromUtf8(name)).toStdString(); }

    // A red picture of 40 × 30 pixels in the named file's format.
    std::string redPicture(const char* name) const
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(red);
        // Without an explicit format, Qt picks the writer from the file name's suffix. Quality 100
        // keeps lossy formats close to the fill colour. The check is non-fatal because a fatal one
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(image.save(QString::fromStdString(path(name)), nullptr, 100)) << name;
        return path(name);
    }

    // Each test gets its own folder, which is removed along with its contents when the fixture is
    // destroyed.
    QTemporaryDir folder;
};

TEST_F(PictureReaderTest, EveryInstalledFormatLoadsAtItsHeadersSize)
{
    // Stores ready-made bytes for the formats that are not produced through QImage, and returns
    // the path so it can go straight into the list.
    const auto write = [this](const char* name, QByteArrayView bytes) {
        QFile file(QString::fromStdString(path(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes.data(), bytes.size()) == bytes.size());
        return path(name);
    };
    std::vector<std::string> files = {
        write("red.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                         R"(<rect width="40" height="30" fill="#e01010"/></svg>)"),
        write("red.gif", QByteArrayView(redGIF, sizeof redGIF)),
    };
    for (const char* name : {"red.png", "red.jpg", "red.webp", "red.bmp", "red.tiff"}) {
        files.push_back(redPicture(name));
    }
    // Decoding in place makes the raster part of the result; otherwise the check for it right
    // after load would have to wait.
    const auto loader = TMBMakePictureLoader(TMBPictureDecoding::inPlace);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto loaded = loader->load(file);
        ASSERT_TRUE(loaded && loaded->raster);
        EXPECT_EQ(loaded->size, (Graphics::Size{40, 30}));
        // The centre of the 40 × 30 picture is far from its edges. The tolerance of 0.05 is about
        // 13 steps of 255, which leaves room for compression.
        const Graphics::Color middle = loaded->raster->pixel(20, 15);
        EXPECT_NEAR(middle.red, 0xE0 / 255.0, 0.05);
        EXPECT_NEAR(middle.green, 0x10 / 255.0, 0.05);
        EXPECT_NEAR(middle.alpha, 1, 0.01);
    }
}

TEST_F(PictureReaderTest, PicturesOverThePixelCapAreRefusedBeforeDecoding)
{
    // A JPEG of 10000 × 6000 pixels: the header alone tells it is over the cap.
    QImage image(10000, 6000, QImage::Format_Grayscale8);
    // QImage does not initialise its pixels, so they are filled before saving. One byte per pixel
    // keeps the 60 million pixels at about 60 MB.
    image.fill(0);
    ASSERT_TRUE(image.save(QString::fromStdString(path("big.jpg")), "JPEG", 10));
    const auto loaded = TMBMakePictureLoader(TMBPictureDecoding::inPlace)->load(path("big.jpg"));
    // Refusal is not a null result: the caller still gets the picture's full size, with the limit
    // flag set and no raster.
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->overPixelLimit);
    EXPECT_FALSE(loaded->raster);
    EXPECT_EQ(loaded->size, (Graphics::Size{10000, 6000}));
}

TEST_F(PictureReaderTest, LargePicturesAreDecodedScaledDown)
{
    QImage image(4000, 1000, QImage::Format_RGB32);
    image.fill(red);
    ASSERT_TRUE(image.save(QString::fromStdString(path("wide.jpg")), "JPEG", 90));
    const auto loaded = TMBMakePictureLoader(TMBPictureDecoding::inPlace)->load(path("wide.jpg"));
    ASSERT_TRUE(loaded && loaded->raster);
    // The reported size stays that of the file while only the raster shrinks, so layout does not
    // depend on the scaling. The 4:1 shape is kept: a height of 512 goes with a width of 2048.
    EXPECT_EQ(loaded->size, (Graphics::Size{4000, 1000}));
    EXPECT_EQ(loaded->raster->width(), TMBLocalImageLoader::maxRasterSide);
    EXPECT_EQ(loaded->raster->height(), 512);
}

// A relative destination is found beside the document; the page reserves the box at once and paints the
// picture when its raster, decoded in the background, arrives.
TEST_F(PictureReaderTest, APageShowsAPictureBesideItsDocumentOnceDecoded)
{
    redPicture("red.jpg");
    // Only the document's location matters here, for resolving "red.jpg" in the same folder;
    // doc.md itself is never written.
    const std::string documentURL = QUrl::fromLocalFile(folder.filePath("doc.md")).toEncoded().toStdString();
    // The page receives a pointer to this session. Being declared before the host, the session is
    // destroyed after it.
    TMBLoftraSession session(u"Before\n\n![c](red.jpg)\n");
    auto* page = new TMBWritingInputView(
        &session,
        [documentURL](const TMBLoftraSession& shown) {
            return TMBSharedWritingTypography(shown, documentURL, nullptr, Graphics::defaultSystemColors());
        },
        {.x = writingFlowOriginX, .y = writingFlowOriginY}, writingFlowGap,
        TMBWritingInputOwnerCallbacks{.edited = [] {},
                                      .undo = [] {},
                                      .redo = [] {},
                                      .published = [] {},
                                      .refused = [](const std::u16string&) {},
                                      .appCommand = {},
                                      .admitInput = {}});
    TMBWritingScrollHost host(page, {writingFlowOriginX, writingFlowOriginY}, writingMaximumFlowWidth);
    host.setDocumentURL(documentURL);
    host.resize(700, 400);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Looks the asset up afresh on each call, since the presentation may be replaced when the
    // raster arrives. It gives null unless the frame holds exactly one asset.
    const auto shownPicture = [&]() -> const TMBPreparedFlowAsset* {
        const auto& presentation = page->presentation();
        if (!presentation || presentation->frame.assets.size() != 1) {
            return nullptr;
        }
        return &presentation->frame.assets[0];
    };
    ASSERT_TRUE(shownPicture());
    EXPECT_TRUE(shownPicture()->placeholder.empty()) << shownPicture()->placeholder;
    // The box already has the picture's width of 40 before the test waits for the image, so the
    // raster's arrival need not change the layout.
    EXPECT_DOUBLE_EQ(shownPicture()->width, 40);
    // Waiting this way keeps the event loop running, so the background result can be delivered. It
    // ends as soon as the image is there, or fails after ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownPicture() && shownPicture()->image; }, 10000));
    ASSERT_EQ(page->presentation()->frame.assetPlacements.size(), 1u);
    const TMBFlowAssetPlacement placement = page->presentation()->frame.assetPlacements[0];
    const QImage drawn = page->grab().toImage();
    // The placement is in the page's flow coordinates and must be mapped to the widget before a
    // pixel of the grabbed image can be read.
    const QPointF middle = page->widgetRect({placement.x, placement.y, placement.width, placement.height}).center();
    const QColor seen = drawn.pixelColor(middle.toPoint());
    EXPECT_NEAR(seen.red(), 0xE0, 12);
    EXPECT_NEAR(seen.green(), 0x10, 12);
}

} // namespace
} // namespace TMB
