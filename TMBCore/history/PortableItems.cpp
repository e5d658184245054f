// Schema version 1 of the portable history item: its check and normal form, and the store's
// view of the same check (refusals as store code 6). Every refusal of the schema carries one
// sentence, so a peer learns only that an item is not exact version 1.

#include "TMBCore/history/HistoryInternal.h"
#include "TMBCore/history/TMBPortableHistory.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace TMB::Loftra {

using namespace detail;

namespace {

// Checks a history item and rebuilds it as a fresh dictionary, leaving the input as it was.
// TMBCloudHistoryValidateItem picks the key list by kind, checks the fields all kinds share, then
// adds those of a version or a variant. Small helpers answer null or false and leave the refusal
// to their caller, while checkedText, normalisedProvenance and addVariantFields refuse by
// themselves. portableItem runs the same check for the store and translates its error;
// portableItems does so for an array. Equal content thus ends in equal items, which the store's
// comparison and the wire form both build on.
constexpr std::string_view schemaText =
    "Cloud history requires the exact portable v1 schema, matching content hashes and scalar-safe UTF-16 ranges "
    "(16 MiB per text).";
// 9999-12-31 23:59:59 UTC, the last second every peer's calendar can show.
constexpr double latestSavedAt = 253402300799.0;
constexpr size_t nameLimit = 4096; // UTF-16 units

using Keys = std::span<const std::string_view>;
// These lists are closed: a key outside them refuses the item. They do not say which keys are
// required; that falls to the field checks, which leave only parentUUID and provenance optional
// here.
constexpr std::string_view versionKeys[] = {"kind", "documentUUID", "uuid",       "name",      "savedAt",
                                            "data", "hash",         "parentUUID", "provenance"};
constexpr std::string_view variantKeys[] = {"kind",     "documentUUID", "uuid",        "name",
                                            "savedAt",  "data",         "hash",        "baseData",
                                            "baseHash", "rangeStart",   "rangeLength", "variantKind"};
// Backups have no name, so one that carries a name is refused for its key.
constexpr std::string_view backupKeys[] = {"kind", "documentUUID", "uuid", "savedAt", "data", "hash"};
constexpr std::string_view provenanceKeys[] = {"source", "sourceDocumentUUID", "snapshotUUID", "savedAt"};
constexpr std::string_view provenanceSources[] = {"local", "git", "cloud", "mcp", "restore"};

// Since this does not return, callers may dereference a pointer straight after the check that
// refuses null.
[[noreturn]] void refuse()
{
    throw TMBHistoryError(TMBCloudHistoryError::schemaInvalid, schemaText);
}

bool contains(Keys list, std::string_view text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A number that is no boolean, finite, not negative (NaN fails) and at most `largest`.
bool historyNumber(const TMBPlistValue* value, double largest)
{
    if (!value || !value->isNumber())
        return false;
    const double number = value->number();
    // Negative zero passes this test, as -0.0 >= 0 holds; normalisedNumber removes the sign later.
    return std::isfinite(number) && number >= 0 && number <= largest;
}

// Answers the text as it was spelled, pointing into the item; callers store and compare it in
// upper case.
const std::string* historyUUID(const TMBPlistValue* value)
{
    const auto* text = value ? value->get<std::string>() : nullptr;
    return text && parseUUID(*text) ? text : nullptr;
}

// Tests only that no foreign key is present. A missing key goes unnoticed here, and an empty
// dictionary passes.
bool historyKeys(const TMBPlistValue& value, Keys allowed)
{
    const auto* dictionary = value.get<TMBPlistDictionary>();
    if (!dictionary)
        return false;
    return std::all_of(dictionary->begin(), dictionary->end(),
                       [&](const auto& entry) { return contains(allowed, entry.first); });
}

// Null means either a missing key or a value of another type. Optional keys are therefore looked
// up with find() first, so that a wrong type is refused and not taken for absence.
const std::string* string(const TMBPlistValue& item, std::string_view key)
{
    const auto* value = item.find(key);
    return value ? value->get<std::string>() : nullptr;
}

// A text of the item: at most 16 MiB of UTF-8 whose hash under `hashKey` matches.
const std::string& checkedText(const TMBPlistValue& item, std::string_view dataKey, std::string_view hashKey)
{
    const auto* value = item.find(dataKey);
    const auto* data = value ? value->get<TMBPlistData>() : nullptr;
    const auto* hash = string(item, hashKey);
    // Size and encoding are settled before the hash is computed, so an oversized text costs no
    // hashing. The reference returned below points into the item, which has to outlive it.
    if (!data || !hash || data->bytes.size() > TMBPortableTextLimit || !isUTF8(data->bytes))
        refuse();
    if (*hash != TMBContentHash(data->bytes))
        refuse();
    return data->bytes;
}

double normalisedNumber(double number)
{
    // Without this, -0.0 and 0.0 would compare equal yet be written as "-0" and "0", giving one
    // item two wire forms.
    return number + 0.0; // negative zero becomes zero
}

// Only the source is required. An optional field that is present but malformed refuses the whole
// item and is not dropped.
TMBPlistValue normalisedProvenance(const TMBPlistValue& provenance)
{
    if (!historyKeys(provenance, provenanceKeys))
        refuse();
    const auto* source = string(provenance, "source");
    if (!source || !contains(provenanceSources, *source))
        refuse();
    TMBPlistDictionary normal{{"source", *source}};
    for (const std::string_view key : {"sourceDocumentUUID", "snapshotUUID"}) {
        if (const auto* value = provenance.find(key)) {
            const auto* identity = historyUUID(value);
            if (!identity)
                refuse();
            normal.emplace(key, upperCased(*identity));
        }
    }
    if (const auto* savedAt = provenance.find("savedAt")) {
        if (!historyNumber(savedAt, latestSavedAt))
            refuse();
        normal.emplace("savedAt", normalisedNumber(savedAt->number()));
    }
    return normal;
}

void addVariantFields(const TMBPlistValue& item, TMBPlistDictionary& normal)
{
    const std::string& base = checkedText(item, "baseData", "baseHash");
    // The result is used without a test because checkedText has already refused a base that is not
    // UTF-8. Ranges count UTF-16 units of this base text, not bytes.
    const auto units = Plist::TMBDecodeUTF8Strictly(base);
    const double length = static_cast<double>(units->size());
    const auto* start = item.find("rangeStart");
    const auto* rangeLength = item.find("rangeLength");
    const auto* kind = string(item, "variantKind");
    // Both numbers are held within 0 and the base length before the casts below; converting a
    // negative, NaN or huge double to an unsigned integer would be undefined.
    if (!historyNumber(start, length) || !historyNumber(rangeLength, length))
        refuse();
    // A real with a whole value is taken, so 3.0 becomes the integer 3, while 2.5 is refused.
    if (std::floor(start->number()) != start->number() || std::floor(rangeLength->number()) != rangeLength->number()) {
        refuse();
    }
    if (!kind || (*kind != "paragraph" && *kind != "section"))
        refuse();
    const auto startUnit = static_cast<std::uint64_t>(start->number());
    const auto lengthUnits = static_cast<std::uint64_t>(rangeLength->number());
    // The subtraction cannot wrap, as the start is at most the size. With 10 units and start 7,
    // length 3 passes (3 > 3 is false) and length 4 is refused.
    if (lengthUnits > units->size() - startUnit)
        refuse();
    // Neither end may split a surrogate pair. In a base of "a", one emoji and "b" (4 units), start
    // 1 with length 1 ends at 2, inside the pair, and is refused; length 2 ends at 3 and passes.
    if (!isScalarBoundary(*units, startUnit) || !isScalarBoundary(*units, startUnit + lengthUnits))
        refuse();
    normal.emplace("baseData", TMBPlistData{base});
    normal.emplace("baseHash", *string(item, "baseHash"));
    // Stored as 64-bit integers whatever number type came in; the store's insert reads exactly
    // this type.
    normal.emplace("rangeStart", static_cast<std::int64_t>(startUnit));
    normal.emplace("rangeLength", static_cast<std::int64_t>(lengthUnits));
    normal.emplace("variantKind", *kind);
}

} // namespace

TMBPlistValue TMBCloudHistoryValidateItem(const TMBPlistValue& item)
{
    if (!item.get<TMBPlistDictionary>())
        refuse();
    const auto* kind = string(item, "kind");
    if (!kind || (*kind != "version" && *kind != "variant" && *kind != "backup"))
        refuse();
    const bool isVersion = *kind == "version";
    const bool isVariant = *kind == "variant";
    const Keys allowed = isVersion ? Keys(versionKeys) : isVariant ? Keys(variantKeys) : Keys(backupKeys);
    if (!historyKeys(item, allowed))
        refuse();
    const auto* documentUUID = historyUUID(item.find("documentUUID"));
    const auto* uuid = historyUUID(item.find("uuid"));
    if (!documentUUID || !uuid)
        refuse();
    const std::string* name = nullptr;
    if (isVersion || isVariant) {
        name = string(item, "name");
        // A missing name and one whose length cannot be told both end as nullopt and are refused.
        // A character outside the basic plane counts as two units, so 2048 emoji fill the limit.
        const auto nameLength = name ? utf16Length(*name) : std::nullopt;
        if (!nameLength || *nameLength > nameLimit)
            refuse();
    }
    const auto* savedAt = item.find("savedAt");
    if (!historyNumber(savedAt, latestSavedAt))
        refuse();
    const std::string& data = checkedText(item, "data", "hash");

    TMBPlistDictionary normal{
        {"kind", *kind},
        {"documentUUID", upperCased(*documentUUID)},
        {"uuid", upperCased(*uuid)},
        {"savedAt", normalisedNumber(savedAt->number())},
        {"data", TMBPlistData{data}},
        {"hash", *string(item, "hash")},
    };
    // The rounded time is assigned, since emplace would keep the value already there. For example
    // 0.0625 s gives 62.5 ms, rounds to 63 and is kept as 0.063.
    if (!isVersion && !isVariant) {
        // Backups keep whole milliseconds, halves rounded away from zero.
        normal["savedAt"] = normalisedNumber(std::round(savedAt->number() * 1000) / 1000);
        return normal;
    }
    normal.emplace("name", *name);
    if (isVersion) {
        if (const auto* parent = item.find("parentUUID")) {
            const auto* parentUUID = historyUUID(parent);
            // Compared in upper case, so a version that names itself as parent in other letter
            // case is still refused.
            if (!parentUUID || upperCased(*parentUUID) == upperCased(*uuid))
                refuse();
            normal.emplace("parentUUID", upperCased(*parentUUID));
        }
        if (const auto* provenance = item.find("provenance"))
            normal.emplace("provenance", normalisedProvenance(*provenance));
        return normal;
    }
    addVariantFields(item, normal);
    return normal;
}

namespace detail {

TMBPlistValue portableItem(const TMBPlistValue& value)
{
    // Only TMBError is translated; other exceptions, such as a failed allocation, pass through
    // unchanged.
    try {
        return TMBCloudHistoryValidateItem(value);
    } catch (const TMBError& refusal) {
        const std::string text = refusal.message();
        throw TMBStoreError(TMBDocumentStoreError::invalidSnapshot,
                            text.empty() ? "The synchronized history item is invalid." : text);
    }
}

std::vector<TMBPlistValue> portableItems(const TMBPlistValue& value, Backups backups)
{
    const auto* array = value.get<TMBPlistArray>();
    if (!array) {
        throw TMBStoreError(TMBDocumentStoreError::invalidSnapshot,
                            "Portable history must be an array of immutable items.");
    }
    std::vector<TMBPlistValue> items;
    items.reserve(array->size());
    // The first bad element throws, so a caller gets the full list in its original order or
    // nothing. An empty array gives an empty list.
    for (const TMBPlistValue& element : *array) {
        TMBPlistValue item = portableItem(element);
        // The kind needs no null test, because a normalised item holds it as a string.
        if (backups == Backups::refused && *item.find("kind")->get<std::string>() == "backup") {
            throw TMBStoreError(TMBDocumentStoreError::invalidSnapshot,
                                "Recovery backups are not saved versions or writing variants.");
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace detail
} // namespace TMB::Loftra
