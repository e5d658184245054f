// The merge behind the cloud documents window. Identities are matched in upper case, so a catalog
// entry written with a lower-case identity meets its copies and items; a copy listed twice counts
// once, and so does a history item (by kind, document and item identity as the item carries them).

#include "TMBCore/cloud/TMBCloudLibrary.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <filesystem>
#include <map>
#include <set>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistArray;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

namespace {

// Merges three lists into one summary dictionary per document, and derives the file name of a
// restored copy. The catalog goes in first, since its entries are assigned whole and would wipe
// counts already made. Backups and history items then each raise one count through entryFor, which
// keeps an existing entry and makes a placeholder only for an identity the catalog lacks. The map
// key is the upper-cased identity, while a catalog entry keeps its documentUUID as written.
std::string textAt(const TMBPlistValue& value, std::string_view key)
{
    const auto* entry = value.find(key);
    const auto* text = entry ? entry->get<std::string>() : nullptr;
    return text ? *text : std::string();
}

// The defaults are written only on insertion, so a second copy of the same document finds the
// counts left by the first. The returned reference stays valid while more entries are added,
// because std::map does not move its nodes.
TMBPlistDictionary& entryFor(std::map<std::string, TMBPlistDictionary>& entries, const std::string& identity,
                             std::string_view placeholderTitle)
{
    auto [found, inserted] = entries.try_emplace(identity);
    if (inserted) {
        found->second = {{"documentUUID", identity},
                         {"metadataAvailable", false},
                         {"metadata",
                          TMBPlistDictionary{{"title", std::string(placeholderTitle) + identity},
                                             {"savedVersions", TMBPlistArray{}}}},
                         {"textBackupCount", 0},
                         {"revisionCount", 0},
                         {"variantCount", 0}};
    }
    return found->second;
}

void addOne(TMBPlistDictionary& entry, const std::string& key)
{
    entry[key] = static_cast<std::int64_t>(entry[key].number()) + 1;
}

} // namespace

TMBPlistArray TMBLibraryEntries(const TMBPlistArray& catalog, const TMBPlistArray& backups,
                                const TMBPlistArray& historyItems)
{
    std::map<std::string, TMBPlistDictionary> entries;
    for (const auto& envelope : catalog) {
        const auto* dictionary = envelope.get<TMBPlistDictionary>();
        if (!dictionary)
            continue;
        auto copy = *dictionary;
        copy["metadataAvailable"] = true;
        // Counts start from zero here even if the envelope carries keys of these names, because
        // addOne continues from the stored value.
        copy["textBackupCount"] = 0;
        copy["revisionCount"] = 0;
        copy["variantCount"] = 0;
        // Two catalog entries whose identities differ only in case share a key, and the later one
        // replaces the earlier.
        entries[upperCasedText(textAt(envelope, "documentUUID"))] = std::move(copy);
    }
    std::set<std::string> seenCopies;
    for (const auto& copy : backups) {
        // The set spans all documents, so a uuid listed under two of them counts for the first
        // only. Copies without a uuid share the empty key and count once together.
        if (!seenCopies.insert(upperCasedText(textAt(copy, "uuid"))).second)
            continue;
        addOne(entryFor(entries, upperCasedText(textAt(copy, "documentUUID")), "Recovered document "), "textBackupCount");
    }
    std::set<std::string> seenItems;
    for (const auto& item : historyItems) {
        const auto kind = textAt(item, "kind");
        if (!seenItems.insert(kind + "-" + textAt(item, "documentUUID") + "-" + textAt(item, "uuid")).second)
            continue;
        addOne(entryFor(entries, upperCasedText(textAt(item, "documentUUID")), "Cloud document "),
               kind == "version" ? "revisionCount" : "variantCount");
    }
    TMBPlistArray list;
    // The list comes out in order of upper-cased identity, not in catalog order.
    for (auto& [identity, entry] : entries)
        list.emplace_back(std::move(entry));
    return list;
}

std::string TMBRestoredCopyName(std::string_view title)
{
    // Only the last path component and its last extension are dropped: "a/Notes.md" gives "Notes —
    // restored.md", and "a/b.tar.gz" gives "b.tar — restored.md". A title that is empty or ends in
    // a slash has no stem and becomes "Untitled".
    auto stem = std::filesystem::path(std::string(title)).filename().stem().string();
    if (stem.empty())
        stem = "Untitled";
    return stem + " — restored.md";
}

} // namespace TMB::Loftra
