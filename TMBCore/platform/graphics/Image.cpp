/*
 * Wraps cairo image surfaces in values that share one reference-counted surface. Created and
 * loaded surfaces both pass through the same adoption check, so a failed surface never becomes an
 * image.
 */
#include "TMBCore/platform/graphics/Image.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace TMB::Graphics {

namespace {

std::shared_ptr<cairo_surface_t> share(cairo_surface_t* surface)
{
    return std::shared_ptr<cairo_surface_t>(surface, CairoReleaser{});
}

} // namespace

Image Image::create(int width, int height)
{
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("image size must be positive");
    }
    auto image = adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (!image) {
        throw std::invalid_argument("image surface could not be created");
    }
    return *image;
}

std::optional<Image> Image::adopt(cairo_surface_t* surface)
{
    // Owned before the checks, so a rejected surface is destroyed on return. Cairo reports failure
    // through a surface in an error state, not a null pointer, hence the status test.
    CairoSurfaceHandle owned(surface);
    if (!owned || cairo_surface_status(owned.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(owned.get()) != CAIRO_SURFACE_TYPE_IMAGE) {
        return std::nullopt;
    }
    return Image(share(owned.release()));
}

int Image::width() const
{
    return cairo_image_surface_get_width(surface_.get());
}

int Image::height() const
{
    return cairo_image_surface_get_height(surface_.get());
}

CairoContextHandle Image::drawingContext() const
{
    return CairoContextHandle(cairo_create(surface_.get()));
}

Color Image::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width() || y >= height()) {
        throw std::out_of_range("pixel outside the image");
    }
    // Drawing still pending in cairo must reach memory before the bytes are read directly.
    cairo_surface_flush(surface_.get());
    // Rows are stride bytes apart, which may exceed the width's own bytes; the cast widens the
    // product beyond int.
    const unsigned char* row = cairo_image_surface_get_data(surface_.get()) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_.get());
    // Cairo stores an ARGB32 pixel as one native-endian word, so reading it whole lets the shifts
    // below hold on either byte order.
    std::uint32_t argb = 0;
    std::memcpy(&argb, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
    const double alpha = ((argb >> 24) & 0xFF) / 255.0;
    // Without this, a fully transparent pixel would divide by zero below.
    if (alpha == 0) {
        return Color::clear();
    }
    // Stored red 64 under alpha 128 gives (64/255) / (128/255) = 0.5.
    auto component = [&](int shift) { return ((argb >> shift) & 0xFF) / 255.0 / alpha; };
    return {component(16), component(8), component(0), alpha};
}

bool Image::writePNG(const std::string& path) const
{
    return cairo_surface_write_to_png(surface_.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::optional<Image> loadPNGFile(const std::string& path)
{
    auto image = Image::adopt(cairo_image_surface_create_from_png(path.c_str()));
    if (!image || image->width() <= 0 || image->height() <= 0) {
        return std::nullopt;
    }
    return image;
}

} // namespace TMB::Graphics
