// The portable schema of catalog metadata and its canonical JSON. The schema admits exactly a
// title, Publish preferences without any local path or identifier, and the saved versions' dates,
// names and hashes; anything else (a file binding, document text, an unknown key) is refused, so
// nothing private can reach the catalog by accident.

#include "TMBCore/cloud/TMBCloudCatalog.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <set>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistArray;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

namespace {

// refuse() sends this same text for every broken rule, so the error alone does not tell which
// field failed.
constexpr std::string_view schemaText = "Cloud metadata must use the portable schema and contain no file bindings or "
                                        "document content (maximum 1 MB).";
constexpr size_t textLimit = 4096;          // UTF-16 units of a title, a brand or a version name
constexpr size_t logoLimit = 1'000'000;     // UTF-16 units of the Base64 logo
constexpr size_t listLimit = 10000;         // saved versions, chapters
constexpr size_t jsonLimit = 1'000'000;     // bytes of the whole metadata
constexpr int maxMetadataDepth = 8;

struct NumberRange {
    std::string_view key;
    double lowest;
    double highest;
};
// Both ends belong to the range: a bodySize of 8 or 28 passes and 28.5 is refused. A missing key
// is not an error, since checkPublishPreferences tests only the entries it finds.
constexpr std::array<NumberRange, 4> numberRanges = {{
    {"bodySize", 8, 28},
    {"lineSpacing", 0, 20},
    {"headingScale", 1, 3},
    {"margin", 18, 144},
}};

struct Choice {
    std::string_view key;
    std::array<std::string_view, 3> values;
};
constexpr std::array<Choice, 3> choices = {{
    {"preset", {"Proposal", "Report", "Manual"}},
    {"fontFamily", {"Serif", "Sans", ""}},
    {"paper", {"A4", "Letter", "A4 Landscape"}},
}};

// This list is checked before any value is looked at. A new key in choices or numberRanges must be
// added here as well, or preferences that use it are refused as unknown.
constexpr std::array<std::string_view, 11> publishKeys = {"preset",       "fontFamily", "paper",  "bodySize",
                                                          "lineSpacing",  "headingScale", "margin", "brand",
                                                          "logoBase64",   "accentColor", "chapterOrder"};

// The noreturn mark lets toJSON end in this call without returning a value after it.
[[noreturn]] void refuse()
{
    throw TMBError(TMBCloudCatalogErrorDomain, static_cast<long>(TMBCloudCatalogError::invalidInput), schemaText);
}

void require(bool condition)
{
    if (!condition)
        refuse();
}

// Tests only that no foreign key is present; a missing key passes, and so does an empty
// dictionary. Callers that need a key must also check the size or look the key up.
bool keysAmong(const TMBPlistDictionary& dictionary, std::initializer_list<std::string_view> allowed)
{
    return std::all_of(dictionary.begin(), dictionary.end(), [&](const auto& entry) {
        return std::find(allowed.begin(), allowed.end(), entry.first) != allowed.end();
    });
}

// A null value, a value that is not text and a text without a valid UTF-16 length all fail the
// same way, so callers can pass the result of find() directly. The limit itself is still allowed,
// and a character outside the basic plane counts as two units.
bool shortText(const TMBPlistValue* value, size_t limit)
{
    const auto* text = value ? value->get<std::string>() : nullptr;
    const auto length = text ? Plist::TMBUTF16LengthOfUTF8(*text) : std::nullopt;
    return length && *length <= limit;
}

// A number: numeric, not a boolean, finite, within the range (ends included).
bool numberIn(const TMBPlistValue& value, double lowest, double highest)
{
    if (!value.isNumber())
        return false;
    const double number = value.number();
    return std::isfinite(number) && number >= lowest && number <= highest;
}

// Standard Base64 without white space: groups of four, padding only at the end.
bool isBase64(std::string_view text)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        return false;
    // For "TWE=" the last other character is at index 2, so the padding is 4 - 3 = 1. If the text
    // is empty or only "=", the search gives npos, and npos + 1 wraps to 0: "====" then counts 4
    // and is refused, while an empty text counts 0 and passes.
    const auto padding = text.size() - std::min(text.find_last_not_of('=') + 1, text.size());
    if (padding > 2)
        return false;
    const auto body = text.substr(0, text.size() - padding);
    // The trailing padding is already cut off and "=" is not in the alphabet, so a "=" further
    // forward is caught here as a foreign character.
    return body.find_first_not_of(alphabet) == std::string_view::npos;
}

// UUID texts without repeats, compared in upper case.
bool distinctUUIDs(const std::vector<std::string>& texts)
{
    std::set<std::string> seen;
    for (const auto& text : texts) {
        // The set holds the form that cloudUUID returns, not the given text, so two spellings of
        // one UUID count as a repeat.
        const auto uuid = cloudUUID(text);
        if (!uuid || !seen.insert(*uuid).second)
            return false;
    }
    return true;
}

// Each preference is optional, so an empty dictionary passes. Unknown keys have to be refused in
// the first loop, because the later lookups ask only for known keys and would pass over the rest
// in silence.
void checkPublishPreferences(const TMBPlistValue& value)
{
    const auto* preferences = value.get<TMBPlistDictionary>();
    require(preferences != nullptr);
    for (const auto& [key, entry] : *preferences)
        require(std::find(publishKeys.begin(), publishKeys.end(), key) != publishKeys.end());
    for (const auto& choice : choices) {
        if (const auto* entry = value.find(choice.key)) {
            const auto* text = entry->get<std::string>();
            // The test for empty text is needed before the search: fontFamily has only two values,
            // and its unused third slot would otherwise match an empty text.
            require(text && !text->empty() &&
                    std::find(choice.values.begin(), choice.values.end(), *text) != choice.values.end());
        }
    }
    for (const auto& range : numberRanges) {
        if (const auto* entry = value.find(range.key))
            require(numberIn(*entry, range.lowest, range.highest));
    }
    if (const auto* brand = value.find("brand"))
        require(shortText(brand, textLimit));
    // shortText has to come first, as it proves that the entry is text; only then may the pointer
    // from get be dereferenced.
    if (const auto* logo = value.find("logoBase64"))
        require(shortText(logo, logoLimit) && isBase64(*logo->get<std::string>()));
    if (const auto* accent = value.find("accentColor")) {
        const auto* components = accent->get<TMBPlistArray>();
        // Exactly three components are needed, each from 0 to 1: [0, 0.5, 1] passes, [0, 0.5] does
        // not.
        require(components && components->size() == 3);
        for (const auto& component : *components)
            require(numberIn(component, 0, 1));
    }
    if (const auto* order = value.find("chapterOrder")) {
        const auto* chapters = order->get<TMBPlistArray>();
        require(chapters && chapters->size() <= listLimit);
        std::vector<std::string> texts;
        for (const auto& chapter : *chapters) {
            require(chapter.get<std::string>() != nullptr);
            texts.push_back(*chapter.get<std::string>());
        }
        require(distinctUUIDs(texts));
    }
}

void checkSavedVersions(const TMBPlistValue& value)
{
    const auto* versions = value.get<TMBPlistArray>();
    require(versions && versions->size() <= listLimit);
    std::vector<std::string> uuids;
    for (const auto& version : *versions) {
        const auto* entry = version.get<TMBPlistDictionary>();
        // Four entries whose keys are all among four allowed ones, with no key twice, means that
        // each is present. The find() calls below rely on this and are dereferenced without a null
        // check.
        require(entry && entry->size() == 4 && keysAmong(*entry, {"uuid", "savedAt", "name", "hash"}));
        const auto* uuid = version.find("uuid")->get<std::string>();
        const auto* hash = version.find("hash")->get<std::string>();
        // In the portable form savedAt is a plain number, so an entry that holds a date value is
        // refused here.
        require(uuid && hash && isContentHash(*hash) && numberIn(*version.find("savedAt"), 0, latestCloudDate) &&
                shortText(version.find("name"), textLimit));
        uuids.push_back(*uuid);
    }
    // Repeats can only be judged across the whole list, so the UUIDs are collected first and
    // checked after the loop.
    require(distinctUUIDs(uuids));
}

// Converts recursively and refuses any type without a branch here, such as data or dates. A
// nlohmann object keeps its keys sorted, so the output does not depend on the order of the source
// dictionary.
nlohmann::json toJSON(const TMBPlistValue& value)
{
    if (const auto* dictionary = value.get<TMBPlistDictionary>()) {
        auto object = nlohmann::json::object();
        for (const auto& [key, entry] : *dictionary)
            object[key] = toJSON(entry);
        return object;
    }
    if (const auto* array = value.get<TMBPlistArray>()) {
        auto list = nlohmann::json::array();
        for (const auto& entry : *array)
            list.push_back(toJSON(entry));
        return list;
    }
    if (const auto* text = value.get<std::string>())
        return *text;
    if (const auto* flag = value.get<bool>())
        return *flag;
    if (const auto* integer = value.get<std::int64_t>())
        return *integer;
    // The bound lies just below 2^53, so the conversion to an integer is exact. 12.0 is written as
    // 12, while 12.5 stays a real number.
    if (const auto* real = value.get<double>()) {
        // Whole numbers are written as integers, as the platform's JSON writer does.
        if (std::trunc(*real) == *real && std::fabs(*real) < 9.0e15)
            return static_cast<std::int64_t>(*real);
        return *real;
    }
    refuse();
}

} // namespace

// Checks first and serializes afterwards, so toJSON sees only metadata that passed. The title is
// required, because shortText fails on a missing entry; the other two keys are optional. The
// document UUID is only checked for form and does not appear in the result.
std::string TMBCloudCatalogValidatedMetadataData(const TMBPlistValue& metadata, std::string_view documentUUID)
{
    require(cloudUUID(documentUUID).has_value());
    const auto* dictionary = metadata.get<TMBPlistDictionary>();
    require(dictionary && keysAmong(*dictionary, {"title", "publishPreferences", "savedVersions"}));
    require(shortText(metadata.find("title"), textLimit));
    if (const auto* preferences = metadata.find("publishPreferences"))
        checkPublishPreferences(*preferences);
    if (const auto* versions = metadata.find("savedVersions"))
        checkSavedVersions(*versions);
    // The size is measured on the finished UTF-8 text, with escapes and keys included. The logo
    // may by itself be as long as this limit, so a logo that passes its own check can still make
    // the whole too large.
    auto json = toJSON(metadata).dump();
    require(json.size() <= jsonLimit);
    return json;
}

// Rebuilds the value tree and checks nothing but the depth. Keys and ranges are the business of
// TMBCloudCatalogValidatedMetadataData.
TMBPlistValue detail::catalogMetadataFromJSON(const nlohmann::json& json, int depth)
{
    // The schema nests three levels deep; anything deeper is refused before it could recurse far.
    require(depth <= maxMetadataDepth);
    switch (json.type()) {
    case nlohmann::json::value_t::object: {
        TMBPlistDictionary dictionary;
        for (const auto& [key, element] : json.items())
            dictionary[key] = catalogMetadataFromJSON(element, depth + 1);
        return dictionary;
    }
    case nlohmann::json::value_t::array: {
        TMBPlistArray array;
        for (const auto& element : json)
            array.push_back(catalogMetadataFromJSON(element, depth + 1));
        return array;
    }
    case nlohmann::json::value_t::string:
        return json.get<std::string>();
    case nlohmann::json::value_t::boolean:
        return json.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return json.get<std::int64_t>();
    // The nlohmann parser stores a whole number without a minus sign as unsigned, so 12 comes
    // through here and becomes the double 12.0, which toJSON writes as 12 again. Beyond 2^53 a
    // double can no longer hold every whole number.
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return json.get<double>();
    default:
        // A JSON null ends up here as an empty value; toJSON has no branch for that and would
        // refuse it.
        return TMBPlistValue();
    }
}

} // namespace TMB::Loftra
