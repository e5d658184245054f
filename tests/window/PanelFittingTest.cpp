// Fitting the panels to the window's width, opening a panel that does not fit, and the presets.

#include "TMBCore/window/TMBPanelFitting.h"

#include <gtest/gtest.h>

namespace TMB {
namespace {

// A folder window: files sidebar 180 wide at least, editor 480, inspector 220, no dividers.
TMBPanelLayout folderLayout(bool filesOpen, bool inspectorOpen, TMBPanelKind lastShown)
{
    // The minimums add up to 180 + 480 + 220 = 880, while the panels' present widths of 200 and
    // 240 are larger; the tests below count with the minimums. The files panel is optional, so it
    // is reached through an arrow and the inspector is not.
    return {.files = TMBPanel{.minimum = 180, .width = 200, .open = filesOpen, .autoCollapsed = false},
            .inspector = {.minimum = 220, .width = 240, .open = inspectorOpen, .autoCollapsed = false},
            .editorMinimum = 480,
            .dividers = 0,
            .lastShown = lastShown,
            .focusActive = false};
}

TEST(PanelFitting, NarrowingCollapsesThePanelNotOpenedLastAndWideningReopensIt)
{
    TMBPanelLayout layout = folderLayout(true, true, TMBPanelKind::inspector);
    EXPECT_DOUBLE_EQ(TMBMinimumPanelsWidth(layout), 880);
    EXPECT_FALSE(TMBFitPanels(layout, 880));
    // 800 is less than 880, and closing the files panel brings the need down to 480 + 220 = 700,
    // so one panel is enough.
    EXPECT_TRUE(TMBFitPanels(layout, 800));
    EXPECT_FALSE(layout.files->open);
    EXPECT_TRUE(layout.files->autoCollapsed);
    EXPECT_TRUE(layout.inspector.open) << "the inspector was opened last";
    // 600 is below even those 700, so the panel opened last has to go as well.
    EXPECT_TRUE(TMBFitPanels(layout, 600));
    EXPECT_FALSE(layout.inspector.open);
    // Widening re-opens in the reverse order, each only when it fits at its minimum (within half a point).
    EXPECT_TRUE(TMBFitPanels(layout, 700.4));
    EXPECT_TRUE(layout.inspector.open);
    EXPECT_FALSE(layout.files->open);
    // 879.5 is half a point short of the 880 both panels need, the edge of the tolerance.
    EXPECT_TRUE(TMBFitPanels(layout, 879.5));
    EXPECT_TRUE(layout.files->open);
}

TEST(PanelFitting, APanelTheWriterClosedOrFocusModeIsNeverReopened)
{
    TMBPanelLayout layout = folderLayout(true, false, TMBPanelKind::files);
    EXPECT_FALSE(TMBFitPanels(layout, 2000)) << "closed by the writer, not by fitting";
    EXPECT_FALSE(layout.inspector.open);

    layout = folderLayout(true, true, TMBPanelKind::files);
    // With the files panel opened last the inspector goes, leaving 180 + 480 = 660, which fits in
    // 700.
    TMBFitPanels(layout, 700);
    ASSERT_FALSE(layout.inspector.open);
    // The inspector is still marked as collapsed by fitting, so focus mode is the one thing that
    // keeps it closed at 2000.
    layout.focusActive = true;
    EXPECT_FALSE(TMBFitPanels(layout, 2000));
    EXPECT_FALSE(layout.inspector.open);
}

TEST(PanelFitting, OpeningAPanelGrowsTheWindowOrMovesItLeft)
{
    struct Case {
        const char* name;
        bool filesOpen;
        TMBHorizontalFrame window;
        TMBHorizontalFrame screen;
        TMBHorizontalFrame expected;
        bool filesStayOpen;
    };
    // Frames are a left edge and a width. Growing {1200, 700} to 880 would end at 2080, beyond
    // 1920, but without the sidebar 700 is enough. {1500, 600} needs 700, so its left edge becomes
    // 1920 - 700 = 1220. In the last row the screen ends at 690, and 690 - 700 = -10 is held at
    // the screen's left, 40.
    const Case cases[] = {
        {"fits as it is", true, {100, 1000}, {0, 1920}, {100, 1000}, true},
        {"grows to the right by the missing width", true, {100, 700}, {0, 1920}, {100, 880}, true},
        {"collapses the sidebar before leaving the screen", true, {1200, 700}, {0, 1920}, {1200, 700}, false},
        {"moves left, never past the screen's edge", false, {1500, 600}, {0, 1920}, {1220, 700}, false},
        {"moves left no further than the screen's left", false, {50, 600}, {40, 650}, {40, 700}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBPanelLayout layout = folderLayout(test.filesOpen, false, TMBPanelKind::files);
        const TMBHorizontalFrame frame = TMBExpandPanel(layout, TMBPanelKind::inspector, test.window, 0, test.screen);
        EXPECT_EQ(frame, test.expected);
        EXPECT_TRUE(layout.inspector.open);
        EXPECT_EQ(layout.files->open, test.filesStayOpen);
        EXPECT_EQ(layout.lastShown, TMBPanelKind::inspector);
    }
}

TEST(PanelFitting, PresetsSetThePanels)
{
    struct Case {
        int preset;
        bool files;
        bool inspector;
    };
    for (const Case test : {Case{1, true, true}, Case{2, false, true}, Case{3, false, false}}) {
        SCOPED_TRACE(test.preset);
        TMBPanelLayout layout = folderLayout(false, false, TMBPanelKind::files);
        // Set beforehand so that the last check shows the preset clearing it; a mark left behind
        // would let a later widening reopen a panel the preset closed.
        layout.files->autoCollapsed = true;
        TMBApplyPaneLayout(layout, test.preset);
        EXPECT_EQ(layout.files->open, test.files);
        EXPECT_EQ(layout.inspector.open, test.inspector);
        EXPECT_FALSE(layout.files->autoCollapsed);
    }
}

} // namespace
} // namespace TMB
