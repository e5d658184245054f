// System colours from the Qt palette. The label shades keep the alpha the light defaults carry, over
// the palette's text colour, so secondary and tertiary text fade the same way in light and dark.

#include "TMBCore/views/widgets/TMBPaletteColors.h"

namespace TMB {

namespace {

Graphics::Color fromQt(const QColor& color, double alpha)
{
    return {color.redF(), color.greenF(), color.blueF(), alpha};
}

} // namespace

Graphics::SystemColors TMBPaletteSystemColors(const QPalette& palette, bool dark)
{
    const QColor text = palette.color(QPalette::Text);
    const QColor accent = palette.color(QPalette::Highlight);
    const QColor base = palette.color(QPalette::Base);
    auto resolve = [text, accent, base](Graphics::SystemColor color) -> Graphics::Color {
        switch (color) {
        case Graphics::SystemColor::label:
            return fromQt(text, 0.85);
        case Graphics::SystemColor::secondaryLabel:
            return fromQt(text, 0.5);
        case Graphics::SystemColor::tertiaryLabel:
            return fromQt(text, 0.26);
        case Graphics::SystemColor::controlAccent:
            return fromQt(accent, 1);
        case Graphics::SystemColor::textBackground:
            return fromQt(base, 1);
        default:
            return Graphics::defaultSystemColor(color);
        }
    };
    return {.resolve = resolve, .dark = dark};
}

} // namespace TMB
