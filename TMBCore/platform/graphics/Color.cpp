/*
 * Gives each named interface colour a fixed light-appearance value and packs that lookup as a
 * resolver with the dark flag off.
 */
#include "TMBCore/platform/graphics/Color.h"

namespace TMB::Graphics {

Color defaultSystemColor(SystemColor color)
{
    switch (color) {
    case SystemColor::label:
        return {0, 0, 0, 0.85};
    case SystemColor::secondaryLabel:
        return {0, 0, 0, 0.5};
    case SystemColor::tertiaryLabel:
        return {0, 0, 0, 0.26};
    case SystemColor::controlAccent:
        return {0, 0.478, 1, 1};
    case SystemColor::systemYellow:
        return {1, 0.8, 0, 1};
    case SystemColor::textBackground:
        return {1, 1, 1, 1};
    }
    // Reached only by a value that is no enumerator: opaque black.
    return {0, 0, 0, 1};
}

SystemColors defaultSystemColors()
{
    return {defaultSystemColor, false};
}

} // namespace TMB::Graphics
