#pragma once
// Where the floating format palette stands: next to the selection's caret, 10 points above it (below it
// near the top of the page), never closer than 8 points to the page's edges; hidden when the caret is
// out of sight. Rectangles in the window's coordinates, y growing downwards.

#include <QRectF>

#include <optional>

namespace TMB {

// The palette's frame for a page rectangle, the palette's size and the caret (none: the page's top centre).
std::optional<QRectF> TMBContextPaletteFrame(const QRectF& page, QSizeF palette, const std::optional<QRectF>& caret);

} // namespace TMB
