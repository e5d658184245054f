// Links between project documents: wiki texts, where a wiki link leads (beside the document, from the
// project folder, by name), what every kind of destination resolves to, creating a missing wiki target
// (asked first, never replacing a file) and the backlinks of a document.

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBProjectLinks.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using namespace Qt::StringLiterals;

// Creates the parent folders as needed and empties a file that already exists. The file is closed
// on return, so the text is on disk before anything scans or opens it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// The target is what remains after removing the brackets, cutting at the first bar or hash, and
// trimming blanks. The base name keeps the last path part in lower case and drops a text suffix:
// "Notes/Idea.MD" gives "idea", but "Idea.png" keeps its suffix.
TEST(WikiTextTest, TargetsAndBaseNames)
{
    EXPECT_EQ(TMBWikiTargetPath(u"[[Notes/Idea|my idea]]"), u"Notes/Idea"_s);
    EXPECT_EQ(TMBWikiTargetPath(u"[[Idea#Plan]]"), u"Idea"_s);
    EXPECT_EQ(TMBWikiTargetPath(u"  Idea \n"), u"Idea"_s);
    EXPECT_EQ(TMBWikiTargetPath(u"Idea|alias#not a heading"), u"Idea"_s);
    EXPECT_EQ(TMBWikiBaseName(u"Notes/Idea.MD"), u"idea"_s);
    EXPECT_EQ(TMBWikiBaseName(u"Idea.png"), u"idea.png"_s);
}

TEST(WikiLinkPathTest, PrefersBesideTheDocumentThenTheRootThenByName)
{
    struct Case {
        const char* name;
        QStringList files;
        QString document; // project-relative; its folder is searched first
        QString text;
        std::optional<QString> found;
    };
    // The by-name cases place no match beside the document or in the root, unless the document's
    // own folder is the point. For "Idea" from "doc.md", "x/Idea.md" beats "long/path/Idea.md" as
    // the shorter path. A hint such as "notes/Idea" must match the end of the path, which rules
    // out "b/Idea.md" although it is shorter.
    const Case cases[] = {
        {"beside the document first", {"a/Idea.md", "Idea.md"}, "a/doc.md", "Idea", "a/Idea.md"},
        {"every suffix beside the document before the root", {"a/Idea.txt", "Idea.md"}, "a/doc.md", "Idea", "a/Idea.txt"},
        {"Markdown suffix before plain text", {"Idea.markdown", "Idea.txt"}, "a/doc.md", "Idea", "Idea.markdown"},
        {"a leading slash looks from the root only", {"a/Idea.md", "Idea.md"}, "a/doc.md", "/Idea", "Idea.md"},
        {"by name: the document's folder wins", {"x/Idea.md", "long/path/Idea.md"}, "long/path/doc.md", "idea",
         "long/path/Idea.md"},
        {"by name: the shorter path", {"x/Idea.md", "long/path/Idea.md"}, "doc.md", "Idea", "x/Idea.md"},
        {"by name: Markdown before plain text", {"x/Idea.txt", "y/Idea.md"}, "doc.md", "Idea", "y/Idea.md"},
        {"the file's own spelling", {"Notes/Idea.md"}, "doc.md", "notes/IDEA", "Notes/Idea.md"},
        {"a folder hint narrows the name", {"b/Idea.md", "a/notes/Idea.md"}, "doc.md", "notes/Idea", "a/notes/Idea.md"},
        {"an alias and a heading", {"Idea.md"}, "doc.md", "[[Idea|my idea#Plan]]", "Idea.md"},
        {"with an extension", {"Idea.txt", "Idea.txt.md"}, "doc.md", "Idea.txt", "Idea.txt"},
        {"missing", {"Other.md"}, "doc.md", "Idea", std::nullopt},
        {"never out of the project", {"Idea.md"}, "doc.md", "../Idea", std::nullopt},
        {"empty", {"Idea.md"}, "doc.md", "[[ ]]", std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case gets its own folder, because a file left from an earlier case could satisfy a
        // later lookup.
        QTemporaryDir folder;
        const QString project = QDir::cleanPath(folder.filePath("P"));
        writeFile(QDir(project).filePath(each.document), "doc\n");
        // This file really exists one level above the project, so "../Idea" finding nothing shows
        // that the boundary is kept, not that the file is absent.
        writeFile(folder.filePath("Idea.md"), "outside\n");
        for (const QString& file : each.files)
            writeFile(QDir(project).filePath(file), "text\n");
        const QStringList files = TMBListProjectDocuments(project);
        const QHash<QString, QString> table = TMBCaseLookup(files);
        // The lookup callback refers to the table by reference, so the table must live as long as
        // the lookup; both belong to the same pass of the loop.
        const TMBWikiLookup lookup{
            .project = project,
            .documentFolder = QFileInfo(QDir(project).filePath(each.document)).absolutePath(),
            .files = files,
            .caseLookup = [&](const QString& lower) -> std::optional<QString> {
                // A missing key has to become no value, because the table's own default would be
                // an empty path that looks like an answer.
                return table.contains(lower) ? std::optional<QString>(table.value(lower)) : std::nullopt;
            }};
        const std::optional<QString> found = TMBWikiLinkPath(each.text, lookup);
        // The found path is absolute and is made relative for comparison. No result is kept apart
        // from an empty string, which is what the relative path of something outside the project
        // would be.
        EXPECT_EQ(found ? std::optional<QString>(TMBRelativePath(*found, project)) : std::nullopt, each.found);
    }
}

class ProjectLinksTest : public ::testing::Test {
protected:
    // Files are written before the project is opened, so the first scan covers them. The
    // constructor then waits for that scan, which lets the tests look links up by name at once.
    ProjectLinksTest()
    {
        root = QDir::cleanPath(workspace.folder.filePath("Book"));
        for (const char* name : {"doc.md", "other.md", "notes/intro.md", "notes/chapter.md", "Idea.md"})
            writeFile(path(name), "# Text\n");
        writeFile(path("picture.png"), "png");
        writeFile(path("run.sh"), "#!/bin/sh\n");
        // With the owner's execute bit set, this is a script the system could start, which the
        // program case needs.
        QFile(path("run.sh")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // It lies beside the project folder and exists, so a refusal to reach it is about the
        // boundary and not about a missing file.
        writeFile(workspace.folder.filePath("outside.md"), "# Outside\n");
        workspace.controller.openProject(root);
        // A plain expectation, because the fatal assertions return from their function and cannot
        // be used in a constructor.
        EXPECT_TRUE(QTest::qWaitFor([&] { return workspace.controller.indexForProject(root)->snapshot()->scanned(); }, 5000));
    }

    ~ProjectLinksTest() override
    {
        // Members are destroyed after this body has run, so the documents are closed while the
        // controller that holds them is still alive.
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    QString path(const QString& relative) const { return QDir(root).filePath(relative); }

    Testing::Workspace workspace;
    QString root;
};

TEST_F(ProjectLinksTest, DestinationsBecomeTargets)
{
    struct Case {
        const char* name;
        QString destination;
        bool wiki;
        QString document;
        TMBProjectLinkTarget expected;
    };
    // An empty name leaves the path empty, meaning the link stays in the current document and only
    // the fragment counts. Joining it with the root would give the project folder instead.
    const auto doc = [&](const QString& relative, std::optional<QString> fragment = std::nullopt) {
        return TMBProjectLinkTarget{.path = relative.isEmpty() ? QString() : path(relative), .fragment = fragment};
    };
    // Creatable is off unless asked for, since among these cases just the missing wiki target may
    // be offered for creation.
    const auto error = [](const QString& sentence, bool creatable = false) {
        return TMBProjectLinkTarget{.path = {}, .fragment = std::nullopt, .error = sentence, .external = false,
                                    .creatable = creatable};
    };
    const auto outside = [](const QUrl& url) {
        return TMBProjectLinkTarget{
            .path = {}, .fragment = std::nullopt, .error = {}, .external = true, .creatable = false, .url = url};
    };
    const QString document = path("notes/chapter.md");
    // Relative destinations start at the "notes" folder. "../other.md#Intro%20Part" leads to
    // "other.md", and its fragment is decoded to "Intro Part" and then turned into "intro-part". A
    // wiki heading is not percent-decoded but gets the same slug form. A leading slash means the
    // project folder, not the file system's root. "outside.md" is refused as a relative path but
    // accepted as a file URL.
    const Case cases[] = {
        {"empty", "  ", false, document, error(u"This link has no destination."_s)},
        {"web address", "https://example.org/a", false, document, outside(QUrl(u"https://example.org/a"_s))},
        {"other schemes stay closed", "ssh://host", false, document,
         error(u"Only web and mail links open outside Tambrel."_s)},
        {"relative with a heading", "../other.md#Intro%20Part", false, document, doc("other.md", u"intro-part"_s)},
        {"same document heading", "#Intro", false, document, doc({}, u"intro"_s)},
        {"own file keeps only the fragment", "chapter.md#End", false, document, doc({}, u"end"_s)},
        {"without extension", "intro", false, document, doc("notes/intro.md")},
        {"from the project folder", "/other.md", false, document, doc("other.md")},
        {"climbing out", "../../outside.md", false, document, error(u"“outside.md” is outside the open folder."_s)},
        {"missing", "gone.md", false, document, error(u"“gone.md” was not found."_s)},
        {"an image opens outside", "../picture.png", false, document, outside(QUrl::fromLocalFile(path("picture.png")))},
        {"a folder opens outside", "/notes", false, document, outside(QUrl::fromLocalFile(path("notes")))},
        {"a program never runs", "../run.sh", false, document, error(u"Links never start programs."_s)},
        {"a file URL to a text file, anywhere", QUrl::fromLocalFile(workspace.folder.filePath("outside.md")).toString(),
         false, document, TMBProjectLinkTarget{.path = QDir::cleanPath(workspace.folder.filePath("outside.md"))}},
        {"wiki link by name", "idea", true, document, doc("Idea.md")},
        {"wiki link heading kept raw", "Idea#Big Plan", true, document, doc("Idea.md", u"big-plan"_s)},
        {"missing wiki target", "New Idea", true, document, error(u"“New Idea” doesn’t exist yet."_s, true)},
        {"untitled document", "other.md", false, QString(), error(u"Save the document to follow links."_s)},
        {"document outside the folder", "other.md", false, workspace.folder.filePath("outside.md"),
         error(u"Open the document's folder to follow links."_s)},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const TMBProjectLinkTarget target = workspace.controller.resolveLink(each.destination, each.document, each.wiki);
        // Fields are compared one by one, so a failure names the part of the target that differs.
        EXPECT_EQ(target.path, each.expected.path);
        EXPECT_EQ(target.fragment, each.expected.fragment);
        EXPECT_EQ(target.error, each.expected.error);
        EXPECT_EQ(target.external, each.expected.external);
        EXPECT_EQ(target.creatable, each.expected.creatable);
        EXPECT_EQ(target.url, each.expected.url);
    }
}

TEST_F(ProjectLinksTest, AMissingWikiTargetIsCreatedAfterAskingNeverReplacing)
{
    const QString document = path("notes/intro.md");
    // The panels answer in the user's place. With the answer no, the question must still be asked
    // while nothing is written.
    workspace.panels->confirmation = false;
    workspace.controller.openWikiLink(u"Plan"_s, document);
    ASSERT_EQ(workspace.panels->questions.size(), 1);
    EXPECT_EQ(workspace.panels->questions[0], u"“Plan” doesn’t exist yet."_s);
    EXPECT_FALSE(QFileInfo::exists(path("notes/Plan.md"))) << "cancelled";

    workspace.panels->confirmation = true;
    workspace.controller.openWikiLink(u"[[Plan|the plan]]"_s, document);
    // Heading and file name come from the link's target; the alias "the plan" leaves no trace. The
    // file lands in "notes", beside the linking document.
    EXPECT_EQ(Testing::Workspace::read(path("notes/Plan.md")), QByteArray("# Plan\n\n"));
    EXPECT_TRUE(workspace.controller.documentForFile(path("notes/Plan.md")));

    // A folder that does not exist is not made: the file lands beside the document.
    workspace.controller.openWikiLink(u"drafts/Scene"_s, document);
    EXPECT_TRUE(QFileInfo::exists(path("notes/Scene.md")));
    EXPECT_FALSE(QFileInfo::exists(path("notes/drafts")));

    // A file that appeared after the index's scan is never replaced.
    writeFile(path("notes/Late.md"), "written elsewhere\n");
    const qsizetype questions = workspace.panels->questions.size();
    workspace.controller.openWikiLink(u"gone/Late"_s, document);
    EXPECT_EQ(Testing::Workspace::read(path("notes/Late.md")), QByteArray("written elsewhere\n"));
    // Two outcomes are allowed, depending on whether the index has already noticed the new file.
    // If it has, the link can open the file without a question. If not, the user is asked,
    // creation then meets the existing file, and an error must be reported. The content is
    // unchanged either way.
    if (workspace.panels->questions.size() > questions) {
        EXPECT_FALSE(workspace.panels->errors.empty()) << "creation refused, and said so";
    }

    // Climbing out of the folder only beeps.
    const qsizetype before = workspace.panels->questions.size();
    workspace.controller.openWikiLink(u"../Escape"_s, document);
    EXPECT_EQ(workspace.panels->questions.size(), before);
    EXPECT_FALSE(QFileInfo::exists(workspace.folder.filePath("Escape.md")));
}

// The folder window follows a wiki link to its document and offers to create a missing one.
TEST_F(ProjectLinksTest, TheWindowFollowsAndCreatesWikiLinks)
{
    writeFile(path("notes/links.md"), "See [[Idea]] and [[Fresh]].\n");
    // Opens the document through the controller and looks it up by its path. The cast gives null
    // when no document or another type is found, which the callers' assertions catch.
    const auto open = [&](const QString& relative) {
        workspace.controller.openDocumentWithContentsOfFile(path(relative), true, {});
        return dynamic_cast<TMBWritingDocument*>(workspace.controller.documentForFile(path(relative)));
    };
    TMBFolderDocument* folder = workspace.controller.folderDocumentAt(root, false);
    ASSERT_TRUE(folder);
    TMBWritingDocument* links = open("notes/links.md");
    ASSERT_TRUE(links);
    // Asking for the value at 0 gives null when the document has no window, so the assertion below
    // can report it without an out-of-range access.
    TMBWritingWindow* window = links->presentingWindows().value(0);
    ASSERT_TRUE(window);
    // Positions are found in the visual text, which can differ from the Markdown source, and are
    // passed to the window as such. The map is read at each call, so a position reflects the text
    // as it is then.
    const auto visual = [&](std::u16string_view text) { return links->loftraSession().visualMap()->text->view().find(text); };

    ASSERT_TRUE(window->openLinkAt(visual(u"Fresh")));
    EXPECT_EQ(workspace.panels->questions.value(0), u"“Fresh” doesn’t exist yet."_s);
    EXPECT_EQ(Testing::Workspace::read(path("notes/Fresh.md")), QByteArray("# Fresh\n\n"));
    // Creating the file is not enough: the folder window must also have moved on to show it.
    ASSERT_TRUE(folder->shownMember());
    EXPECT_EQ(folder->shownMember()->filePath(), path("notes/Fresh.md"));

    // Following the first link left the window on "Fresh.md", so the linking document is brought
    // back first. Getting the same object again means that the pointers taken earlier still apply.
    ASSERT_EQ(open("notes/links.md"), links);
    ASSERT_TRUE(window->openLinkAt(visual(u"Idea")));
    ASSERT_TRUE(folder->shownMember());
    EXPECT_EQ(folder->shownMember()->filePath(), path("Idea.md"));
}

TEST_F(ProjectLinksTest, BacklinksListEachLinkingDocumentOnce)
{
    // Both links lead to the same file, one of them through an alias, and must count as one
    // backlink.
    writeFile(path("a.md"), "See [[Target]] and [[Target|again]].\n");
    writeFile(path("b.md"), "See [[Other]].\n");
    writeFile(path("c/d.md"), "See [[target]].\n");
    // This file makes the same name lead to different places: from "c/d.md" the target beside it
    // wins, while from "a.md" the one in the root does.
    writeFile(path("c/Target.md"), "A nearer target.\n");
    writeFile(path("Target.md"), "[[Target]] links itself.\n");
    TMBProjectIndex* index = workspace.controller.indexForProject(root);
    // These files are written after the fixture's scan, so the index has to catch up by itself
    // before backlinks can be asked for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // One snapshot serves the whole pass, so the four files are judged against the same
            // state of the index.
            const auto snapshot = index->snapshot();
            for (const QString& written : {u"a.md"_s, u"c/d.md"_s, u"c/Target.md"_s, u"Target.md"_s}) {
                const std::optional<TMBProjectEntry> entry = snapshot->entryForPath(written);
                // An entry must already carry its links, or the backlinks could be computed too
                // early. "c/Target.md" contains none, so for it the entry alone is enough.
                if (!entry || (written != u"c/Target.md"_s && entry->links.isEmpty()))
                    return false;
            }
            return true;
        },
        5000));
    // "b.md" is absent because its link leads to "other.md" instead.
    EXPECT_EQ(workspace.controller.backlinksToDocument(path("Target.md")), QStringList{path("a.md")})
        << "c/d.md links to the target beside it; the document itself never counts";
    EXPECT_EQ(workspace.controller.backlinksToDocument(path("c/Target.md")), QStringList{path("c/d.md")});
    // A document outside the project gets an empty list instead of an error.
    EXPECT_TRUE(workspace.controller.backlinksToDocument(workspace.folder.filePath("outside.md")).isEmpty());
}

} // namespace
} // namespace TMB
