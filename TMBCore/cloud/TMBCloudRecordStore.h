#pragma once
// The one interface through which every cloud service reaches storage: an account with a status and
// a stable record name, zones, typed records with change tags, conditional saves of one or two
// records, and paged queries. Two back ends implement it: a backup folder (SQLite and asset files,
// TMBBackupFolderStore.h) and a WebDAV server (cloud/webdav).
//
// Every operation is synchronous, thread-safe and meant to run off the main thread; the services
// hand their answers to the main thread themselves. Failures are thrown as TMBError, those of the
// store itself in TMBCloudStoreErrorDomain with the codes below; a service acts only on
// `zoneNotFound`, `unknownItem` and `serverRecordChanged` and passes every other error on.

#include "TMBCore/history/TMBHistoryError.h"
#include "TMBCore/platform/plist/TMBPlist.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace TMB::Loftra {

inline constexpr std::string_view TMBCloudStoreErrorDomain = "com.tambrel.cloud-store";

enum class TMBCloudStoreError : long {
    internalError = 1,
    networkFailure = 4,
    notAuthenticated = 9,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    zoneNotFound = 26,
};

inline TMBError TMBCloudStoreFailure(TMBCloudStoreError code, std::string_view message)
{
    return TMBError(TMBCloudStoreErrorDomain, static_cast<long>(code), message);
}

inline bool TMBIsCloudStoreError(const TMBError& error, TMBCloudStoreError code)
{
    return error.is(TMBCloudStoreErrorDomain, static_cast<long>(code));
}

enum class TMBCloudAccountStatus { available, noAccount, restricted, couldNotDetermine, temporarilyUnavailable };

// The zone that exists without being created (text backups live there).
inline constexpr std::string_view TMBCloudDefaultZone = "_defaultZone";

// A file attached to a record. On save the store copies the file; a fetched record's asset is a
// readable file the store keeps (never to be written by its reader).
struct TMBCloudAsset {
    std::filesystem::path file;
    bool operator==(const TMBCloudAsset&) const = default;
};

// A field: text, date (seconds since 1970, kept exactly), bytes (at most 1,000,000) or an asset.
using TMBCloudField = std::variant<std::string, Plist::TMBPlistDate, Plist::TMBPlistData, TMBCloudAsset>;

inline constexpr size_t TMBCloudBytesFieldLimit = 1'000'000;

struct TMBCloudRecord {
    std::string type;
    std::string name;
    std::map<std::string, TMBCloudField, std::less<>> fields;
    // Changes on every save; empty for a record that was never saved, which then may be saved only
    // while no record of that name exists.
    std::string changeTag;

    template <typename T>
    const T* field(std::string_view key) const
    {
        const auto found = fields.find(key);
        return found == fields.end() ? nullptr : std::get_if<T>(&found->second);
    }
    const std::string* text(std::string_view key) const { return field<std::string>(key); }
    const Plist::TMBPlistDate* date(std::string_view key) const { return field<Plist::TMBPlistDate>(key); }
    const Plist::TMBPlistData* bytes(std::string_view key) const { return field<Plist::TMBPlistData>(key); }
    const TMBCloudAsset* asset(std::string_view key) const { return field<TMBCloudAsset>(key); }
};

// A query by record type in a zone. The predicate is the conjunction of `equals` (text fields equal
// to values; only "documentUUID" and "kind" are searchable); none means always true.
struct TMBCloudQuery {
    enum class Order { none, savedAtAscending, savedAtDescending };
    std::string zone;
    std::string recordType;
    std::vector<std::pair<std::string, std::string>> equals;
    Order order = Order::none;
    std::vector<std::string> desiredKeys; // empty: every field
    size_t pageSize = 0;                  // 0: the store's own page size
};

// One matched record, a per-record error, or (from a faulty store) neither.
struct TMBCloudQueryMatch {
    std::optional<TMBCloudRecord> record;
    std::optional<TMBError> error;
};

struct TMBCloudQueryPage {
    std::vector<TMBCloudQueryMatch> matches;
    std::optional<std::string> cursor; // more pages follow
};

inline constexpr std::array<std::string_view, 2> TMBCloudSearchableKeys = {"documentUUID", "kind"};

class TMBCloudRecordStore {
public:
    virtual ~TMBCloudRecordStore() = default;

    virtual TMBCloudAccountStatus accountStatus() = 0;
    // The signed-in user's stable record name; nothing when the store has none to give.
    virtual std::optional<std::string> currentUserRecordName() = 0;
    // Called (on any thread) when the signed-in account changed. Answers a token for removal.
    virtual std::uint64_t addAccountObserver(std::function<void()> observer) = 0;
    virtual void removeAccountObserver(std::uint64_t token) = 0;

    // True when the zone exists; throws zoneNotFound when it does not; false for neither answer.
    virtual bool fetchZone(std::string_view zone) = 0;
    // True when the zone was created (or already existed); false for neither answer.
    virtual bool createZone(std::string_view zone) = 0;
    // The record; throws unknownItem when there is none; nothing for neither answer.
    virtual std::optional<TMBCloudRecord> fetchRecord(std::string_view zone, std::string_view name) = 0;
    // Saves while unchanged: a record without change tag only when none of its name exists, one
    // with a tag only while the stored record still has it; otherwise serverRecordChanged and
    // nothing of an atomic save is written. Answers the saved records with their new change tags.
    virtual std::vector<TMBCloudRecord> saveRecords(std::string_view zone, const std::vector<TMBCloudRecord>& records,
                                                    bool atomic) = 0;
    // One page of matches; pass the page's cursor to get the next.
    virtual TMBCloudQueryPage query(const TMBCloudQuery& query, const std::optional<std::string>& cursor) = 0;
};

} // namespace TMB::Loftra
