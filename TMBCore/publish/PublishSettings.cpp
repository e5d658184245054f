// The three presets and the merging of a settings dictionary. Merging never fails: values are kept
// as given and refused only when a snapshot is built, so an owner's dictionary always loads.

#include "TMBCore/publish/PublishSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace TMB::Loftra {

namespace {

struct PresetRow {
    const char* fontFamily;
    nlohmann::json bodySize;
    nlohmann::json lineSpacing;
    nlohmann::json headingScale;
    nlohmann::json margin;
    Graphics::Color accent;
};

// Body size, spacing and margin are whole numbers; Report's heading scale 2 is one too.
const PresetRow proposalRow{"Serif", 14, 6, 2.4, 64, {0.40, 0.27, 0.18, 1}};
const PresetRow reportRow{"Sans", 11, 3, 2, 48, {0.16, 0.25, 0.39, 1}};
const PresetRow manualRow{"Sans", 11, 4, 1.8, 52, {0.16, 0.36, 0.33, 1}};

double quantisedComponent(double component)
{
    if (!std::isfinite(component))
        component = 0;
    return std::round(std::clamp(component, 0.0, 1.0) * 255) / 255;
}

} // namespace

std::optional<double> TMBPublishSettings::number(const char* key) const
{
    const auto found = values.find(key);
    if (found == values.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

std::string TMBPublishSettings::text(const char* key) const
{
    const auto found = values.find(key);
    if (found == values.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

TMBPublishSettings TMBPublishPreset(std::string_view name)
{
    const PresetRow& row = name == "Proposal" ? proposalRow : name == "Manual" ? manualRow : reportRow;
    TMBPublishSettings settings;
    settings.values = {
        {"preset", std::string(name)},
        {"fontFamily", row.fontFamily},
        {"bodySize", row.bodySize},
        {"lineSpacing", row.lineSpacing},
        {"headingScale", row.headingScale},
        {"paper", "A4"},
        {"margin", row.margin},
        {"brand", ""},
    };
    settings.accent = row.accent;
    return settings;
}

Graphics::Color TMBQuantisedColor(Graphics::Color color)
{
    return {quantisedComponent(color.red), quantisedComponent(color.green), quantisedComponent(color.blue), 1};
}

Graphics::Color TMBAccentFromValue(const nlohmann::json& value)
{
    if (value.is_array() && value.size() == 3) {
        const auto component = [&](std::size_t index) {
            return value[index].is_number() ? value[index].get<double>() : 0.0;
        };
        return {component(0), component(1), component(2), 1};
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.size() == 7 && text[0] == '#') {
            // Like a standard scanner: the leading hexadecimal digits, failing when there are none.
            const char* digits = text.c_str() + 1;
            char* end = nullptr;
            const unsigned long rgb = std::strtoul(digits, &end, 16);
            if (end != digits && std::isxdigit(static_cast<unsigned char>(*digits))) {
                return {double((rgb >> 16) & 255) / 255, double((rgb >> 8) & 255) / 255, double(rgb & 255) / 255, 1};
            }
        }
    }
    return {};
}

TMBPublishSettings TMBMergePublishSettings(const nlohmann::json& given)
{
    TMBPublishSettings merged = TMBPublishPreset("Proposal");
    merged.values["accentColor"] = TMBColorArray(*merged.accent);
    if (given.is_object()) {
        for (const auto& [key, value] : given.items())
            merged.values[key] = value;
    }
    merged.accent = TMBQuantisedColor(TMBAccentFromValue(merged.values["accentColor"]));
    merged.values.erase("accentColor");
    return merged;
}

nlohmann::json TMBColorArray(Graphics::Color color)
{
    return nlohmann::json::array({color.red, color.green, color.blue});
}

TMBPaperSize TMBPaperSizeNamed(std::string_view paper)
{
    if (paper == "Letter")
        return {612, 792};
    if (paper == "A4 Landscape")
        return {842, 595};
    return {595, 842};
}

} // namespace TMB::Loftra
