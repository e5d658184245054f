#pragma once
// The project settings file ".tambrel/publish.json" of a folder project: the chapter order and the
// folder's publish profile, with the logo file beside it. Writes merge at the top level, keep keys
// other tools wrote, and touch the file only when its bytes change.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// The settings file's top-level object; an empty object when the file is missing, unreadable, not
// JSON or not an object.
nlohmann::json TMBReadProjectOrder(const std::filesystem::path& project);

struct TMBPublishProfile {
    nlohmann::json profile;                             // the stored profile, "output" made safe
    std::optional<std::string> logoData = std::nullopt; // the logo file's bytes; never stored in the file
};

class TMBProjectSettingsFile {
public:
    explicit TMBProjectSettingsFile(std::filesystem::path project) : project_(std::move(project)) {}

    // Called with the project folder after every write that changed the file.
    std::function<void(const std::filesystem::path&)> chaptersDidChange;
    // Called with a sentence for the writer when a write had to set an unreadable file aside.
    std::function<void(const std::string&)> report;

    const std::filesystem::path& project() const { return project_; }
    std::filesystem::path settingsFile() const;

    bool writeProjectValues(const nlohmann::json& values) const;
    bool writeChapterPaths(const std::vector<std::string>& paths) const;
    // Stores the files that lie strictly inside the project as relative paths, in the given order.
    bool setChapterURLs(const std::vector<std::filesystem::path>& files) const;
    // Every Markdown file of the project: those the file lists first, in its order, then the rest
    // in Finder order. `projectFiles` is the project index's list of relative paths; without one
    // the folder is listed now.
    std::vector<std::filesystem::path>
    chapterURLs(const std::optional<std::vector<std::string>>& projectFiles = {}) const;
    std::optional<TMBPublishProfile> publishProfile() const;
    // Stores the persisted publish settings as the profile and the logo beside it; false when the
    // file could not be written or the logo could not be stored.
    bool setPublishProfile(const nlohmann::json& settings, const std::optional<std::string>& logo) const;

private:
    std::filesystem::path project_;
};

// The relative paths of the project's md, markdown and txt files, in Finder order, skipping hidden
// files and symbolic links; at most 20,000 items are looked at.
std::vector<std::string> TMBListProjectMarkdown(const std::filesystem::path& project);
// Finder order: digit runs compare as numbers, letters without regard to case.
bool TMBFinderOrder(const std::string& a, const std::string& b);

} // namespace TMB::Loftra
