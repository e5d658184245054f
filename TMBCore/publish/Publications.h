#pragma once
// What publishing a project needs beyond one document: the chapters, picture folders and settings of
// one publication, and a folder's publish profile read as publish settings.

#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/publish/TMBPublishController.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace TMB::Loftra {

struct TMBPublicationSource {
    std::vector<TMBPublishChapterInput> chapters;
    std::vector<std::filesystem::path> resourceRoots; // the folders the publication may read pictures from
    nlohmann::json settings = nlohmann::json::object();
    // The pictures' reader (the publish controller's picture loader); PNG only when none is given.
    std::shared_ptr<TMBLocalImageLoader> pictures{};
};

// A folder's publish profile as publish settings: its logo as "logoBase64", without the profile's own
// entries ("logoData", "logo", "output", "version"); an empty object without a profile.
nlohmann::json TMBPublishSettingsFromProfile(const std::optional<TMBPublishProfile>& profile);

} // namespace TMB::Loftra
