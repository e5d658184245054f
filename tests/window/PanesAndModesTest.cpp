// Panes, panels and view modes through a real window: focus and cards change the page and leave the
// text untouched, focus hides the panels and brings them back, presets set the panels, Escape on the
// page or in the source pane leaves focus mode, the focus options flip their settings, and the format
// palette's place by the caret.

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBContextPalette.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"
#include "window/RecordingDelegate.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

constexpr std::u16string_view sections = u"# One\n\nFirst paragraph.\n\n# Two\n\nSecond paragraph.\n";

// The window is declared last and so destroyed first, while the session and the delegate it was
// given still exist.
class PanesAndModesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before a widget can be made, so this comes ahead of the
        // window.
        Testing::qtTestApplication();
        window = std::make_unique<TMBWritingWindow>(session);
        window->setWritingDelegate(&delegate, &delegate);
        window->resize(1100, 700);
        window->show();
        // A fatal failure here keeps the test body from running, so no test sends keys to a window
        // that is not on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    std::string markdown() const { return Loftra::TMBToUTF8(*session.buffer.text); }

    Loftra::TMBLoftraSession session{std::u16string(sections)};
    RecordingDelegate delegate{session};
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(PanesAndModesTest, FocusAndCardsChangeThePageAndLeaveTheText)
{
    const std::string before = markdown();
    window->showOutline();
    // Both panes have to be open before focus mode starts, or finding them closed afterwards would
    // prove nothing.
    window->setSourcePaneShown(true);
    ASSERT_TRUE(window->inspectorOpen());
    ASSERT_TRUE(window->sourcePaneShown());

    window->setWritingMode(Loftra::TMBWritingMode::focus);
    EXPECT_EQ(session.mode, Loftra::TMBWritingMode::focus);
    EXPECT_FALSE(window->inspectorOpen());
    EXPECT_FALSE(window->sourcePaneShown());
    // The state is optional: a command without a check mark would give an empty value, which
    // differs from both true and false.
    EXPECT_EQ(window->commandCheckState(QString(Command::toggleFocus)), std::optional<bool>(true));

    // From focus to cards: the chrome goes and the panels come back.
    window->setWritingMode(Loftra::TMBWritingMode::cards);
    EXPECT_EQ(session.mode, Loftra::TMBWritingMode::cards);
    EXPECT_TRUE(window->inspectorOpen());
    EXPECT_TRUE(window->sourcePaneShown());
    EXPECT_EQ(window->commandCheckState(QString(Command::toggleCards)), std::optional<bool>(true));
    window->setWritingMode(Loftra::TMBWritingMode::writing);
    EXPECT_EQ(markdown(), before);
    // No commit was reported, so the mode changes did not pass through an edit that happened to
    // restore the same text.
    EXPECT_EQ(delegate.commits, 0);
}

TEST_F(PanesAndModesTest, EscapeOnThePageLeavesFocusMode)
{
    window->setWritingMode(Loftra::TMBWritingMode::focus);
    QWidget* page = window->writingPage()->widget();
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(session.mode, Loftra::TMBWritingMode::writing);
    // A second Escape in the writing mode must not act as a toggle and bring focus mode back.
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(session.mode, Loftra::TMBWritingMode::writing);
}

TEST_F(PanesAndModesTest, EscapeInTheSourcePaneLeavesFocusMode)
{
    const std::string before = markdown();
    window->setWritingMode(Loftra::TMBWritingMode::focus);
    // The pane was hidden when focus mode began and is opened during it, so leaving the mode has
    // to hide it again.
    window->setSourcePaneShown(true);
    ASSERT_TRUE(window->sourcePaneShown());
    QWidget* pane = window->sourceView();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Escape);
    EXPECT_EQ(session.mode, Loftra::TMBWritingMode::writing);
    EXPECT_FALSE(window->sourcePaneShown()) << "the panes are as they were before focus mode";
    // Outside focus mode Escape changes nothing, and the text never.
    window->setSourcePaneShown(true);
    // Hiding the pane took the keyboard focus from it, so it is given back before the next key.
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Escape);
    EXPECT_TRUE(window->sourcePaneShown());
    EXPECT_EQ(session.mode, Loftra::TMBWritingMode::writing);
    EXPECT_EQ(markdown(), before);
    EXPECT_EQ(delegate.commits, 0);
}

TEST_F(PanesAndModesTest, PresetsSetTheInspectorAndLeaveFocusWithoutResizing)
{
    const QRect frame = window->geometry();
    window->applyPaneLayout(2);
    EXPECT_TRUE(window->inspectorOpen());
    window->setWritingMode(Loftra::TMBWritingMode::focus);
    // The inspector was open when focus mode began. Leaving the mode would bring it back, so
    // finding it closed shows that the preset has the last word over the restored panels.
    window->applyPaneLayout(3);
    EXPECT_EQ(session.mode, Loftra::TMBWritingMode::writing);
    EXPECT_FALSE(window->inspectorOpen());
    EXPECT_EQ(window->geometry(), frame);
}

TEST_F(PanesAndModesTest, FocusOptionsFlipTheirSettings)
{
    // Settings outlive the window and the test, so both keys are removed first to start from the
    // defaults and again at the end to leave none behind.
    QSettings().remove(TMBFocusKeepsParagraphsBrightKey);
    QSettings().remove(TMBTypewriterScrollingKey);
    EXPECT_EQ(window->commandCheckState(QString(Command::toggleFocusDimming)), std::optional<bool>(true))
        << "paragraphs are dimmed until the writer keeps them bright";
    ASSERT_TRUE(TMBActionDispatcher::shared().send({.action = QString(Command::toggleFocusDimming), .tag = 0},
                                                   window.get()));
    // The stored value is the opposite of the command's check mark: bright paragraphs stored as
    // true means dimming is unchecked.
    EXPECT_TRUE(QSettings().value(TMBFocusKeepsParagraphsBrightKey).toBool());
    EXPECT_EQ(window->commandCheckState(QString(Command::toggleFocusDimming)), std::optional<bool>(false));
    ASSERT_TRUE(TMBActionDispatcher::shared().send({.action = QString(Command::toggleTypewriterScrolling), .tag = 0},
                                                   window.get()));
    EXPECT_EQ(window->commandCheckState(QString(Command::toggleTypewriterScrolling)), std::optional<bool>(true));
    QSettings().remove(TMBFocusKeepsParagraphsBrightKey);
    QSettings().remove(TMBTypewriterScrollingKey);
}

TEST_F(PanesAndModesTest, NarrowingTheWindowCollapsesTheInspector)
{
    window->showOutline();
    ASSERT_TRUE(window->inspectorOpen());
    window->resize(window->minimumWidth(), 700);
    // Lets the waiting events run, so that the panels have been fitted to the new width before
    // they are looked at.
    QTest::qWait(0);
    EXPECT_FALSE(window->inspectorOpen());
    // This mark is what allows the wider window below to reopen the inspector; a panel closed by
    // the writer would stay closed.
    EXPECT_TRUE(window->panelLayout().inspector.autoCollapsed);
    window->resize(1200, 700);
    QTest::qWait(0);
    EXPECT_TRUE(window->inspectorOpen()) << "fitting re-opens what it collapsed";
}

TEST(ContextPalette, StandsByTheCaretInsideThePage)
{
    const QRectF page(0, 50, 800, 600);
    const QSizeF palette(200, 30);
    struct Case {
        const char* name;
        std::optional<QRectF> caret;
        std::optional<QRectF> frame;
    };
    // The palette is centred on the caret: 399.5 + 0.5 - 100 = 300. Above, it stands 10 points
    // clear: 300 - 30 - 10 = 260. For a caret at 60 that would be 20, above the page's top at 50,
    // so it goes below: 60 + 20 + 10 = 90. A caret centred at 10 would give -90, held at 8. The
    // page ends at 650, so a caret at 900 is out of sight. Without a caret it stands 12 points
    // under the page's top.
    const Case cases[] = {
        {"above the caret", QRectF(399.5, 300, 1, 20), QRectF(300, 260, 200, 30)},
        {"below the caret near the top", QRectF(399.5, 60, 1, 20), QRectF(300, 90, 200, 30)},
        {"kept 8 points from the left", QRectF(9.5, 300, 1, 20), QRectF(8, 260, 200, 30)},
        {"hidden for a caret out of sight", QRectF(400, 900, 1, 20), std::nullopt},
        {"the top centre without a caret", std::nullopt, QRectF(300, 62, 200, 30)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBContextPaletteFrame(page, palette, test.caret), test.frame);
    }
}

} // namespace
} // namespace TMB
