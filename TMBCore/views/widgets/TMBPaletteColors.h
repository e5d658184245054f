#pragma once
// The page's bridge from Qt to the engine's drawing: the system colours the layout asks for, answered
// from the widget's palette (dark when the palette's window colour is dark), and painting a presentation through the layout's one cairo drawing path.

#include "TMBCore/layout/TMBLayout.h"

#include <QPalette>

class QPainter;

namespace TMB {

Graphics::SystemColors TMBPaletteSystemColors(const QPalette& palette, bool dark);

// Paints the part of the presentation inside `visible` (flow coordinates) over `background`, covering
// it; the flow is drawn `inset` points to the right of the painter's origin.
// Whether focus mode draws the paragraphs other than the caret's at full strength (the writer's
// "TMBFocusKeepsParagraphsBright" setting); they are dimmed until it is set.
void TMBSetFocusKeepsParagraphsBright(bool bright);

void TMBPaintPresentation(QPainter& painter, const Loftra::TMBWritingPresentation& presentation,
                          const Loftra::TMBFlowRect& visible, double inset, const Graphics::SystemColors& colors,
                          const QColor& background);

} // namespace TMB
