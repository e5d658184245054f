#pragma once
// The rendered form of one formula body: an immutable value holding a vector picture of the formula (with
// a raster preview on demand), its logical metrics and where its baseline lies in the picture, tied to the
// formula's owner range and the document revision it was made for.

#include "TMBCore/formula/TMBFormulaLayout.h"
#include "TMBCore/platform/graphics/TMBGraphics.h"
#include "TMBCore/platform/text/TMBText.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Formula {

// A range of the document source as location and length.
struct TMBFormulaSourceRange {
    std::uint64_t location = 0;
    std::uint64_t length = 0;

    friend bool operator==(const TMBFormulaSourceRange&, const TMBFormulaSourceRange&) = default;
};

// The location that stands for "no range".
inline constexpr std::uint64_t TMBFormulaSourceNotFound = 0x7FFFFFFFFFFFFFFF;

// The pixel grid of a formula picture: the ink box rounded out to whole points, at least 1 × 1.
struct TMBFormulaPixelGrid {
    double minX = 0;
    double minY = 0;
    double width = 0;
    double height = 0;
};

// The grid of an ink box given in layout coordinates (y upwards); nothing when the picture would be wider
// or taller than 8192 points, or larger than 2048 × 2048 points in area.
std::optional<TMBFormulaPixelGrid> TMBFormulaPixelGridOfInk(const Graphics::Rect& ink);

class TMBFormulaPresentation {
public:
    // Parses, measures and lays the body out at the font and paints it in the colour. A formula wider than
    // `wrapWidth` breaks before relations (=, <, \le, ...) of its top level onto further lines, where it
    // has them. On failure returns null and, when `error` is given, one user-facing sentence in it (`error`
    // is emptied first).
    static std::shared_ptr<const TMBFormulaPresentation>
    presentationWithBody(std::u16string_view body, TMBFormulaSourceRange ownerSource, std::uint64_t revision,
                         const Text::Font& font, Graphics::Color color, std::string* error,
                         double wrapWidth = std::numeric_limits<double>::infinity());

    const std::u16string& body() const { return body_; }
    TMBFormulaSourceRange ownerSource() const { return ownerSource_; }
    std::uint64_t sourceRevision() const { return sourceRevision_; }
    // The picture, in points with y downwards; its size is the pixel grid's.
    const Graphics::VectorImage& image() const { return image_; }
    // A raster of the picture at a number of pixels per point.
    Graphics::Image rasterPreview(double scale = 1) const { return image_.rasterize(scale); }
    // Where the picture stands relative to the text baseline when set inline (y upwards): its bottom edge
    // lies at `y`, so the formula's baseline meets the text's.
    Graphics::Rect attachmentBounds() const { return {0, origin_.y, image_.size().width, image_.size().height}; }
    // The layout point (y upwards) at the picture's bottom-left corner.
    Graphics::Point imageOrigin() const { return origin_; }
    std::string accessibilityDescription() const;
    double logicalAdvance() const { return layout_.width; }
    double logicalAscent() const { return layout_.ascent; }
    double logicalDescent() const { return layout_.descent; }
    // The distance from the picture's bottom edge up to the formula's baseline.
    double baselineFromBottom() const { return -origin_.y; }
    const TMBFormulaLayout& layout() const { return layout_; }
    // The line each placed glyph was measured with, in glyph order; the picture draws exactly these.
    const std::vector<Text::Line>& glyphLines() const { return lines_; }

private:
    TMBFormulaPresentation(std::u16string body, TMBFormulaSourceRange ownerSource, std::uint64_t revision,
                           TMBFormulaLayout layout, std::vector<Text::Line> lines, Graphics::VectorImage image,
                           Graphics::Point origin);

    std::u16string body_;
    TMBFormulaSourceRange ownerSource_;
    std::uint64_t sourceRevision_;
    TMBFormulaLayout layout_;
    std::vector<Text::Line> lines_;
    Graphics::VectorImage image_;
    Graphics::Point origin_;
};

} // namespace TMB::Formula
