// The writer of new Markdown files: complete files or none, never a replaced file, and nothing
// left behind in the folder after a failure.

#include "HistoryTestSupport.h"

#include "TMBCore/history/NewMarkdownFileInternal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TMB::Loftra::testing {
namespace {

// Sorted because directory iteration has no fixed order. Hidden names are listed too, so a
// leftover temporary file would show up in the comparison.
std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Shared by countedWrite and interruptedOnce, so a test sets it to zero before using either;
// interruptedOnce fails only while it is zero.
int writeCalls = 0;
ssize_t countedWrite(int descriptor, const void* bytes, size_t count)
{
    ++writeCalls;
    return ::write(descriptor, bytes, count);
}
// Reports no progress but sets no errno, so the error code the test expects has to come from the
// writer itself.
ssize_t writeNothing(int, const void*, size_t)
{
    return 0;
}
// Fails once with EINTR, then accepts at most 7 bytes a call. The 19 bytes of the test text need
// at least three more calls, as 7, 7 and 5, so the writer must retry and continue from where it
// stopped.
ssize_t interruptedOnce(int descriptor, const void* bytes, size_t count)
{
    if (writeCalls++ == 0) {
        errno = EINTR;
        return -1;
    }
    return ::write(descriptor, bytes, std::min<size_t>(count, 7));
}
// EINVAL is what Linux reports when a file system does not support the flag for a rename without
// replacement.
int noExclusiveRename(int, const char*, int, const char*)
{
    errno = EINVAL;
    return -1;
}

TEST(NewMarkdownFile, CreatesAPrivateCompleteFile)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "# Title\n\nBody é\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto file = folder.path() / (std::string(testCase.name) + ".md");
        TMBWriteNewMarkdownFile(testCase.bytes, file);
        EXPECT_EQ(readFile(file), testCase.bytes);
        struct stat status {};
        ::stat(file.c_str(), &status);
        // The mask leaves only the permission bits: read and write for the owner, nothing for
        // others.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"empty.md", "text.md"}));
}

TEST(NewMarkdownFile, WritesLargeTextInPiecesOfOneMebibyte)
{
    TemporaryFolder folder;
    // Three full mebibytes and 5 bytes over, so the last piece is a short one.
    std::string bytes(3 * 1024 * 1024 + 5, 'a');
    bytes.back() = '\n';
    writeCalls = 0;
    const detail::NewFileSystemCalls calls{.write = countedWrite, .renameNoReplace = detail::renameNoReplace};
    detail::writeNewMarkdownFile(bytes, folder.path() / "large.md", calls);
    // Four pieces are the least possible. The real write may accept less than it is offered, so
    // more calls are allowed.
    EXPECT_GE(writeCalls, 4);
    EXPECT_EQ(readFile(folder.path() / "large.md"), bytes);

    writeCalls = 0;
    const detail::NewFileSystemCalls interrupted{.write = interruptedOnce, .renameNoReplace = detail::renameNoReplace};
    detail::writeNewMarkdownFile("short writes add up", folder.path() / "short.md", interrupted);
    EXPECT_EQ(readFile(folder.path() / "short.md"), "short writes add up");
}

TEST(NewMarkdownFile, NeverReplacesAnExistingFile)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "taken.md";
    writeFile(file, "keep me");
    expectError([&] { TMBWriteNewMarkdownFile("new", file); }, TMBPOSIXErrorDomain, EEXIST,
                "A file already exists at that location. Choose a new name.");
    EXPECT_EQ(readFile(file), "keep me");
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"taken.md"}));
}

TEST(NewMarkdownFile, LinksWhereTheFileSystemCannotRenameExclusively)
{
    TemporaryFolder folder;
    // Writing is real and only the rename fails, which forces the other way of publishing the
    // file.
    const detail::NewFileSystemCalls calls{.write = ::write, .renameNoReplace = noExclusiveRename};
    detail::writeNewMarkdownFile("linked", folder.path() / "linked.md", calls);
    EXPECT_EQ(readFile(folder.path() / "linked.md"), "linked");
    // The fallback must also refuse a taken name, with the same error as the normal way.
    expectError([&] { detail::writeNewMarkdownFile("again", folder.path() / "linked.md", calls); }, TMBPOSIXErrorDomain,
                EEXIST, "A file already exists at that location. Choose a new name.");
    EXPECT_EQ(readFile(folder.path() / "linked.md"), "linked");
    // A hard link gives the file a second name, so the temporary one has to be removed after
    // success as well as after the refusal.
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"linked.md"})) << "no temporary name remains";
}

TEST(NewMarkdownFile, Refusals)
{
    TemporaryFolder folder;
    const std::string destinationText = "Choose a file destination for valid UTF-8 Markdown.";
    // E9 is é in Latin-1, but in UTF-8 it opens a sequence of three bytes that never follows here.
    expectError([&] { TMBWriteNewMarkdownFile("caf\xE9", folder.path() / "latin1.md"); }, TMBGeneralErrorDomain, 517,
                destinationText);
    expectError([&] { TMBWriteNewMarkdownFile("text", "relative.md"); }, TMBGeneralErrorDomain, 517, destinationText);
    expectError([&] { TMBWriteNewMarkdownFile("text", folder.path() / "missing" / "a.md"); }, TMBPOSIXErrorDomain,
                ENOENT, "The Markdown file could not be published at the selected location.");
    // A writer that merely repeated the call after a result of zero would never finish; it has to
    // give up with EIO.
    const detail::NewFileSystemCalls stuck{.write = writeNothing, .renameNoReplace = detail::renameNoReplace};
    expectError([&] { detail::writeNewMarkdownFile("text", folder.path() / "stuck.md", stuck); }, TMBPOSIXErrorDomain,
                EIO, "The Markdown file could not be published at the selected location.");
    // One listing at the end covers all the refusals, including the stuck write, which fails only
    // after writing has begun.
    EXPECT_TRUE(namesIn(folder.path()).empty()) << "nothing is left behind";
}

} // namespace
} // namespace TMB::Loftra::testing
