// The project lists: favourites, recents (newest first, at most 20) and saved searches, kept per
// project in the settings so that they survive a restart, and following a move or rename.

#include "TMBCore/workspace/TMBProjectLists.h"
#include "support/QtTestApplication.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Runs the project lists against real settings and a real temporary folder. The fixture empties
// the settings and creates a few files, so each test starts from nothing stored. The tests pass
// absolute paths in and read them back in two forms: `storedPaths` gives them relative to the
// project, whether or not the file exists, and `existingItems` gives absolute paths of those still
// on disk. Renames and deletions go through `rebaseStoredPaths`, whose path rule is also tested
// alone as `TMBRebasedPath`.
class ProjectListsTest : public ::testing::Test {
protected:
    ProjectListsTest()
    {
        // The settings outlive a test, so entries left by an earlier one would otherwise show up
        // here.
        QSettings().clear();
        // "notes/a.md" also brings the folder "notes" into being, which a test marks as a
        // favourite of its own.
        for (const char* name : {"a.md", "notes/a.md", "notebook.md"}) {
            const QString path = QDir(project.path()).filePath(QString::fromUtf8(name));
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
        }
    }

    QString path(const QString& relative) const { return QDir(project.path()).filePath(relative); }

    QApplication& application = Testing::qtTestApplication();
    QTemporaryDir project;
    TMBProjectLists lists;
};

TEST_F(ProjectListsTest, RecentsKeepTheTwentyNewestAndIgnoreARepeat)
{
    QStringList announced;
    QObject context;
    lists.onChanged(&context, [&](const QString& root) { announced.append(root); });
    // "doc 0" to "doc 20" are 21 documents, one over the limit: the last call pushes "doc 0" out,
    // leaving "doc 20" in front and "doc 1" at the end.
    for (int index = 0; index < 21; ++index)
        lists.noteRecent(path(QStringLiteral("doc %1.md").arg(index)), project.path());
    const QStringList recents = lists.storedPaths(TMBProjectRecentsKey, project.path());
    ASSERT_EQ(recents.size(), 20);
    EXPECT_EQ(recents.front(), QStringLiteral("doc 20.md"));
    EXPECT_EQ(recents.back(), QStringLiteral("doc 1.md"));
    EXPECT_EQ(announced.size(), 21);
    lists.noteRecent(path(QStringLiteral("doc 20.md")), project.path());
    EXPECT_EQ(announced.size(), 21) << "the newest again changes nothing";
    // Already listed but not the newest, so it moves to the front and is announced, the 22nd
    // notice.
    lists.noteRecent(path(QStringLiteral("doc 5.md")), project.path());
    EXPECT_EQ(lists.storedPaths(TMBProjectRecentsKey, project.path()).front(), QStringLiteral("doc 5.md"));
    // Outside the project: nothing.
    lists.noteRecent(QStringLiteral("/elsewhere/x.md"), project.path());
    EXPECT_EQ(announced.size(), 22);
}

TEST_F(ProjectListsTest, ListsSurviveARestartAndSkipMissingItems)
{
    lists.setFavorite(true, path("notes"), project.path());
    // Never created on disk: `existingItems` must leave it out while `storedPaths` keeps it.
    lists.setFavorite(true, path("gone.md"), project.path());
    lists.setFavorite(true, path("a.md"), project.path());
    lists.setSavedSearches({{.name = "Drafts", .query = "draft", .kind = TMBFileFilter::images}}, project.path());
    lists.noteRecent(path("a.md"), project.path());
    QSettings().sync();

    // A second object has seen none of the calls above, so what it returns can only come from the
    // settings.
    const TMBProjectLists restarted;
    EXPECT_EQ(restarted.existingItems(TMBProjectFavoritesKey, project.path()), QStringList({path("notes"), path("a.md")}));
    EXPECT_EQ(restarted.storedPaths(TMBProjectFavoritesKey, project.path()), QStringList({"notes", "gone.md", "a.md"}));
    EXPECT_TRUE(restarted.isFavorite(path("a.md"), project.path()));
    // The trailing slash must lead to the same project entry.
    EXPECT_EQ(restarted.existingItems(TMBProjectRecentsKey, project.path() + "/"), QStringList({path("a.md")}));
    ASSERT_EQ(restarted.savedSearches(project.path()).size(), 1u);
    EXPECT_EQ(restarted.savedSearches(project.path())[0].kind, TMBFileFilter::images);

    // Unmarking the last favourite removes the project's entry.
    for (const char* name : {"notes", "gone.md", "a.md"})
        lists.setFavorite(false, path(QString::fromUtf8(name)), project.path());
    // The setting is a map keyed by the cleaned project path; the key itself must go, not just its
    // list become empty.
    EXPECT_FALSE(QSettings().value(TMBProjectFavoritesKey).toMap().contains(QDir::cleanPath(project.path())));
}

TEST_F(ProjectListsTest, StoredPathsFollowAMoveAndLoseADeletedItem)
{
    const struct {
        const char* name;
        QString path;
        QString from;
        // No value means the item was deleted; in `expected` it means the path is dropped from the
        // list.
        std::optional<QString> to;
        std::optional<QString> expected;
    } cases[] = {
        {"the folder itself", "notes", "notes", QString("texts"), QString("texts")},
        {"below the folder", "notes/a.md", "notes", QString("texts"), QString("texts/a.md")},
        {"a sibling sharing the prefix", "notebook.md", "notes", QString("texts"), QString("notebook.md")},
        {"deleted", "notes/a.md", "notes", std::nullopt, std::nullopt},
        {"another item survives a deletion", "a.md", "notes", std::nullopt, QString("a.md")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(TMBRebasedPath(testCase.path, testCase.from, testCase.to), testCase.expected);
    }
    for (const char* name : {"notes", "notes/a.md", "notebook.md"})
        lists.setFavorite(true, path(QString::fromUtf8(name)), project.path());
    lists.noteRecent(path("notes/a.md"), project.path());
    // Takes paths relative to the project, unlike `setFavorite` and `noteRecent`, and changes
    // favourites and recents in one call.
    lists.rebaseStoredPaths(QStringLiteral("notes"), QStringLiteral("texts"), project.path());
    EXPECT_EQ(lists.storedPaths(TMBProjectFavoritesKey, project.path()), QStringList({"texts", "texts/a.md", "notebook.md"}));
    EXPECT_EQ(lists.storedPaths(TMBProjectRecentsKey, project.path()), QStringList({"texts/a.md"}));
    // Deleting the folder takes "texts" and "texts/a.md" with it.
    lists.rebaseStoredPaths(QStringLiteral("texts"), std::nullopt, project.path());
    EXPECT_EQ(lists.storedPaths(TMBProjectFavoritesKey, project.path()), QStringList({"notebook.md"}));
    EXPECT_TRUE(lists.storedPaths(TMBProjectRecentsKey, project.path()).isEmpty());
}

} // namespace
} // namespace TMB
