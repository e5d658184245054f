/*
 * Checks three parts of the assistant support code against real files, directories and pipes: how
 * two access switches become one level, which directories and journal files are accepted, and how
 * records are written and read back. Tests that touch the disk work below a TemporaryFolder, put
 * it into a known state, make one call, then compare the exception text, the file mode or the
 * parsed lines. The journal is a text file with one JSON object per line, which is why a small
 * line reader serves as the test's own view of it. Appending and reading back meet in the tail
 * test, which needs a hand-written file with mode 0600 before the first append.
 */
#include "AssistantTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace TMB::Testing {
namespace {

// Parses the journal independently of the reader under test. A file that cannot be opened gives an
// empty vector, and a line that is not complete JSON makes json::parse throw, which fails the
// calling test.
std::vector<json> journalRecords(const std::filesystem::path& directory)
{
    std::ifstream file(directory / TMBJournalFileName);
    std::vector<json> records;
    for (std::string line; std::getline(file, line);)
        records.push_back(json::parse(line));
    return records;
}

// Turns a refusal into its message so that a table can compare it. Just TMBMCPError is caught: an
// exception of another type passes through and fails the test instead of being mistaken for an
// expected refusal.
std::string failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const TMBMCPError& error) {
        return error.what();
    }
    return "";
}

TEST(AssistantAccess, TwoSwitchesMakeOneLevel)
{
    struct Case {
        const char* name;
        TMBAccessSwitches switches;
        TMBAssistantAccess level;
    };
    // The last row is the one a plain mapping would miss: allowDirectEdits has no effect while
    // enabled is false, so that pair still gives off.
    const Case cases[] = {
        {"never set", {}, TMBAssistantAccess::off},
        {"enabled", {.enabled = true}, TMBAssistantAccess::readAndPropose},
        {"enabled with direct edits", {.enabled = true, .allowDirectEdits = true}, TMBAssistantAccess::directEdits},
        {"direct edits without access", {.enabled = false, .allowDirectEdits = true}, TMBAssistantAccess::off},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(TMBMCPAccessFromSwitches(testCase.switches), testCase.level);
    }
    // Converting a level to switches and back must give the same level, otherwise a stored setting
    // would change by being loaded and saved.
    for (const auto level :
         {TMBAssistantAccess::off, TMBAssistantAccess::readAndPropose, TMBAssistantAccess::directEdits}) {
        EXPECT_EQ(TMBMCPAccessFromSwitches(TMBMCPSwitchesForAccess(level)), level);
    }
    // The round trip cannot show this, because off comes back whether or not allowDirectEdits is
    // set. The switch itself has to be cleared, or enabling access later would bring direct edits
    // along.
    EXPECT_FALSE(TMBMCPSwitchesForAccess(TMBAssistantAccess::off).allowDirectEdits);
}

TEST(PrivateDirectories, OnlyARealPrivateDirectoryOfThisUserServes)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& home)> prepare;
        TMBDirectoryUse use;
        const char* failure;
        // Permission bits expected after the call. Zero means that the row makes no claim about
        // the mode, as when nothing was created or the entry is not a directory.
        mode_t modeAfter;
    };
    // Returns a prepare step for one mode. The mode is set by chmod after creation because
    // create_directory is subject to the umask and could give fewer bits than the row asks for.
    const auto makeWithMode = [](mode_t mode) {
        return [mode](const std::filesystem::path& home) {
            std::filesystem::create_directory(home / ".tmb-mcp");
            ::chmod((home / ".tmb-mcp").c_str(), mode);
        };
    };
    const Case cases[] = {
        {"missing, created", [](const auto&) {}, TMBDirectoryUse::createWhenMissing, "", 0700},
        {"missing, examined", [](const auto&) {}, TMBDirectoryUse::examineOnly,
         "The running Tambrel MCP endpoint is unavailable.", 0},
        {"mode 0755 repaired on create", makeWithMode(0755), TMBDirectoryUse::createWhenMissing, "", 0700},
        {"mode 0755 refused when examined", makeWithMode(0755), TMBDirectoryUse::examineOnly,
         "The Tambrel endpoint directory is not private to this user.", 0755},
        {"symbolic link",
         [](const std::filesystem::path& home) {
             // The link leads to a real directory of the same user, so the refusal has to come
             // from looking at the link itself and not at what it points to.
             std::filesystem::create_directory(home / "elsewhere");
             std::filesystem::create_directory_symlink(home / "elsewhere", home / ".tmb-mcp");
         },
         TMBDirectoryUse::createWhenMissing,
         "The Tambrel endpoint directory is not owned by this user or is a symbolic link.", 0},
        {"a file", [](const std::filesystem::path& home) { std::ofstream(home / ".tmb-mcp") << "x"; },
         TMBDirectoryUse::createWhenMissing,
         "The Tambrel endpoint directory is not owned by this user or is a symbolic link.", 0},
        {"another user's",
         [](const std::filesystem::path& home) {
             // Ownership can be given away by root alone, so the result of chown is ignored here
             // and the loop leaves the row out for other users.
             std::filesystem::create_directory(home / ".tmb-mcp");
             (void)!::chown((home / ".tmb-mcp").c_str(), ::getuid() + 1, ::getgid());
         },
         TMBDirectoryUse::createWhenMissing,
         "The Tambrel endpoint directory is not owned by this user or is a symbolic link.", 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder home;
        testCase.prepare(home.path());
        // The name is compared as a std::string because comparing two char pointers would compare
        // addresses. The skip comes after prepare, and the temporary folder is still removed when
        // the iteration ends.
        if (std::string(testCase.name) == "another user's" && ::getuid() != 0)
            continue; // chown needs root
        // The two uses differ for the same 0755 directory: createWhenMissing narrows it to 0700
        // and goes on, while examineOnly refuses and leaves the mode as it was.
        EXPECT_EQ(failureOf([&] { TMBMCPDirectory(TMBPrivateDirectory::socket, testCase.use, home.path()); }),
                  testCase.failure);
        if (testCase.modeAfter != 0) {
            struct stat status {};
            // lstat reports on the entry itself, so a link left in that place would not pass as
            // the directory it points to.
            ASSERT_EQ(::lstat((home.path() / ".tmb-mcp").c_str(), &status), 0);
            // st_mode also carries the file type, which the mask 0777 removes before the
            // comparison.
            EXPECT_EQ(status.st_mode & 0777, testCase.modeAfter);
        }
    }
}

TEST(PrivateDirectories, JournalDirectoryFollowsTheDataHome)
{
    TemporaryFolder data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // The home argument names a path that should not exist, so success shows that XDG_DATA_HOME
    // alone decided the location.
    EXPECT_EQ(TMBMCPDirectory(TMBPrivateDirectory::journal, TMBDirectoryUse::createWhenMissing, "/nonexistent"),
              data.path() / "Tambrel");
    ::unsetenv("XDG_DATA_HOME");
    // The variable has to be unset before this call, since otherwise the data home would still
    // supply a directory. Unsetting it also keeps the setting from reaching later tests in the
    // same process.
    EXPECT_EQ(failureOf([] { TMBMCPDirectory(TMBPrivateDirectory::journal, TMBDirectoryUse::examineOnly, ""); }),
              "Application storage is unavailable.");
}

TEST(OperationsJournal, StoresHashesInPlaceOfTexts)
{
    TemporaryFolder journal;
    // The word "secret" is the marker that the raw file is searched for further down.
    const std::string text = "# A secret draft\n";
    // Two things decide whether a field is hashed: its key ends in Data and its value is bytes
    // made by TMBMCPBytes. So baseData is stored as baseHash, while noteData, an ordinary string,
    // keeps both its key and its value.
    TMBMCPAppendOperation(journal.path(), {{"documentUUID", "ABC"},
                                           {"kind", "mcp-edit"},
                                           {"baseData", TMBMCPBytes(text)},
                                           {"resultData", TMBMCPBytes("")},
                                           {"noteData", "a string under a Data key stays"},
                                           {"rangeStart", 3}});
    const std::vector<json> records = journalRecords(journal.path());
    ASSERT_EQ(records.size(), 1u);
    const json& record = records.front();
    EXPECT_EQ(record.at("baseHash"), TMBMCPHash(text));
    EXPECT_EQ(record.at("resultHash"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(record.contains("baseData"));
    EXPECT_FALSE(record.contains("resultData"));
    EXPECT_EQ(record.at("noteData"), "a string under a Data key stays");
    EXPECT_EQ(record.at("rangeStart"), 3);

    // Searching the raw bytes covers the whole file, so the text would also be found under a key
    // that the checks above do not name.
    std::ifstream file(journal.path() / TMBJournalFileName);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat((journal.path() / TMBJournalFileName).c_str(), &status), 0);
    // The append created this file itself, so the mode has to be 0600 without any help from the
    // test.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(OperationsJournal, RefusesFilesItCannotTrust)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& directory)> prepare;
        const char* failure;
    };
    const Case cases[] = {
        {"symbolic link to a file",
         [](const std::filesystem::path& directory) {
             // The expected message is the system's text for ELOOP, the error that open gives for
             // a symbolic link when it is told not to follow one. The link's target is an ordinary
             // file, so the link is what causes the refusal.
             std::ofstream(directory / "target") << "";
             std::filesystem::create_symlink(directory / "target", directory / TMBJournalFileName);
         },
         "Too many levels of symbolic links"},
        {"mode 0644",
         [](const std::filesystem::path& directory) {
             std::ofstream(directory / TMBJournalFileName) << "";
             ::chmod((directory / TMBJournalFileName).c_str(), 0644);
         },
         "The operation journal is not a private regular file owned by this user."},
        {"shared directory", [](const std::filesystem::path& directory) { ::chmod(directory.c_str(), 0755); },
         "The operation journal directory must be a private directory owned by this user."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder journal;
        testCase.prepare(journal.path());
        // The record is minimal because the refusal depends on the state of the directory and
        // file, not on what is appended.
        EXPECT_EQ(failureOf([&] { TMBMCPAppendOperation(journal.path(), {{"kind", "mcp-read"}}); }), testCase.failure);
        std::error_code ignored;
        EXPECT_NE(std::filesystem::file_size(journal.path() / "target", ignored), 1u);
    }
}

TEST(OperationsJournal, RecentOperationsReadOnlyTheTailNewestFirst)
{
    TemporaryFolder journal;
    {
        // 5 MiB of another document's records in front, so the reader's 4 MiB window starts mid-record.
        std::ofstream file(journal.path() / TMBJournalFileName);
        // The filler belongs to another document and is dumped once, so the loop below only
        // repeats a ready line.
        const std::string filler = json({{"documentUUID", "OTHER"},
                                         {"kind", "mcp-read"},
                                         {"stage", "read"},
                                         {"at", 1},
                                         {"client", std::string(200, 'x')}})
                                       .dump();
        // The extra 1 counts the newline, which keeps the total equal to the bytes in the file.
        for (std::size_t written = 0; written < 5 * 1024 * 1024; written += filler.size() + 1)
            file << filler << '\n';
    }
    ::chmod((journal.path() / TMBJournalFileName).c_str(), 0600);
    // Appending needs the 0600 set just before, since a journal with a wider mode is refused. Even
    // indexes are prepared and odd ones applied, with times from 100 to 129, so the applied
    // records are 101, 103 and so on up to 129, fifteen in all.
    for (int index = 0; index < 30; ++index) {
        TMBMCPAppendOperation(journal.path(), {{"documentUUID", "DOC"},
                                               {"kind", "mcp-edit"},
                                               {"stage", index % 2 == 0 ? "prepared" : "applied"},
                                               {"at", 100.0 + index},
                                               {"client", "Client"}});
    }
    // This record is the newest and its stage is not prepared, so its numeric kind is what keeps
    // it out. If it were accepted, it would be the first result and the count would be 16.
    TMBMCPAppendOperation(journal.path(), {{"documentUUID", "DOC"}, {"kind", 7}, {"stage", "read"}, {"at", 1}});
    // The records were written under "DOC", so asking for "doc" shows that letter case does not
    // matter. The limit of 20 lies above the 15 matches and therefore does not cut the result.
    const std::vector<TMBRecentOperation> recent = TMBMCPRecentOperations(journal.path(), "doc", 20);
    ASSERT_EQ(recent.size(), 15u); // the prepared half and the record with a numeric kind are left out
    // Newest first: index 29 was appended last and carries 129, while index 1 is the oldest
    // applied record with 101.
    EXPECT_EQ(recent.front().at, 129.0);
    EXPECT_EQ(recent.back().at, 101.0);
    EXPECT_EQ(recent.front().stage, "applied");
    EXPECT_EQ(recent.front().client, "Client");
    EXPECT_EQ(TMBMCPRecentOperations(journal.path(), "DOC", 4).size(), 4u);
    EXPECT_TRUE(TMBMCPRecentOperations(journal.path(), "", 4).empty());
    // A journal that does not exist reads as no operations rather than as an error.
    EXPECT_TRUE(TMBMCPRecentOperations(journal.path() / "missing", "DOC", 4).empty());
}

TEST(JSONLines, KeepsIdentifierTypesAndRefusesOversizeLines)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 1 << 20);
    // The pipe was enlarged because nobody reads while this thread writes, and a full pipe would
    // block it for good. The boolean must stay true and not become 1, and the newline inside the
    // text must be escaped, since a raw one would split the message into two lines.
    EXPECT_EQ(TMBWriteJSON(pipeEnds[1], {{"id", true}, {"other", 1}, {"text", "a\nb"}}), TMBLineWrite::written);
    char buffer[256] = {};
    const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "{\"id\":true,\"other\":1,\"text\":\"a\\nb\"}\n");
    // The text alone fills the limit, and the key, quotes and braces add 11 bytes, so the whole
    // line is over it although the value is not.
    EXPECT_EQ(TMBWriteJSON(pipeEnds[1], {{"text", std::string(TMBMCPMessageLimit, 'a')}}), TMBLineWrite::tooLarge);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
} // namespace TMB::Testing
