// Painting a presentation on the page: the dirty rectangle is drawn by the layout's cairo drawing into
// an image at the screen's pixel ratio, then placed on the widget. The layout draws the same way for
// snapshots and printing, so the three look alike; only task marks are left to the window's check boxes.

#include "TMBCore/views/widgets/TMBPaletteColors.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace TMB {

namespace {

bool focusKeepsParagraphsBright = false;

// An image of the size asked for, drawn over the memory of one kept from paint to paint and grown to the
// largest asked for: a new page-sized image comes in fresh pages from the system, and faulting them in
// cost a fifth of each paint after a key.
QImage canvas(int width, int height)
{
    constexpr QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    static QImage kept;
    if (kept.width() < width || kept.height() < height) {
        kept = QImage(std::max(width, kept.width()), std::max(height, kept.height()), format);
    }
    return QImage(kept.bits(), width, height, kept.bytesPerLine(), format);
}

} // namespace

void TMBSetFocusKeepsParagraphsBright(bool bright)
{
    focusKeepsParagraphsBright = bright;
}

void TMBPaintPresentation(QPainter& painter, const Loftra::TMBWritingPresentation& presentation,
                          const Loftra::TMBFlowRect& visible, double inset, const Graphics::SystemColors& colors,
                          const QColor& background)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixelWidth = static_cast<int>(std::ceil(visible.width * ratio));
    const int pixelHeight = static_cast<int>(std::ceil(visible.height * ratio));
    if (pixelWidth <= 0 || pixelHeight <= 0) {
        return;
    }
    QImage image = canvas(pixelWidth, pixelHeight);
    image.fill(background);
    {
        Graphics::CairoSurfaceHandle surface(cairo_image_surface_create_for_data(
            image.bits(), CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight, static_cast<int>(image.bytesPerLine())));
        Graphics::CairoContextHandle context(cairo_create(surface.get()));
        cairo_scale(context.get(), ratio, ratio);
        cairo_translate(context.get(), -visible.x, -visible.y);
        Loftra::TMBPresentationStyle style = Loftra::TMBDefaultPresentationStyle(colors);
        style.drawTaskMarks = false;
        if (focusKeepsParagraphsBright)
            style.focusDimming = 1.0;
        Loftra::TMBDrawWritingPresentation(context.get(), presentation, style, visible);
        cairo_surface_flush(surface.get());
    }
    image.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(visible.x + inset, visible.y), image);
}

} // namespace TMB
