// The folder document: one window per folder, members shown in it one at a time (the most recently
// shown last in the list), the member's own windows closed, another member shown when the shown one
// closes, and the review of every edited member when the folder closes.

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Gives each test a folder P with two members, a.md and b.md, and helpers that open them through
// the workspace's controller. Tests choose which member is shown by the order in which they open
// them.
class FolderDocumentTest : public ::testing::Test {
protected:
    FolderDocumentTest()
    {
        QDir(workspace.folder.path()).mkpath(QStringLiteral("P"));
        a = workspace.write(QStringLiteral("P/a.md"), "Alpha\n");
        b = workspace.write(QStringLiteral("P/b.md"), "Beta\n");
    }

    // The body of a destructor runs before the members are destroyed, so the controller is still
    // alive while its documents close.
    ~FolderDocumentTest() override
    {
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
    }

    // The callback stores into a local captured by reference, so it has to run before the open
    // call returns. The result stays null when no document is delivered.
    TMBDocument* open(const QString& path)
    {
        TMBDocument* opened = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, true,
                                                            [&](TMBDocument* document, bool, auto) { opened = document; });
        return opened;
    }

    // A null result means that nothing opened or that the document is of another kind, so callers
    // check it before relying on it.
    TMBFolderDocument* openFolder() { return dynamic_cast<TMBFolderDocument*>(open(workspace.folder.filePath("P"))); }
    TMBWritingDocument* openMember(const QString& path) { return dynamic_cast<TMBWritingDocument*>(open(path)); }

    // Types into the page of the folder's window, so the edit lands in whichever member is shown
    // at that moment. Open the wanted member first.
    void edit(TMBFolderDocument* folder)
    {
        QTest::keyClicks(folder->windowControllers().front()->writingPage()->widget(), QStringLiteral("!"));
    }

    Testing::Workspace workspace;
    QString a;
    QString b;
};

// Member a opens before the folder and so starts with a window of its own. Opening it again once
// the folder is open must return the same document, now shown in the folder's window.
TEST_F(FolderDocumentTest, AMemberMovesIntoTheFolderWindowAndLeavesItsOwn)
{
    TMBWritingDocument* alone = openMember(a);
    ASSERT_NE(alone, nullptr);
    ASSERT_EQ(alone->windowControllers().size(), 1);
    TMBFolderDocument* folder = openFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(openFolder(), folder) << "one window per folder";
    TMBWritingDocument* second = openMember(b);
    EXPECT_EQ(openMember(a), alone);
    EXPECT_EQ(folder->shownMember(), alone);
    EXPECT_TRUE(alone->windowControllers().isEmpty());
    // b was opened after the folder and a was shown after b, which puts a last.
    EXPECT_EQ(folder->members(), QList<TMBWritingDocument*>({second, alone}));
    EXPECT_EQ(folder->windowControllers().size(), 1);
    EXPECT_EQ(folder->windowControllers().front()->shownDocument(), alone);
}

// Closing b falls back to a. Closing a as well leaves no member, and the window stays open with
// the folder page.
TEST_F(FolderDocumentTest, ClosingTheShownMemberShowsThePreviousOne)
{
    TMBFolderDocument* folder = openFolder();
    TMBWritingDocument* first = openMember(a);
    TMBWritingDocument* second = openMember(b);
    ASSERT_EQ(folder->shownMember(), second);
    second->close();
    EXPECT_EQ(folder->shownMember(), first);
    first->close();
    EXPECT_EQ(folder->shownMember(), nullptr);
    EXPECT_TRUE(folder->windowControllers().front()->showsFolderPage());
}

TEST_F(FolderDocumentTest, ClosingTheFolderReviewsEveryEditedMemberInTurn)
{
    // Each choice answers one question, and the members are asked in list order, a before b. A
    // cancel ends the review: with {cancel} only a.md is reviewed, and a.md is shown afterwards
    // although b.md was shown last before the close.
    const struct {
        const char* name;
        std::deque<TMBCloseChoice> choices;
        QStringList reviewed;
        bool closes;
        const char* shownAfter;
    } cases[] = {
        {"don't save both", {TMBCloseChoice::dontSave, TMBCloseChoice::dontSave}, {"a.md", "b.md"}, true, nullptr},
        {"cancel the second", {TMBCloseChoice::dontSave, TMBCloseChoice::cancel}, {"a.md", "b.md"}, false, "b.md"},
        {"cancel the first", {TMBCloseChoice::cancel}, {"a.md"}, false, "a.md"},
        {"save both", {TMBCloseChoice::save, TMBCloseChoice::save}, {"a.md", "b.md"}, true, nullptr},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A "save" round changes the files on disk, so both are rewritten before the folder opens
        // and each round starts from the same text.
        workspace.write(QStringLiteral("P/a.md"), "Alpha\n");
        workspace.write(QStringLiteral("P/b.md"), "Beta\n");
        TMBFolderDocument* folder = openFolder();
        ASSERT_NE(folder, nullptr);
        // Opening and editing alternate because an edit reaches only the shown member. Opening
        // both first would put both edits into b.
        openMember(a);
        edit(folder);
        openMember(b);
        edit(folder);
        // The panels are shared by the rounds, so names recorded earlier must go before this
        // round's review is compared.
        workspace.panels->reviewed.clear();
        workspace.panels->closeChoices = testCase.choices;
        // The folder may be deleted by its own close. This pointer then turns null, while the
        // plain one would dangle, so the plain pointer is used afterwards only when this one is
        // still set.
        const QPointer<TMBFolderDocument> still(folder);
        folder->windowControllers().front()->close();
        // The wait runs the event loop. A closing round has up to 2000 ms for the folder to be
        // deleted; a cancelled round must reach its 50 ms timeout with the folder still there.
        EXPECT_EQ(QTest::qWaitFor([&] { return !still; }, testCase.closes ? 2000 : 50), testCase.closes);
        EXPECT_EQ(workspace.panels->reviewed, testCase.reviewed);
        if (still) {
            ASSERT_NE(folder->shownMember(), nullptr);
            EXPECT_EQ(folder->shownMember()->displayName(), QString::fromUtf8(testCase.shownAfter));
            EXPECT_EQ(folder->members().size(), 2);
            // A cancelled round leaves its documents open, and the next round needs to open the
            // folder afresh.
            for (TMBDocument* document : workspace.controller.documents())
                document->close();
        } else {
            EXPECT_TRUE(workspace.controller.documents().isEmpty()) << "members close with their folder";
        }
        // Runs pending events, deferred deletions among them, before the next round opens the same
        // paths.
        QTest::qWait(0);
    }
}

TEST_F(FolderDocumentTest, SaveAllSavesOnlyEditedMembers)
{
    TMBFolderDocument* folder = openFolder();
    TMBWritingDocument* first = openMember(a);
    edit(folder);
    openMember(b);
    // a is saved while b is the shown member, so saving does not depend on being shown. It leaves
    // a clean and makes b the only member still to be edited.
    first->saveDocument();
    ASSERT_FALSE(first->isDocumentEdited());
    edit(folder);
    const QDateTime untouched = QFileInfo(a).lastModified();
    // The pause makes a needless rewrite of a.md visible, since its modification time would then
    // be later than the one noted.
    QTest::qWait(20);
    folder->performAction({.action = QStringLiteral("saveAllDocuments:")});
    EXPECT_EQ(QFileInfo(a).lastModified(), untouched);
    EXPECT_FALSE(folder->hasEditedMembers());
    // Only a difference from the old text is checked, because the test does not fix where in the
    // text the "!" is typed.
    EXPECT_NE(Testing::Workspace::read(b), QByteArray("Beta\n"));
}

} // namespace
} // namespace TMB
