#pragma once
// Drawing on a page of the publication's PDF in the page layout's terms: rectangles with their origin
// at the bottom left of the page, one-line texts in the system font cut with an ellipsis, and the logo
// fitted into its box.

#include "TMBCore/platform/graphics/Color.h"
#include "TMBCore/platform/graphics/Image.h"
#include "TMBCore/platform/text/TMBText.h"

#include <cairo.h>

#include <optional>
#include <string>

namespace TMB::Loftra {

struct TMBPageRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// `text` cut so that it, with an ellipsis at its end, is at most `width` wide in `attributes`; the text
// itself when it fits. Never ends inside a surrogate pair.
std::u16string TMBTruncatedToWidth(const std::u16string& text, const Text::Attributes& attributes, double width);

class TMBPDFPageCanvas {
public:
    TMBPDFPageCanvas(cairo_t* context, double pageHeight) : context_(context), pageHeight_(pageHeight) {}

    void fill(TMBPageRect rect, Graphics::Color colour);
    // One line from the rectangle's top, cut with an ellipsis when it is too long.
    void text(const std::string& utf8, TMBPageRect rect, double size, Text::FontWeight weight, Graphics::Color colour);
    // Scaled to fit the box (and enlarged when smaller), at its left edge, centred vertically.
    void logo(const std::optional<Graphics::Image>& image, TMBPageRect box);

private:
    cairo_t* context_;
    double pageHeight_;
};

} // namespace TMB::Loftra
