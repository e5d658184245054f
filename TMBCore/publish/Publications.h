#pragma once
// One snapshot published as its three publications side by side in one folder: "N.pdf", the HTML
// site in the folder "N" and "N.epub". Each is written under a hidden temporary name first and then
// put in place of what stood under its name, so a failure never leaves half a publication there.

#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/publish/TMBPublishController.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBPublicationSource {
    std::vector<TMBPublishChapterInput> chapters;
    std::vector<std::filesystem::path> resourceRoots; // the folders the publication may read pictures from
    nlohmann::json settings = nlohmann::json::object();
    // The pictures' reader (the publish controller's picture loader); PNG only when none is given.
    std::shared_ptr<TMBLocalImageLoader> pictures{};
};

// Throws std::invalid_argument with the sentence of the first failure; the publications written before
// it stay.
void TMBWritePublications(const TMBPublicationSource& source, const std::filesystem::path& folder,
                          const std::string& name);

// A folder's publish profile as publish settings: its logo as "logoBase64", without the profile's own
// entries ("logoData", "logo", "output", "version"); an empty object without a profile.
nlohmann::json TMBPublishSettingsFromProfile(const std::optional<TMBPublishProfile>& profile);

} // namespace TMB::Loftra
