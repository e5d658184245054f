// The window's image previews: where a destination leads on disk, a preview read afresh when the file
// changed and never kept when unreadable, the cache's count and size limits, and attachments scaled to
// fit (never enlarged) with a placeholder for an image that cannot be read.

#include "TMBCore/window/TMBImagePreviews.h"
#include "support/QtTestApplication.h"
#include "window/FakeShownDocument.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Runs TMBImagePreviews against real PNG files in a temporary folder, so decoding, file times and
// cache figures come from the disk. asset() builds the destination and alternative text that a
// document would give, image() writes the file behind it, and the fixture's cache is then asked
// with the path of a notes.md that is never written, since only its folder matters. The last test
// asks a TMBWritingWindow instead, which takes the document's path from the document it shows.
Loftra::TMBImageAsset asset(const QString& destination, const std::u16string& alt = {})
{
    return {.destination = destination.toStdU16String(), .title = {}, .alt = alt};
}

class ImagePreviewsTest : public ::testing::Test {
protected:
    void SetUp() override { Testing::qtTestApplication(); }

    // A PNG of the size, its modification time set `age` seconds in the past.
    QString image(const QString& name, QSize size, int age = 60) const
    {
        const QString path = folder.filePath(name);
        QImage made(size, QImage::Format_RGB32);
        made.fill(Qt::darkCyan);
        // Failures here are EXPECT, not ASSERT: a fatal GoogleTest assertion returns without a
        // value, which a function returning a path does not allow.
        EXPECT_TRUE(made.save(path, "PNG"));
        QFile file(path);
        // ReadWrite keeps the PNG just saved, where WriteOnly alone would empty it; the file must
        // be open for its time to be set.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
        return path;
    }

    // GoogleTest makes a new fixture for each test, so neither files nor cached previews pass from
    // one test to the next.
    QTemporaryDir folder;
    TMBImagePreviews previews;
};

TEST_F(ImagePreviewsTest, DestinationsLeadToLocalFiles)
{
    struct Case {
        const char* destination;
        const char* document;
        std::optional<QString> path;
    };
    // A percent sign that starts no valid sequence leaves the destination as written: ".p" is not
    // a hex pair, and the byte FF alone is not UTF-8. Relative destinations are joined to the
    // document's folder and then cleaned, so "../a.png" from /book/part gives /book/a.png. Without
    // a document there is nothing to join them to, hence no path.
    const Case cases[] = {
        {"/pictures/harbour%20view.png", "", "/pictures/harbour view.png"},
        {"/pictures/100%.png", "", "/pictures/100%.png"},
        {"/pictures/%FF.png", "", "/pictures/%FF.png"},
        {"pictures/a.png", "/book/notes.md", "/book/pictures/a.png"},
        {"../a.png", "/book/part/notes.md", "/book/a.png"},
        {"my%20map.png", "/book/notes.md", "/book/my map.png"},
        {"file:///pictures/b.png", "", "/pictures/b.png"},
        {"https://example.com/a.png", "/book/notes.md", std::nullopt},
        {"a.png", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(TMBImagePreviewPath(QString::fromUtf8(c.destination), QString::fromUtf8(c.document)), c.path);
    }
}

TEST_F(ImagePreviewsTest, AnEditedImageIsReadAfreshAndAnUnreadableOneNeverKept)
{
    const QString document = folder.filePath(QStringLiteral("notes.md"));
    image(QStringLiteral("map.png"), {30, 20}, 120);
    const std::optional<QImage> first = previews.preview(asset(QStringLiteral("map.png")), document);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(30, 20));
    EXPECT_EQ(previews.count(), 1u);
    EXPECT_EQ(previews.preview(asset(QStringLiteral("map.png")), document)->size(), QSize(30, 20));
    EXPECT_EQ(previews.count(), 1u) << "read once";

    // The same name with a time about 90 seconds later: a cache that went by the path alone would
    // still answer 30 by 20.
    image(QStringLiteral("map.png"), {40, 10}, 30);
    EXPECT_EQ(previews.preview(asset(QStringLiteral("map.png")), document)->size(), QSize(40, 10));

    QFile broken(folder.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image");
    broken.close();
    // The count is taken as it stands after the edit, so the checks below rest on it not moving
    // and not on a fixed number.
    const std::size_t kept = previews.count();
    // Three ways to have no preview: bytes that do not decode, no file at all, and a destination
    // that leads to no local path.
    EXPECT_FALSE(previews.preview(asset(QStringLiteral("broken.png")), document));
    EXPECT_FALSE(previews.preview(asset(QStringLiteral("missing.png")), document));
    EXPECT_FALSE(previews.preview(asset(QStringLiteral("https://example.com/map.png")), document));
    EXPECT_EQ(previews.count(), kept);
}

TEST_F(ImagePreviewsTest, TheCacheKeepsAtMost64ImagesAnd32MiB)
{
    const QString document = folder.filePath(QStringLiteral("notes.md"));
    // One file more than the limit. At four bytes a pixel each image weighs 64 bytes, so only the
    // count can push one out.
    for (int index = 0; index < 65; ++index)
        ASSERT_TRUE(previews.preview(asset(image(QStringLiteral("small%1.png").arg(index), {4, 4})), document));
    EXPECT_EQ(previews.count(), 64u);

    // Four images of 9 MB each: the oldest go until the pixels fit in 32 MiB.
    for (int index = 0; index < 4; ++index)
        ASSERT_TRUE(previews.preview(asset(image(QStringLiteral("large%1.png").arg(index), {2048, 1100})), document));
    // An image takes 2048 * 1100 * 4 = 9,011,200 bytes. Four make 36,044,800, over the limit of
    // 33,554,432, while three make 27,033,600; the lower bound below therefore fails if more is
    // dropped than needed.
    EXPECT_LE(previews.cost(), 32 * 1024 * 1024);
    EXPECT_GE(previews.cost(), 3 * 2048 * 1100 * 4);
}

TEST_F(ImagePreviewsTest, AttachmentsFitTheWidthAndAPlaceholderStandsForAMissingImage)
{
    const QString document = folder.filePath(QStringLiteral("notes.md"));
    image(QStringLiteral("wide.png"), {1200, 800});
    image(QStringLiteral("small.png"), {100, 50});
    struct Case {
        const char* destination;
        std::u16string alt;
        double width;
        QSizeF size;
        QString label;
        bool placeholder;
    };
    // At 2000 wide the 1200 by 800 image still comes out at 720 by 480, so a limit applies besides
    // the width given. A width of 0 counts as 1, which turns 100 by 50 into 1 by 0.5. The
    // placeholder of 210 by 64 shrinks in proportion too: 105 wide gives 32 high.
    const Case cases[] = {
        {"wide.png", u"Harbour", 600, {600, 400}, "Harbour", false},
        {"wide.png", u"", 2000, {720, 480}, "Image", false},
        {"small.png", u"Boat", 1000, {100, 50}, "Boat", false},
        {"small.png", u"", 0, {1, 0.5}, "Image", false},
        {"missing.png", u"Lost map", 1000, {210, 64}, "Lost map", true},
        {"missing.png", u"", 105, {105, 32}, "Image", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination + std::to_string(c.width));
        const TMBImageAttachment made = previews.attachment(asset(QString::fromUtf8(c.destination), c.alt), document, c.width);
        EXPECT_EQ(made.size, c.size);
        // The attachment tells its size directly and through its cell, and the two must agree.
        EXPECT_EQ(made.cell.previewSize(), c.size);
        EXPECT_EQ(made.label, c.label);
        EXPECT_EQ(made.placeholder, c.placeholder);
    }
}

TEST_F(ImagePreviewsTest, TheWindowReadsImagesBesideTheShownDocument)
{
    image(QStringLiteral("cover.png"), {64, 48});
    Loftra::TMBLoftraSession folderPage{std::u16string()};
    TMBWritingWindow window(folderPage, TMBFolderToolbarIdentifier);
    EXPECT_FALSE(window.imagePreview(asset(QStringLiteral("cover.png")))) << "the folder page has no document";
    // The path given here is what makes the relative cover.png resolvable.
    FakeShownDocument shown{u"![Cover](cover.png)\n", folder.filePath(QStringLiteral("notes.md"))};
    ASSERT_TRUE(window.showDocument(&shown));
    const std::optional<QImage> preview = window.imagePreview(asset(QStringLiteral("cover.png")));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size(), QSize(64, 48));
    EXPECT_EQ(window.imageAttachment(asset(QStringLiteral("cover.png")), 32).size, QSizeF(32, 24));
}

} // namespace
} // namespace TMB
