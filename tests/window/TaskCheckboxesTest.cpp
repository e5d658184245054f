// The task check boxes over a real writing window, offscreen: where they are placed, and what clicking
// one with the mouse does to the document.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBPageWidgets.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace TMB {
namespace {

// Shows Markdown in a real window and examines the check box widgets laid over the page. Each test
// calls show() first, which builds a new session and window, and then boxes(), which collects the
// visible boxes from the page's surface in vertical order. Clicks go to the box widget itself and
// are judged by the session's source and revision. A box remembers the source range and revision
// it was placed for, so the tests cover both the placing, after scrolling, typing and composing,
// and the refusal of a box whose revision is out of date.
std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(*session.buffer.text);
}

class TaskCheckboxesTest : public ::testing::Test {
protected:
    void show(std::u16string text)
    {
        Testing::qtTestApplication();
        session = std::make_unique<Loftra::TMBLoftraSession>(std::move(text));
        window = std::make_unique<TMBWritingWindow>(*session);
        // A fixed size limits how much of the page shows at once; the long documents below rely on
        // being far taller than this.
        window->resize(900, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->refreshFromSession();
    }

    // The boxes the page shows, top to bottom.
    std::vector<TMBTaskCheckboxButton*> boxes() const
    {
        std::vector<TMBTaskCheckboxButton*> shown;
        for (TMBTaskCheckboxButton* box : window->writingPage()->surface()->findChildren<TMBTaskCheckboxButton*>())
            if (box->isVisible())
                shown.push_back(box);
        // findChildren follows the object tree, not the page, so the boxes are sorted by y to let
        // index 0 mean the topmost one. Hidden boxes were left out above, as they may still be
        // children of the surface.
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return shown;
    }

    void click(TMBTaskCheckboxButton* box) { QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center()); }

    // Declared before the window, so at teardown the window is destroyed while its session still
    // exists.
    std::unique_ptr<Loftra::TMBLoftraSession> session;
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(TaskCheckboxesTest, EveryShownTaskItemGetsOneBoxWithItsState)
{
    struct Box {
        Loftra::TMBSlice item;
        bool checked;
    };
    struct PlacementCase {
        const char* name;
        std::u16string text;
        std::vector<Box> expected;
    };
    // Ranges are source offsets of the whole item, its last line feed included. In the nested case
    // the outer line takes 12 characters and the inner item starts after two spaces of
    // indentation, at 14; both end at 26, since the outer item contains the inner one. The quoted
    // item starts at 2, after the quote marker, and the item after "intro" ends at 15, before the
    // blank line.
    const PlacementCase cases[] = {
        {"two tasks", u"- [ ] one\n- [x] two\n", {{{0, 10}, false}, {{10, 20}, true}}},
        {"a capital X is checked", u"- [X] done\n", {{{0, 11}, true}}},
        {"a plain list has none", u"- one\n- two\n", {}},
        {"a task of two paragraphs has one box", u"- [ ] one\n\n  more\n", {{{0, 18}, false}}},
        {"a nested task has its own box", u"- [ ] outer\n  - [x] inner\n", {{{0, 26}, false}, {{14, 26}, true}}},
        {"a task in a quote", u"> - [ ] quoted\n", {{{2, 15}, false}}},
        {"paragraphs around", u"intro\n\n- [ ] a\n\nend\n", {{{7, 15}, false}}},
    };
    for (const PlacementCase& test : cases) {
        SCOPED_TRACE(test.name);
        show(test.text);
        const std::vector<TMBTaskCheckboxButton*> shown = boxes();
        ASSERT_EQ(shown.size(), test.expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i]->itemSource(), test.expected[i].item) << i;
            EXPECT_EQ(shown[i]->isChecked(), test.expected[i].checked) << i;
            EXPECT_EQ(shown[i]->snapshotChecked(), test.expected[i].checked) << i;
            // A box must carry the revision it was placed for, because a click on a box with an
            // older one is ignored.
            EXPECT_EQ(shown[i]->sourceRevision(), session->buffer.revision) << i;
            EXPECT_EQ(shown[i]->size(), QSize(22, 22)) << i;
        }
    }
}

TEST_F(TaskCheckboxesTest, BoxesStandOnlyAroundTheShownPartAndFollowTheScroll)
{
    std::u16string text;
    for (int item = 0; item < 600; ++item)
        text += u"- [ ] task\n";
    show(text);
    auto* host = qobject_cast<QAbstractScrollArea*>(window->writingPage()->widget());
    ASSERT_NE(host, nullptr);
    const std::vector<TMBTaskCheckboxButton*> atTop = boxes();
    ASSERT_FALSE(atTop.empty());
    EXPECT_EQ(atTop.front()->itemSource().begin, 0u);
    EXPECT_LT(atTop.size(), 300u) << "a box for every task item of the document";

    host->verticalScrollBar()->setValue(host->verticalScrollBar()->maximum());
    // Lets events posted by the scroll run before the boxes are read again.
    QCoreApplication::processEvents();
    const std::vector<TMBTaskCheckboxButton*> atEnd = boxes();
    ASSERT_FALSE(atEnd.empty());
    EXPECT_EQ(atEnd.back()->itemSource().end, text.size());
    EXPECT_LT(atEnd.size(), 300u);
    // Box geometry is measured in the scrolled surface, not in the viewport, so the visible part
    // is the viewport's size moved down by the scroll value.
    const QRect shown(QPoint(0, host->verticalScrollBar()->value()), host->viewport()->size());
    EXPECT_TRUE(shown.intersects(atEnd.back()->geometry())) << "the last item's box is not where the page shows it";
}

TEST_F(TaskCheckboxesTest, ALongTaskScrolledPastItsFirstBlockShowsNoBoxBesideItsLaterBlocks)
{
    std::u16string text = u"- [ ] long task\n";
    for (int paragraph = 0; paragraph < 300; ++paragraph)
        text += u"\n  more of it\n";
    // The text so far ends with a line feed and the next append starts with another, so the item
    // begins one past the current size: 16 + 300 * 14 = 4216, hence 4217.
    const std::size_t lastTask = text.size() + 1;
    text += u"\n- [x] last\n";
    show(text);
    auto* host = qobject_cast<QAbstractScrollArea*>(window->writingPage()->widget());
    ASSERT_NE(host, nullptr);
    host->verticalScrollBar()->setValue(host->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const std::vector<TMBTaskCheckboxButton*> atEnd = boxes();
    // Later paragraphs of the long task belong to an item too, but its box stands beside the first
    // block, now far above. That leaves the last task's box alone.
    ASSERT_EQ(atEnd.size(), 1u);
    EXPECT_EQ(atEnd.front()->itemSource().begin, lastTask);

    // Typing in the middle of the long task places the boxes again at the same scroll.
    host->verticalScrollBar()->setValue(host->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    // The click is given in surface coordinates, so the scroll value is added to reach the middle
    // of what shows. It puts the caret in a visible paragraph, so the key typed next need not
    // scroll the page to reach it.
    QTest::mouseClick(window->writingPage()->surface(), Qt::LeftButton, {},
                      QPoint(200, host->verticalScrollBar()->value() + host->viewport()->height() / 2));
    QTest::keyClick(window->writingPage()->widget(), Qt::Key_A);
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes().empty()) << "a later block of the long task carries a box";
}

// A key typed in the middle of a long document of tasks places the boxes again, each named by its item's
// first line, reading the new writing text through its pieces rather than joining it.
TEST_F(TaskCheckboxesTest, BoxesPlacedAfterAKeyAreNamedWithoutJoiningTheText)
{
    std::u16string text;
    for (int item = 0; item < 600; ++item)
        text += u"A paragraph between the tasks, long enough to scroll.\n\n- [ ] task " +
                Loftra::TMBFromUTF8(std::to_string(item)) + u"\n\n";
    show(text);
    for (int page = 0; page < 4; ++page)
        QTest::keyClick(window->writingPage()->widget(), Qt::Key_PageDown);
    QTest::keyClick(window->writingPage()->widget(), Qt::Key_Z);
    QCoreApplication::processEvents();
    const std::string source = sourceOf(*session);
    // One character more than before: the key was typed into the document and not taken as a
    // command.
    ASSERT_EQ(source.size(), text.size() + 1);
    const Loftra::TMBPieceText& writing = *session->visualMap()->text;
    // With a single piece there would be nothing to join, and the holdsView() check at the end
    // would prove nothing.
    ASSERT_GT(writing.pieceCount(), 1u);
    const std::vector<TMBTaskCheckboxButton*> shown = boxes();
    ASSERT_FALSE(shown.empty());
    for (const TMBTaskCheckboxButton* box : shown) {
        const std::size_t textBegin = box->itemSource().begin + 6; // after "- [ ] "
        // Offsets into the UTF-16 source index this UTF-8 copy correctly because the text is
        // ASCII. An item "- [ ] task 12" gives "task 12".
        const std::string firstLine = source.substr(textBegin, source.find('\n', textBegin) - textBegin);
        EXPECT_EQ(box->accessibleDescription().toStdString(), firstLine);
    }
    // Checked last, once the boxes have been placed and named. The expected names come from the
    // source, so the test itself never asks the writing text for a joined view.
    EXPECT_FALSE(writing.holdsView());
}

TEST_F(TaskCheckboxesTest, ABoxSitsLeftOfItsItemsFirstLine)
{
    show(u"- [ ] first task\n- [x] second task\n");
    const std::vector<TMBTaskCheckboxButton*> shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    const auto& frame = window->writingPage()->surface()->presentation()->frame;
    ASSERT_GE(frame.items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Frame coordinates are turned into widget coordinates before comparing. The width of 100
        // has no effect, as just the left edge and the vertical centre are used; a 22-wide box and
        // a gap of 5 give the 27 below.
        const QRectF item = window->writingPage()->surface()->widgetRect(
            {frame.items[i].origin->x, frame.items[i].origin->y, 100, *frame.items[i].height});
        // The box ends 5 points before the item's text and is centred on its first line.
        EXPECT_NEAR(shown[i]->geometry().left(), item.left() - 27, 1.0);
        EXPECT_LT(shown[i]->geometry().top(), item.center().y());
        EXPECT_GT(shown[i]->geometry().bottom(), item.center().y());
    }
    EXPECT_LT(shown[0]->geometry().bottom(), shown[1]->geometry().bottom());
}

TEST_F(TaskCheckboxesTest, ClickingABoxChecksAndUnchecksItsTask)
{
    show(u"intro\n\n- [ ] a\n- [x] b\n");
    const std::uint64_t start = session->buffer.revision;
    click(boxes().at(0));
    EXPECT_EQ(sourceOf(*session), "intro\n\n- [x] a\n- [x] b\n");
    EXPECT_EQ(session->buffer.revision, start + 1);
    // The boxes were placed again for the new revision: both show checked, and the second click works.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_TRUE(boxes()[0]->isChecked());
    click(boxes().at(1));
    EXPECT_EQ(sourceOf(*session), "intro\n\n- [x] a\n- [ ] b\n");
    click(boxes().at(0));
    EXPECT_EQ(sourceOf(*session), "intro\n\n- [ ] a\n- [ ] b\n");
    EXPECT_FALSE(boxes()[0]->isChecked());
    // Each click was one revision that one undo takes back.
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(sourceOf(*session), "intro\n\n- [x] a\n- [ ] b\n");
    // The keyboard stays with the page.
    EXPECT_FALSE(boxes().empty() || boxes()[0]->hasFocus());
}

TEST_F(TaskCheckboxesTest, ABoxPlacedForAnOlderRevisionChangesNothing)
{
    show(u"- [ ] a\n");
    TMBTaskCheckboxButton* box = boxes().at(0);
    // Inserts before the final line feed and skips refreshFromSession, so the box on the page
    // still carries the revision before this one.
    session->replaceSource({7, 7}, u"\nmore\n"); // another edit the page has not shown yet
    const std::string before = sourceOf(*session);
    const std::uint64_t revision = session->buffer.revision;
    click(box);
    EXPECT_EQ(sourceOf(*session), before);
    // An unchanged revision shows that the click made no edit at all, not one that was made and
    // then reverted.
    EXPECT_EQ(session->buffer.revision, revision);
    EXPECT_FALSE(box->isChecked()); // back to the state it was placed with
}

TEST_F(TaskCheckboxesTest, NoBoxesWhileAnInputMethodComposes)
{
    show(u"- [ ] a\n\ntext\n");
    ASSERT_EQ(boxes().size(), 1u);
    session->selectVisualSet(Loftra::TMBPlainSelectionSet({6, 6}));
    window->refreshFromSession();
    QWidget* page = window->writingPage()->surface();
    // Preedit text without a commit string starts a composition; the page now shows characters
    // that are not yet in the document.
    QInputMethodEvent preedit(QStringLiteral("ka"), {});
    QApplication::sendEvent(page, &preedit);
    ASSERT_TRUE(window->writingPage()->hasMarkedText());
    EXPECT_TRUE(boxes().empty());
    // An event with empty preedit and a commit string ends the composition. The box has to return
    // from this alone, as the test does not refresh.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ka"));
    QApplication::sendEvent(page, &commit);
    EXPECT_EQ(boxes().size(), 1u);
}

} // namespace
} // namespace TMB
