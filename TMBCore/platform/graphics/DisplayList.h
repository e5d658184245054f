#pragma once
// Vector drawings kept as a list of drawing steps that replay onto any cairo context, at any scale.

#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/platform/graphics/Geometry.h"
#include "TMBCore/platform/graphics/Image.h"

#include <functional>
#include <memory>
#include <vector>

namespace TMB::Graphics {

// The steps draw in the list's own coordinates: points, origin at the top-left corner, y downwards.
class DisplayList {
public:
    using Step = std::function<void(cairo_t*)>;

    void add(Step step) { steps_.push_back(std::move(step)); }
    bool empty() const { return steps_.empty(); }
    std::size_t size() const { return steps_.size(); }
    // Runs every step in order; each step runs inside its own saved state, so none leaks into the next.
    void replay(cairo_t* context) const;

private:
    std::vector<Step> steps_;
};

// An immutable vector picture: a display list with the size of its canvas in points.
class VectorImage {
public:
    VectorImage(DisplayList list, Size size) : list_(std::make_shared<const DisplayList>(std::move(list))), size_(size)
    {
    }

    Size size() const { return size_; }
    const DisplayList& displayList() const { return *list_; }
    void draw(cairo_t* context, Point origin) const;
    // A raster of the picture at a number of pixels per point (at least one pixel each way).
    Image rasterize(double scale) const;

private:
    std::shared_ptr<const DisplayList> list_;
    Size size_;
};

} // namespace TMB::Graphics
