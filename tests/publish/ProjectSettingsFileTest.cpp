// The project settings file: chapter order, publish profile, logo file and the file's safety.

#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::ScratchFolder;

// Drives TMBProjectSettingsFile on a fresh project folder for each test and compares what it
// returns with what lies on disk. Chapter lists and publish profiles share one JSON file,
// .tambrel/publish.json, with the logo stored beside it. The tests write through the object or
// plant files by hand, then read back through stored(), which goes to the disk, or through the
// object's own readers, which also filter what they find. The two callbacks record change
// notifications and reported sentences for the tests to count.
class ProjectSettings : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so scratch must stay above file,
    // which takes its path. The callbacks are set in the body, when the counter and the list they
    // write to exist.
    ProjectSettings() : file(scratch.path())
    {
        file.chaptersDidChange = [this](const std::filesystem::path&) { ++notifications; };
        file.report = [this](const std::string& sentence) { reports.push_back(sentence); };
    }
    std::vector<std::string> relativeChapters() const
    {
        std::vector<std::string> names;
        // lexically_relative works on the path text alone and resolves no links, so the names
        // appear as the chapter list gave them, in its order.
        for (const auto& chapter : file.chapterURLs())
            names.push_back(chapter.lexically_relative(scratch.path()).string());
        return names;
    }
    nlohmann::json stored() const { return TMBReadProjectOrder(scratch.path()); }

    ScratchFolder scratch;
    TMBProjectSettingsFile file;
    int notifications = 0;
    std::vector<std::string> reports;
};

TEST_F(ProjectSettings, SameChapterListIsWrittenOnce)
{
    ASSERT_TRUE(file.writeChapterPaths({"b.md", "a.md"}));
    // The second write of the same list must leave the file untouched: an unchanged modification
    // time shows that nothing was rewritten, and the single notification that listeners were not
    // called again.
    const auto written = std::filesystem::last_write_time(file.settingsFile());
    ASSERT_TRUE(file.writeChapterPaths({"b.md", "a.md"}));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(std::filesystem::last_write_time(file.settingsFile()), written);
}

TEST_F(ProjectSettings, ChapterList)
{
    scratch.write("a.md", "a");
    scratch.write("b.md", "b");
    scratch.write("c.markdown", "c");
    scratch.write("notes.txt", "t");
    scratch.write("chapter 10.md", "x");
    scratch.write("chapter 9.md", "x");
    scratch.write(".hidden.md", "h");
    // Of the stored list only b.md survives, once: x.md does not exist, notes.txt is not Markdown,
    // the second b.md is a duplicate and ../a.md leads out of the folder. The unlisted Markdown
    // files follow, without the hidden one, with numbers compared by value so that 9 comes before
    // 10.
    ASSERT_TRUE(file.writeChapterPaths({"b.md", "x.md", "notes.txt", "b.md", "../a.md"}));
    EXPECT_EQ(relativeChapters(),
              (std::vector<std::string>{"b.md", "a.md", "c.markdown", "chapter 9.md", "chapter 10.md"}));
}

TEST_F(ProjectSettings, OnlyTextFilesGiveNoChapters)
{
    scratch.write("one.txt", "t");
    ASSERT_TRUE(file.writeChapterPaths({"one.txt"}));
    EXPECT_TRUE(file.chapterURLs().empty());
}

TEST_F(ProjectSettings, SymbolicLinksOutOfTheProjectAreNotChapters)
{
    ScratchFolder outside;
    outside.write("secret.md", "s");
    scratch.write("a.md", "a");
    // The link has a chapter's name and stands inside the project, so only its target in the other
    // folder can rule it out.
    std::filesystem::create_symlink(outside.path() / "secret.md", scratch.path() / "linked.md");
    ASSERT_TRUE(file.writeChapterPaths({"linked.md", "a.md"}));
    EXPECT_EQ(relativeChapters(), (std::vector<std::string>{"a.md"}));
}

TEST_F(ProjectSettings, StoredChapterURLs)
{
    // Paths inside the project are stored relative to it; the one elsewhere and the project folder
    // itself are dropped without failing the call. None of the files exist, so storing does not
    // depend on that.
    ASSERT_TRUE(file.setChapterURLs(
        {scratch.path() / "b.md", "/elsewhere/x.md", scratch.path() / "sub" / "c.md", scratch.path()}));
    EXPECT_EQ(stored()["chapters"], nlohmann::json({"b.md", "sub/c.md"}));
}

TEST_F(ProjectSettings, ProfileNumbersColourIdentifierAndOutput)
{
    // 12.3456 is rounded to two decimals, 12.35. In the colour, 0.5 of 255 is 127.5, rounded up to
    // 128, or 80 in hexadecimal, which gives #ff8000. The chapter order and the embedded logo must
    // not reach the stored profile.
    nlohmann::json settings = {{"bodySize", 12.3456},        {"margin", 144},         {"lineSpacing", 3},
                               {"accentColor", {1, 0.5, 0}}, {"chapterOrder", {"X"}}, {"logoBase64", "AAAA"},
                               {"preset", "Report"}};
    ASSERT_TRUE(file.setPublishProfile(settings, std::nullopt));
    nlohmann::json profile = stored()["profile"];
    EXPECT_EQ(profile["bodySize"], 12.35);
    EXPECT_EQ(profile["margin"], 144);
    // 144 and 144.0 compare equal in JSON, so the check above would not notice a whole number
    // stored as a fraction.
    EXPECT_TRUE(profile["margin"].is_number_integer());
    EXPECT_EQ(profile["accentColor"], "#ff8000");
    EXPECT_EQ(profile["version"], 1);
    EXPECT_EQ(profile["output"], "Published");
    EXPECT_FALSE(profile.contains("chapterOrder"));
    EXPECT_FALSE(profile.contains("logoBase64"));
    const std::string identifier = profile["identifier"];
    EXPECT_TRUE(identifier.starts_with("urn:uuid:"));
    // Nine characters of prefix and the 36 of a UUID with its hyphens.
    EXPECT_EQ(identifier.size(), 45u);
    EXPECT_EQ(identifier, [&] {
        std::string lower = identifier;
        for (char& letter : lower)
            letter = char(std::tolower(static_cast<unsigned char>(letter)));
        return lower;
    }());

    settings["identifier"] = "urn:uuid:another";
    // Components outside 0 to 1 are clamped: 2 becomes ff and -1 becomes 00, so the result is
    // #ff0080.
    settings["accentColor"] = {2, -1, 0.5};
    ASSERT_TRUE(file.setPublishProfile(settings, std::nullopt));
    profile = stored()["profile"];
    EXPECT_EQ(profile["identifier"], identifier) << "a stored identifier is never replaced";
    EXPECT_EQ(profile["accentColor"], "#ff0080");
}

TEST_F(ProjectSettings, LogoFiles)
{
    const std::string png = TMB::Testing::solidPNG(3, 3);
    // A logo left from before in another format; storing the PNG must remove it, so that one logo
    // file remains.
    scratch.write(".tambrel/logo.jpg", "\xFF\xD8\xFF old");
    ASSERT_TRUE(file.setPublishProfile({}, png));
    EXPECT_EQ(TMB::Testing::readBytes(scratch.path() / ".tambrel" / "logo.png"), png);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / ".tambrel" / "logo.jpg"));
    EXPECT_EQ(stored()["profile"]["logo"], "logo.png");
    EXPECT_EQ(file.publishProfile()->logoData, png);

    // The call reports failure but still takes effect: the former logo file goes, and the profile
    // no longer names one.
    EXPECT_FALSE(file.setPublishProfile({}, std::string("not an image"))) << "a logo that does not decode fails";
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / ".tambrel" / "logo.png"));
    EXPECT_FALSE(stored()["profile"].contains("logo"));

    // The logo is stored again because the failed call removed it; passing no logo must then clear
    // both the file and the key.
    ASSERT_TRUE(file.setPublishProfile({}, png));
    ASSERT_TRUE(file.setPublishProfile({}, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / ".tambrel" / "logo.png"));
    EXPECT_FALSE(stored()["profile"].contains("logo"));
}

TEST_F(ProjectSettings, ProfileReadingIsSafe)
{
    ScratchFolder outside;
    outside.write("logo.png", TMB::Testing::solidPNG(2, 2));
    // The folder has to exist before the link is made, as create_symlink makes no parent folders.
    std::filesystem::create_directories(scratch.path() / ".tambrel");
    // The target is a valid PNG, so a refusal can only come from where it lies.
    std::filesystem::create_symlink(outside.path() / "logo.png", scratch.path() / ".tambrel" / "linked.png");
    scratch.write(".tambrel/logo.png", TMB::Testing::solidPNG(2, 2));
    struct Case {
        const char* name;
        nlohmann::json profile;
        std::string output;
        bool logo;
    };
    // An output that is empty, absolute or climbs out falls back to "Published", and the first
    // case shows that this does not cost the profile its logo. The cases without a logo key expect
    // none although logo.png exists: it must be named to be used.
    const Case cases[] = {
        {"dot-dot output", {{"output", "../x"}, {"logo", "logo.png"}}, "Published", true},
        {"absolute output", {{"output", "/tmp/x"}}, "Published", false},
        {"empty output", {{"output", ""}}, "Published", false},
        {"good output", {{"output", "Out/Book"}}, "Out/Book", false},
        {"logo with a folder part", {{"logo", "sub/logo.png"}}, "Published", false},
        {"hidden logo name", {{"logo", ".logo.png"}}, "Published", false},
        {"logo linked out of the project", {{"logo", "linked.png"}}, "Published", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Writes the profile directly rather than through setPublishProfile, so the reader itself
        // has to deal with these values.
        ASSERT_TRUE(file.writeProjectValues({{"profile", test.profile}}));
        const auto profile = file.publishProfile();
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->profile["output"], test.output);
        EXPECT_EQ(profile->logoData.has_value(), test.logo);
    }
    ASSERT_TRUE(file.writeProjectValues({{"profile", "not an object"}}));
    EXPECT_FALSE(file.publishProfile());
}

TEST_F(ProjectSettings, OtherKeysSurviveAndUnreadableFilesAreKeptAside)
{
    // "tool" is a key this class does not know; both writes below must carry it along.
    scratch.write(".tambrel/publish.json", "{\"tool\": {\"x\": 1}, \"chapters\": [\"a.md\"]}");
    ASSERT_TRUE(file.setPublishProfile({{"brand", "B"}}, std::nullopt));
    ASSERT_TRUE(file.writeChapterPaths({"b.md"}));
    EXPECT_EQ(stored()["tool"], nlohmann::json({{"x", 1}}));
    EXPECT_EQ(stored()["profile"]["brand"], "B");
    EXPECT_TRUE(reports.empty());

    const std::string damaged = "{\"chapters\": [\"a.md\"";
    scratch.write(".tambrel/publish.json", damaged);
    // Reading a damaged file gives an empty result and leaves it in place; only the next write
    // moves it aside, with its bytes unchanged.
    EXPECT_TRUE(TMBReadProjectOrder(scratch.path()).empty());
    ASSERT_TRUE(file.writeChapterPaths({"c.md"}));
    EXPECT_EQ(TMB::Testing::readBytes(scratch.path() / ".tambrel" / "publish.json.unreadable"), damaged);
    EXPECT_EQ(stored()["chapters"], nlohmann::json({"c.md"}));
    // The list was empty before the damage, so this one sentence belongs to the file just kept
    // aside.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("publish.json.unreadable"), std::string::npos);

    // Valid JSON that is not an object counts as unreadable too. The first name is already taken,
    // so this copy gets the suffix -2 instead of replacing the earlier one.
    scratch.write(".tambrel/publish.json", "[1, 2]");
    ASSERT_TRUE(file.writeChapterPaths({"d.md"}));
    EXPECT_EQ(TMB::Testing::readBytes(scratch.path() / ".tambrel" / "publish.json.unreadable-2"), "[1, 2]");
}

} // namespace
