// A folder's publish profile read as publish settings.

#include "TMBCore/publish/Publications.h"

#include "TMBCore/publish/PublishFiles.h"

namespace TMB::Loftra {

// Works on a copy, so the caller's stored profile keeps its own keys and gains no logo text.
nlohmann::json TMBPublishSettingsFromProfile(const std::optional<TMBPublishProfile>& profile)
{
    if (!profile)
        return nlohmann::json::object();
    // Anything but a JSON object counts as empty, because storing under a text key throws on an
    // array or string.
    nlohmann::json settings = profile->profile.is_object() ? profile->profile : nlohmann::json::object();
    if (profile->logoData)
        settings["logoBase64"] = TMBBase64Encode(*profile->logoData);
    for (const char* own : {"logoData", "logo", "output", "version"})
        settings.erase(own);
    return settings;
}

} // namespace TMB::Loftra
