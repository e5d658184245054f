#pragma once
// Owners of cairo objects: every cairo reference the system takes is released by one of these.

#include <cairo.h>

#include <memory>

namespace TMB::Graphics {

struct CairoReleaser {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    void operator()(cairo_font_face_t* face) const { cairo_font_face_destroy(face); }
    void operator()(cairo_scaled_font_t* font) const { cairo_scaled_font_destroy(font); }
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
    void operator()(cairo_path_t* path) const { cairo_path_destroy(path); }
};

using CairoContextHandle = std::unique_ptr<cairo_t, CairoReleaser>;
using CairoSurfaceHandle = std::unique_ptr<cairo_surface_t, CairoReleaser>;
using CairoFontFaceHandle = std::unique_ptr<cairo_font_face_t, CairoReleaser>;
using CairoScaledFontHandle = std::unique_ptr<cairo_scaled_font_t, CairoReleaser>;
using CairoFontOptionsHandle = std::unique_ptr<cairo_font_options_t, CairoReleaser>;

// Saves the context's state for one scope and restores it on every path out of it.
class CairoStateGuard {
public:
    explicit CairoStateGuard(cairo_t* context) : context_(context) { cairo_save(context_); }
    ~CairoStateGuard() { cairo_restore(context_); }
    CairoStateGuard(const CairoStateGuard&) = delete;
    CairoStateGuard& operator=(const CairoStateGuard&) = delete;

private:
    cairo_t* context_;
};

} // namespace TMB::Graphics
