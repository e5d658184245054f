#pragma once
// Raster images (premultiplied ARGB pixels in a cairo image surface) and the injected image loader.

#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/platform/graphics/Color.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace TMB::Graphics {

// A raster image. Copies share the pixels; an image is drawn into only by the code that created it,
// before it hands the image on.
class Image {
public:
    // A transparent image; refuses sizes that are not positive or that cairo cannot allocate.
    static Image create(int width, int height);
    // Adopts a cairo image surface (the image takes over the reference).
    static std::optional<Image> adopt(cairo_surface_t* surface);

    int width() const;
    int height() const;
    cairo_surface_t* surface() const { return surface_.get(); }
    // A context that draws into the image, in pixel coordinates with y downwards.
    CairoContextHandle drawingContext() const;
    // The colour of one pixel, with premultiplication undone.
    Color pixel(int x, int y) const;
    bool writePNG(const std::string& path) const;

private:
    explicit Image(std::shared_ptr<cairo_surface_t> surface) : surface_(std::move(surface)) {}
    std::shared_ptr<cairo_surface_t> surface_;
};

// Loads the picture at a local file path; nothing when the file is missing or not an image the loader reads.
// The application injects one that reads every format its toolkit knows.
using ImageLoader = std::function<std::optional<Image>(const std::string& path)>;

// The engine's own loader: PNG files through cairo.
std::optional<Image> loadPNGFile(const std::string& path);

} // namespace TMB::Graphics
