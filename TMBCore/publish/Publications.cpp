// The three publications of one snapshot, written into a folder in the order PDF, site, EPUB; the
// first failure stops the rest.

#include "TMBCore/publish/Publications.h"

#include "TMBCore/publish/PublishFiles.h"

#include <stdexcept>

namespace TMB::Loftra {
namespace {

namespace fs = std::filesystem;

// Puts a finished item in place of `target`: a file is replaced in one step; a folder that stands
// there is first moved aside and removed once the new one is in place.
void replaceWith(const fs::path& written, const fs::path& target)
{
    std::error_code failure;
    const bool folder = fs::is_directory(fs::symlink_status(written, failure));
    if (!folder || !fs::exists(fs::symlink_status(target, failure))) {
        fs::rename(written, target, failure);
    } else {
        const fs::path aside = target.parent_path() / ("." + target.filename().string() + "-old-" + TMBNewUUID());
        fs::rename(target, aside, failure);
        if (!failure)
            fs::rename(written, target, failure);
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    if (failure)
        throw std::invalid_argument("Could not put " + target.filename().string() + " in place: " + failure.message());
}

} // namespace

void TMBWritePublications(const TMBPublicationSource& source, const fs::path& folder, const std::string& name)
{
    TMBPublishController controller(source.chapters);
    controller.setAuthorizedResourceRoots(source.resourceRoots);
    controller.setPictureLoader(source.pictures);
    controller.setSettings(source.settings);
    controller.rebuildPreview();
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure)
        throw std::invalid_argument("Could not make the folder " + folder.string() + ": " + failure.message());
    const auto publish = [&](const std::string& target, auto write) {
        const fs::path temporary = folder / ("." + target + "-" + TMBNewUUID());
        try {
            write(temporary);
            replaceWith(temporary, folder / target);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(temporary, ignored);
            throw;
        }
    };
    publish(name + ".pdf", [&](const fs::path& file) { controller.writeDisplayedPDFToURL(file); });
    publish(name, [&](const fs::path& site) { controller.writeHTMLToDirectory(site); });
    publish(name + ".epub", [&](const fs::path& file) { controller.writeDisplayedEPUBToURL(file); });
}

nlohmann::json TMBPublishSettingsFromProfile(const std::optional<TMBPublishProfile>& profile)
{
    if (!profile)
        return nlohmann::json::object();
    nlohmann::json settings = profile->profile.is_object() ? profile->profile : nlohmann::json::object();
    if (profile->logoData)
        settings["logoBase64"] = TMBBase64Encode(*profile->logoData);
    for (const char* own : {"logoData", "logo", "output", "version"})
        settings.erase(own);
    return settings;
}

} // namespace TMB::Loftra
