#pragma once
// Portable history items, schema version 1: the one form in which a saved version, a writing
// alternative or a recovery backup leaves the store and comes back (cloud upload, outbox,
// download). An item is a property-list dictionary whose "kind" is "version", "variant" or
// "backup"; its JSON wire form carries "schemaVersion" 1 and the texts as Base64.
//
// These functions keep no state and may be called from any thread. Refusals are TMBError of
// "com.tambrel.cloud-history" code 1.

#include "TMBCore/history/TMBHistoryError.h"
#include "TMBCore/platform/plist/TMBPlist.h"

#include <string>
#include <string_view>

namespace TMB::Loftra {

using TMB::Plist::TMBPlistArray;
using TMB::Plist::TMBPlistData;
using TMB::Plist::TMBPlistDate;
using TMB::Plist::TMBPlistDictionary;
using TMB::Plist::TMBPlistValue;

// Largest text of an item (data, baseData), and largest JSON of one item.
inline constexpr size_t TMBPortableTextLimit = 16 * 1024 * 1024;
inline constexpr size_t TMBPortableWireLimit = 64 * 1024 * 1024;

// SHA-256 of the exact bytes as 64 lower-case hexadecimal digits: the content hash of saved
// versions and of portable items.
std::string TMBContentHash(std::string_view bytes);
inline std::string TMBCloudHistoryContentHash(std::string_view bytes)
{
    return TMBContentHash(bytes);
}

// The normalised item: identities upper-cased, savedAt a real (whole milliseconds for a backup),
// ranges integers; normalising a normalised item gives an equal item.
TMBPlistValue TMBCloudHistoryValidateItem(const TMBPlistValue& item);
// The item's wire form: compact JSON with sorted keys, at most 64 MiB.
std::string TMBCloudHistoryEncodeItem(const TMBPlistValue& item);
// The normalised item read from its wire form.
TMBPlistValue TMBCloudHistoryDecodeItem(std::string_view json);

} // namespace TMB::Loftra
