#pragma once
// Publish Folder Again: one snapshot of a project written as its three publications into the
// project's output folder, "N.pdf", the HTML site in the folder "N" and "N.epub", each replacing
// what an earlier Publish Folder Again put there. It replaces only what it wrote itself: the output
// folder keeps a record of each publication's fingerprint, and anything under those names that the
// record does not vouch for (a file of the writer's, a symbolic link, a publication changed since) is
// left in place and the whole command refused before anything is written.

#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/publish/TMBPublishController.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

struct TMBPublicationSource {
    std::vector<TMBPublishChapterInput> chapters;
    std::vector<std::filesystem::path> resourceRoots; // the folders the publication may read pictures from
    nlohmann::json settings = nlohmann::json::object();
};

// The record of what Publish Folder Again wrote, inside the output folder.
inline constexpr std::string_view TMBPublishedRecordName = ".tambrel-published.json";

// Builds the snapshot, then writes it into `output` (a relative folder inside `project`, made when
// missing) under the project folder's name. Throws std::invalid_argument with the sentence of the
// first failure; publications replaced before it stay, later ones are untouched.
void TMBPublishFolderAgain(const TMBPublicationSource& source, const std::filesystem::path& project,
                           const std::string& output);

// A folder's publish profile as publish settings: its logo as "logoBase64", without the profile's own
// entries ("logoData", "logo", "output", "version"); an empty object without a profile.
nlohmann::json TMBPublishSettingsFromProfile(const std::optional<TMBPublishProfile>& profile);

} // namespace TMB::Loftra
