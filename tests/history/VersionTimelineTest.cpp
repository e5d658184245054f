// The version timeline and the Git reader, against real repositories made in a temporary folder:
// what the log of a file gives (renames, odd subjects and authors, 64-digit hashes), what happens
// without a repository or without Git, that a stale read is dropped, that reading a repository
// whose configuration names programs runs none of them, and the bounds of every Git run.

#include "TMBCore/history/TMBGit.h"
#include "TMBCore/history/TMBVersionTimeline.h"
#include "tests/history/GitRepositoryFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <thread>

namespace TMB::Loftra::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The owner's thread of these tests: posted work waits here until the test runs it.
struct OwnerThread {
    // Guards `posted`, which a reading thread may fill while the test takes work from it.
    std::mutex mutex;
    std::deque<std::function<void()>> posted;

    // The function returned keeps a bare pointer to this object, which must therefore outlive
    // whatever posts through it.
    TMBPostToOwner post()
    {
        return [this](std::function<void()> work) {
            const std::lock_guard lock(mutex);
            posted.push_back(std::move(work));
        };
    }
    // Runs posted work until `done` holds, for at most ten seconds.
    bool runUntil(const std::function<bool()>& done)
    {
        // The limit is looked at only between pieces of work, so a piece that blocks is not cut
        // short.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            // The work is moved out under the lock and run after the lock is gone. Work that posts
            // again would otherwise wait for a mutex its own thread holds.
            std::function<void()> work;
            {
                const std::lock_guard lock(mutex);
                if (!posted.empty()) {
                    work = std::move(posted.front());
                    posted.pop_front();
                }
            }
            // One piece runs per pass and `done` is asked again after it, so work posted later may
            // stay waiting when this returns.
            if (work)
                work();
            else
                std::this_thread::sleep_for(2ms);
        }
        return true;
    }
};

class VersionTimelineTest : public StoreTest {
protected:
    // Declared before the timeline, so it is destroyed after it and the posting function stays
    // valid for the timeline's whole life in the test.
    OwnerThread owner;
    std::shared_ptr<TMBVersionTimeline> timeline;

    // Taken when the object is made, before SetUp changes HOME. The check is needed because a
    // std::string must not be built from a null pointer.
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override
    {
        StoreTest::SetUp();
        // Git reads the configuration of this home only, never the machine's.
        std::filesystem::create_directories(temporary.path() / "home");
        ::setenv("HOME", (temporary.path() / "home").c_str(), 1);
        // The path holds for the whole process, and several tests point it elsewhere, so it is set
        // here and put back in TearDown.
        TMBSetGitExecutablePath("/usr/bin/git");
        timeline = TMBVersionTimeline::make(store, owner.post());
    }
    void TearDown() override
    {
        TMBSetGitExecutablePath("/usr/bin/git");
        ::setenv("HOME", savedHome.c_str(), 1);
    }

    // Reloads for the file and waits for the Git side.
    void reloadAndWait(const std::filesystem::path& file, std::optional<std::string> documentUUID = std::nullopt)
    {
        // The last argument asks for the project history. Its result arrives as posted work, so
        // the status stays at reading until runUntil has run that work. A failed ASSERT here
        // leaves only this helper, and the calling test goes on.
        timeline->reload(documentUUID, file, true);
        ASSERT_TRUE(owner.runUntil([&] { return timeline->projectHistoryStatus() != TMBProjectHistoryStatus::reading; }));
    }

    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const TMBVersionEntry& entry : timeline->entries())
            out.push_back(entry.title);
        return out;
    }
};

TEST_F(VersionTimelineTest, ListsTheCommitsOfAFileAcrossARename)
{
    GitRepository repository(documents / "project");
    repository.commit("notes/draft.md", "# One\n", "Start the draft", 1'000'000'100);
    // An empty subject, which the timeline shows as "No description".
    repository.commit("notes/draft.md", "# One\n\nTwo\n", "", 1'000'000'200);
    // Touches another file only, so it must not appear: five commits are made and four are listed.
    repository.commit("other.md", "elsewhere\n", "Unrelated", 1'000'000'250);
    repository.rename("notes/draft.md", "chapter.md", "Rename the draft", 1'000'000'300);
    // The byte 0x1f also separates the fields of the log, so a subject that contains it must come
    // back whole and not be cut at "Subject".
    repository.commit("chapter.md", "# One\n\nTwo\n\nThree\n", std::string("Subject\x1fwith a separator"),
                      1'000'000'400);

    // Only the new name is given; the old one has to be found from the history.
    reloadAndWait(repository.root() / "chapter.md");
    EXPECT_EQ(timeline->projectHistoryStatus(), TMBProjectHistoryStatus::read);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Subject\x1fwith a separator", "Rename the draft", "No description",
                                                  "Start the draft"}));
    const std::vector<TMBVersionEntry>& entries = timeline->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path, "chapter.md");
    // The renaming commit itself already carries the new path. The change of path falls between
    // entries 1 and 2.
    EXPECT_EQ(entries[1].path, "chapter.md");
    EXPECT_EQ(entries[2].path, "notes/draft.md");
    EXPECT_EQ(entries[3].path, "notes/draft.md");
    EXPECT_EQ(entries[0].date, 1'000'000'400);
    EXPECT_EQ(entries[0].author, "Writer");
    EXPECT_EQ(entries[0].identifier.size(), 40u);
    EXPECT_EQ(entries[0].shortHash, entries[0].identifier.substr(0, 7));
    // Compared in canonical form, since the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(entries[0].repository, std::filesystem::canonical(repository.root()));
    // Commits older than the rename are read under their old path.
    EXPECT_EQ(timeline->dataForEntry(entries[3]), "# One\n");
    EXPECT_EQ(timeline->dataForEntry(entries[0]), "# One\n\nTwo\n\nThree\n");
}

TEST_F(VersionTimelineTest, ReadsEmptyAuthorsTextThatIsNotUTF8AndSHA256Repositories)
{
    GitRepository sha256(documents / "sha256", "sha256");
    // The byte 0xe9 followed by a line break is no valid UTF-8, so a reader that decoded or
    // repaired the text would change it.
    sha256.commit("a.md", std::string("caf\xe9\n"), "Latin-1 text", 1'000'000'100);
    // A commit whose author name is empty, which `git commit` refuses to make, written by hand.
    sha256.run("git update-ref HEAD $(git cat-file commit HEAD | sed 's/^author [^<]*</author </' | "
               "git hash-object --literally -t commit -w --stdin)");

    reloadAndWait(sha256.root() / "a.md");
    EXPECT_EQ(timeline->projectHistoryStatus(), TMBProjectHistoryStatus::read);
    // The rewritten commit has no parent and takes the place of the first at HEAD, so there is
    // still one entry.
    ASSERT_EQ(timeline->entries().size(), 1u);
    const TMBVersionEntry& commit = timeline->entries()[0];
    EXPECT_EQ(commit.identifier.size(), 64u);
    // An empty name is given as no author at all, not as an empty string.
    EXPECT_EQ(commit.author, std::nullopt);
    EXPECT_EQ(timeline->dataForEntry(commit), std::string("caf\xe9\n")); // the bytes as committed
}

TEST_F(VersionTimelineTest, ReportsWhyThereIsNoProjectHistory)
{
    GitRepository repository(documents / "project");
    repository.commit("a.md", "# A\n", "Add", 1'000'000'100);
    // Lies beside the repository and not inside it. It also serves below as a file that exists but
    // cannot be run as Git.
    const auto outside = markdown("loose.md");
    const auto locked = documents / "locked";
    std::filesystem::create_directories(locked);
    writeFile(locked / "b.md", "# B\n");

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::filesystem::path git;
        TMBProjectHistoryStatus status;
    };
    const Case cases[] = {
        {"not in a repository", outside, "/usr/bin/git", TMBProjectHistoryStatus::notRepository},
        {"no git at the injected path", repository.root() / "a.md", temporary.path() / "no-git",
         TMBProjectHistoryStatus::unreadable},
        {"git that is not executable", repository.root() / "a.md", outside, TMBProjectHistoryStatus::unreadable},
        {"repository read", repository.root() / "a.md", "/usr/bin/git", TMBProjectHistoryStatus::read},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBSetGitExecutablePath(test.git);
        // A new timeline for each case. Three cases use the same file, and commits or a status
        // kept from the case before could hide a wrong result.
        timeline = TMBVersionTimeline::make(store, owner.post());
        reloadAndWait(test.file);
        EXPECT_EQ(timeline->projectHistoryStatus(), test.status);
    }

    if (::geteuid() != 0) { // root opens every folder
        ::chmod(locked.c_str(), 0);
        timeline = TMBVersionTimeline::make(store, owner.post());
        // With mode 0 on its folder the file cannot be reached, which must be told apart from a
        // file outside a repository. The mode is put back afterwards so that the folder can be
        // removed.
        reloadAndWait(locked / "b.md");
        EXPECT_EQ(timeline->projectHistoryStatus(), TMBProjectHistoryStatus::notPermitted);
        ::chmod(locked.c_str(), 0700);
    }

    timeline = TMBVersionTimeline::make(store, owner.post());
    timeline->reload(std::nullopt, std::nullopt, true);
    // Checked without running any posted work: with no file, the status is settled inside
    // reload().
    EXPECT_EQ(timeline->projectHistoryStatus(), TMBProjectHistoryStatus::noFile);
    EXPECT_TRUE(timeline->entries().empty());
}

TEST_F(VersionTimelineTest, ParsesTheLogStrictly)
{
    const std::string hash(40, 'a');
    // As long as the good hash, so that only the case of its letters can make the parser refuse
    // it.
    const std::string upper(40, 'A');
    struct Case {
        const char* name;
        std::string log;
        std::size_t commits;
        TMBProjectHistoryStatus status;
    };
    // A record is hash, date, author and subject with 0x1f between them, then a zero byte, and
    // then the changed paths. The literal is split after "\x1f" because the digits of 100 would
    // otherwise join the escape. The s suffix keeps the zero bytes; a plain C string would end at
    // the first. R100 should be followed by two paths, and the cut-short case gives one: its
    // commit is kept and the status stays read.
    const Case cases[] = {
        {"one commit", hash + "\x1f" "100\x1fWriter\x1fSubject\0\nM\0a.md\0"s, 1, TMBProjectHistoryStatus::read},
        {"an upper-case hash stops and keeps the commits before it",
         hash + "\x1f" "100\x1fW\x1fS\0\nM\0a.md\0"s + upper + "\x1f" "90\x1fW\x1fS\0\nM\0a.md\0"s, 1,
         TMBProjectHistoryStatus::unreadable},
        {"too few fields", hash + "\x1f" "100\x1fWriter\0"s, 0, TMBProjectHistoryStatus::unreadable},
        {"a rename cut short ends the parse", hash + "\x1f" "100\x1fW\x1fS\0\nR100\0old.md\0"s, 1,
         TMBProjectHistoryStatus::read},
        {"nothing", "", 0, TMBProjectHistoryStatus::read},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The parser works on the text alone, so the repository folder named here need not exist.
        const TMBFileCommits parsed = TMBParseFileLog(test.log, "a.md", "/repository");
        EXPECT_EQ(parsed.commits.size(), test.commits);
        EXPECT_EQ(parsed.status, test.status);
    }
}

TEST_F(VersionTimelineTest, MergesSavedVersionsAndCommitsByDate)
{
    GitRepository repository(documents / "project");
    const auto file = repository.root() / "a.md";
    // Dated 2001, and the later commit 2096, so versions saved at the present time fall between
    // the two whenever the test runs.
    repository.commit("a.md", "# Old\n", "Long ago", 1'000'000'000);
    store->recordSavedData("# Saved\n", documentA, file, "");
    // Recorded after the unnamed version and so listed above it, even though the two are saved
    // almost together.
    store->recordSavedData("# Named\n", documentA, file, "Draft two");
    repository.commit("a.md", "# Later\n", "In the future", 4'000'000'000);

    // Passing the document's identity brings in the saved versions; tests that leave it out see
    // commits only.
    reloadAndWait(file, documentA);
    EXPECT_EQ(titles(), (std::vector<std::string>{"In the future", "Draft two", "Automatic save", "Long ago"}));
    EXPECT_EQ(timeline->entries()[1].kind, TMBVersionKind::saved);
    EXPECT_EQ(timeline->entries()[1].documentUUID, documentA);
    EXPECT_EQ(timeline->dataForEntry(timeline->entries()[1]), "# Named\n");
}

TEST_F(VersionTimelineTest, DropsTheReadOfAFileAReloadReplaced)
{
    GitRepository first(documents / "first");
    first.commit("a.md", "# A\n", "First file", 1'000'000'100);
    GitRepository second(documents / "second");
    second.commit("b.md", "# B\n", "Second file", 1'000'000'100);

    int changes = 0;
    timeline->setDidChange([&] { ++changes; });
    timeline->reload(std::nullopt, first.root() / "a.md", true);
    const std::uint64_t firstGeneration = timeline->generation();
    // Posted work runs only inside runUntil, so the first read cannot have been taken in before
    // this reload replaces it.
    timeline->reload(std::nullopt, second.root() / "b.md", true);
    EXPECT_EQ(timeline->generation(), firstGeneration + 1);
    EXPECT_TRUE(timeline->entries().empty()); // another file: the old commits go at once
    ASSERT_TRUE(owner.runUntil([&] { return timeline->projectHistoryStatus() == TMBProjectHistoryStatus::read; }));
    // The first read's result was posted before the second's, so it has arrived and was dropped.
    EXPECT_EQ(titles(), std::vector<std::string>{"Second file"});

    // The same file again without the project flag keeps the commits and runs no Git.
    TMBSetGitExecutablePath(temporary.path() / "no-git");
    // No posted work is run after this call. Had it started a read, the status would be reading,
    // and with no Git at the path the read could not succeed.
    timeline->reload(std::nullopt, second.root() / "b.md", false);
    EXPECT_EQ(timeline->projectHistoryStatus(), TMBProjectHistoryStatus::read);
    EXPECT_EQ(titles(), std::vector<std::string>{"Second file"});
}

TEST_F(VersionTimelineTest, KeepsTheLastTwelveTexts)
{
    GitRepository repository(documents / "project");
    // Thirteen commits are one more than the cache holds, so exactly one text has to go.
    for (int commit = 0; commit < 13; ++commit)
        repository.commit("a.md", "text " + std::to_string(commit) + "\n", "Edit " + std::to_string(commit),
                          1'000'000'000 + commit);
    reloadAndWait(repository.root() / "a.md");
    const std::vector<TMBVersionEntry> entries = timeline->entries();
    ASSERT_EQ(entries.size(), 13u);
    // Read from newest to oldest: "text 12" goes in first and is pushed out when the thirteenth,
    // "text 0", arrives. Indexes 1 to 12 remain.
    for (const TMBVersionEntry& entry : entries)
        timeline->dataForEntry(entry);
    EXPECT_FALSE(timeline->hasCachedData(entries.front()));
    for (std::size_t index = 1; index < entries.size(); ++index)
        EXPECT_TRUE(timeline->hasCachedData(entries[index]));

    // A cached text is answered without Git; an uncached one then fails with the versions error.
    TMBSetGitExecutablePath(temporary.path() / "no-git");
    EXPECT_EQ(timeline->dataForEntry(entries.back()), "text 0\n");
    // The newest text is the one pushed out, so it needs Git again and the missing program shows
    // as an error.
    expectError([&] { timeline->dataForEntry(entries.front()); }, TMBVersionsErrorDomain, 2,
                TMBCommitUnreadableSentence);
    bool answered = false;
    // The callback writes to a local variable, which works here because a cached text is answered
    // before the call returns. An empty optional compares unequal to the text, so a missing answer
    // also fails.
    timeline->loadDataForEntry(entries.back(), [&](std::optional<std::string> data, std::optional<TMBError> error) {
        answered = data == "text 0\n" && !error;
    });
    EXPECT_TRUE(answered); // at once, from the cache
}

TEST_F(VersionTimelineTest, RunsNoProgramARepositoryNames)
{
    GitRepository repository(documents / "hostile");
    repository.commit("a.md", "# One\n", "One", 1'000'000'100);
    repository.commit("a.md", "# Two\n", "Two", 1'000'000'200);
    // Gives Markdown files the diff driver "hostile", which the configuration below ties to the
    // script. Without this line the textconv setting would apply to no file.
    repository.commit(".gitattributes", "*.md diff=hostile\n", "Attributes", 1'000'000'300);
    // Exists only once a planted program has run, so its absence at the end is the proof.
    const auto marker = temporary.path() / "ran";
    const auto program = temporary.path() / "payload.sh";
    // Each run appends the script's path and arguments to the marker, which tells the programs
    // apart when the test fails. The closing cat passes input through, as a filter or pager would.
    writeFile(program, "#!/bin/sh\necho ran \"$0\" \"$@\" >> " + quoted(marker.string()) + "\ncat\n");
    // Without the execute permission Git could not start the script, and the test would pass while
    // proving nothing.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string run = quoted(program.string());
    // The settings come after the commits, so that making the repository cannot start the script
    // and leave a marker. They name it for different occasions: watching for changed files,
    // converting or comparing texts, paging output and checking signatures.
    repository.run("git config core.fsmonitor " + run);
    repository.run("git config diff.hostile.textconv " + run);
    repository.run("git config diff.external " + run);
    repository.run("git config core.pager " + run);
    repository.run("git config log.showSignature true && git config gpg.program " + run);
    repository.run("git config core.hooksPath " + quoted(temporary.path().string()));
    repository.run("git config protocol.allow always");
    writeFile(temporary.path() / "post-index-change", "#!/bin/sh\necho hook >> " + quoted(marker.string()) + "\n");

    reloadAndWait(repository.root() / "a.md");
    EXPECT_EQ(timeline->projectHistoryStatus(), TMBProjectHistoryStatus::read);
    // The commit that adds the attributes does not touch a.md, so two of the three are listed.
    ASSERT_EQ(timeline->entries().size(), 2u);
    EXPECT_EQ(timeline->dataForEntry(timeline->entries()[1]), "# One\n");
    // Making a patch is where Git would turn to textconv and external diff programs, so this
    // command is run directly, with the two options that turn them off.
    EXPECT_TRUE(TMBGitRead(repository.root(), {"diff-tree", "--root", "-r", "-M", "-p", "--no-textconv",
                                               "--no-ext-diff", timeline->entries()[0].identifier}));
    EXPECT_FALSE(std::filesystem::exists(marker)) << readFile(marker);
}

// A stand-in for git that shows what it was given, or misbehaves.
std::filesystem::path fakeGit(const std::filesystem::path& folder, const std::string& body)
{
    // The name is the same on each call, so a new script replaces the last one.
    const auto path = folder / "fake-git";
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST_F(VersionTimelineTest, RunsGitWithAScrubbedEnvironmentAndBoundedTimeAndOutput)
{
    ::setenv("GIT_DIR", "/elsewhere", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/elsewhere/config", 1);
    ::setenv("GIT_EXTERNAL_DIFF", "/elsewhere/diff", 1);
    // Prints the Git and pager variables in a fixed order, then where standard input leads, then
    // the arguments. Sorting in the C locale keeps the order the same on each machine, and /proc
    // makes this part depend on Linux.
    TMBSetGitExecutablePath(fakeGit(temporary.path(), "env | grep -E '^(GIT_|PAGER=)' | LC_ALL=C sort\n"
                                                      "echo stdin=$(readlink /proc/self/fd/0)\n"
                                                      "echo args=\"$*\""));
    int status = 0;
    const std::optional<std::string> shown = TMBGitRead(documents, {"log", "--", "a b.md"}, &status);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_CONFIG_GLOBAL");
    ::unsetenv("GIT_EXTERNAL_DIFF");
    // The three variables are unset before this line because a failed ASSERT leaves the test, and
    // they would otherwise stay set for later ones.
    ASSERT_TRUE(shown);
    EXPECT_EQ(status, 0);
    // Compared as a whole, so a variable that slipped through fails the test as surely as a
    // missing one. The fixed options stand before -C and the folder, the caller's arguments after
    // them.
    EXPECT_EQ(*shown, "GIT_CONFIG_NOSYSTEM=1\nGIT_NO_LAZY_FETCH=1\nGIT_OPTIONAL_LOCKS=0\nGIT_PAGER=cat\n"
                      "GIT_TERMINAL_PROMPT=0\nPAGER=cat\nstdin=/dev/null\n"
                      "args=--no-pager -c core.fsmonitor=false -c core.hooksPath=/dev/null -c "
                      "log.showSignature=false -c protocol.allow=never --literal-pathspecs -C " +
                          documents.string() + " log -- a b.md\n");

    struct Case {
        const char* name;
        std::string body;
        TMBGitLimits limits;
        int status;
    };
    // exec puts the command in the shell's place, so there is one process to stop. In the second
    // case the sleep is a child of the shell, and waiting for it to end would take 30 seconds. yes
    // never stops writing, so it must meet the limit of 1,048,576 bytes. The last case ends by
    // itself: its exit code 128 is passed on.
    const Case cases[] = {
        {"runs too long", "exec sleep 30", {.timeout = 300ms}, TMBGitNotRun},
        {"a child keeps running too long", "sleep 30 & wait", {.timeout = 300ms}, TMBGitNotRun},
        {"writes too much", "exec yes", {.maximumOutput = 1 << 20}, TMBGitNotRun},
        {"fails", "echo partial; exit 128", {}, 128},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBSetGitExecutablePath(fakeGit(temporary.path(), test.body));
        const auto started = std::chrono::steady_clock::now();
        // The output "partial" of the failing script is not handed over either: a failed run gives
        // no text, and only the status tells the reason.
        EXPECT_EQ(TMBGitRead(documents, {"log"}, &status, test.limits), std::nullopt);
        EXPECT_EQ(status, test.status);
        // Ten seconds leaves room for a slow machine but is well under the 30 seconds of the
        // sleeps, so a run that waited for them would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

} // namespace
} // namespace TMB::Loftra::testing
