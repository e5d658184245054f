// Saved versions: recording the text of a document as an immutable version with its parent, its
// content hash and where the text came from, skipping an unnamed save equal to the newest
// version, and reading versions back whole, as light summaries, or one version's bytes.

#include "TMBCore/history/HistoryInternal.h"

namespace TMB::Loftra {

using namespace detail;

namespace {

constexpr std::string_view invalidSnapshotText = "A saved snapshot needs a valid identity and exact source provenance.";
constexpr std::string_view defaultSource = "local";

// Newest first; a version recorded in the same instant as another still comes after it.
constexpr std::string_view newestFirst = " ORDER BY savedAt DESC, rowid DESC";
// The version recorded last, whatever its date: rows are only ever added, so the row number is a
// sequence no clock can turn back, and an imported version or a clock set back does not make
// another version the parent or the one the skip rule compares with.
constexpr std::string_view lastRecorded = " ORDER BY rowid DESC";

} // namespace

void TMBDocumentStore::recordSavedData(std::string_view bytes, std::string_view documentUUID,
                                       const std::filesystem::path& file, std::string_view versionName)
{
    recordSavedData(bytes, documentUUID, file, versionName, TMBPlistDictionary{{"source", std::string(defaultSource)}});
}

void TMBDocumentStore::recordSavedData(std::string_view bytes, std::string_view documentUUID,
                                       const std::filesystem::path& file, std::string_view versionName,
                                       const TMBPlistValue& provenance)
{
    if (!parseUUID(documentUUID) || !provenance.get<TMBPlistDictionary>()) {
        throw TMBStoreError(TMBDocumentStoreError::invalidSnapshot, invalidSnapshotText);
    }
    // Bytes that are not UTF-8 could never be exported, shown or compared again, and a version
    // is never removed: such a version would spoil the document's history for good.
    if (!isUTF8(bytes))
        throw TMBStoreError(TMBDocumentStoreError::invalidSnapshot, invalidSnapshotText);

    // The provenance passes the portable item's rules, checked on a probe item.
    const TMBPlistValue probe = portableItem(TMBPlistDictionary{
        {"kind", "version"},
        {"uuid", newUUID()},
        {"documentUUID", std::string(documentUUID)},
        {"name", ""},
        {"savedAt", 0},
        {"data", TMBPlistData{}},
        {"hash", TMBContentHash("")},
        {"provenance", provenance},
    });
    const std::string storedProvenance = encodePlist(*probe.find("provenance"));

    if (!file.empty())
        bindDocumentUUID(documentUUID, file);

    const std::string document = documentKey(documentUUID);
    {
        std::lock_guard lock(state_->mutex);
        SQLiteConnection& connection = state_->connection;
        WriteTransaction transaction(connection);
        auto newest = connection.prepare("SELECT uuid, contentHash, rowid FROM SavedVersion WHERE documentUUID = ?" +
                                         std::string(lastRecorded) + " LIMIT 1");
        newest.bind(document);
        const bool hasNewest = newest.step();
        const std::string hash = TMBContentHash(bytes);
        bool unchanged = false;
        if (hasNewest && versionName.empty() && newest.text(1) == hash) {
            auto newestData = connection.prepare("SELECT data FROM SavedVersion WHERE rowid = ?");
            newestData.bind(newest.integer(2));
            unchanged = newestData.step() && newestData.blob(0) == bytes;
        }
        if (!unchanged) {
            connection
                .prepare("INSERT INTO SavedVersion (uuid, documentUUID, parentUUID, name, data, contentHash, savedAt, "
                         "provenance) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(newUUID())
                .bind(document)
                .bindOptional(hasNewest ? std::optional(newest.text(0)) : std::nullopt)
                .bind(versionName)
                .bindBlob(bytes)
                .bind(hash)
                .bind(currentDate())
                .bindBlob(storedProvenance)
                .run();
            transaction.commit();
        }
    }

    std::vector<RecordObserver> observers;
    {
        std::lock_guard lock(state_->observersMutex);
        for (const auto& entry : state_->observers)
            observers.push_back(entry.second);
    }
    for (const RecordObserver& observer : observers)
        observer(document);
}

std::vector<TMBSavedVersion> TMBDocumentStore::savedVersionsForDocumentUUID(std::string_view documentUUID)
{
    std::lock_guard lock(state_->mutex);
    auto query = state_->connection.prepare(
        "SELECT uuid, name, data, savedAt, contentHash FROM SavedVersion WHERE documentUUID = ?" +
        std::string(newestFirst));
    query.bind(documentKey(documentUUID));
    std::vector<TMBSavedVersion> versions;
    while (query.step()) {
        versions.push_back({.uuid = query.text(0),
                            .name = query.text(1),
                            .data = query.blob(2),
                            .savedAt = query.real(3),
                            .hash = query.text(4)});
    }
    return versions;
}

std::vector<TMBSavedVersionSummary>
TMBDocumentStore::savedVersionSummariesForDocumentUUID(std::string_view documentUUID)
{
    std::lock_guard lock(state_->mutex);
    auto query = state_->connection.prepare(
        "SELECT uuid, name, savedAt, contentHash, provenance FROM SavedVersion WHERE documentUUID = ?" +
        std::string(newestFirst));
    query.bind(documentKey(documentUUID));
    std::vector<TMBSavedVersionSummary> summaries;
    while (query.step()) {
        std::string source(defaultSource);
        if (const auto provenance = query.optionalBlob(4)) {
            try {
                const TMBPlistValue decoded = decodePlist(*provenance);
                const auto* value = decoded.find("source");
                if (value && value->get<std::string>())
                    source = *value->get<std::string>();
            } catch (const TMBError&) {
                // A provenance that no longer reads leaves the version "local".
            }
        }
        summaries.push_back({.uuid = query.text(0),
                             .name = query.text(1),
                             .savedAt = query.real(2),
                             .hash = query.text(3),
                             .source = std::move(source)});
    }
    return summaries;
}

std::string TMBDocumentStore::dataForVersionUUID(std::string_view versionUUID)
{
    std::lock_guard lock(state_->mutex);
    auto query = state_->connection.prepare("SELECT data FROM SavedVersion WHERE uuid = ? LIMIT 1");
    query.bind(versionUUID);
    if (!query.step()) {
        throw TMBStoreError(TMBDocumentStoreError::invalidIdentity, "This saved version no longer exists.");
    }
    return query.blob(0);
}

} // namespace TMB::Loftra
