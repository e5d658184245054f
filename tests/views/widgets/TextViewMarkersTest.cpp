// The text view's formatted mode: with nothing configured it draws exactly as a plain text edit and
// adds no widgets; task markers become check boxes over their marker boxes that reach the owner;
// replacing markers replaces the boxes; cards are drawn behind their ranges.

#include "TMBCore/views/widgets/TMBPageWidgets.h"
#include "TMBCore/views/widgets/TMBWritingTextView.h"
#include "support/AgreeingTextOwner.h"
#include "support/QtTestApplication.h"

#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using Loftra::TMBSelectionSet;
using Loftra::TMBSlice;

// An owner that only records task clicks.
class TaskOwner final : public Testing::AgreeingTextOwner {
public:
    // Keeps the item's source slice instead of changing any text, so a test can compare which
    // boxes were clicked and in what order.
    void toggleTaskChecked(TMBTaskCheckboxButton* box) override { clicked.push_back(box->itemSource()); }
    std::vector<TMBSlice> clicked;
};

// Looks at the viewport's direct children, where the view puts its boxes. The tests index the
// result by marker, so they rely on children being listed in the order they were added.
std::vector<TMBTaskCheckboxButton*> boxesOf(const TMBWritingTextView& view)
{
    const auto found = view.viewport()->findChildren<TMBTaskCheckboxButton*>(Qt::FindDirectChildrenOnly);
    return {found.begin(), found.end()};
}

class TextViewMarkersTest : public ::testing::Test {
protected:
    // The lines occupy the writing ranges 0 to 8, 9 to 25 and 26 to 31, which the markers and
    // cards below refer to. Waiting for exposure gives the view its real geometry before
    // rectangles are compared.
    void SetUp() override
    {
        view.setWritingOwner(&owner);
        view.resize(500, 300);
        view.setPlainText(QStringLiteral("buy milk\nwrite the letter\nsleep"));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Builds a task marker with fixed insets, width and revision, so that two markers differ in
    // nothing but their range, item and check state.
    TMBTextViewMarker task(TMBSlice range, TMBSlice item, bool checked = false) const
    {
        return {.visualRange = range, .writingInset = 40, .listInset = 0, .markerWidth = 16, .task = true,
                .label = {}, .itemSource = item, .sourceRevision = 3, .checked = checked};
    }

    QApplication& application = Testing::qtTestApplication(); // before any widget
    // Declared before the view, so it is destroyed after the view that was given its address.
    TaskOwner owner;
    TMBWritingTextView view;
};

TEST_F(TextViewMarkersTest, NothingConfiguredDrawsAsAPlainTextEdit)
{
    QPlainTextEdit plain;
    // Font, cursor width, size and text are copied from the view, which leaves the view's own
    // drawing as the source of a pixel difference.
    plain.setFont(view.font());
    plain.setCursorWidth(view.cursorWidth());
    plain.resize(view.size());
    plain.setPlainText(view.toPlainText());
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    // Without focus the view draws no blinking caret, which could otherwise differ between the two
    // grabs.
    view.clearFocus();
    EXPECT_TRUE(boxesOf(view).empty());
    EXPECT_EQ(view.viewport()->grab().toImage(), plain.viewport()->grab().toImage());
}

TEST_F(TextViewMarkersTest, TaskMarkersBecomeCheckBoxesThatReachTheOwner)
{
    view.setListMarkers({task({0, 8}, {100, 110}, true), task({9, 25}, {111, 130})});
    const std::vector<TMBTaskCheckboxButton*> boxes = boxesOf(view);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0]->isChecked());
    // The marker's rectangle is fractional; the box takes the smallest whole-pixel rectangle that
    // contains it.
    EXPECT_EQ(boxes[0]->geometry(), view.markerRect(view.listMarkers()[0]).toAlignedRect());
    EXPECT_LT(boxes[0]->geometry().top(), boxes[1]->geometry().top());
    // The tooltip is the text of the marker's range, here 0 to 8.
    EXPECT_EQ(boxes[0]->toolTip(), QStringLiteral("buy milk"));
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    // The owner receives the source slice of the second item, not its range in the writing text.
    EXPECT_EQ(owner.clicked, (std::vector<TMBSlice>{{111, 130}}));
}

TEST_F(TextViewMarkersTest, NewMarkersReplaceTheBoxesAndTheLastMarkerOfAnItemPlacesItsBox)
{
    view.setListMarkers({task({0, 8}, {100, 110})});
    // Both new markers belong to the item at 200 to 210. Two boxes, not three, show that the first
    // call's box is gone, and both must stand at the second marker's rectangle.
    view.setListMarkers({task({0, 8}, {200, 210}), task({26, 31}, {200, 210})});
    const std::vector<TMBTaskCheckboxButton*> boxes = boxesOf(view);
    ASSERT_EQ(boxes.size(), 2u);
    for (TMBTaskCheckboxButton* box : boxes) {
        EXPECT_EQ(box->itemSource(), (TMBSlice{200, 210}));
        EXPECT_EQ(box->geometry(), view.markerRect(view.listMarkers()[1]).toAlignedRect());
    }
}

TEST_F(TextViewMarkersTest, AMarkerAtTheEndHasABoxAndOneBeyondHasNone)
{
    // Qt counts the final paragraph separator as a character, so 32 minus 1 gives 31, the last
    // valid caret position. A marker there has a rectangle, and one at 32 has an empty one.
    const int end = view.document()->characterCount() - 1;
    EXPECT_FALSE(view.markerRect(task({std::uint64_t(end), std::uint64_t(end)}, {})).isEmpty());
    EXPECT_TRUE(view.markerRect(task({std::uint64_t(end + 1), std::uint64_t(end + 1)}, {})).isEmpty());
}

TEST_F(TextViewMarkersTest, ACardIsDrawnBehindItsRange)
{
    // Focus is dropped before the first grab, so a caret blinking between the two cannot pass for
    // the card.
    view.clearFocus();
    const QImage before = view.viewport()->grab().toImage();
    view.setCardRanges({{9, 25}});
    const QImage after = view.viewport()->grab().toImage();
    EXPECT_NE(before, after);
    // Outside the card's rows nothing changed.
    const QRect firstLine = view.cursorRect(view.document()->find(QStringLiteral("buy")));
    EXPECT_EQ(before.copy(0, 0, before.width(), firstLine.top() - 10), after.copy(0, 0, after.width(), firstLine.top() - 10));
}

} // namespace
} // namespace TMB
