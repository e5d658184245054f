// The publication page's drawing primitives.

#include "TMBCore/publish/PdfPageCanvas.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/platform/graphics/CairoHandles.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

// The result can hold one unit less than `length` asks for: a cut at 1 in a text that opens with a
// surrogate pair leaves the ellipsis alone.
std::u16string withEllipsis(const std::u16string& text, std::size_t length)
{
    // Never end inside a surrogate pair.
    if (detail::splitsSurrogatePair(text, length))
        --length;
    return text.substr(0, length) + u"\u2026";
}

double widthOf(const std::u16string& text, const Text::Attributes& attributes)
{
    return Text::makeLine(Text::AttributedString(text, attributes)).width();
}

} // namespace

std::u16string TMBTruncatedToWidth(const std::u16string& text, const Text::Attributes& attributes, double width)
{
    if (widthOf(text, attributes) <= width)
        return text;
    // The longest start that fits with its ellipsis.
    std::size_t low = 0;
    std::size_t high = text.size();
    while (low < high) {
        // Rounded up so that the range shrinks each time: with low 3 and high 4, rounding down
        // would try 3 again and never end.
        const std::size_t middle = (low + high + 1) / 2;
        if (widthOf(withEllipsis(text, middle), attributes) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    // A start of 0 is never measured, so a width too small for the ellipsis still gets the
    // ellipsis.
    return withEllipsis(text, low);
}

void TMBPDFPageCanvas::fill(TMBPageRect rect, Graphics::Color colour)
{
    cairo_set_source_rgba(context_, colour.red, colour.green, colour.blue, colour.alpha);
    // Cairo's y runs down from the top, so the upper edge is passed: on a page 800 high, y 100 and
    // height 20 give 680.
    cairo_rectangle(context_, rect.x, pageHeight_ - rect.y - rect.height, rect.width, rect.height);
    cairo_fill(context_);
}

void TMBPDFPageCanvas::text(const std::string& utf8, TMBPageRect rect, double size, Text::FontWeight weight,
                            Graphics::Color colour)
{
    if (utf8.empty())
        return;
    Text::Attributes attributes;
    attributes.font = Text::Font::system(size, weight);
    attributes.foreground = colour;
    const Text::Line line = Text::makeLine(
        Text::AttributedString(TMBTruncatedToWidth(TMBFromUTF8(utf8), attributes, rect.width), attributes));
    const double top = pageHeight_ - rect.y - rect.height;
    line.draw(context_, {rect.x, top + line.ascent()});
}

void TMBPDFPageCanvas::logo(const std::optional<Graphics::Image>& image, TMBPageRect box)
{
    // Also keeps the divisions below from dividing by zero.
    if (!image || image->width() <= 0 || image->height() <= 0)
        return;
    // The smaller ratio fits both sides: a 200 by 100 image in a 100 by 80 box gets 0.5, is 50
    // high and starts 15 above the box's bottom.
    const double scale = std::min(box.width / image->width(), box.height / image->height());
    const double height = image->height() * scale;
    const double bottom = box.y + (box.height - height) / 2;
    Graphics::CairoStateGuard state(context_);
    // Moved before scaling, so the offset is in page units and not multiplied by `scale`.
    cairo_translate(context_, box.x, pageHeight_ - bottom - height);
    cairo_scale(context_, scale, scale);
    cairo_set_source_surface(context_, image->surface(), 0, 0);
    cairo_paint(context_);
}

} // namespace TMB::Loftra
