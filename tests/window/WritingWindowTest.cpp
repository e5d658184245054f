// The writing window with a real page, driven by real key events offscreen: the gate, edit routing
// to the delegate, undo and redo, refresh, notices, the toolbar and the responder chain.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"
#include "window/RecordingDelegate.h"

#include <QAction>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Runs a writing window against a small session and a recording delegate. Keys sent to the page,
// and edit closures handed to the window, end up at the delegate, which counts commits, undos and
// redos while the session holds the resulting text. The tests therefore read both sides: the
// session's source, converted here to UTF-8, and the counters. Status line, toolbar and action
// validation are read from the same window. A change made directly in the session reaches the page
// only after a refresh, so the order of change, refresh and check matters.
std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(*session.buffer.text);
}

// The members are declared in the order they depend on each other: the delegate takes the session
// by reference and the window works on both, so destruction runs backwards from the window to the
// session.
class WritingWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so the window is built
        // here and not as a plain member.
        Testing::qtTestApplication();
        window = std::make_unique<TMBWritingWindow>(session);
        window->setWritingDelegate(&delegate, &delegate);
        window->show();
        // A failed assertion in SetUp keeps the test body from running, so no test sends keys to a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        page()->setFocus();
        QTest::keyClick(page(), Qt::Key_End, Qt::ControlModifier); // caret at the end
    }

    QWidget* page() const { return window->writingPage()->widget(); }

    Loftra::TMBLoftraSession session{u"# Title\n\nHello"};
    RecordingDelegate delegate{session};
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(WritingWindowTest, TypingCommitsOneEditPerKeyThroughTheDelegate)
{
    QTest::keyClicks(page(), QStringLiteral("you"));
    EXPECT_EQ(sourceOf(session), "# Title\n\nHelloyou");
    // Keys are not gathered into one edit: three letters give three commits, and the Backspace
    // below is the fourth.
    EXPECT_EQ(delegate.commits, 3);
    QTest::keyClick(page(), Qt::Key_Backspace);
    EXPECT_EQ(sourceOf(session), "# Title\n\nHelloyo");
    EXPECT_EQ(delegate.commits, 4);
}

TEST_F(WritingWindowTest, PageUndoAndRedoGoStraightToTheDelegate)
{
    QTest::keyClicks(page(), QStringLiteral("s"));
    QTest::keyClick(page(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(delegate.undos, 1);
    EXPECT_EQ(sourceOf(session), "# Title\n\nHello");
    QTest::keyClick(page(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(delegate.redos, 1);
    EXPECT_EQ(sourceOf(session), "# Title\n\nHellos");
}

TEST_F(WritingWindowTest, FolderPageRefusesEveryInputWithItsSentence)
{
    window->setShowsFolderPage(true);
    QTest::keyClicks(page(), QStringLiteral("x"));
    // The refused key changes neither the text nor the commit count; the status sentence is its
    // one visible result.
    EXPECT_EQ(sourceOf(session), "# Title\n\nHello");
    EXPECT_EQ(delegate.commits, 0);
    EXPECT_EQ(window->statusText(), QStringLiteral("Choose a document in the sidebar."));
    // An engine edit on the folder page answers NO without a message.
    window->reportDocumentStatus(QString());
    // The status line was emptied just before, so a sentence found there afterwards could only
    // come from this refused edit.
    EXPECT_FALSE(window->performWritingEdit([](Loftra::TMBLoftraSession& s) { s.replaceSource({0, 0}, u"x"); }));
    EXPECT_EQ(window->statusText(), QString());
}

TEST_F(WritingWindowTest, EngineEditRefusalBecomesTheStatusLineAndLeavesTheSession)
{
    // The revision is compared as well as the status, since it would also reveal an edit that was
    // applied and then taken back.
    const std::uint64_t revision = session.buffer.revision;
    // The window turns the exception into a false return and shows its text, so engine code can
    // refuse an edit by throwing.
    EXPECT_FALSE(window->performWritingEdit(
        [](Loftra::TMBLoftraSession&) { throw std::invalid_argument("The table cannot hold a line break."); }));
    EXPECT_EQ(window->statusText(), QStringLiteral("The table cannot hold a line break."));
    EXPECT_EQ(session.buffer.revision, revision);
    // The range {0, 0} is empty, so this inserts before the heading. The count of one below shows
    // that the refused edit was never committed.
    EXPECT_TRUE(window->performWritingEdit([](Loftra::TMBLoftraSession& s) { s.replaceSource({0, 0}, u"A "); }));
    EXPECT_EQ(sourceOf(session), "A # Title\n\nHello");
    EXPECT_EQ(delegate.commits, 1);
}

TEST_F(WritingWindowTest, NoticeStaysUntilTheTextChanges)
{
    window->showNotice(QStringLiteral("Nothing to follow here."));
    // The refresh finds unchanged text and must leave the notice alone; the same call after a
    // typed key clears it.
    window->refreshFromSession();
    EXPECT_EQ(window->statusText(), QStringLiteral("Nothing to follow here."));
    QTest::keyClicks(page(), QStringLiteral("s"));
    window->refreshFromSession();
    EXPECT_EQ(window->statusText(), QString());
}

TEST_F(WritingWindowTest, RefreshShowsTheSessionsWritingText)
{
    // "# Title" and two line breaks take positions 0 to 8, so {9, 14} is exactly "Hello". The
    // delegate is bypassed, which leaves the page behind until the refresh.
    session.replaceSource({9, 14}, u"Changed elsewhere");
    window->refreshFromSession();
    auto* host = dynamic_cast<TMBWritingScrollHost*>(page());
    ASSERT_NE(host, nullptr);
    // The page shows writing text, not source: the heading mark is gone and the blank line between
    // the blocks has become a single break.
    EXPECT_EQ(host->page()->displayedString(), u"Title\nChanged elsewhere");
    EXPECT_TRUE(host->page()->isPresentationCurrent());
}

TEST_F(WritingWindowTest, ToolbarHasItsIdentifiersAndTheSameItemEveryTime)
{
    EXPECT_EQ(window->toolbar()->objectName(), QStringLiteral("TMBWritingToolbar"));
    EXPECT_EQ(TMBWritingWindow::toolbarDefaultItemIdentifiers(),
              (QStringList{"NSToolbarFlexibleSpaceItem", "TMBInsert", "TMBModes", "TMBSource", "TMBPublish",
                           "NSToolbarFlexibleSpaceItem", "TMBSearch", "TMBOutline"}));
    EXPECT_EQ(TMBWritingWindow::toolbarAllowedItemIdentifiers().last(), QStringLiteral("TMBFiles"));
    EXPECT_FALSE(TMBWritingWindow::toolbarDefaultItemIdentifiers().contains(QStringLiteral("TMBFiles")));
    // Asking twice must give the same pointer, so an item is kept after it is first made; an
    // unknown identifier gives null.
    EXPECT_EQ(window->toolbarItem(QStringLiteral("TMBSource")), window->toolbarItem(QStringLiteral("TMBSource")));
    EXPECT_EQ(window->toolbarItem(QStringLiteral("TMBNoSuchItem")), nullptr);
    TMBWritingWindow folder(session, TMBFolderToolbarIdentifier);
    EXPECT_EQ(folder.toolbar()->objectName(), QStringLiteral("TMBFolderToolbar"));
}

TEST_F(WritingWindowTest, UndoValidatesAgainstTheShownDocumentsStack)
{
    QUndoStack stack;
    window->setUndoStack(&stack);
    TMBActionDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.validate({.action = QStringLiteral("undo:")}, window.get()));
    // The stack takes ownership of the command. Pushing makes undo available, while redo stays
    // disabled because nothing has been undone yet.
    stack.push(new QUndoCommand(QStringLiteral("Edit Markdown")));
    EXPECT_TRUE(dispatcher.validate({.action = QStringLiteral("undo:")}, window.get()));
    EXPECT_FALSE(dispatcher.validate({.action = QStringLiteral("redo:")}, window.get()));
    // Nobody in this chain answers saving: the item is disabled.
    EXPECT_FALSE(dispatcher.validate({.action = QStringLiteral("saveDocument:")}, window.get()));
}

} // namespace
} // namespace TMB
