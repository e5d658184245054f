#pragma once
// The per-user history database: identities of Markdown files, their saved versions, writing
// alternatives, Publish preferences and the cloud upload outbox, in one SQLite file
// "DocumentHistory.sqlite" under $XDG_DATA_HOME/Tambrel (folder 0700, file 0600).
//
// Every operation is synchronous and may be called from any thread: it checks its arguments,
// then runs its reads and its one save under the store's lock, inside one BEGIN IMMEDIATE ...
// COMMIT; any failure rolls the whole operation back, so the database holds exactly what it held
// before. Failures are thrown as TMBError (TMBHistoryError.h); errors of the platform (SQLite,
// POSIX, property lists) arrive in their own domains. Identities are upper-case UUID text and
// every query by document identity upper-cases its argument; lookups by a version's or an item's
// own identity compare the text unchanged.
//
// Files are named by absolute paths. A file's identity lives in its extended attribute
// "user.com.tambrel.document-id" and in a binding row that remembers the path and the file's
// device and inode; where the file system keeps no user attributes, the binding alone identifies
// the file.

#include "TMBCore/history/TMBHistoryError.h"
#include "TMBCore/history/TMBPortableHistory.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// Announced to observers after every recording, also when an unnamed save equal to the newest
// version added no row; its one piece of information is the upper-cased document identity.
inline constexpr std::string_view TMBDocumentStoreDidRecordVersionNotification = "TMBDocumentStoreDidRecordVersion";

// The placeholder url of a binding whose file place was taken by a newly created file.
inline constexpr std::string_view TMBDisconnectedURLPrefix = "tambrel-disconnected://";

// One document known on this computer (see localDocuments).
struct TMBLocalDocument {
    std::string uuid;
    std::string title; // file name with extension, or "Saved document"
    std::optional<std::filesystem::path> file;
};

// A saved version with its bytes.
struct TMBSavedVersion {
    std::string uuid;
    std::string name; // empty for an unnamed save
    std::string data;
    double savedAt = 0; // seconds since 1970
    std::string hash;
};

// A saved version without its bytes, for lists.
struct TMBSavedVersionSummary {
    std::string uuid;
    std::string name;
    double savedAt = 0;
    std::string hash;
    std::string source; // provenance source; "local" when none is stored
};

// A new writing alternative: `data` replaces the UTF-16 range of `baseData`, the whole text it
// was written against. Kind is "paragraph" or "section".
struct TMBWritingAlternativeRequest {
    std::string_view data;
    std::string_view baseData;
    std::uint64_t rangeStart = 0;
    std::uint64_t rangeLength = 0;
    std::string_view kind;
    std::string_view name;
    std::string_view documentUUID;
};

// A stored writing alternative.
struct TMBWritingAlternative {
    std::string uuid;
    std::string name;
    std::string kind;
    std::string data;
    std::string baseData;
    std::int64_t rangeStart = 0;
    std::int64_t rangeLength = 0;
    double createdAt = 0;
};

// An item of the upload outbox that waits for its upload.
struct TMBPendingCloudItem {
    std::string accountID;
    std::string documentUUID;
    std::string itemUUID;
    std::string domain; // "history", "variants" or "recovery"
    std::int64_t attemptCount = 0;
    std::string lastError; // empty when none
    TMBPlistValue item;    // the normalised portable item to upload
};

class TMBDocumentStore {
public:
    // The store of this process over $XDG_DATA_HOME/Tambrel. Null when no such folder can be
    // found or opening fails (the reason, when asked for, in `failure`); a failed open is tried
    // again on the next call.
    static std::shared_ptr<TMBDocumentStore> sharedStore(std::string* failure = nullptr);

    // Opens or creates "DocumentHistory.sqlite" in `directory` (an absolute path, created 0700),
    // migrating a store of an older model version. Throws code 3 "The history database needs a
    // local directory." for a relative path; general error 134100 "This document history uses an
    // unsupported database version. The original database has been preserved." for a file of no
    // known version (left untouched); the platform's error otherwise. A file that SQLite finds
    // damaged (its quick check fails, or it is no database) is never written into: it is set
    // aside under a name of its own and a new, empty store is started in its place.
    static std::shared_ptr<TMBDocumentStore> open(const std::filesystem::path& directory);

    // The folder that holds the database.
    const std::filesystem::path& directory() const;
    // Where a damaged database found at opening was set aside, when one was.
    const std::optional<std::filesystem::path>& setAsideDatabase() const;

    ~TMBDocumentStore();
    TMBDocumentStore(const TMBDocumentStore&) = delete;
    TMBDocumentStore& operator=(const TMBDocumentStore&) = delete;

    // --- Document identity

    // The file's identity: its attribute, else the binding that reaches the same file, else a
    // new one; bound to the file. Refuses a file that cannot be matched to its history (code 2).
    std::string documentUUIDForFile(const std::filesystem::path& file);
    // Binds a known identity to the file (writes the attribute and the binding). Refuses a file
    // of another document, a file connected to another identity and an identity reachable
    // through another file (code 2).
    void bindDocumentUUID(std::string_view documentUUID, const std::filesystem::path& file);
    // Reconnects a file that lost its attribute (another program replaced it by a new file while
    // nothing watched) to the history whose binding reaches its path, when the file's text is one
    // of that history's saved versions. Answers that identity, or nothing when no history matches.
    std::optional<std::string> reconnectFileByText(const std::filesystem::path& file);
    // A fresh identity replacing the one the file inherited (Save As, a separate history).
    std::string assignNewDocumentUUID(const std::filesystem::path& file);
    // A fresh identity for a file just written by TMBWriteNewMarkdownFile; bindings that reached
    // the same place are disconnected. Refuses a file that already carries an identity (code 2).
    std::string assignCreatedDocumentUUID(const std::filesystem::path& file);
    // The file currently bound to the identity, when it is reachable.
    std::optional<std::filesystem::path> resolvedFileForDocumentUUID(std::string_view documentUUID);
    // Every document known here: bound ones and those with only versions, alternatives or
    // preferences, sorted by title as a file browser sorts, then by identity.
    std::vector<TMBLocalDocument> localDocuments();

    // --- Saved versions

    // Binds the identity to the file (none when the path is empty), then records the bytes as a
    // version with the provenance
    // (a dictionary: "source" one of "local", "git", "cloud", "mcp", "restore"; optional
    // "sourceDocumentUUID", "snapshotUUID", "savedAt"). An unnamed save equal to the newest
    // version records nothing and still succeeds. Refuses an invalid identity or provenance and
    // bytes that are not UTF-8 (code 6). Observers hear of every success.
    void recordSavedData(std::string_view bytes, std::string_view documentUUID, const std::filesystem::path& file,
                         std::string_view versionName, const TMBPlistValue& provenance);
    void recordSavedData(std::string_view bytes, std::string_view documentUUID, const std::filesystem::path& file,
                         std::string_view versionName);
    // Every version of the document with its bytes, newest first.
    std::vector<TMBSavedVersion> savedVersionsForDocumentUUID(std::string_view documentUUID);
    // Every version of the document without its bytes, newest first.
    std::vector<TMBSavedVersionSummary> savedVersionSummariesForDocumentUUID(std::string_view documentUUID);
    // The bytes of one version (identity compared exactly); code 1 "This saved version no longer
    // exists." when there is none.
    std::string dataForVersionUUID(std::string_view versionUUID);

    // Observers of recordings, called on the recording thread after the store's lock is released
    // (a window hands the call to its own thread). Answers a token for removeRecordObserver.
    using RecordObserver = std::function<void(const std::string& documentUUID)>;
    std::uint64_t addRecordObserver(RecordObserver observer);
    void removeRecordObserver(std::uint64_t token);

    // --- Writing alternatives and Publish preferences

    // Stores a new alternative and answers its identity. Code 4 for text that is not UTF-8, a
    // range outside the whole text or inside a surrogate pair, or another kind; code 1 for an
    // invalid identity.
    std::string recordVariant(const TMBWritingAlternativeRequest& request);
    // The document's alternatives, newest first.
    std::vector<TMBWritingAlternative> variantsForDocumentUUID(std::string_view documentUUID);
    // Replaces the document's Publish preferences. Code 1 for an invalid identity, code 5 for
    // settings that are no dictionary or hold a local path, URL or bookmark at any depth.
    void savePublishSettings(const TMBPlistValue& settings, std::string_view documentUUID);
    // The stored preferences; nothing when none are stored; code 5 when they are damaged.
    std::optional<TMBPlistDictionary> publishSettingsForDocumentUUID(std::string_view documentUUID);

    // --- Portable history items

    // The document's versions (domain "history") or alternatives ("variants") as normalised
    // items, oldest first, then by item identity. Code 6 for another domain or an invalid
    // identity, and for a record that cannot be made portable.
    std::vector<TMBPlistValue> portableItemsForDocumentUUID(std::string_view documentUUID, std::string_view domain);
    // Stores downloaded version and variant items, all or nothing. Code 6 for a value that is no
    // array, an invalid item or a backup; code 7 when an identity holds other content.
    void importPortableItems(const TMBPlistValue& items);

    // --- Cloud upload outbox

    // Queues items for upload under the account (1 to 256 UTF-16 units), all or nothing; an item
    // already queued with equal content changes nothing. Code 8 for the account, 6 for an
    // invalid item, 7 when the account's item identity holds other content.
    void enqueuePortableItems(const TMBPlistValue& items, std::string_view accountID);
    // The unconfirmed items of one account, document and domain, by item identity.
    std::vector<TMBPendingCloudItem> pendingCloudItems(std::string_view accountID, std::string_view documentUUID,
                                                       std::string_view domain);
    // Marks an item uploaded (the first confirmation date stays).
    void acknowledgeCloudItem(std::string_view itemUUID, std::string_view documentUUID, std::string_view domain,
                              std::string_view accountID);
    // Counts a failed upload of a pending item and keeps the first 4096 UTF-16 units of the
    // description; a confirmed item is left as it is. Code 8 when the description is missing.
    void recordCloudItemFailure(std::string_view itemUUID, std::string_view documentUUID, std::string_view domain,
                                std::string_view accountID, std::optional<std::string_view> description);

    // --- Import of another history folder

    // Merges the versions, alternatives and Publish preferences of the "DocumentHistory.sqlite"
    // in `directory` (any known model version, opened read-only), all or nothing. Code 3 for a
    // folder without a history, an unknown version or an invalid record; code 7 when an identity
    // holds other content.
    void importLocalHistory(const std::filesystem::path& directory);

private:
    struct State;
    explicit TMBDocumentStore(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace TMB::Loftra
