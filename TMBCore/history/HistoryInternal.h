#pragma once
// What the store's files share and no other subsystem may use: the store's state behind its
// lock, identity text, the checks that portable items and Publish preferences share, and the
// property-list bridge that turns the codec's refusals into store errors.

#include "TMBCore/history/SQLite.h"
#include "TMBCore/history/StoreModel.h"
#include "TMBCore/history/TMBDocumentStore.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

struct TMBDocumentStore::State {
    std::filesystem::path directory;
    std::optional<std::filesystem::path> setAsideDatabase;
    std::mutex mutex; // held for every operation's reads and save
    detail::SQLiteConnection connection;
    std::mutex observersMutex;
    std::map<std::uint64_t, RecordObserver> observers;
    std::uint64_t nextObserverToken = 1;
};

namespace detail {

inline constexpr std::string_view storeFileName = "DocumentHistory.sqlite";

// --- Identity text

// The upper-cased identity when the text is a UUID in 8-4-4-4-12 hexadecimal form (either case,
// nothing around it).
std::optional<std::string> parseUUID(std::string_view text);
// A new random identity, upper-case.
std::string newUUID();
std::string upperCased(std::string_view text);
// The identity argument of a query by document, upper-cased as every such query does.
inline std::string documentKey(std::string_view documentUUID)
{
    return upperCased(documentUUID);
}

// Seconds since 1970 now.
double currentDate();

// --- Text

bool isUTF8(std::string_view bytes);
// The UTF-16 length of valid UTF-8; nothing for other bytes.
std::optional<size_t> utf16Length(std::string_view bytes);
// False only for a position strictly inside a surrogate pair of the units.
bool isScalarBoundary(std::u16string_view units, std::uint64_t position);

// --- Property lists

// Reads stored property-list bytes; a refusal is general error 3840 with the codec's sentence.
TMBPlistValue decodePlist(std::string_view bytes);
std::string encodePlist(const TMBPlistValue& value);

// --- Portable items in the store's domain

// TMBCloudHistoryValidateItem with a refusal reported as store code 6.
TMBPlistValue portableItem(const TMBPlistValue& value);
enum class Backups { allowed, refused };
// The normalised items of an array, in order.
std::vector<TMBPlistValue> portableItems(const TMBPlistValue& value, Backups backups);
// True for a value a Publish preferences dictionary may hold: no key at any depth that names a
// path, URL or bookmark.
bool isPortablePublishValue(const TMBPlistValue& value);

} // namespace detail
} // namespace TMB::Loftra
