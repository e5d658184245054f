#pragma once
// Drawing a writing presentation with cairo: the one place where a prepared presentation becomes
// pixels, used alike by the writing page (painting into an image of its widget), printing and the
// snapshot tool, so that all three look the same. Draws section cards, proposal boxes, code backgrounds,
// table rules, quote bars, highlights, the selection, the text through the text layer, images and
// formulas, thematic breaks, underlines and strike-throughs, list and footnote marks, and the caret.

#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/platform/graphics/Image.h"

#include <optional>

namespace TMB::Loftra {

// The colours the page draws with beyond those of the text itself.
struct TMBPresentationStyle {
    Graphics::Color background{};
    Graphics::Color selection{};
    Graphics::Color markedUnderline{};
    Graphics::Color caret{};
    Graphics::Color card{};
    Graphics::Color cardBorder{};
    Graphics::Color codeBackground{};
    Graphics::Color rule{};
    Graphics::Color boxRule{}; // the outline of code boxes and tables, and the rules between table cells
    Graphics::Color tableHeader{};
    Graphics::Color proposalBox{};
    Graphics::Color proposalBorder{};
    Graphics::Color proposalOutline{};
    Graphics::Color pendingText{};
    bool drawCaret = true;
    // The page shows task boxes as check box widgets of its window, so it leaves their marks out.
    bool drawTaskMarks = true;
    // In focus mode, the share of opacity kept by the items that do not hold the caret.
    double focusDimming = 0.3;
};

TMBPresentationStyle TMBDefaultPresentationStyle(const Graphics::SystemColors& colors);

// Draws what meets `clip` (flow coordinates) onto a context whose user space is flow coordinates; the
// background is not filled.
void TMBDrawWritingPresentation(cairo_t* context, const TMBWritingPresentation& presentation,
                                const TMBPresentationStyle& style, TMBFlowRect clip);

// Where two presentations drawn with one style may draw differently: the band of flow y from `top` to
// `bottom`, across the whole width (empty when they draw alike); `known` is false when it cannot be told.
// A page that shows `before` and installs `after` repaints only the band.
struct TMBDrawingChange {
    bool known = false;
    double top = 0;
    double bottom = 0;
};

TMBDrawingChange TMBChangedDrawing(const TMBWritingPresentation& before, const TMBWritingPresentation& after);

// The presentation drawn onto a new image of `width` × `height` points at `scale` pixels per point, over
// the style's background.
Graphics::Image TMBPresentationImage(const TMBWritingPresentation& presentation, const TMBPresentationStyle& style,
                                     double width, double height, double scale);

} // namespace TMB::Loftra
