// Backlinks: the project documents whose wiki links name a document, read from the project index.

#include "TMBCore/workspace/TMBBacklinks.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "support/QtTestApplication.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Writes a small project into a temporary folder, indexes it, and compares the backlinks of three
// documents with the expected lists. The index fills in on its own after scan(), so the queries
// wait for a finished snapshot. The cases fix that matching ignores case, that a document with two
// links is listed once, and that Chapter 2 sorts before Chapter 10.
TEST(BacklinksTest, ListsTheDocumentsWhoseWikiLinksNameTheDocumentInFileManagerOrder)
{
    Testing::qtTestApplication();
    QTemporaryDir project;
    const QDir root(project.path());
    const std::pair<const char*, const char*> files[] = {
        {"Ideas.md", "# Ideas\n"},
        {"Notes/Ideas.md", "# Other ideas\n"},
        {"Chapter 10.md", "See [[ideas]].\n"},
        {"Chapter 2.md", "See [[Ideas|my ideas]] and [[Ideas#Plan]].\n"},
        {"Draft.md", "A plain [link](Ideas.md) and `[[Ideas]]` in code.\n"},
        {"Notes/Plan.md", "The notes' own [[Notes/Ideas]].\n"},
        {"Rooted.md", "From the root: [[/Ideas.md]].\n"},
    };
    for (const auto& [name, text] : files) {
        // QFile::open creates no folders, so Notes must exist before Notes/Ideas.md can be opened
        // for writing.
        root.mkpath(QFileInfo(root.filePath(QString::fromUtf8(name))).path());
        QFile file(root.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    TMBProjectIndex index(project.path());
    index.scan();
    // The snapshot may still be null or unfinished here, and the cases below dereference it
    // without a check, hence the assertion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return index.snapshot() && index.snapshot()->scanned(); }, 10000));

    const struct {
        const char* document;
        QStringList linking;
    } cases[] = {
        // Ordinary links and links in code do not count; a folder written before the name must match.
        {"Ideas.md", {"Chapter 2.md", "Chapter 10.md", "Rooted.md"}},
        {"Notes/Ideas.md", {"Chapter 2.md", "Chapter 10.md", "Notes/Plan.md"}},
        {"Draft.md", {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.document);
        EXPECT_EQ(TMBBacklinksToDocument(*index.snapshot(), QString::fromUtf8(testCase.document)), testCase.linking);
    }
}

} // namespace
} // namespace TMB
