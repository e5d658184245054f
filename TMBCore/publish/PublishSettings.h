#pragma once
// The publish settings: twelve keys, three presets, how a dictionary handed in is merged and
// normalised, and the persisted form the owner stores.

#include "TMBCore/platform/graphics/Color.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

// The keys in the order the persisted form is built.
inline constexpr const char* TMBPublishSettingKeys[] = {
    "preset", "fontFamily", "bodySize",    "lineSpacing",  "headingScale", "paper",
    "margin", "brand",      "accentColor", "chapterOrder", "logoBase64",   "identifier",
};

// The in-memory settings: every value as the owner gave it (property-list values), except the
// accent colour, which is held as a colour instead of an array.
struct TMBPublishSettings {
    nlohmann::json values = nlohmann::json::object();
    std::optional<Graphics::Color> accent;

    // The number under a key, or nothing when the value is not a number.
    std::optional<double> number(const char* key) const;
    // The string under a key, or the empty string.
    std::string text(const char* key) const;
    Graphics::Color accentOrBlack() const { return accent.value_or(Graphics::Color{}); }
};

// The settings of one preset, nine keys. "Proposal" and "Manual" give their rows, every other name
// Report's row; "preset" holds the name as given.
TMBPublishSettings TMBPublishPreset(std::string_view name);

// Each component clamped to 0…1 and rounded to a whole 1/255 step (halves away from zero); alpha 1.
Graphics::Color TMBQuantisedColor(Graphics::Color color);

// The accent colour a settings value stands for: three numbers, or "#" and six hexadecimal digits;
// black for anything else.
Graphics::Color TMBAccentFromValue(const nlohmann::json& value);

// The settings dictionary merged over the Proposal preset with its accent colour normalised. The
// logo and the chapter order of the dictionary are applied by the controller.
TMBPublishSettings TMBMergePublishSettings(const nlohmann::json& given);

// The colour as the persisted array [red, green, blue].
nlohmann::json TMBColorArray(Graphics::Color color);

// The page size a "paper" value names, in points.
struct TMBPaperSize {
    double width = 595;
    double height = 842;
};
TMBPaperSize TMBPaperSizeNamed(std::string_view paper);

} // namespace TMB::Loftra
