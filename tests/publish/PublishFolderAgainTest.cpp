// Publish Folder Again: the three publications land in the output folder and replace only what an
// earlier run wrote there; a file of the writer's, a symbolic link, a changed publication or an output
// folder that is the project itself refuses the whole command, and nothing outside is ever touched.

#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::readBytes;
using TMB::Testing::ScratchFolder;
namespace fs = std::filesystem;

// The tests run TMBPublishFolderAgain on a real scratch project and check both the sentence it
// refuses with and what is left on disk. refusal returns the message of a std::invalid_argument,
// or an empty string when nothing was thrown, so a command that wrongly succeeds fails the
// comparison; other exception types pass through and fail the test. contents lists a folder before
// and after a refusal, and equal lists mean an untouched disk. The fixture supplies a Book project
// with an Outside folder beside it, so one listing of the scratch folder covers both.
std::string refusal(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const std::invalid_argument& failure) {
        return failure.what();
    }
    return "";
}

// Every item below `folder` (links not followed) with a file's bytes, for "nothing changed" checks.
std::vector<std::string> contents(const fs::path& folder)
{
    std::vector<std::string> items;
    // By default the iterator does not descend into a linked folder, so a link to Outside appears
    // as one item and Outside's files are listed only under their own path.
    for (auto walk = fs::recursive_directory_iterator(folder); walk != fs::end(walk); ++walk) {
        const std::string relative = walk->path().lexically_relative(folder).generic_string();
        // The link test must come first: is_regular_file follows links, so a link to keep.txt
        // would be listed like a plain file, and swapping the link for a copy would go unnoticed.
        if (walk->is_symlink())
            items.push_back(relative + " -> " + fs::read_symlink(walk->path()).string());
        else if (walk->is_regular_file())
            items.push_back(relative + " = " + readBytes(walk->path()));
        else
            items.push_back(relative + "/");
    }
    // Directory order is unspecified, so two listings can only be compared once sorted.
    std::sort(items.begin(), items.end());
    return items;
}

class PublishFolderAgain : public ::testing::Test {
protected:
    void SetUp() override
    {
        TMB::Testing::pinTestFonts();
        scratch.write("Book/one.md", "# One\n\nText.\n");
        scratch.write("Outside/keep.txt", "mine\n");
    }
    // The chapter text travels in data, so a test can publish changed text without rewriting
    // one.md.
    TMBPublicationSource source(const std::string& text = "# One\n\nText.\n") const
    {
        return {.chapters = {{.data = text, .title = "one", .url = project() / "one.md"}},
                .resourceRoots = {project()},
                .settings = nlohmann::json::object()};
    }
    fs::path project() const { return scratch.path() / "Book"; }
    fs::path published() const { return project() / "Published"; }
    ScratchFolder scratch;
};

TEST_F(PublishFolderAgain, WritesThenReplacesItsOwnPublications)
{
    // Published does not exist yet at this point, so the first run also has to create it.
    TMBPublishFolderAgain(source(), project(), "Published");
    // A PDF starts with its version header, and an EPUB is a ZIP archive, which starts with PK.
    EXPECT_TRUE(readBytes(published() / "Book.pdf").starts_with("%PDF-"));
    EXPECT_TRUE(readBytes(published() / "Book.epub").starts_with("PK"));
    EXPECT_TRUE(fs::exists(published() / "Book" / "index.html"));
    scratch.write("Book/Published/notes.txt", "the writer's own file\n");

    // notes.txt lies beside the publications under a name none of them uses, so it must not stop
    // this second run.
    TMBPublishFolderAgain(source("# One\n\nChanged text.\n"), project(), "Published");
    EXPECT_NE(readBytes(published() / "Book" / "chapter-1.html").find("Changed text."), std::string::npos);
    std::vector<std::string> names;
    // This listing is one level deep and includes dot files, so the record file and any hidden
    // leftover would show up.
    for (const auto& entry : fs::directory_iterator(published()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".tambrel-published.json", "Book", "Book.epub", "Book.pdf", "notes.txt"}))
        << "no temporary or old item is left, and the writer's file stays";
    EXPECT_EQ(readBytes(published() / "notes.txt"), "the writer's own file\n");
}

TEST_F(PublishFolderAgain, RefusesWhatItDidNotWrite)
{
    // prepare sets up the obstacle, output is handed to the command exactly as written, and
    // sentence is the complete expected message.
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&)> prepare;
        std::string output;
        std::string sentence;
    };
    // Messages quote the output folder as it was given, such as Out/Published. Sub/.. counts as
    // the project folder although no Sub exists, because the two parts cancel out.
    const Case cases[] = {
        {"a file of the writer's under the PDF's name", [](const ScratchFolder& s) { s.write("Book/Published/Book.pdf", "mine"); },
         "Published",
         "Book.pdf in Published was not published by Tambrel or was changed since, so it was left in place and "
         "nothing was published. Move it away, then publish again."},
        {"a folder of the writer's under the site's name",
         [](const ScratchFolder& s) { s.write("Book/Published/Book/index.html", "mine"); }, "Published",
         "Book in Published was not published by Tambrel or was changed since, so it was left in place and "
         "nothing was published. Move it away, then publish again."},
        {"a symbolic link under the site's name",
         [](const ScratchFolder& s) {
             // The parent folder has to exist before a link can be created in it.
             fs::create_directories(s.path() / "Book/Published");
             fs::create_directory_symlink(s.path() / "Outside", s.path() / "Book/Published/Book");
         },
         "Published", "Book in Published is a symbolic link, so it was left in place and nothing was published."},
        {"a symbolic link under the EPUB's name",
         [](const ScratchFolder& s) {
             fs::create_directories(s.path() / "Book/Published");
             fs::create_symlink(s.path() / "Outside/keep.txt", s.path() / "Book/Published/Book.epub");
         },
         "Published", "Book.epub in Published is a symbolic link, so it was left in place and nothing was published."},
        {"an output folder that is a symbolic link",
         [](const ScratchFolder& s) { fs::create_directory_symlink(s.path() / "Outside", s.path() / "Book/Published"); },
         "Published", "The output folder Published is a symbolic link or not a folder, so nothing was published."},
        {"an output folder below a symbolic link",
         [](const ScratchFolder& s) { fs::create_directory_symlink(s.path() / "Outside", s.path() / "Book/Out"); }, "Out/Published",
         "The output folder Out/Published is a symbolic link or not a folder, so nothing was published."},
        {"the project folder itself", [](const ScratchFolder&) {}, ".",
         "Choose an output folder inside the project folder, not the project folder itself."},
        {"the project folder by another name", [](const ScratchFolder&) {}, "Sub/..",
         "Choose an output folder inside the project folder, not the project folder itself."},
        {"a folder beside the project", [](const ScratchFolder&) {}, "../Outside",
         "Choose an output folder inside the project folder, not the project folder itself."},
        {"an absolute folder", [](const ScratchFolder&) {}, "/Outside",
         "Choose an output folder inside the project folder, not the project folder itself."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own folder, since an obstacle left by one case would change the
        // result of the next.
        ScratchFolder scratchCase;
        scratchCase.write("Book/one.md", "# One\n\nText.\n");
        scratchCase.write("Outside/keep.txt", "mine\n");
        test.prepare(scratchCase);
        // Taken after prepare, so the obstacle itself is part of what must survive.
        const std::vector<std::string> before = contents(scratchCase.path());
        TMBPublicationSource given = source();
        // source() points into the fixture's own project, so the chapter path and the resource
        // root are both moved to this case's folder.
        given.chapters[0].url = scratchCase.path() / "Book/one.md";
        given.resourceRoots = {scratchCase.path() / "Book"};
        EXPECT_EQ(refusal([&] { TMBPublishFolderAgain(given, scratchCase.path() / "Book", test.output); }),
                  test.sentence);
        // The listing starts above Book, so a write that went through a link into Outside would be
        // seen too.
        EXPECT_EQ(contents(scratchCase.path()), before) << "nothing was written, moved or removed";
    }
}

TEST_F(PublishFolderAgain, RefusesAPublicationChangedSinceItWasWritten)
{
    TMBPublishFolderAgain(source(), project(), "Published");
    // No published file is altered here; one extra file inside the site folder is enough to count
    // as a change. Compare notes.txt in the first test, which lies outside the site.
    scratch.write("Book/Published/Book/notes.html", "added by hand");
    const std::vector<std::string> before = contents(scratch.path());
    EXPECT_EQ(refusal([&] { TMBPublishFolderAgain(source("# One\n\nNew.\n"), project(), "Published"); }),
              "Book in Published was not published by Tambrel or was changed since, so it was left in place and "
              "nothing was published. Move it away, then publish again.");
    // The PDF and EPUB are still as published, yet they keep their old bytes too: one changed
    // publication stops all three.
    EXPECT_EQ(contents(scratch.path()), before);
}

TEST_F(PublishFolderAgain, AFailedBuildWritesNothing)
{
    TMBPublicationSource given = source();
    // 30 is below the lower limit of 44, so the build fails.
    given.settings = {{"margin", 30}};
    EXPECT_EQ(refusal([&] { TMBPublishFolderAgain(given, project(), "Published"); }),
              "Use a page margin from 44 to 120 points.");
    // Not even an empty output folder may be left behind.
    EXPECT_FALSE(fs::exists(published()));
}

} // namespace
