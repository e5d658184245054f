#pragma once
// Colours as plain RGBA values, and the colours of the user interface as an injected lookup so that the
// engine never asks a widget toolkit for them.

#include <functional>

namespace TMB::Graphics {

// Non-premultiplied sRGB components, each from 0 to 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    Color withAlpha(double newAlpha) const { return {red, green, blue, newAlpha}; }
    static Color clear() { return {0, 0, 0, 0}; }

    friend bool operator==(const Color&, const Color&) = default;
};

// The named colours of the user interface that the layout uses. Their values depend on the appearance
// (light or dark) that the application resolves them for.
enum class SystemColor {
    label,
    secondaryLabel,
    tertiaryLabel,
    controlAccent,
    systemYellow,
    textBackground,
};

// The application injects its own resolver (built from its palette); the engine and its tests use the
// light values of defaultSystemColor.
struct SystemColors {
    std::function<Color(SystemColor)> resolve;
    bool dark = false;
};

Color defaultSystemColor(SystemColor color);
SystemColors defaultSystemColors();

} // namespace TMB::Graphics
