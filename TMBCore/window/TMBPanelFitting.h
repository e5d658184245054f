#pragma once
// The panels of a writing window side by side (the files sidebar of a folder, the editor, the
// inspector) and the rules that fit them to the window's width, as a calculator of widths that tests
// drive without widgets. A panel the writer opened last is collapsed last; a panel collapsed by fitting
// (auto-collapsed) is opened again by fitting once it fits at its minimum; in focus mode nothing is opened.

#include <optional>

namespace TMB {

// Widths in points; fitting allows half a point of rounding.
inline constexpr double TMBPanelTolerance = 0.5;

enum class TMBPanelKind { files, inspector };

struct TMBPanel {
    double minimum = 0; // minimum thickness
    double width = 0;   // the width it has while open
    bool open = false;
    bool autoCollapsed = false;
};

struct TMBPanelLayout {
    std::optional<TMBPanel> files; // only in folder windows
    TMBPanel inspector;
    double editorMinimum = 0;
    double dividers = 0; // the room the dividers between open panels take, per divider
    TMBPanelKind lastShown = TMBPanelKind::inspector;
    bool focusActive = false;

    TMBPanel* panel(TMBPanelKind kind) { return kind == TMBPanelKind::files ? (files ? &*files : nullptr) : &inspector; }
};

// The content width at which every open panel sits at its minimum thickness.
double TMBMinimumPanelsWidth(const TMBPanelLayout& layout);

// Collapses panels until the open ones fit `contentWidth`, then (outside focus mode) opens auto-collapsed
// ones again that fit. Answers whether any panel changed.
bool TMBFitPanels(TMBPanelLayout& layout, double contentWidth);

// A window frame's horizontal extent, and the screen's visible one.
struct TMBHorizontalFrame {
    double x = 0;
    double width = 0;
    friend bool operator==(const TMBHorizontalFrame&, const TMBHorizontalFrame&) = default;
};

// Opens a panel: within the window when it fits; else the window grows to the right by the missing
// width, first collapsing the other panel (marked auto-collapsed) when the grown window would leave the
// screen, and moves left when it still does, never past the screen's left edge. `chrome` is the window
// width around its content. Answers the new window frame.
TMBHorizontalFrame TMBExpandPanel(TMBPanelLayout& layout, TMBPanelKind kind, TMBHorizontalFrame window, double chrome,
                                  TMBHorizontalFrame screen);

// The three presets: 1 files, editor and inspector; 2 editor and inspector; 3 editor only.
void TMBApplyPaneLayout(TMBPanelLayout& layout, int preset);

} // namespace TMB
