// Keeping another program's unreadable bytes beside the document: the sibling's name, reuse of a
// sibling that already holds the bytes, numbering, and a folder that refuses new files.

#include "TMBCore/workspace/TMBDiskBytesKeeper.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace TMB {
namespace {

using Testing::Workspace;

// The rows share one folder and run in order, so each row meets the siblings that earlier rows
// left there. A sibling is reused when it already holds the same bytes, otherwise the next number
// is taken.
TEST(DiskBytesKeeperTest, KeepsEachDistinctChangeInItsOwnSibling)
{
    Workspace workspace;
    // Two dots in the name show where the mark goes: "chapter.one" stays whole, " (from disk)"
    // comes before the last suffix and ".orig" after it.
    const QString document = workspace.write(QStringLiteral("chapter.one.md"), "mine");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* sibling;
    };
    const Case cases[] = {
        {"first change", "Caf\xe9", "chapter.one (from disk).md.orig"},
        {"the same bytes again", "Caf\xe9", "chapter.one (from disk).md.orig"},
        {"other bytes", "cr\xe8me", "chapter.one (from disk 2).md.orig"},
        {"other bytes again", "cr\xe8me", "chapter.one (from disk 2).md.orig"},
        {"a third change", "\xff\xfe", "chapter.one (from disk 3).md.orig"},
    };
    // Row order matters: "other bytes" gets number 2 only because the first sibling already holds
    // "Caf\xe9".
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::optional<QString> kept = TMBKeepDiskBytesBeside(document, entry.bytes);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(QFileInfo(*kept).fileName(), QString::fromUtf8(entry.sibling));
        EXPECT_EQ(Workspace::read(*kept), entry.bytes);
    }
    // Keeping the other bytes must not touch the document itself.
    EXPECT_EQ(Workspace::read(document), QByteArray("mine"));
}

TEST(DiskBytesKeeperTest, AFolderThatRefusesNewFilesKeepsNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "A privileged writer ignores the folder's permissions.";
    Workspace workspace;
    const QString document = workspace.write(QStringLiteral("locked.md"), "mine");
    // Mode 0555 allows listing but no new entries. If chmod failed, the folder would still be
    // writable and the next check would mean nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(workspace.folder.path()).constData(), 0555), 0);
    EXPECT_FALSE(TMBKeepDiskBytesBeside(document, "Caf\xe9").has_value());
    ::chmod(QFile::encodeName(workspace.folder.path()).constData(), 0755);
    // The one file is the document, so the refused attempt left no empty or partial sibling.
    EXPECT_EQ(QDir(workspace.folder.path()).entryList(QDir::Files).size(), 1);
}

} // namespace
} // namespace TMB
