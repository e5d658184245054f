// Snapshots: the displayed build, its manifest, the exports and the refusals that keep it.

#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::ScratchFolder;

// The tests follow one controller through building, exporting and failing. rebuildPreview produces
// the displayed snapshot, made of a PDF, an EPUB, an HTML folder and a manifest, and the PDF and
// EPUB exports write those held bytes without building again. Before the first build those two
// exports refuse, whereas the HTML export builds by itself. Later changes to settings or order
// leave the snapshot alone until a rebuild succeeds. refusal returns the message of a
// std::invalid_argument, or an empty string if none was thrown.
std::string refusal(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const std::invalid_argument& failure) {
        return failure.what();
    }
    return "";
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override { TMB::Testing::pinTestFonts(); }
    ScratchFolder scratch;
    // The chapters have no url, so their text comes from data alone; the uuids identify them in
    // the manifest and in the persisted order.
    std::vector<TMBPublishChapterInput> inputs{{.data = "# A\n\nFirst.\n", .title = "A", .uuid = "UA"},
                                               {.data = "# B\n\nSecond.\n", .title = "B", .uuid = "UB"}};
};

TEST_F(Snapshot, ExportsWriteTheDisplayedBytes)
{
    TMBPublishController controller(inputs);
    EXPECT_EQ(refusal([&] { controller.writeDisplayedPDFToURL(scratch.path() / "a.pdf"); }),
              "Update Preview before exporting a PDF.");
    EXPECT_EQ(refusal([&] { controller.writeDisplayedEPUBToURL(scratch.path() / "a.epub"); }),
              "Update Preview before exporting an EPUB.");
    int notifications = 0;
    controller.setSettingsDidChange([&](const nlohmann::ordered_json&) { ++notifications; });
    controller.rebuildPreview();
    // A rebuild reports the settings once through the callback.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(controller.status(), TMBPublishReadyStatus);
    controller.writeDisplayedPDFToURL(scratch.path() / "a.pdf");
    EXPECT_EQ(TMB::Testing::readBytes(scratch.path() / "a.pdf"), *controller.displayedPDFData());
    // The hash ties the manifest to exactly the bytes that the export writes.
    EXPECT_EQ(controller.snapshotManifest()["PDFSHA256"], TMBPublishHash(*controller.displayedPDFData()));

    std::vector<std::string> keys;
    for (const auto& [key, value] : controller.snapshotManifest().items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "presetVersion", "chapters", "settings", "resources",
                                              "logoSHA256", "PDFSHA256", "warnings"}));
    EXPECT_EQ(controller.snapshotManifest()["chapters"][1]["uuid"], "UB");
    // Red, green and blue only; alpha is not recorded.
    EXPECT_EQ(controller.snapshotManifest()["settings"]["accentColor"].size(), 3u);

    // Moving a chapter changes the settings, not the displayed snapshot.
    const std::string epub = *controller.displayedEPUBData();
    // Moves B from index 1 to the front, so the persisted order becomes UB, UA at once.
    ASSERT_TRUE(controller.moveChapter(1, 0));
    EXPECT_EQ(controller.status(), "Chapter order changed. Update Preview to capture the new order.");
    EXPECT_EQ(controller.persistedSettings()["chapterOrder"], nlohmann::ordered_json({"UB", "UA"}));
    controller.writeDisplayedEPUBToURL(scratch.path() / "a.epub");
    // epub was copied before the move, so equality shows that the export did not rebuild in the
    // new order.
    EXPECT_EQ(TMB::Testing::readBytes(scratch.path() / "a.epub"), epub);
    // With two chapters the valid indexes are 0 and 1; a bad index returns false and does not
    // throw.
    EXPECT_FALSE(controller.moveChapter(2, 0));
}

TEST_F(Snapshot, AFailedRebuildKeepsTheDisplayedSnapshot)
{
    TMBPublishController controller(inputs);
    controller.rebuildPreview();
    // Copies, so that the comparison still holds the old bytes if the rebuild replaced the
    // snapshot.
    const std::string pdf = *controller.displayedPDFData();
    const auto manifest = controller.snapshotManifest();
    TMBPublishControls fields = controller.syncControls();
    fields.margin = "30";
    // The value 30 is accepted here; the limits of 44 to 120 apply only at the rebuild.
    controller.readControls(fields);
    EXPECT_EQ(refusal([&] { controller.rebuildPreview(); }), "Use a page margin from 44 to 120 points.");
    EXPECT_EQ(*controller.displayedPDFData(), pdf);
    EXPECT_EQ(controller.snapshotManifest(), manifest);
    // The refusal does not roll the settings back.
    EXPECT_EQ(controller.settings().number("margin"), 30);
}

TEST_F(Snapshot, HtmlExportNeverReplaces)
{
    TMBPublishController controller(inputs);
    const auto destination = scratch.path() / "site";
    controller.writeHTMLToDirectory(destination); // rebuilds first when nothing is displayed
    EXPECT_TRUE(controller.displayedPDFData());
    const std::string index = TMB::Testing::readBytes(destination / "index.html");
    EXPECT_EQ(refusal([&] { controller.writeHTMLToDirectory(destination); }),
              "Choose a new HTML folder. Existing files and folders are never replaced.");
    EXPECT_EQ(TMB::Testing::readBytes(destination / "index.html"), index);
}

TEST_F(Snapshot, TwoRebuildsGiveTheSameManifest)
{
    // Text under a PNG name: the file is found but cannot be decoded, which gives the first
    // warning. The second picture is remote and gives the other.
    scratch.write("p.png", "broken");
    // The file only supplies a location, from which p.png is resolved; the chapter text is in
    // data.
    const auto chapter = scratch.write("c.md", "");
    TMBPublishController controller({{.data = "![x](p.png) ![y](https://x/y.png)\n", .url = chapter}});
    controller.setAuthorizedResourceRoots({scratch.path()});
    controller.rebuildPreview();
    const auto first = controller.snapshotManifest();
    EXPECT_TRUE(first["resources"].empty());
    EXPECT_EQ(
        first["warnings"],
        nlohmann::ordered_json({"An image could not be decoded.",
                                "An image is remote or outside authorized folders; its placeholder is retained."}));
    controller.rebuildPreview();
    // Equality also means that warnings do not pile up from one rebuild to the next, and that
    // nothing in the manifest varies by run.
    EXPECT_EQ(controller.snapshotManifest(), first);
}

TEST_F(Snapshot, TheBuilderFolderIsPrivateAndGoesWithTheSnapshot)
{
    // Declared outside the block so that the path can still be checked after the controller is
    // destroyed.
    std::filesystem::path folder;
    {
        TMBPublishController controller(inputs);
        controller.rebuildPreview();
        folder = controller.displayedHTMLDirectory()->parent_path();
        // Masked to the permission bits, the mode must be exactly 0700: full access for the owner
        // and none for group or others.
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        EXPECT_TRUE(folder.filename().string().starts_with("Tambrel-Publish-"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
