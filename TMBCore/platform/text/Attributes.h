#pragma once
// The attributes a range of attributed text can carry.

#include "TMBCore/platform/graphics/Color.h"
#include "TMBCore/platform/text/Font.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace TMB::Text {

enum class WritingDirection {
    natural, // from the first strong character of each paragraph, left to right when there is none
    leftToRight,
    rightToLeft,
};

struct ParagraphStyle {
    WritingDirection baseDirection = WritingDirection::natural;
    // Lines shorter than this are given this height; 0 leaves every line its natural height.
    double minimumLineHeight = 0;

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// The box an inline object (an image, a formula) reserves in a line. The object replacement character
// that carries it forms a run of its own with one glyph of this width.
struct RunDelegate {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

struct Attributes {
    std::optional<Font> font;
    std::optional<Graphics::Color> foreground;
    std::optional<ParagraphStyle> paragraphStyle;
    // Extra space after every character, in points.
    std::optional<double> kern;
    // Shift of the glyphs above the baseline, in points.
    std::optional<double> baselineOffset;
    // Compared by identity: two delegates with equal boxes are still two objects.
    std::shared_ptr<const RunDelegate> runDelegate;
    // Kept as data for the code that draws decorations; lines do not draw them.
    std::int32_t strikethroughStyle = 0;
    std::int32_t underlineStyle = 0;
    std::optional<Graphics::Color> background;

    friend bool operator==(const Attributes&, const Attributes&) = default;
};

} // namespace TMB::Text
