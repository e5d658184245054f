/*
 * Checks how pictures and formulas in a document are sized and given room in its text. The
 * fixture's prepare turns markdown into a session and its typography, then asks for the assets and
 * for a backing text whose run delegates reserve each asset's width. Session and typography stay
 * in the fixture, so a test can compare a result with the text it came from, as long as prepare
 * has not run again. Picture files live in a temporary folder that exists for one test. Two tests
 * give the loader decoders of their own to count how often it decodes.
 */
#include "LayoutFixture.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;
using Testing::typographyOf;

class FlowAssetsTest : public Testing::LayoutTest {
protected:
    // The process id in the folder's name keeps test processes that run at the same time apart.
    // Each test gets a new loader, so no picture decoded in one test is still held in the next.
    void SetUp() override
    {
        Testing::LayoutTest::SetUp();
        folder = std::filesystem::temp_directory_path() / ("tmb-assets-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        environment.colors = Graphics::defaultSystemColors();
        environment.images = std::make_shared<TMBLocalImageLoader>();
    }
    // Takes everything in the folder along, nested folders and the fifo included, since the next
    // test in this process uses the same path again.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Writes a picture of the given size with nothing drawn on it. A folder within the name must
    // already exist. A failed write is reported, but the path is returned all the same and the
    // test goes on.
    std::string picture(const std::string& name, int width, int height)
    {
        const auto path = (folder / name).string();
        EXPECT_TRUE(Graphics::Image::create(width, height).writePNG(path));
        return path;
    }

    // Replaces the fixture's session and typography before preparing the assets, so a check that
    // needs the typography behind a result must come before the next call.
    TMBAssetFlowBacking prepare(const std::u16string& markdown, double width = 400,
                                std::optional<std::string> documentURL = std::nullopt)
    {
        session.emplace(sessionOf(markdown));
        typography = typographyOf(*session);
        return TMBPrepareAssetFlowBacking(*session, *typography.ownerIndex, typography.fullBacking, width, documentURL,
                                          typography.containerIndent, environment);
    }

    std::filesystem::path folder;
    TMBAssetEnvironment environment;
    // Empty until the first call of prepare, which builds it from that call's markdown.
    std::optional<TMBLoftraSession> session;
    TMBWritingTypography typography;
};

// The destination goes in as it is, so a space in it has to be percent-encoded already, or the
// markdown would not be read as an image.
std::u16string imageMarkdown(const std::string& destination)
{
    return u"Look ![pic](" + TMBFromUTF8(destination) + u") here\n";
}

TEST_F(FlowAssetsTest, PictureIsLoadedFittedAndReserved)
{
    const auto wide = picture("wide.png", 600, 300);
    const auto result = prepare(imageMarkdown(wide), 400);
    ASSERT_EQ(result.assets.size(), 1u);
    const TMBPreparedFlowAsset& asset = result.assets[0];
    EXPECT_TRUE(asset.reason.empty());
    EXPECT_TRUE(asset.placeholder.empty());
    EXPECT_DOUBLE_EQ(asset.intrinsicWidth, 600);
    // 600 by 300 fitted into 400 is scaled by two thirds, which gives 400 by 200; the whole height
    // goes into the ascent.
    EXPECT_DOUBLE_EQ(asset.width, 400) << "scaled down to the available width";
    EXPECT_DOUBLE_EQ(asset.ascent, 200);
    EXPECT_EQ(asset.filePath, wide);
    const auto& attributes = result.backing.attributesAt(asset.asset.visual.begin);
    ASSERT_TRUE(attributes.runDelegate);
    EXPECT_DOUBLE_EQ(attributes.runDelegate->width, 400);
    // The character that holds the picture's place has a clear colour, so it takes up room without
    // being seen itself.
    EXPECT_EQ(*attributes.foreground, Graphics::Color::clear());
    EXPECT_TRUE(TMBFlowAssetsResolved(typography.ownerIndex->items[0].owner, typography.ownerIndex->items[0].assets,
                                      result.assets));

    const auto narrow = picture("narrow.png", 50, 20);
    // A picture narrower than the page keeps its own 50: fitting scales down but not up.
    EXPECT_DOUBLE_EQ(prepare(imageMarkdown(narrow), 400).assets[0].width, 50);
}

TEST_F(FlowAssetsTest, UnreadableDestinationsGetTheirPlaceholderWithoutHanging)
{
    const auto fifo = (folder / "pipe").string();
    // Nothing ever writes to this fifo, so an ordinary blocking open for reading would wait
    // forever; /dev/zero below is the opposite, a source that never ends.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = (folder / "huge.png").string();
    {
        // A header that announces 100000 × 100000 pixels: refused before anything is decoded.
        std::ofstream file(huge, std::ios::binary);
        // The file ends with these bytes and holds no picture data, so the label about too many
        // pixels can come only from the announced size.
        const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,    13,
                                        'I',  'H', 'D', 'R', 0,    1,    0x86, 0xA0, 0, 1, 0x86, 0xA0};
        file.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    const auto garbage = (folder / "garbage.png").string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the file is read.
    std::ofstream(garbage) << "not a picture";
    struct Case {
        const char* name;
        std::string destination;
        const char* label;
    };
    const Case cases[] = {
        {"missing file", (folder / "missing.png").string(), "Image unavailable"},
        {"directory", folder.string(), "Image unavailable"},
        {"fifo", fifo, "Image unavailable"},
        {"device", "/dev/zero", "Image unavailable"},
        {"too many pixels", huge, "Image too large to show"},
        {"not a picture", garbage, "Image unavailable"},
        {"remote", "https://example.com/a.png", "Remote image"},
        {"file url of another host", "file://elsewhere" + (folder / "a.png").string(), "Image unavailable"},
        {"relative in an untitled document", "pic.png", "Image unavailable"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto start = std::chrono::steady_clock::now();
        const auto result = prepare(imageMarkdown(test.destination));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        ASSERT_EQ(result.assets.size(), 1u);
        EXPECT_EQ(result.assets[0].placeholder, test.label);
        // A placeholder is a normal outcome and not a failure: the reason stays empty, and the
        // asset has an image, a width and a reserved place like a loaded picture.
        EXPECT_TRUE(result.assets[0].reason.empty());
        ASSERT_TRUE(result.assets[0].image);
        EXPECT_GT(result.assets[0].width, 12);
        EXPECT_TRUE(result.backing.attributesAt(result.assets[0].asset.visual.begin).runDelegate);
    }
}

// Every frame prepares every asset again: a placeholder is drawn once for its label, font and colours, and
// drawn anew in the colours of a new appearance.
TEST_F(FlowAssetsTest, APlaceholderIsDrawnOnceForItsLookAndAgainInNewColours)
{
    const auto first = prepare(imageMarkdown("https://example.com/a.png"));
    const auto second = prepare(imageMarkdown("https://example.com/a.png"));
    ASSERT_TRUE(first.assets.at(0).image && second.assets.at(0).image);
    // Equal surface pointers show that the second call reused the drawing; two separate drawings
    // would look alike but have surfaces of their own.
    EXPECT_EQ(first.assets[0].image->surface(), second.assets[0].image->surface());

    const Graphics::Color background{0.1, 0.2, 0.3, 1};
    // Changes a single colour and passes the others on to the defaults. That must be enough to
    // give the placeholder a new drawing.
    environment.colors.resolve = [background](Graphics::SystemColor which) {
        return which == Graphics::SystemColor::textBackground ? background : Graphics::defaultSystemColor(which);
    };
    const auto dark = prepare(imageMarkdown("https://example.com/a.png"));
    ASSERT_TRUE(dark.assets.at(0).image);
    EXPECT_NE(dark.assets[0].image->surface(), first.assets[0].image->surface());
    // A pixel a little way in from the corner, where the new background should show. The tolerance
    // allows for colours being rounded to the steps of a pixel.
    const Graphics::Color inside = dark.assets[0].image->pixel(4, 4);
    EXPECT_NEAR(inside.red, background.red, 0.01);
    EXPECT_NEAR(inside.blue, background.blue, 0.01);
    // The colours change the drawing but not the layout, so text around a placeholder does not
    // move when the appearance changes.
    EXPECT_EQ(dark.assets[0].width, first.assets[0].width);
}

TEST_F(FlowAssetsTest, DestinationsResolveToLocalFiles)
{
    const auto spaced = picture("with space.png", 10, 10);
    // Must exist before the next line, because picture does not create folders.
    std::filesystem::create_directories(folder / "images");
    const auto nested = picture("images/n.png", 12, 12);
    const std::string document = "file://" + (folder / "doc.md").string();
    struct Case {
        const char* name;
        std::string destination;
        std::optional<std::string> documentURL;
        std::optional<std::string> expected;
    };
    // Relative destinations start from the folder of the document, so "images/n.png" next to
    // doc.md is found in the images folder, and without a document there is nothing to start from.
    // A file URL resolves with no host or with localhost; another host gives no path.
    const Case cases[] = {
        {"percent-encoded absolute path", (folder / "with%20space.png").string(), std::nullopt, spaced},
        {"relative to the document", "images/n.png", document, nested},
        {"dot segments", "images/../images/n.png", document, nested},
        {"file url", "file://" + nested, std::nullopt, nested},
        {"localhost file url", "file://localhost" + nested, std::nullopt, nested},
        {"other host", "file://server" + nested, std::nullopt, std::nullopt},
        {"remote", "http://example.com/x.png", document, std::nullopt},
        {"relative without a document", "images/n.png", std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBResolveImageFile(TMBFromUTF8(test.destination), test.documentURL), test.expected);
    }
    // The nested picture is 12 wide, and placeholders are checked elsewhere to be wider than that,
    // so this width shows that the picture itself was loaded through the document's URL.
    EXPECT_DOUBLE_EQ(prepare(u"![a](images/n.png)\n", 400, document).assets[0].width, 12);
}

TEST_F(FlowAssetsTest, LoaderKeepsDecodedPicturesBySizeAndTime)
{
    int decoded = 0;
    // The first function reports a picture's size and the second decodes it. Both ignore the
    // bytes, so the file can hold plain text, and the counter shows how often decoding really
    // happens.
    TMBLocalImageLoader loader(
        [](std::span<const unsigned char>) {
            return std::optional<Graphics::Size>(Graphics::Size{3, 3});
        },
        [&](std::span<const unsigned char>, Graphics::Size) {
            ++decoded;
            return std::optional<Graphics::Image>(Graphics::Image::create(3, 3));
        });
    const auto path = (folder / "p.bin").string();
    std::ofstream(path) << "one";
    EXPECT_TRUE(loader.load(path));
    EXPECT_TRUE(loader.load(path));
    EXPECT_EQ(decoded, 1);
    // The new content also has another length, six bytes after three, so the change is noticed
    // even if both writes get the same file time.
    std::ofstream(path) << "longer";
    EXPECT_TRUE(loader.load(path));
    EXPECT_EQ(decoded, 2) << "a changed file is read again";
}

TEST_F(FlowAssetsTest, LargePicturesAreKeptScaledDownAtTheirOwnSize)
{
    const auto large = picture("large.png", 3000, 1000);
    const auto loaded = environment.images->load(large);
    ASSERT_TRUE(loaded && loaded->raster);
    EXPECT_EQ(loaded->size, (Graphics::Size{3000, 1000})) << "the layout reserves the picture's own size";
    EXPECT_EQ(loaded->raster->width(), TMBLocalImageLoader::maxRasterSide);
    // The raster keeps the picture's ratio of three to one: its height is a third of its width,
    // rounded to whole pixels.
    EXPECT_EQ(loaded->raster->height(), 683);
    const auto result = prepare(imageMarkdown(large), 400);
    EXPECT_DOUBLE_EQ(result.assets[0].intrinsicWidth, 3000);
    // The box is worked out from the picture's own 3000 by 1000 and not from the rounded raster,
    // so the height is exactly 400 / 3.
    EXPECT_DOUBLE_EQ(result.assets[0].ascent, 400.0 / 3);
}

TEST_F(FlowAssetsTest, BackgroundDecodingReservesTheBoxAndHandsTheRasterBackOnce)
{
    // Holds the loader's work in place of a background thread. Running an entry does the decoding
    // and returns a second function, which delivers the raster; the test calls the two by hand to
    // look at the state between them.
    std::vector<std::function<std::function<void()>()>> queued;
    int decoded = 0;
    int arrived = 0;
    auto loader = std::make_shared<TMBLocalImageLoader>(
        [](std::span<const unsigned char>) { return std::optional<Graphics::Size>(Graphics::Size{5, 4}); },
        [&](std::span<const unsigned char>, Graphics::Size size) {
            ++decoded;
            return std::optional<Graphics::Image>(Graphics::Image::create(int(size.width), int(size.height)));
        },
        [&](std::function<std::function<void()>()> work) { queued.push_back(std::move(work)); });
    loader->setRasterObserver([&] { ++arrived; });
    environment.images = loader;
    const auto path = (folder / "p.bin").string();
    std::ofstream(path) << "bytes";

    const auto pending = prepare(imageMarkdown(path), 400).assets[0];
    // A picture still being decoded is not a failure. Its size is already known from the first
    // function, so its box is reserved and the text need not move when the raster arrives.
    EXPECT_TRUE(pending.reason.empty());
    EXPECT_FALSE(pending.image) << "nothing decoded on the caller's thread";
    EXPECT_DOUBLE_EQ(pending.width, 5);
    // Only the effect on the queue matters here, so the result is dropped.
    prepare(imageMarkdown(path), 400);
    ASSERT_EQ(queued.size(), 1u) << "a picture being decoded is not queued again";

    const std::function<void()> then = queued[0]();
    // Decoding alone tells nobody: the observer is called only once the returned function has run.
    EXPECT_EQ(arrived, 0);
    then();
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(arrived, 1);
    const auto shown = prepare(imageMarkdown(path), 400).assets[0];
    ASSERT_TRUE(shown.image);
    EXPECT_EQ(shown.image->width(), 5);

    // A loader gone before its raster arrives ignores it.
    std::ofstream(path) << "changed";
    prepare(imageMarkdown(path), 400);
    ASSERT_EQ(queued.size(), 2u);
    const std::function<void()> late = queued[1]();
    // The fixture and the test each hold the loader, so both have to let go before it is
    // destroyed. The late function must then neither use the loader nor call the observer, and the
    // count stays at 1.
    environment.images.reset();
    loader.reset();
    late();
    EXPECT_EQ(arrived, 1);
}

TEST_F(FlowAssetsTest, FormulasRenderOrShowTheirPlaceholder)
{
    // The second formula is malformed and must not keep the first from being laid out.
    const auto result = prepare(u"Energy $E=mc^2$ and $\\frac{$ end\n");
    ASSERT_GE(result.assets.size(), 1u);
    const TMBPreparedFlowAsset& good = result.assets[0];
    EXPECT_TRUE(good.reason.empty());
    EXPECT_TRUE(good.presentation);
    EXPECT_GT(good.width, 0);
    EXPECT_GT(good.ascent, 0);
}

TEST_F(FlowAssetsTest, EveryCapsuleIsReservedWithItsBoxAndNothingElse)
{
    // Far apart: paragraphs of styled words between two groups of formulas, longer than one reservation
    // walk spans.
    std::u16string between;
    // Whole paragraphs are added until the limit is passed, and each ends in a blank line, so what
    // follows starts a block of its own.
    while (between.size() < 100'000) {
        between += u"some *styled* and **strong** words\n\n";
    }
    struct Case {
        const char* name;
        std::u16string markdown;
        std::size_t assets;
    };
    // The counts are those of the formulas: a, b, c, x, u, z and q in the first case, and a, b, c,
    // e and x in the second. The plain table cells add none.
    const Case cases[] = {
        {"every kind", u"A $a$ b $b$ $c$ d\n\n- $x$\n\n| $u$ | v |\n|---|---|\n| w | $z$ |\n\n$$\nq\n$$\n", 7},
        {"far apart", u"A $a$ b $b$\n\n" + between + u"$c$ d $e$\n\n" + between + u"- $x$\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = prepare(c.markdown);
        ASSERT_EQ(result.assets.size(), c.assets);
        std::map<std::size_t, double> boxes; // capsule offset in the writing text → box width
        for (const TMBPreparedFlowAsset& asset : result.assets) {
            ASSERT_TRUE(asset.reason.empty()) << asset.reason;
            boxes[asset.asset.visual.begin] = asset.width;
        }
        // Visits every offset, so a reservation at a wrong place is found as surely as a missing
        // one. The offsets can be compared with the typography's backing because reserving changes
        // attributes and not the text.
        for (std::size_t at = 0; at < result.backing.length(); ++at) {
            SCOPED_TRACE(at);
            const Text::Attributes& attributes = result.backing.attributesAt(at);
            const auto box = boxes.find(at);
            ASSERT_EQ(attributes.runDelegate != nullptr, box != boxes.end());
            if (box != boxes.end()) {
                EXPECT_DOUBLE_EQ(attributes.runDelegate->width, box->second);
            } else {
                EXPECT_EQ(attributes, typography.fullBacking.attributesAt(at)) << "untouched outside the capsules";
            }
        }
    }
}

TEST_F(FlowAssetsTest, DeepItemsGetTheFullWidth)
{
    // Nested deeper than the width allows: the item is shown at the full width, so are its assets; the
    // document is not refused.
    const auto deep = prepare(u"- a\n  - b $x^2$\n", 40);
    ASSERT_EQ(deep.assets.size(), 1u);
    EXPECT_TRUE(deep.assets[0].reason.empty());
    EXPECT_LE(deep.assets[0].width, 40);
    const auto plain = prepare(u"Just text\n");
    EXPECT_TRUE(plain.assets.empty());
    // With nothing to reserve, the typography's own backing comes back as the same object.
    EXPECT_TRUE(plain.backing.sameObject(typography.fullBacking)) << "no copy without assets";
}

TEST_F(FlowAssetsTest, ResolvedTestAndCellFitting)
{
    const auto path = picture("cell.png", 300, 150);
    const auto result = prepare(u"| h |\n|---|\n| ![c](" + TMBFromUTF8(path) + u") |\n");
    ASSERT_EQ(result.assets.size(), 1u);
    // Row 0 is the table's header, so the cell with the picture is in row 1.
    const TMBFlowCell& cell = typography.ownerIndex->items[0].rows[1].cells[0];
    EXPECT_DOUBLE_EQ(result.assets[0].width, 300) << "a cell's picture keeps its size in the document";
    // A copy, because the fitting rewrites the sizes in the list it is given and the checks
    // further down need the assets as they were prepared.
    auto prepared = result.assets;
    // The substring starts at the cell's first character, which is the picture, so its attributes
    // are found at offset 0 and no longer at the document's offset. Fitting 300 by 150 into 100
    // gives 100 by 50.
    const auto fitted = TMBFitCellAssetBacking(result.backing.substring({cell.projected.begin, cell.projected.end}),
                                               cell.projected, cell.owner, cell.assets, prepared, 100);
    EXPECT_DOUBLE_EQ(prepared[0].width, 100);
    EXPECT_DOUBLE_EQ(prepared[0].ascent, 50);
    EXPECT_DOUBLE_EQ(fitted.attributesAt(0).runDelegate->width, 100);

    auto twice = result.assets;
    twice.push_back(result.assets[0]);
    // The same asset listed twice is an error by the caller and throws, while an asset that failed
    // or is missing is an ordinary state and gives false.
    EXPECT_THROW(TMBFlowAssetsResolved(cell.owner, cell.assets, twice), std::invalid_argument);
    auto failed = result.assets;
    failed[0].reason = "Local image unresolved or invalid intrinsic size";
    EXPECT_FALSE(TMBFlowAssetsResolved(cell.owner, cell.assets, failed));
    EXPECT_FALSE(TMBFlowAssetsResolved(cell.owner, cell.assets, {}));
}

} // namespace
} // namespace TMB::Loftra
