// Fitting the window's panels to its width.

#include "TMBCore/window/TMBPanelFitting.h"

#include <algorithm>
#include <array>

namespace TMB {

namespace {

// The order panels are collapsed in: the one opened last goes last.
std::array<TMBPanelKind, 2> collapseOrder(const TMBPanelLayout& layout)
{
    if (layout.lastShown == TMBPanelKind::inspector)
        return {TMBPanelKind::files, TMBPanelKind::inspector};
    return {TMBPanelKind::inspector, TMBPanelKind::files};
}

} // namespace

double TMBMinimumPanelsWidth(const TMBPanelLayout& layout)
{
    // Editor 400, files 180 and inspector 240 open, with dividers of 1, come to 822. A closed or
    // absent panel adds nothing.
    double width = layout.editorMinimum;
    for (const TMBPanel* panel : {layout.files ? &*layout.files : nullptr, &layout.inspector})
        if (panel && panel->open)
            width += panel->minimum + layout.dividers;
    return width;
}

bool TMBFitPanels(TMBPanelLayout& layout, double contentWidth)
{
    bool changed = false;
    const std::array<TMBPanelKind, 2> order = collapseOrder(layout);
    for (const TMBPanelKind kind : order) {
        // Tested before each collapse, so no panel closes once the rest fit.
        if (TMBMinimumPanelsWidth(layout) <= contentWidth + TMBPanelTolerance)
            break;
        TMBPanel* panel = layout.panel(kind);
        if (panel && panel->open) {
            panel->open = false;
            // Marks the panel as closed for lack of room; only such panels are reopened below.
            panel->autoCollapsed = true;
            changed = true;
        }
    }
    if (layout.focusActive)
        return changed;
    // Walks the order backwards, so the panel shown last gets first claim on regained room.
    for (auto kind = order.rbegin(); kind != order.rend(); ++kind) {
        TMBPanel* panel = layout.panel(*kind);
        if (panel && panel->autoCollapsed && !panel->open &&
            TMBMinimumPanelsWidth(layout) + panel->minimum + layout.dividers <= contentWidth + TMBPanelTolerance) {
            panel->open = true;
            panel->autoCollapsed = false;
            changed = true;
        }
    }
    return changed;
}

TMBHorizontalFrame TMBExpandPanel(TMBPanelLayout& layout, TMBPanelKind kind, TMBHorizontalFrame window, double chrome,
                                  TMBHorizontalFrame screen)
{
    TMBPanel* panel = layout.panel(kind);
    if (!panel)
        return window;
    layout.lastShown = kind;
    panel->autoCollapsed = false;
    panel->open = true;
    const double content = window.width - chrome;
    if (TMBMinimumPanelsWidth(layout) <= content + TMBPanelTolerance)
        return window;
    double width = window.width + (TMBMinimumPanelsWidth(layout) - content);
    const double screenRight = screen.x + screen.width;
    TMBPanel* other = layout.panel(kind == TMBPanelKind::files ? TMBPanelKind::inspector : TMBPanelKind::files);
    // Closing the other panel is tried before moving the window, but only if the widened window
    // would pass the screen's right edge. The extra width is then worked out afresh and may drop
    // to 0.
    if (window.x + width > screenRight && other && other->open) {
        other->open = false;
        other->autoCollapsed = true;
        width = window.width + std::max(0.0, TMBMinimumPanelsWidth(layout) - content);
    }
    double x = window.x;
    // A window at 300 widened to 950 on a screen from 0 to 1000 moves to 50. One wider than the
    // screen starts at its left edge.
    if (width > window.width && x + width > screenRight)
        x = std::max(screen.x, screenRight - width);
    return {.x = x, .width = width};
}

void TMBApplyPaneLayout(TMBPanelLayout& layout, int preset)
{
    // Preset 1 opens both panels, 3 closes both, and others leave only the inspector. Clearing
    // autoCollapsed keeps TMBFitPanels from reopening what a preset closed.
    if (layout.files) {
        layout.files->open = preset == 1;
        layout.files->autoCollapsed = false;
    }
    layout.inspector.open = preset != 3;
    layout.inspector.autoCollapsed = false;
}

} // namespace TMB
