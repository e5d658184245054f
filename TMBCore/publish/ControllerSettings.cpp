// The controller's settings, chapter order and logo, as the publish window and the owner change
// them. The owner keeps the persisted form; the controller keeps the colour as a colour.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/publish/PublishImages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace TMB::Loftra {

namespace {

// Logos travel inside the settings as Base64, so they are kept small.
constexpr std::size_t maximumLogoBytes = 5'242'880;

// The shortest decimal text that reads back as the number: 14 shows as 14, 2.5 as 2.5.
std::string fieldText(const nlohmann::json& value)
{
    // Whole numbers are dumped directly; only fractional values go through the shortest-form
    // conversion below.
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.dump();
    // A key that syncControls cannot find arrives here as null and, like text or a boolean, gives
    // an empty field.
    if (!value.is_number())
        return {};
    const double number = value.get<double>();
    char buffer[64];
    // std::to_chars writes no terminating zero, so the string must be built from the returned end
    // pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// As a text field reads a number: its leading number, 0 when the text does not begin with one.
double fieldNumber(const std::string& text)
{
    const char* begin = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    // When strtod converts nothing it leaves end at begin. "12pt" gives 12, while "abc" and an
    // empty field give 0.
    return end == begin ? 0 : number;
}

} // namespace

// Replaces the settings, then brings logoData_ and the order of chapters_ into line with them. A
// logoBase64 that is absent or not a string leaves the current logo alone, and a chapterOrder that
// is absent or not an array leaves the chapters as they are. It does not notify; presetChanged
// does that itself afterwards.
void TMBPublishController::setSettings(const nlohmann::json& given)
{
    settings_ = TMBMergePublishSettings(given);
    const auto logo = settings_.values.find("logoBase64");
    if (logo != settings_.values.end() && logo->is_string()) {
        const auto bytes = TMBBase64Decode(logo->get<std::string>());
        // All three checks must pass: the text decodes, the size is within the limit and the bytes
        // are a readable image. Otherwise the previous logo is dropped too.
        if (bytes && bytes->size() <= maximumLogoBytes && TMBDecodeImage(*bytes)) {
            logoData_ = *bytes;
        } else {
            logoData_.reset();
        }
    }
    const auto order = settings_.values.find("chapterOrder");
    if (order != settings_.values.end() && order->is_array()) {
        // Listed chapters come first in the order of the list, the rest follow in their present
        // order. With chapters A, B, C, D and the list C, A, C the result is C, A, B, D: the
        // placed flags make a repeated entry harmless, and an unknown identifier matches nothing.
        // No chapter is lost, not even one without a uuid.
        std::vector<TMBChapterRecord> ordered;
        std::vector<bool> placed(chapters_.size(), false);
        for (const auto& entry : *order) {
            for (std::size_t index = 0; index < chapters_.size(); ++index) {
                if (!placed[index] && chapters_[index].uuid && entry.is_string() &&
                    *chapters_[index].uuid == entry.get<std::string>()) {
                    ordered.push_back(chapters_[index]);
                    placed[index] = true;
                }
            }
        }
        for (std::size_t index = 0; index < chapters_.size(); ++index) {
            if (!placed[index])
                ordered.push_back(chapters_[index]);
        }
        chapters_ = std::move(ordered);
    }
}

// Not const, because it first writes the live chapter order and logo back into settings_.values,
// which may lag behind chapters_ and logoData_. Chapters without a uuid cannot be named in the
// saved order and are skipped.
nlohmann::ordered_json TMBPublishController::persistedSettings()
{
    nlohmann::json order = nlohmann::json::array();
    for (const TMBChapterRecord& chapter : chapters_) {
        if (chapter.uuid)
            order.push_back(*chapter.uuid);
    }
    settings_.values["chapterOrder"] = order;
    settings_.values["logoBase64"] = logoData_ ? TMBBase64Encode(*logoData_) : std::string();

    // An ordered object keeps insertion order, so the keys come out in the order of
    // TMBPublishSettingKeys.
    nlohmann::ordered_json persisted = nlohmann::ordered_json::object();
    for (const char* key : TMBPublishSettingKeys) {
        // The accent is taken from settings_.accent, the colour that readControls updates, and not
        // from the values. Other keys with no value are left out.
        if (std::string_view(key) == "accentColor") {
            persisted[key] = TMBColorArray(settings_.accentOrBlack());
            continue;
        }
        const auto found = settings_.values.find(key);
        if (found != settings_.values.end())
            persisted[key] = *found;
    }
    return persisted;
}

void TMBPublishController::notifySettingsChanged()
{
    // Built even when no callback is set, since building it also refreshes the order and logo held
    // in settings_.values.
    const nlohmann::ordered_json persisted = persistedSettings();
    if (settingsDidChange_)
        settingsDidChange_(persisted);
}

void TMBPublishController::setSettingsDidChange(std::function<void(const nlohmann::ordered_json&)> block)
{
    settingsDidChange_ = std::move(block);
}

void TMBPublishController::setChapterOrderDidChange(
    std::function<void(const std::vector<std::filesystem::path>&)> block)
{
    chapterOrderDidChange_ = std::move(block);
}

// Turns the settings into what the window's fields show; readControls goes the other way for all
// of them but the preset, which presetChanged handles.
TMBPublishControls TMBPublishController::syncControls() const
{
    const auto value = [&](const char* key) {
        const auto found = settings_.values.find(key);
        return found == settings_.values.end() ? nlohmann::json() : *found;
    };
    return {.preset = settings_.text("preset"),
            .fontFamily = settings_.text("fontFamily"),
            .paper = settings_.text("paper"),
            .bodySize = fieldText(value("bodySize")),
            .lineSpacing = fieldText(value("lineSpacing")),
            .margin = fieldText(value("margin")),
            .brand = settings_.text("brand"),
            .accent = settings_.accentOrBlack()};
}

// Stores the fields without range checks and without notifying. Text that is no number is stored
// as 0; publicationCSS later refuses a body size or spacing outside its range.
void TMBPublishController::readControls(const TMBPublishControls& controls)
{
    settings_.values["fontFamily"] = controls.fontFamily;
    settings_.values["paper"] = controls.paper;
    settings_.values["bodySize"] = fieldNumber(controls.bodySize);
    settings_.values["lineSpacing"] = fieldNumber(controls.lineSpacing);
    settings_.values["margin"] = fieldNumber(controls.margin);
    settings_.values["brand"] = controls.brand;
    settings_.accent = TMBQuantisedColor(controls.accent);
}

// Applies a preset through setSettings but keeps the brand typed in the field. The preset must
// carry an accent, as it is dereferenced unchecked.
void TMBPublishController::presetChanged(const std::string& title, const std::string& brandField)
{
    TMBPublishSettings chosen = TMBPublishPreset(title);
    nlohmann::json given = chosen.values;
    given["accentColor"] = TMBColorArray(*chosen.accent);
    given["brand"] = brandField;
    // The book identifier belongs to the publication, not to a preset: a preset change keeps it, so
    // one book never gets a second identity.
    const auto identifier = settings_.values.find("identifier");
    if (identifier != settings_.values.end())
        given["identifier"] = *identifier;
    setSettings(given);
    notifySettingsChanged();
}

// The target is the index the chapter has after the move: with A, B, C, D, moving 0 to 2 gives B,
// C, A, D. An index out of range changes nothing and returns false; equal indexes still notify and
// return true.
bool TMBPublishController::moveChapter(std::size_t from, std::size_t to)
{
    if (from >= chapters_.size() || to >= chapters_.size())
        return false;
    // Moved out before the erase, which shifts the later chapters down by one.
    TMBChapterRecord moved = std::move(chapters_[from]);
    chapters_.erase(chapters_.begin() + std::ptrdiff_t(from));
    chapters_.insert(chapters_.begin() + std::ptrdiff_t(to), std::move(moved));
    status_ = "Chapter order changed. Update Preview to capture the new order.";
    notifySettingsChanged();
    // Runs after the settings callback and passes files only for the chapters that have one, so
    // the list can be shorter than chapters_.
    if (chapterOrderDidChange_) {
        std::vector<std::filesystem::path> files;
        for (const TMBChapterRecord& chapter : chapters_) {
            if (chapter.url)
                files.push_back(*chapter.url);
        }
        chapterOrderDidChange_(files);
    }
    return true;
}

// Every refusal is thrown before logoData_ is assigned, so a failed choice keeps the earlier logo.
void TMBPublishController::chooseLogo(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    for (char& letter : extension)
        letter = char(std::tolower(static_cast<unsigned char>(letter)));
    if (extension != ".png" && extension != ".jpg" && extension != ".jpeg") {
        throw std::invalid_argument("Choose a PNG or JPEG logo.");
    }
    // The size is asked for before reading, so an oversized file is not loaded into memory. If
    // stat fails, the read below decides.
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0 && status.st_size > off_t(maximumLogoBytes)) {
        throw std::invalid_argument("Choose a logo smaller than 5 MB.");
    }
    // The size is checked again on the bytes really read, because stat may have failed or the file
    // may have grown since.
    const auto bytes = TMBReadFileBytes(file);
    if (!bytes || bytes->size() > maximumLogoBytes || !TMBDecodeImage(*bytes)) {
        throw std::invalid_argument("The logo could not be decoded.");
    }
    logoData_ = *bytes;
    status_ = "Logo selected. Update Preview to apply it.";
    notifySettingsChanged();
}

void TMBPublishController::clearLogo()
{
    logoData_.reset();
    status_ = "Logo cleared. Update Preview to apply it.";
    notifySettingsChanged();
}

// Gives PNG whatever format was chosen, so the site and the book can both store the logo as
// logo.png.
std::optional<std::string> TMBPublishController::logoAsPNG() const
{
    if (!logoData_)
        return std::nullopt;
    return TMBImageAsPNG(*logoData_);
}

} // namespace TMB::Loftra
