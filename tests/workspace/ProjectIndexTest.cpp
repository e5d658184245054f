// The project index: the listing of a project's documents, project-relative paths, the marks read
// from Markdown, and an index that follows changes made by other programs without being asked.

#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "support/QtTestApplication.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Missing parent folders are made first, so a test can name a nested path directly. A failed
// assertion here leaves this helper but not the calling test. The file is closed on return, so its
// bytes are on disk before the next step looks for them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Takes its list by value, so the caller's order is untouched. It serves comparisons where order
// carries no meaning, such as values taken from a QSet.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

TEST(ProjectFilesTest, RelativePaths)
{
    // An empty result covers both the root itself and an item outside it. "/P2/x.md" begins with
    // the characters "/P" without being inside, so a plain prefix test would not do. Dot-dot is
    // resolved before comparing: "/P/x/../a.md" becomes "/P/a.md" and is inside, while
    // "/P/../Q/a.md" becomes "/Q/a.md" and is not.
    const struct {
        const char* name;
        QString item;
        QString root;
        QString expected;
    } cases[] = {
        {"inside", "/P/a/b.md", "/P", "a/b.md"},
        {"the root itself", "/P", "/P", ""},
        {"a sibling that shares the prefix", "/P2/x.md", "/P", ""},
        {"dot-dot that stays inside", "/P/x/../a.md", "/P", "a.md"},
        {"dot-dot that leaves", "/P/../Q/a.md", "/P", ""},
        {"root with a trailing slash", "/P/a.md", "/P/", "a.md"},
        {"empty item", "", "/P", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(TMBRelativePath(testCase.item, testCase.root), testCase.expected);
    }
}

TEST(ProjectFilesTest, ListsTextDocumentsInNaturalOrderWithoutFollowingLinks)
{
    QTemporaryDir project;
    QTemporaryDir outside;
    const QDir root(project.path());
    // "notes.txt" and "Notes.MD" differ in extension as well as case, so they stay two files even
    // where the file system ignores case.
    for (const char* name : {"Chapter 10.md", "Chapter 2.md", "notes.txt", "Notes.MD", "image.png", "paper.pdf",
                             ".hidden.md", "sub/deep/a.markdown", ".git/x.md"})
        writeFile(root.filePath(QString::fromUtf8(name)), "x\n");
    // Had the link named "out" been entered, this file would turn up in the listing as
    // "out/secret.md".
    writeFile(QDir(outside.path()).filePath("secret.md"), "x\n");
    // A link out of the project, a link to a file, and a loop of links: none is listed or entered.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath("out")));
    ASSERT_TRUE(QFile::link(root.filePath("Chapter 2.md"), root.filePath("alias.md")));
    ASSERT_TRUE(QFile::link(root.filePath("sub"), root.filePath("sub/deep/loop")));

    const TMBProjectListing listing = TMBListProject(project.path());
    // Natural order compares digit runs as numbers, so 2 comes before 10, where plain character
    // order would put "Chapter 10.md" first. The suffix matches in either case, and hidden names
    // are left out.
    EXPECT_EQ(listing.documents, QStringList({"Chapter 2.md", "Chapter 10.md", "Notes.MD", "notes.txt",
                                              "sub/deep/a.markdown"}));
    // Folders come back as absolute paths including the project root, unlike the project-relative
    // documents.
    EXPECT_EQ(sorted(listing.folders),
              sorted({QDir::cleanPath(project.path()), root.filePath("sub"), root.filePath("sub/deep")}));
    // A callback that answers true from the start stops the listing, and the result is empty
    // rather than partial.
    EXPECT_EQ(TMBListProjectDocuments(project.path(), [] { return true; }), QStringList());
}

TEST(ProjectFilesTest, CaseLookupPrefersTheFirstPath)
{
    // Both spellings fold to the key "draft.md". The earlier one in the list keeps it, so the
    // order of the input decides the answer.
    const QHash<QString, QString> lookup = TMBCaseLookup({"Draft.md", "draft.md", "b.md"});
    EXPECT_EQ(lookup.value("draft.md"), "Draft.md");
    EXPECT_EQ(lookup.value("b.md"), "b.md");
}

TEST(ProjectIndexMarksTest, TagsAndWikiLinks)
{
    // Tags are folded to lower case and lose a trailing hyphen, while links keep their case. In
    // the "no tags" text each hash fails for its own reason: a blank follows it, a letter precedes
    // it, or a digit or hyphen comes first. The two "Chapter One" links are cut to the same
    // target, so the set holds it once.
    const struct {
        const char* name;
        const char* text;
        QStringList tags;
        QStringList links;
    } cases[] = {
        {"tags at a line start and after a blank", "#Draft and #work/in-progress-\n", {"draft", "work/in-progress"}, {}},
        {"no tags", "# Title\na#b #1x #-x\n", {}, {}},
        {"a Unicode tag", "Idea #Café_noir\n", {"café_noir"}, {}},
        {"links cut at bar and hash", "[[Chapter One|see here]] and [[Chapter One#Scene]] [[ Two ]]\n", {}, {"Chapter One", "Two"}},
        {"fenced code is skipped", "```\n#code [[Code]]\n```\n#after\n", {"after"}, {}},
        {"tilde fences too", "~~~\n#code\n~~~\n", {}, {}},
        {"an unclosed fence hides the rest", "#before\n```\n#hidden\n", {"before"}, {}},
        {"code spans are skipped", "`#code [[Code]]` #real [[Real]]\n", {"real"}, {"Real"}},
        {"carriage returns end lines", "a\r#one\r\n#two", {"one", "two"}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Fresh sets for each case keep marks found in one text from counting towards the next.
        QSet<QString> tags;
        QSet<QString> links;
        TMBScanMarkdown(QString::fromUtf8(testCase.text), tags, links);
        EXPECT_EQ(sorted(tags.values()), sorted(testCase.tags));
        EXPECT_EQ(sorted(links.values()), sorted(testCase.links));
    }
}

TEST(ProjectIndexMarksTest, HeadingsOfASession)
{
    const Loftra::TMBLoftraSession session(u"Intro\n\n## **Bold** idea\n\n#\n\n# Intro\n");
    const std::vector<TMBHeadingRecord> headings = TMBSessionHeadings(session);
    // This has to stop the test on failure, because the lines below index both elements.
    ASSERT_EQ(headings.size(), 2u);
    // The offset points at the hashes: "Intro" and two line ends take 7 code units. Title and slug
    // are built from the text without its asterisks. The lone "#" gives no record, which is why
    // three heading lines yield two.
    EXPECT_EQ(headings[0], (TMBHeadingRecord{.title = "Bold idea", .level = 2, .offset = 7, .slug = "bold-idea"}));
    EXPECT_EQ(headings[1].title, "Intro");
    EXPECT_EQ(headings[1].level, 1);
}

class ProjectIndexTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return QDir(project.path()).filePath(relative); }

    // Waits for the index to install a snapshot that passes the test.
    bool waitFor(const std::function<bool(const TMBProjectIndexSnapshot&)>& test)
    {
        // Waiting runs the event loop, which lets the index deliver its results. The snapshot is
        // fetched again on each poll, and the wait gives up after five seconds with false.
        return QTest::qWaitFor([&] { return test(*index.snapshot()); }, 5000);
    }

    QApplication& application = Testing::qtTestApplication();
    QTemporaryDir project;
    // Declared after the folder because it is built from the folder's path. Destruction runs in
    // reverse, so the index is gone before the folder is deleted.
    TMBProjectIndex index{project.path()};
};

TEST_F(ProjectIndexTest, IndexesAFixtureFolder)
{
    writeFile(path("one.md"), "# One\n\nA #draft with [[two]].\n");
    writeFile(path("part/two.markdown"), "## Two\n\n#final\n");
    writeFile(path("plain.txt"), "#not-indexed\n");
    // The byte E9 opens a three-byte UTF-8 sequence, and the blank after it cannot continue one,
    // so the whole file fails to decode.
    writeFile(path("latin1.md"), "caf\xe9 #broken\n");
    int changes = 0;
    int chapters = 0;
    index.onChanged(&index, [&] { ++changes; });
    index.onChaptersChanged(&index, [&] { ++chapters; });
    EXPECT_FALSE(index.snapshot()->scanned());
    // Asked for before the scan, so that the entries it builds carry headings.
    index.setWantsHeadings(true);
    index.scan();
    ASSERT_TRUE(waitFor([](const auto& snapshot) { return snapshot.scanned(); }));
    const auto snapshot = index.snapshot();
    EXPECT_EQ(snapshot->files(), QStringList({"latin1.md", "one.md", "part/two.markdown", "plain.txt"}));
    // Four files are listed but three have entries: plain text is listed without being read for
    // marks.
    EXPECT_EQ(snapshot->entryCount(), 3);
    const std::optional<TMBProjectEntry> one = snapshot->entryForPath(u"one.md");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->tags, QStringList({"draft"}));
    EXPECT_EQ(one->links, QStringList({"two"}));
    ASSERT_TRUE(one->headings);
    EXPECT_EQ(one->headings->size(), 1u);
    EXPECT_EQ(snapshot->entryForPath(u"part/two.markdown")->tags, QStringList({"final"}));
    // Not UTF-8: listed, with an entry that carries nothing.
    EXPECT_TRUE(snapshot->entryForPath(u"latin1.md")->tags.isEmpty());
    EXPECT_FALSE(snapshot->entryForPath(u"plain.txt"));
    EXPECT_EQ(snapshot->caseLookup(u"ONE.MD"), QString("one.md"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(chapters, 1);

    // A scan with nothing changed announces the index but not the chapters.
    index.scan();
    // The second announcement is awaited first, since the chapter count would also be 1 before the
    // scan had finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 5000));
    EXPECT_EQ(chapters, 1);
}

TEST_F(ProjectIndexTest, FollowsChangesMadeByOtherProgramsWithoutBeingAsked)
{
    writeFile(path("a.md"), "#first\n");
    writeFile(path("folder/b.md"), "b\n");
    index.scan();
    ASSERT_TRUE(waitFor([](const auto& snapshot) { return snapshot.fileCount() == 2; }));

    const auto tagsOf = [](const TMBProjectIndexSnapshot& snapshot, QStringView file) {
        const auto entry = snapshot.entryForPath(file);
        return entry ? entry->tags : QStringList({"(none)"});
    };
    // The steps share one folder and build on each other, so their order matters: the "renamed"
    // list expects the file made by the first step, and "late/e.md" needs a folder created during
    // the test to be followed too.
    const struct {
        const char* name;
        std::function<void()> change;
        std::function<bool(const TMBProjectIndexSnapshot&)> seen;
    } steps[] = {
        {"added in a subfolder", [&] { writeFile(path("folder/new.md"), "#added\n"); },
         [&](const auto& snapshot) { return tagsOf(snapshot, u"folder/new.md") == QStringList({"added"}); }},
        {"written in place", [&] {
             // Appending changes the file's content but not the folder's list of names, so
             // noticing it takes more than following folders.
             QFile file(path("a.md"));
             file.open(QIODevice::Append);
             file.write("#second\n");
         },
         [&](const auto& snapshot) { return sorted(tagsOf(snapshot, u"a.md")) == QStringList({"first", "second"}); }},
        {"renamed", [&] { QFile::rename(path("folder/b.md"), path("folder/c.md")); },
         [&](const auto& snapshot) { return snapshot.files() == QStringList({"a.md", "folder/c.md", "folder/new.md"}); }},
        {"a new folder with a file", [&] { writeFile(path("late/d.md"), "#late\n"); },
         [&](const auto& snapshot) { return tagsOf(snapshot, u"late/d.md") == QStringList({"late"}); }},
        {"in the new folder, later", [&] { writeFile(path("late/e.md"), "e\n"); },
         [&](const auto& snapshot) { return snapshot.entryForPath(u"late/e.md").has_value(); }},
        {"removed", [&] { QFile::remove(path("a.md")); },
         [&](const auto& snapshot) { return !snapshot.entryForPath(u"a.md"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_TRUE(waitFor(step.seen));
    }
}

TEST_F(ProjectIndexTest, ReadsFilesUpToTheSizeLimit)
{
    // The tag line takes 5 bytes and the filler the remaining limit minus 5, so "at.md" has
    // exactly the limit and "over.md" one byte more. The larger file still gets an entry, but
    // without tags.
    QByteArray atLimit = "#big\n";
    atLimit.append(QByteArray(TMBIndexedFileSizeLimit - atLimit.size(), 'x'));
    writeFile(path("at.md"), atLimit);
    writeFile(path("over.md"), atLimit + "x");
    index.scan();
    ASSERT_TRUE(waitFor([](const auto& snapshot) { return snapshot.scanned(); }));
    EXPECT_EQ(index.snapshot()->entryForPath(u"at.md")->tags, QStringList({"big"}));
    EXPECT_TRUE(index.snapshot()->entryForPath(u"over.md")->tags.isEmpty());
}

// The first request starts a scan, and the three that arrive meanwhile are answered by one further
// scan, giving two announcements instead of four.
TEST_F(ProjectIndexTest, RequestsDuringAScanCollapseIntoOne)
{
    writeFile(path("a.md"), "a\n");
    int changes = 0;
    index.onChanged(&index, [&] { ++changes; });
    index.scan();
    index.scan();
    index.scan();
    index.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 5000));
    // Reaching two would also happen on the way to four, so some extra time is left for a surplus
    // announcement to show up.
    QTest::qWait(100);
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace TMB
