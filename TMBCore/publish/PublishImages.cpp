// Images through gdk-pixbuf, which reads every format the desktop knows (PNG, JPEG, GIF, TIFF and
// whatever loaders are installed), and cairo, which holds the pixels and writes PNG. The size
// check runs when the loader has read the header, before any pixel memory is taken.

#include "TMBCore/publish/PublishImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

namespace TMB::Loftra {

namespace {

// Decodes image bytes into cairo surfaces, encodes surfaces as PNG, and recognises PNG and JPEG by
// their leading bytes. TMBDecodeImage feeds a loader whose size callback can stop it early through
// a shared LoaderState, then imageFromPixbuf copies the pixels into a surface. Failures come back
// as an empty optional.
struct GObjectReleaser {
    void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

// Carries the callback's verdict back to TMBDecodeImage, since the signal handler has no return
// value.
struct LoaderState {
    bool tooLarge = false;
};

void refuseHugeSize(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    auto* state = static_cast<LoaderState*>(data);
    // The sides are checked first, and the product is widened to 64 bits so that it cannot
    // overflow int.
    if (width <= 0 || height <= 0 || width > TMBMaximumImageSide || height > TMBMaximumImageSide ||
        static_cast<long long>(width) * height > TMBMaximumImagePixels) {
        state->tooLarge = true;
        // A requested size of zero makes the format loader stop at the header. Any other size would
        // still decode at the claimed size and scale afterwards, allocating every claimed pixel.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

std::optional<Graphics::Image> imageFromPixbuf(GdkPixbuf* pixbuf)
{
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // The copy loop reads one byte per channel and at least three channels per pixel.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3)
        return std::nullopt;
    auto image = Graphics::Image::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (!image)
        return std::nullopt;
    cairo_surface_t* surface = image->surface();
    // cairo requires a flush before its pixels are touched directly, and the dirty mark after the
    // loop so that it sees the new ones.
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    const int sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        // Rows may end in padding, so each start comes from the stride, not from width times
        // channels.
        const guchar* from = source + std::size_t(y) * sourceStride;
        auto* to = reinterpret_cast<std::uint32_t*>(target + std::size_t(y) * targetStride);
        for (int x = 0; x < width; ++x, from += channels) {
            const std::uint32_t a = alpha ? from[3] : 255;
            // ARGB32 stores colours already multiplied by alpha. Adding 127 rounds to nearest: 200
            // at alpha 128 gives (25600 + 127) / 255 = 100.
            const auto premultiplied = [a](std::uint32_t component) { return (component * a + 127) / 255; };
            to[x] = (a << 24) | (premultiplied(from[0]) << 16) | (premultiplied(from[1]) << 8) | premultiplied(from[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return image;
}

// cairo delivers the PNG in pieces, so each call appends to the string passed as closure.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::optional<Graphics::Image> TMBDecodeImage(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    std::unique_ptr<GdkPixbufLoader, GObjectReleaser> loader(gdk_pixbuf_loader_new());
    LoaderState state;
    // Connected before the first write, because the signal fires while the header is being parsed.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuseHugeSize), &state);
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // Runs even after a failed write, because a loader must be closed before its last reference is
    // dropped.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed || state.tooLarge)
        return std::nullopt;
    // The loader owns this pixbuf, so it is not released here, and its pixels are copied while the
    // loader still lives.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf)
        return std::nullopt;
    return imageFromPixbuf(pixbuf);
}

std::optional<std::string> TMBImageAsPNG(std::string_view bytes)
{
    const auto image = TMBDecodeImage(bytes);
    return image ? TMBRasterAsPNG(*image) : std::nullopt;
}

std::optional<std::string> TMBRasterAsPNG(const Graphics::Image& image)
{
    std::string png;
    if (cairo_surface_write_to_png_stream(image.surface(), appendToString, &png) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return png;
}

// Compares only the eight-byte signature and asks for at least one byte after it; the image itself
// may still fail to decode.
bool TMBIsPNGData(std::string_view bytes)
{
    return bytes.size() >= 9 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8);
}

// Likewise looks only at the three-byte start marker, with at least one byte following.
bool TMBIsJPEGData(std::string_view bytes)
{
    return bytes.size() > 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3);
}

} // namespace TMB::Loftra
