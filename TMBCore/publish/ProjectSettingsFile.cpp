// Reading and writing ".tambrel/publish.json". The file belongs to the writer and to other tools as
// much as to this program: unknown top-level keys survive every write, and a file that cannot be
// read is set aside under a new name instead of being overwritten, so nothing the writer kept there
// is lost silently.

#include "TMBCore/publish/ProjectSettingsFile.h"

#include "TMBCore/publish/PublishFiles.h"
#include "TMBCore/publish/PublishImages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace TMB::Loftra {

namespace {

constexpr const char* settingsFolder = ".tambrel";
constexpr const char* settingsName = "publish.json";
constexpr const char* defaultOutput = "Published";
// Counts every directory entry the listing looks at, folders and hidden names included, not just
// the files it returns.
constexpr std::size_t listingLimit = 20'000;
// The settings that setPublishProfile copies straight through fourDigits. The accent colour,
// identifier, output folder and logo each have rules of their own there.
constexpr const char* profileKeys[] = {"preset",       "fontFamily", "bodySize", "lineSpacing",
                                       "headingScale", "paper",      "margin",   "brand"};

std::string lower(std::string text)
{
    // The cast matters: std::tolower is undefined for negative values other than EOF, which bytes
    // above 127 become where char is signed.
    for (char& letter : text)
        letter = char(std::tolower(static_cast<unsigned char>(letter)));
    return text;
}

// Narrower than TMBListProjectMarkdown, which also lists ".txt" files; chapterURLs uses this test
// to leave those out.
bool isChapterName(const std::filesystem::path& path)
{
    const std::string extension = lower(path.extension().string());
    return extension == ".md" || extension == ".markdown";
}

// std::filesystem::canonical needs the path to exist. Any failure comes back as an empty string,
// which staysInside takes as "not inside".
std::string resolvedPath(const std::filesystem::path& path)
{
    std::error_code failure;
    const auto resolved = std::filesystem::canonical(path, failure);
    return failure ? std::string() : resolved.string();
}

// True when the path, symbolic links resolved, lies strictly inside the folder.
bool staysInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::string resolved = resolvedPath(path);
    const std::string root = resolvedPath(folder);
    // The slash after the root keeps a sibling with the same beginning out: "/a/book2/x.md" is not
    // inside "/a/book".
    return !resolved.empty() && !root.empty() && resolved.size() > root.size() + 1 &&
           resolved.compare(0, root.size() + 1, root + "/") == 0;
}

std::optional<nlohmann::json> parsedObject(const std::string& bytes)
{
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // Valid JSON that is not an object is refused too, since the settings are merged key by key.
    nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

std::string serialised(const nlohmann::json& value)
{
    // With the replace handler, invalid UTF-8 in a string is written as the replacement character;
    // the default handler would throw out of the write.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// At most four significant digits, stored as the number that text denotes.
nlohmann::json fourDigits(const nlohmann::json& value)
{
    if (!value.is_number())
        return value;
    const double number = value.get<double>();
    if (!std::isfinite(number))
        return value;
    char buffer[64];
    // For example 1.23456 becomes 1.235, and 12.0 becomes the integer 12. If the text is not valid
    // JSON, as with a decimal comma from the C locale, the value stays unrounded.
    std::snprintf(buffer, sizeof buffer, "%.4g", number);
    nlohmann::json rounded = nlohmann::json::parse(buffer, nullptr, false);
    return rounded.is_discarded() ? value : rounded;
}

// Needs an array of at least three entries, which the caller checks. Entries that are not finite
// numbers count as 0 and the rest are clamped to 0 to 1, so [1, 0.5, 0] gives "#ff8000" (0.5 * 255
// = 127.5, rounded to 128).
std::string hexColour(const nlohmann::json& components)
{
    const auto component = [&](std::size_t index) {
        const double value = components[index].is_number() ? components[index].get<double>() : 0.0;
        return int(std::lround(std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0) * 255));
    };
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", component(0), component(1), component(2));
    return buffer;
}

std::string lowerUUID()
{
    return lower(TMBNewUUID());
}

} // namespace

// A missing file, a broken one and one that holds no object all read as an empty object, so
// callers can look up keys at once. writeProjectValues has to tell these cases apart and therefore
// reads the file itself.
nlohmann::json TMBReadProjectOrder(const std::filesystem::path& project)
{
    const auto bytes = TMBReadFileBytes(project / settingsFolder / settingsName);
    if (!bytes)
        return nlohmann::json::object();
    return parsedObject(*bytes).value_or(nlohmann::json::object());
}

std::filesystem::path TMBProjectSettingsFile::settingsFile() const
{
    return project_ / settingsFolder / settingsName;
}

// Merges at the top level only: a given key replaces the stored value whole. A caller that changes
// part of a value, as setPublishProfile does, must start from the stored one.
bool TMBProjectSettingsFile::writeProjectValues(const nlohmann::json& values) const
{
    if (project_.empty() || !project_.is_absolute())
        return false;
    const std::filesystem::path file = settingsFile();
    std::error_code failure;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is set aside below.
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(file, failure));
    const auto current = TMBReadFileBytes(file);
    std::optional<nlohmann::json> object = current ? parsedObject(*current) : std::nullopt;
    if (present && !object) {
        // Keep what cannot be read under a new name rather than replacing it with this write.
        std::filesystem::path aside;
        // Takes the first free name: "publish.json.unreadable", then "publish.json.unreadable-2"
        // and so on.
        for (int attempt = 1; attempt < 1000; ++attempt) {
            aside = file.parent_path() / (std::string(settingsName) + ".unreadable" +
                                          (attempt == 1 ? std::string() : "-" + std::to_string(attempt)));
            if (!std::filesystem::exists(std::filesystem::symlink_status(aside, failure)))
                break;
        }
        try {
            // The move comes before any write. If it fails, the method gives up here, before the
            // new settings are written over the file.
            TMBMoveWithoutReplacing(file, aside);
        } catch (const std::invalid_argument&) {
            return false;
        }
        if (report) {
            report("The project settings file could not be read; it was kept as " + std::string(settingsFolder) + "/" +
                   aside.filename().string() + " and a new one was written.");
        }
    }
    nlohmann::json merged = object.value_or(nlohmann::json::object());
    for (const auto& [key, value] : values.items())
        merged[key] = value;
    const std::string bytes = serialised(merged);
    // Identical content is not written again, and chaptersDidChange is not called for it.
    if (current && object && *current == bytes)
        return true;
    // The error code is tested rather than the result, because create_directories also returns
    // false when the folder already exists.
    std::filesystem::create_directories(file.parent_path(), failure);
    if (failure)
        return false;
    try {
        TMBWriteFileAtomically(file, bytes);
    } catch (const std::invalid_argument&) {
        return false;
    }
    // Called after each write that changed the file, so a changed profile triggers it as well as a
    // changed chapter list.
    if (chaptersDidChange)
        chaptersDidChange(project_);
    return true;
}

bool TMBProjectSettingsFile::writeChapterPaths(const std::vector<std::string>& paths) const
{
    return writeProjectValues({{"chapters", paths}});
}

bool TMBProjectSettingsFile::setChapterURLs(const std::vector<std::filesystem::path>& files) const
{
    // The comparison is purely lexical: files need not exist, and links are not resolved. A file
    // outside the project yields a path that starts with ".." and is dropped without making the
    // call fail.
    const std::filesystem::path root = project_.lexically_normal();
    std::vector<std::string> paths;
    for (const auto& file : files) {
        const std::filesystem::path relative = file.lexically_normal().lexically_relative(root);
        const std::string text = relative.generic_string();
        if (relative.empty() || text == "." || text.starts_with("..") || relative.is_absolute())
            continue;
        paths.push_back(text);
    }
    return writeChapterPaths(paths);
}

// Stored chapters come first in their stored order, then the project's other chapter files in
// TMBFinderOrder. A new file thus appears at the end without being listed, and nothing is written
// here.
std::vector<std::filesystem::path>
TMBProjectSettingsFile::chapterURLs(const std::optional<std::vector<std::string>>& projectFiles) const
{
    if (project_.empty())
        return {};
    // A caller that already has the project's file list can pass it and spare the folder walk.
    const std::vector<std::string> files = projectFiles ? *projectFiles : TMBListProjectMarkdown(project_);
    std::vector<std::string> kept;
    const nlohmann::json stored = TMBReadProjectOrder(project_);
    const auto listed = stored.find("chapters");
    if (listed != stored.end() && listed->is_array()) {
        for (const auto& entry : *listed) {
            if (!entry.is_string())
                continue;
            const std::string path = entry.get<std::string>();
            const std::filesystem::path relative(path);
            if (!isChapterName(relative))
                continue;
            // Compares whole path components, so "a..b.md" is accepted while "x/../y.md" is not.
            if (std::any_of(relative.begin(), relative.end(), [](const auto& part) { return part == ".."; }))
                continue;
            if (std::find(kept.begin(), kept.end(), path) != kept.end())
                continue;
            // An absolute entry would replace the project folder in this join; staysInside below
            // then refuses it if it lies elsewhere.
            const std::filesystem::path file = project_ / path;
            std::error_code failure;
            // An entry whose file is gone is passed over here but stays in the settings file until
            // the chapter list is next written.
            if (!std::filesystem::is_regular_file(file, failure))
                continue;
            // A chapter reached through a symbolic link must not lead out of the project.
            if (!staysInside(file, project_))
                continue;
            kept.push_back(path);
        }
    }
    std::vector<std::string> remaining;
    for (const std::string& path : files) {
        if (isChapterName(path) && std::find(kept.begin(), kept.end(), path) == kept.end())
            remaining.push_back(path);
    }
    std::sort(remaining.begin(), remaining.end(), TMBFinderOrder);
    std::vector<std::filesystem::path> chapters;
    for (const std::string& path : kept)
        chapters.push_back(project_ / path);
    for (const std::string& path : remaining)
        chapters.push_back(project_ / path);
    return chapters;
}

std::optional<TMBPublishProfile> TMBProjectSettingsFile::publishProfile() const
{
    if (project_.empty())
        return std::nullopt;
    const nlohmann::json stored = TMBReadProjectOrder(project_);
    const auto found = stored.find("profile");
    if (found == stored.end() || !found->is_object())
        return std::nullopt;
    // This is a copy: the corrections below reach the caller but not the settings file.
    TMBPublishProfile result{.profile = *found};
    nlohmann::json& profile = result.profile;
    const auto output = profile.find("output");
    // The output must be a non-empty relative path. ".." is refused anywhere in the text, even
    // within a name, so "v1..2" also falls back to the default.
    const bool safeOutput = output != profile.end() && output->is_string() && !output->get<std::string>().empty() &&
                            !output->get<std::string>().starts_with("/") &&
                            output->get<std::string>().find("..") == std::string::npos;
    if (!safeOutput)
        profile["output"] = defaultOutput;
    const auto logo = profile.find("logo");
    if (logo != profile.end() && logo->is_string()) {
        const std::string name = logo->get<std::string>();
        const std::filesystem::path file = project_ / settingsFolder / name;
        // The logo must be a bare file name beside the settings file: "img/logo.png" fails because
        // its filename part differs from the whole. If a check fails, logoData is left unset and
        // the profile is still returned.
        if (!name.empty() && std::filesystem::path(name).filename() == name && !name.starts_with(".") &&
            staysInside(file, project_)) {
            result.logoData = TMBReadFileBytes(file);
        }
    }
    return result;
}

// Works on the stored profile, so keys absent from `settings` keep their values. Passing no logo
// removes the stored one. The result is true only if both the settings and the logo were dealt
// with.
bool TMBProjectSettingsFile::setPublishProfile(const nlohmann::json& settings,
                                               const std::optional<std::string>& logo) const
{
    if (project_.empty())
        return false;
    const nlohmann::json stored = TMBReadProjectOrder(project_);
    const auto storedProfile = stored.find("profile");
    nlohmann::json profile =
        storedProfile != stored.end() && storedProfile->is_object() ? *storedProfile : nlohmann::json::object();
    for (const char* key : profileKeys) {
        const auto value = settings.find(key);
        if (value != settings.end())
            profile[key] = fourDigits(*value);
    }
    const auto accent = settings.find("accentColor");
    if (accent != settings.end() && accent->is_array() && accent->size() == 3) {
        profile["accentColor"] = hexColour(*accent);
    } else if (accent != settings.end() && accent->is_string()) {
        profile["accentColor"] = *accent;
    }
    profile["version"] = 1;
    // An identifier already stored as a string wins over the given one, so it stays the same
    // across later saves.
    if (!profile.contains("identifier") || !profile["identifier"].is_string()) {
        const auto given = settings.find("identifier");
        profile["identifier"] =
            given != settings.end() && given->is_string() ? given->get<std::string>() : "urn:uuid:" + lowerUUID();
    }
    if (!profile.contains("output"))
        profile["output"] = defaultOutput;

    bool logoFailed = false;
    std::optional<std::string> logoBytes;
    if (logo) {
        // JPEG and PNG data is kept byte for byte and anything else is converted to PNG. A failed
        // conversion leaves logoBytes empty, which makes the call return false although the other
        // settings are still written.
        logoBytes = TMBIsJPEGData(*logo) || TMBIsPNGData(*logo) ? logo : TMBImageAsPNG(*logo);
        logoFailed = !logoBytes;
    }
    const std::string logoName = logoBytes && TMBIsJPEGData(*logoBytes) ? "logo.jpg" : "logo.png";
    const std::filesystem::path folder = project_ / settingsFolder;
    std::error_code failure;
    // Removes the logo file under the other name, so that a change from PNG to JPEG leaves no
    // stale "logo.png". Without logo bytes both names are removed.
    for (const char* name : {"logo.png", "logo.jpg"}) {
        if (logoBytes && name == logoName)
            continue;
        const std::filesystem::path file = folder / name;
        if (std::filesystem::exists(std::filesystem::symlink_status(file, failure))) {
            // The removal stands left of the "or" so that it still runs when an earlier one has
            // failed.
            logoFailed = !std::filesystem::remove(file, failure) || logoFailed;
        }
    }
    if (logoBytes) {
        const std::filesystem::path file = folder / logoName;
        if (TMBReadFileBytes(file) != logoBytes) {
            std::filesystem::create_directories(folder, failure);
            try {
                TMBWriteFileAtomically(file, *logoBytes);
            } catch (const std::invalid_argument&) {
                logoFailed = true;
            }
        }
        profile["logo"] = logoName;
    } else {
        profile.erase("logo");
    }
    // Written after the logo file has been handled, because this call may run chaptersDidChange,
    // whose receiver may read the logo too.
    const bool written = writeProjectValues({{"profile", profile}});
    return written && !logoFailed;
}

// Compares without regard to case and takes runs of digits as numbers, so "Chapter 2" comes before
// "chapter 10".
bool TMBFinderOrder(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            // The digits stay text and are never converted, so a run of any length cannot
            // overflow.
            std::string_view runA = std::string_view(a).substr(i, endA - i);
            std::string_view runB = std::string_view(b).substr(j, endB - j);
            // One digit is always left, so "000" compares as "0" and not as an empty run.
            while (runA.size() > 1 && runA.front() == '0')
                runA.remove_prefix(1);
            while (runB.size() > 1 && runB.front() == '0')
                runB.remove_prefix(1);
            // Without leading zeros the longer run is the larger number: "10" beats "9". Runs of
            // equal length compare correctly as text.
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (runA != runB)
                return runA < runB;
            // Each side skips its own run, since equal numbers can differ in length, as "007" and
            // "7" do.
            i = endA;
            j = endB;
            continue;
        }
        const int la = std::tolower(ca);
        const int lb = std::tolower(cb);
        if (la != lb)
            return la < lb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Reached when the names differ at most in case or leading zeros. Comparing bytes gives them a
    // fixed order, "Intro" before "intro", which std::sort alone would not promise.
    return a < b;
}

std::vector<std::string> TMBListProjectMarkdown(const std::filesystem::path& project)
{
    std::vector<std::string> files;
    std::error_code failure;
    std::filesystem::recursive_directory_iterator walk(project, std::filesystem::directory_options::none, failure);
    std::size_t looked = 0;
    // The checks in the body share `failure`, but increment sets it anew before the loop tests it.
    // An entry that cannot be examined is therefore skipped, while a failed step ends the walk
    // with what was found so far.
    for (; !failure && walk != std::filesystem::recursive_directory_iterator(); walk.increment(failure)) {
        if (++looked > listingLimit)
            break;
        const std::filesystem::directory_entry& entry = *walk;
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
            // Skipping the entry alone would still let the walk descend into a hidden folder, such
            // as the settings folder.
            if (entry.is_directory(failure))
                walk.disable_recursion_pending();
            continue;
        }
        if (entry.is_symlink(failure))
            continue;
        const std::string extension = lower(entry.path().extension().string());
        if (!entry.is_regular_file(failure))
            continue;
        if (extension != ".md" && extension != ".markdown" && extension != ".txt")
            continue;
        // Relative with forward slashes, the same form setChapterURLs stores, because chapterURLs
        // matches the two lists as plain strings.
        files.push_back(entry.path().lexically_relative(project).generic_string());
    }
    std::sort(files.begin(), files.end(), TMBFinderOrder);
    return files;
}

} // namespace TMB::Loftra
