#pragma once
// What publishing a project needs beyond one document: the chapters, picture folders and settings of
// one publication, and a folder's publish profile read as publish settings.

#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/publish/TMBPublishController.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <vector>

namespace TMB::Loftra {

struct TMBPublicationSource {
    std::vector<TMBPublishChapterInput> chapters;
    std::vector<std::filesystem::path> resourceRoots; // the folders the publication may read pictures from
    nlohmann::json settings = nlohmann::json::object();
};

// A folder's publish profile as publish settings: its logo as "logoBase64", without the profile's own
// entries ("logoData", "logo", "output", "version"); an empty object without a profile.
nlohmann::json TMBPublishSettingsFromProfile(const std::optional<TMBPublishProfile>& profile);

} // namespace TMB::Loftra
