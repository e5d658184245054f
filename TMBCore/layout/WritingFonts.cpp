// The fonts of the writing page: body, headings, code, footnotes, derived from one base font by the run
// kind flags and heading level of the text they set.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBWritingTypography.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace TMB::Loftra {

namespace {

constexpr double bodySize = 15;
constexpr double focusBodySize = 16;
// Heading sizes at a 15-point base, levels 1 to 6.
constexpr std::array<double, 6> headingSizes{28, 21, 17, 15, 14, 13};
// In points, for levels 1 to 6, and used as they are: unlike the heading sizes, they don't grow
// with the base font.
constexpr std::array<double, 6> headingSpaces{28, 20, 14, 10, 8, 8};
constexpr double deepHeadingSpace = 8;
constexpr double footnoteDefinitionScale = 13.05 / 15;
constexpr double footnoteReferenceScale = 0.72;
constexpr double codeScale = 13.0 / 15;

// Doubles, rounds to a whole number and halves: a level 1 heading on a 16-point base is 28 * 16 /
// 15 = 29.87, doubled 59.73, rounded 60, so 30 points.
double roundedToHalfPoint(double size)
{
    return std::round(2 * size) / 2;
}

} // namespace

Text::Font TMBWritingBodyFont(TMBWritingMode mode)
{
    return Text::Font::system(mode == TMBWritingMode::focus ? focusBodySize : bodySize);
}

double TMBHeadingSpaceBefore(int level)
{
    if (level < 1) {
        return 0;
    }
    // Level 6 already has this space, so deeper levels go on with the same value instead of
    // reading past the table.
    if (level > 6) {
        return deepHeadingSpace;
    }
    return headingSpaces[static_cast<std::size_t>(level - 1)];
}

// The steps run from size to style: each size step builds a new system font and drops the traits
// set before it, so bold and italic must come last. A nonzero level outranks the footnote
// definition flag.
Text::Font TMBWritingFont(const Text::Font& base, std::uint32_t flags, std::int32_t level)
{
    const double baseSize = base.size();
    Text::Font font = base;
    if (level != 0) {
        const auto clamped = static_cast<std::size_t>(std::clamp(level, 1, 6) - 1);
        font = Text::Font::system(roundedToHalfPoint(headingSizes[clamped] * baseSize / bodySize),
                                  Text::FontWeight::semibold);
    } else if ((flags & TMBFace::footnoteDefinition) != 0) {
        font = Text::Font::system(roundedToHalfPoint(baseSize * footnoteDefinitionScale));
    }
    // Measured from the base, not from the font chosen above: a reference inside a heading or
    // definition is as small as one in body text, 11 points on a 15-point base.
    if ((flags & TMBFace::footnoteReference) != 0) {
        font = Text::Font::system(roundedToHalfPoint(baseSize * footnoteReferenceScale));
    }
    if ((flags & TMBFace::code) != 0) {
        // Code in a heading keeps the size reached so far and its weight; elsewhere it takes 13/15
        // of the base, replacing a footnote size.
        font = Text::Font::monospacedSystem(level != 0 ? font.size() : roundedToHalfPoint(baseSize * codeScale),
                                            level != 0 ? Text::FontWeight::semibold : Text::FontWeight::regular);
    }
    if ((flags & TMBFace::strong) != 0) {
        font = font.bold();
    }
    if ((flags & TMBFace::emphasis) != 0) {
        const Text::Font converted = font.italic();
        if ((converted.traits() & Text::italicTrait) != 0) {
            font = converted;
        } else {
            // The family may have no italic face, which shows as a missing trait. The system font
            // then stands in at the same size, so monospaced code may lose its design to gain the
            // slant.
            const bool bold = (converted.traits() & Text::boldTrait) != 0;
            font = Text::Font::system(converted.size(), bold ? Text::FontWeight::semibold : Text::FontWeight::regular)
                       .italic();
        }
    }
    return font;
}

} // namespace TMB::Loftra
