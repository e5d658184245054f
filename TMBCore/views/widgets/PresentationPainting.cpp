// Painting a presentation on the page: the dirty rectangle is drawn by the layout's cairo drawing into
// an image at the screen's pixel ratio, then placed on the widget. The layout draws the same way for
// snapshots and printing, so the three look alike; only task marks are left to the window's check boxes.

#include "TMBCore/views/widgets/TMBPaletteColors.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace TMB {

namespace {

bool focusKeepsParagraphsBright = false;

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
    QImage image(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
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
