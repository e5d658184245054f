/*
 * Plays recorded steps back onto a cairo context, either at a place in an existing drawing or into
 * a new raster; both routes end in the same replay and differ in the transform set before it.
 */
#include "TMBCore/platform/graphics/DisplayList.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TMB::Graphics {

void DisplayList::replay(cairo_t* context) const
{
    for (const auto& step : steps_) {
        CairoStateGuard guard(context);
        step(context);
    }
}

void VectorImage::draw(cairo_t* context, Point origin) const
{
    CairoStateGuard guard(context);
    cairo_translate(context, origin.x, origin.y);
    list_->replay(context);
}

Image VectorImage::rasterize(double scale) const
{
    // NaN passes the second test, so the first must catch it.
    if (!std::isfinite(scale) || scale <= 0) {
        throw std::invalid_argument("raster scale must be positive");
    }
    // Rounds up to keep partly covered pixels: 10.2 points at scale 2 give 21.
    const auto pixels = [&](double points) { return std::max(1, static_cast<int>(std::ceil(points * scale))); };
    Image image = Image::create(pixels(size_.width), pixels(size_.height));
    auto context = image.drawingContext();
    cairo_scale(context.get(), scale, scale);
    list_->replay(context.get());
    cairo_surface_flush(image.surface());
    return image;
}

} // namespace TMB::Graphics
