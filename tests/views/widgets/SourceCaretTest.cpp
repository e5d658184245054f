// The source pane draws its caret in the accent colour (the palette's highlight) and nowhere else: at
// the text cursor while the pane has the focus, following the cursor, blinking off and on at the
// desktop's flash time, and not at all when the focus leaves the pane.

#include "TMBCore/views/widgets/TMBWritingTextView.h"
#include "support/AgreeingTextOwner.h"
#include "support/QtTestApplication.h"

#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace TMB {
namespace {

const QColor accent(255, 0, 0);

// The viewport's pixels in the accent colour, as a bounding box (empty when there is none).
QRect accentPixels(TMBWritingTextView& view)
{
    const QImage image = view.viewport()->grab().toImage();
    QRect found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == accent)
                found |= QRect(x, y, 1, 1);
    return found;
}

class SourceCaretTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Highlight, accent);
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Base, Qt::white);
        window.setPalette(palette);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addWidget(other);
        view->setWritingOwner(&owner);
        view->mirrorSource(u"first line\nsecond line");
        window.resize(400, 200);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        QGuiApplication::styleHints()->setCursorFlashTime(0); // no blinking unless a test asks for it
    }

    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(flashTime); }

    QApplication& application = Testing::qtTestApplication(); // before any widget
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    Testing::AgreeingTextOwner owner;
    QWidget window;
    TMBWritingTextView* view = new TMBWritingTextView;
    QLineEdit* other = new QLineEdit;
};

TEST_F(SourceCaretTest, TheCaretIsDrawnInTheAccentColourAtTheCursorAndFollowsIt)
{
    view->moveCursor(QTextCursor::Start);
    QRect caret = view->shownCaretRect();
    ASSERT_FALSE(caret.isEmpty());
    EXPECT_EQ(accentPixels(*view), caret.intersected(view->viewport()->rect()));

    for (const auto& [key, name] : {std::pair{Qt::Key_Right, "right"}, {Qt::Key_Down, "down"}, {Qt::Key_End, "end"}}) {
        SCOPED_TRACE(name);
        QTest::keyClick(view, key);
        const QRect moved = view->shownCaretRect();
        EXPECT_NE(moved, caret);
        EXPECT_EQ(accentPixels(*view), moved);
        caret = moved;
    }
}

TEST_F(SourceCaretTest, NoCaretWithoutTheFocusOrOverASelection)
{
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(view->shownCaretRect().isEmpty());
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_FALSE(accentPixels(*view).isEmpty());

    other->setFocus();
    EXPECT_TRUE(view->shownCaretRect().isEmpty());
    EXPECT_TRUE(accentPixels(*view).isEmpty());
}

TEST_F(SourceCaretTest, TheCaretBlinksAtTheFlashTimeAndShowsAgainWhenItMoves)
{
    QGuiApplication::styleHints()->setCursorFlashTime(100);
    other->setFocus();
    view->setFocus(); // the blink starts with the focus
    bool sawOff = false;
    for (int turn = 0; turn < 100 && !sawOff; ++turn) {
        QTest::qWait(10);
        sawOff = accentPixels(*view).isEmpty();
    }
    ASSERT_TRUE(sawOff);
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_FALSE(accentPixels(*view).isEmpty());
}

} // namespace
} // namespace TMB
