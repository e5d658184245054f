// Client configuration: the registration command, the configuration text, and the merge into the
// desktop client's file, which keeps every other key, refuses a file it cannot read as a JSON object
// without touching it, keeps the old file as a backup and writes the new one atomically.

#include "AssistantTestSupport.h"

#include "TMBCore/assistant/TMBClientConfiguration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>

namespace TMB::Testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* program = "/opt/Tambrel/tambrel";

// A missing file reads as an empty string, so where existence matters the tests check it apart
// from the content.
std::string readFile(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

void writeFile(const fs::path& file, const std::string& bytes)
{
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file
    // before the code under test opens it.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Inside double quotes a shell still gives meaning to the dollar sign, the grave accent, the
// double quote and the backslash, so those four get a backslash: /x/$HOME becomes /x/\$HOME.
// Blanks and non-ASCII letters need nothing beyond the quotes.
TEST(ClientConfiguration, CommandEscapesWhatADoubleQuotedShellWordNeeds)
{
    struct Case {
        const char* name;
        const char* path;
        const char* command;
    };
    const Case cases[] = {
        {"plain", "/usr/bin/tambrel", R"(claude mcp add --scope user tambrel -- "/usr/bin/tambrel" --mcp)"},
        {"blank stays", "/home/a b/tambrel", R"(claude mcp add --scope user tambrel -- "/home/a b/tambrel" --mcp)"},
        {"dollar, grave, quote, backslash", "/x/$HOME`id`\"\\",
         R"(claude mcp add --scope user tambrel -- "/x/\$HOME\`id\`\"\\" --mcp)"},
        {"non-ASCII unchanged", "/home/zoë/tambrel", R"(claude mcp add --scope user tambrel -- "/home/zoë/tambrel" --mcp)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBAssistantClaudeCodeCommand(test.path), test.command);
    }
}

TEST(ClientConfiguration, ConfigurationTextHasSortedKeysAndReadableSlashes)
{
    // The whole text is compared, so the two-space indentation, "args" before "command", the
    // unescaped slashes and the final line feed are part of what the function promises.
    EXPECT_EQ(TMBAssistantClientConfiguration(program), "{\n"
                                                        "  \"mcpServers\": {\n"
                                                        "    \"tambrel\": {\n"
                                                        "      \"args\": [\n"
                                                        "        \"--mcp\"\n"
                                                        "      ],\n"
                                                        "      \"command\": \"/opt/Tambrel/tambrel\"\n"
                                                        "    }\n"
                                                        "  }\n"
                                                        "}\n");
}

// APPIMAGE belongs to the whole process, so the test clears it first, lest an outer value decide
// the result, and again at the end for the tests that follow.
TEST(ClientConfiguration, ExecutablePathIsTheAppImageOrThisProgram)
{
    ::unsetenv("APPIMAGE");
    EXPECT_EQ(TMBAssistantExecutablePath(), fs::read_symlink("/proc/self/exe").string());
    ::setenv("APPIMAGE", "/home/writer/Apps/Tambrel.AppImage", 1);
    EXPECT_EQ(TMBAssistantExecutablePath(), "/home/writer/Apps/Tambrel.AppImage");
    ::unsetenv("APPIMAGE");
    // An AppImage runs from a mount that goes away when it exits, so a path in there is no use in
    // a configuration kept for later.
    EXPECT_TRUE(TMBAssistantIsTranslocated("/tmp/.mount_TambreXYZ/usr/bin/tambrel"));
    EXPECT_FALSE(TMBAssistantIsTranslocated("/usr/bin/tambrel"));
}

TEST(ClientConfiguration, MergeKeepsEveryOtherKey)
{
    // In nlohmann's braces a list of pairs that start with a string makes an object, and {"--mcp"}
    // makes a one-element array, not a string.
    const nlohmann::json entry = {{"args", {"--mcp"}}, {"command", program}};
    struct Case {
        const char* name;
        std::optional<std::string> before; // none: no file
        nlohmann::json after;
    };
    // A missing, empty or blank file counts as an empty object. The numbers in the fourth row test
    // faithful copying: 18446744073709551615 is the largest unsigned 64-bit value and would be
    // rounded if it went through a double. The last row shows that the program's own entry isn't
    // merged key by key: the old env is gone.
    const Case cases[] = {
        {"missing file", std::nullopt, {{"mcpServers", {{"tambrel", entry}}}}},
        {"empty file", "", {{"mcpServers", {{"tambrel", entry}}}}},
        {"blank file", " \n\t\n", {{"mcpServers", {{"tambrel", entry}}}}},
        {"other servers and settings",
         R"({"theme": "dark", "numbers": [1, 2.5, -3e2, 18446744073709551615], "mcpServers": {"notes": {"command": "/usr/bin/notes", "args": ["-v"], "env": {"A": "é/ü"}}}, "nested": {"deep": {"x": null, "y": true}}})",
         {{"theme", "dark"},
          {"numbers", nlohmann::json::parse("[1, 2.5, -3e2, 18446744073709551615]")},
          {"nested", {{"deep", {{"x", nullptr}, {"y", true}}}}},
          {"mcpServers",
           {{"notes", {{"command", "/usr/bin/notes"}, {"args", {"-v"}}, {"env", {{"A", "é/ü"}}}}}, {"tambrel", entry}}}}},
        {"a previous entry is replaced whole",
         R"({"mcpServers": {"tambrel": {"command": "/old", "args": [], "env": {"X": "1"}}}})",
         {{"mcpServers", {{"tambrel", entry}}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each row, as the file count below must not see an earlier row's files.
        TemporaryFolder folder;
        const fs::path file = folder.path() / "claude_desktop_config.json";
        if (test.before)
            writeFile(file, *test.before);
        EXPECT_EQ(TMBAssistantMergeClaudeDesktopConfiguration(file, program), std::nullopt);
        const std::string merged = readFile(file);
        EXPECT_EQ(nlohmann::json::parse(merged), test.after);
        // The parsed comparison above ignores layout; this one fixes it.
        EXPECT_EQ(merged, test.after.dump(2) + "\n") << "pretty printed with sorted keys";
        if (test.before) {
            EXPECT_EQ(readFile(folder.path() / "claude_desktop_config.json.tambrel-backup"), *test.before);
        }
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder.path()))
            names.push_back(item.path().filename().string());
        // With an earlier file there are two names, the configuration and its backup, even if that
        // file was empty; without one there is just the configuration. A leftover temporary file
        // would raise either number.
        EXPECT_EQ(names.size(), test.before ? 2u : 1u) << "no temporary file is left";
    }
}

TEST(ClientConfiguration, MergeRefusesWhatItCannotReadAndLeavesItUnchanged)
{
    struct Case {
        const char* name;
        std::string before;
        const char* sentence;
    };
    // Three checks have a sentence of their own: valid UTF-8, a JSON object at the top, and an
    // object under mcpServers. A null there is refused, not taken as a missing key, and JSON with
    // comments counts as invalid.
    const Case cases[] = {
        {"array", "[1, 2]", "This file is not a Claude Desktop configuration (a JSON object), so it was left unchanged."},
        {"bare number", "42", "This file is not a Claude Desktop configuration (a JSON object), so it was left unchanged."},
        {"invalid JSON", "{\"mcpServers\": {", "This file is not a Claude Desktop configuration (a JSON object), so it "
                                               "was left unchanged."},
        {"JSON with comments", "{\n  // mine\n  \"a\": 1\n}",
         "This file is not a Claude Desktop configuration (a JSON object), so it was left unchanged."},
        {"not UTF-8", "{\"a\": \"\xff\xfe\"}", "This file is not UTF-8 JSON, so it was left unchanged."},
        {"mcpServers null", R"({"mcpServers": null})",
         "The file's mcpServers entry is not a JSON object, so it was left unchanged."},
        {"mcpServers string", R"({"mcpServers": "x"})",
         "The file's mcpServers entry is not a JSON object, so it was left unchanged."},
        {"mcpServers array", R"({"mcpServers": []})",
         "The file's mcpServers entry is not a JSON object, so it was left unchanged."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryFolder folder;
        const fs::path file = folder.path() / "claude_desktop_config.json";
        writeFile(file, test.before);
        EXPECT_EQ(TMBAssistantMergeClaudeDesktopConfiguration(file, program), std::optional<std::string>(test.sentence));
        EXPECT_EQ(readFile(file), test.before);
        // A refusal must leave no backup behind either.
        EXPECT_FALSE(fs::exists(folder.path() / "claude_desktop_config.json.tambrel-backup"));
    }
}

TEST(ClientConfiguration, MergeRefusesATemporaryProgramAndReportsFileErrors)
{
    TemporaryFolder folder;
    const fs::path file = folder.path() / "claude_desktop_config.json";
    // A program in a temporary mount is refused with its own sentence, and the file isn't created.
    EXPECT_EQ(TMBAssistantMergeClaudeDesktopConfiguration(file, "/tmp/.mount_Tambr1/usr/bin/tambrel"),
              std::optional<std::string>(TMBAssistantTranslocatedSentence));
    EXPECT_FALSE(fs::exists(file)) << "nothing is read or written";

    // The merge doesn't create the parent folder. The sentence names the full path and ends with
    // the system's text for the error.
    const fs::path missingFolder = folder.path() / "Claude" / "claude_desktop_config.json";
    const std::optional<std::string> failure = TMBAssistantMergeClaudeDesktopConfiguration(missingFolder, program);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Could not write " + missingFolder.string() + ": No such file or directory.");
}

// Renaming a new file over the link's own path would turn the link into a plain file and leave the
// linked one as it was. So the merge has to write to the link's target, and the result needs the
// old file's permissions, here 0600.
TEST(ClientConfiguration, MergeThroughALinkChangesTheLinkedFileAndKeepsItsMode)
{
    TemporaryFolder folder;
    const fs::path real = folder.path() / "dotfiles" / "claude.json";
    fs::create_directories(real.parent_path());
    writeFile(real, R"({"a": 1})");
    ::chmod(real.c_str(), 0600);
    const fs::path link = folder.path() / "claude_desktop_config.json";
    fs::create_symlink(real, link);
    EXPECT_EQ(TMBAssistantMergeClaudeDesktopConfiguration(link, program), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(nlohmann::json::parse(readFile(real))["a"], 1);
    EXPECT_TRUE(nlohmann::json::parse(readFile(real))["mcpServers"].contains("tambrel"));
    struct stat status {};
    ASSERT_EQ(::stat(real.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace
} // namespace TMB::Testing
