// Text backups over the record store. Every operation checks the account first and runs on the
// work queue; the staging folder of a save is private (mkdtemp, 0700) and removed on every path.

#include "TMBCore/cloud/TMBCloudBackup.h"

#include "TMBCore/cloud/CloudInternal.h"
#include "TMBCore/history/TMBPortableHistory.h"

#include <algorithm>
#include <cmath>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistArray;
using Plist::TMBPlistData;
using Plist::TMBPlistDate;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

namespace {

constexpr std::string_view recordType = "TambrelTextBackup";
// The record name is this prefix and the upper-case snapshot UUID, so a second save of one
// snapshot meets the same record. The retry logic in backupSavedData builds on that.
constexpr std::string_view recordPrefix = "tambrel-text-";
constexpr std::string_view stagingPrefix = "TambrelCloudBackup-";
constexpr std::string_view assetName = "snapshot.md";

constexpr std::string_view invalidSaveText = "A cloud backup needs a document UUID and valid UTF-8 Markdown.";
constexpr std::string_view unconfirmedText = "CloudKit did not confirm the saved backup.";
constexpr std::string_view invalidRecordText = "This cloud record is not a valid Tambrel text backup.";
constexpr std::string_view unexpectedIdentityText = "The cloud backup list contains an unexpected document identity.";
constexpr std::string_view invalidListText = "The requested document identity is not a UUID.";
constexpr std::string_view invalidDownloadText = "Select a valid saved cloud backup before restoring it.";
constexpr std::string_view missingPayloadText = "The cloud backup is missing its text payload.";
constexpr std::string_view unavailableText =
    "iCloud backup is unavailable for the current account. The local document and history remain available.";
constexpr std::string_view mismatchText = "CloudKit returned a backup that does not match this saved snapshot.";
constexpr std::string_view identityTakenText =
    "This cloud backup identity already belongs to a different saved snapshot. Neither snapshot was overwritten.";
constexpr std::string_view goneText = "The selected cloud backup no longer matches its saved identity.";
constexpr std::string_view integrityText =
    "The downloaded backup failed its text integrity check. The local document has not been changed.";

TMBError backupError(TMBCloudBackupError code, std::string_view message)
{
    return TMBError(TMBCloudBackupErrorDomain, static_cast<long>(code), message);
}

void checkAccount(TMBCloudRecordStore& store)
{
    if (store.accountStatus() != TMBCloudAccountStatus::available)
        throw backupError(TMBCloudBackupError::unavailable, unavailableText);
}

// The record check: the metadata dictionary of a valid backup record.
TMBPlistDictionary backupMetadata(const TMBCloudRecord& record)
{
    const auto* uuid = record.text("uuid");
    const auto* documentUUID = record.text("documentUUID");
    const auto* hash = record.text("hash");
    const auto* savedAt = record.date("savedAt");
    // Both UUIDs are brought to one form here, so that sameSnapshot and the list filter can
    // compare them as plain text.
    const auto upperUUID = uuid ? cloudUUID(*uuid) : std::nullopt;
    const auto upperDocument = documentUUID ? cloudUUID(*documentUUID) : std::nullopt;
    // The name must agree with the uuid field, so a record cannot pass for a different snapshot
    // than the one it is filed under. The content asset is not looked at, because listBackups does
    // not request it.
    if (record.type != recordType || !upperUUID || !upperDocument || !hash || !isContentHash(*hash) || !savedAt ||
        record.name != std::string(recordPrefix) + *upperUUID)
        throw backupError(TMBCloudBackupError::invalidInput, invalidRecordText);
    // recordName is included because dataForBackup takes such a dictionary back and fetches by
    // that name.
    return {{"uuid", *upperUUID},
            {"documentUUID", *upperDocument},
            {"savedAt", *savedAt},
            {"hash", *hash},
            {"recordName", record.name}};
}

// Returns a reference into the dictionary, valid only as long as that entry lives, or to a shared
// empty text. A missing entry, one of another type and an empty text look the same to the caller.
const std::string& textOf(const TMBPlistDictionary& dictionary, std::string_view key)
{
    static const std::string none;
    const auto found = dictionary.find(key);
    const auto* text = found == dictionary.end() ? nullptr : found->second.get<std::string>();
    return text ? *text : none;
}

double dateOf(const TMBPlistDictionary& dictionary)
{
    const auto found = dictionary.find("savedAt");
    const auto* date = found == dictionary.end() ? nullptr : found->second.get<TMBPlistDate>();
    // -1 means that there is no date. backupSavedData accepts dates from 0 up only, so this cannot
    // be mistaken for one it saved.
    return date ? date->secondsSince1970 : -1;
}

// All comparisons are exact, the date included. Callers must pass upper-case UUIDs and the date as
// it was written to the record, not as it was first given.
bool sameSnapshot(const TMBPlistDictionary& metadata, std::string_view uuid, std::string_view documentUUID,
                  std::string_view hash, double savedAt)
{
    return textOf(metadata, "uuid") == uuid && textOf(metadata, "documentUUID") == documentUUID &&
           textOf(metadata, "hash") == hash && dateOf(metadata) == savedAt;
}

void sortNewestFirst(TMBPlistArray& list)
{
    // Entries with equal dates keep the order in which the store delivered them. Each element must
    // be a dictionary, as the pointers are not checked.
    std::stable_sort(list.begin(), list.end(), [](const TMBPlistValue& a, const TMBPlistValue& b) {
        return dateOf(*a.get<TMBPlistDictionary>()) > dateOf(*b.get<TMBPlistDictionary>());
    });
}

} // namespace

TMBCloudBackup::TMBCloudBackup(std::shared_ptr<TMBCloudRecordStore> store, TMBCloudQueues queues)
    : store_(std::move(store)), queues_(std::move(queues))
{
}

// The input is checked at once, while the store is used only on the work queue. Saving the same
// snapshot again succeeds: if the store refuses it, the existing record is fetched and accepted
// when it is identical.
void TMBCloudBackup::backupSavedData(std::string bytes, std::string documentUUID, std::string snapshotUUID,
                                     double savedAt, TMBCloudCompletion<TMBPlistDictionary> completion)
{
    const auto upperDocument = cloudUUID(documentUUID);
    const auto upperSnapshot = cloudUUID(snapshotUUID);
    const std::string hash = TMBContentHash(bytes);
    // The range is tested together with isfinite, so NaN and infinities do not reach the rounding
    // below.
    bool valid = upperDocument && upperSnapshot && std::isfinite(savedAt) && savedAt >= 0 && savedAt <= latestCloudDate;
    if (valid) {
        try {
            // The history's own validator judges the same data, so a backup meets the rules of a
            // history item too. Its specific error is dropped, and the caller gets the general
            // message for invalid input.
            TMBCloudHistoryValidateItem(TMBPlistDictionary{{"kind", "backup"},
                                                           {"documentUUID", documentUUID},
                                                           {"uuid", snapshotUUID},
                                                           {"savedAt", savedAt},
                                                           {"data", TMBPlistData{bytes}},
                                                           {"hash", hash}});
        } catch (const TMBError&) {
            valid = false;
        }
    }
    if (!valid)
        return refuseCloudCall(queues_, completion, backupError(TMBCloudBackupError::invalidInput, invalidSaveText));
    // This rounded date is written to the record and used in both comparisons. Comparing with the
    // caller's savedAt could reject a correct copy, because sameSnapshot demands equality.
    const double rounded = roundedToMilliseconds(savedAt);
    const std::string name = std::string(recordPrefix) + *upperSnapshot;
    // The work captures the store and the values it needs, not this object, so the backup object
    // may be gone before the work ends.
    runCloudWork<TMBPlistDictionary>(
        queues_,
        [store = store_, bytes = std::move(bytes), uuid = *upperSnapshot, document = *upperDocument, hash, rounded,
         name]() -> TMBPlistDictionary {
            checkAccount(*store);
            std::vector<TMBCloudRecord> saved;
            std::optional<TMBError> saveError;
            {
                // The asset only names a file in this folder, so the folder must last until
                // saveRecords has returned. The block ends right after that, and the staged text
                // is gone before the slower check of an existing record begins.
                StagingFolder staging(stagingPrefix);
                const auto file = staging.path() / assetName;
                writeFileAtomically(file, bytes);
                TMBCloudRecord record{.type = std::string(recordType),
                                      .name = name,
                                      .fields = {{"uuid", uuid},
                                                 {"documentUUID", document},
                                                 {"savedAt", TMBPlistDate{rounded}},
                                                 {"hash", TMBContentHash(bytes)},
                                                 {"content", TMBCloudAsset{file}}},
                                      .changeTag = {}};
                try {
                    saved = store->saveRecords(TMBCloudDefaultZone, {record}, false);
                } catch (const TMBError& error) {
                    // The error is kept, not thrown, because the record may exist in spite of it;
                    // it is thrown further down if no record is found.
                    saveError = error;
                }
            }
            if (!saveError) {
                // One record was sent, so any other number of returned records does not confirm
                // the save.
                if (saved.size() != 1)
                    throw backupError(TMBCloudBackupError::invalidInput, unconfirmedText);
                // A save without an error is not taken as proof: the returned record must itself
                // be valid and describe this very snapshot.
                auto metadata = backupMetadata(saved.front());
                if (!sameSnapshot(metadata, uuid, document, hash, rounded))
                    throw backupError(TMBCloudBackupError::mismatch, mismatchText);
                return metadata;
            }
            // Refused or failed: the copy may already be there (an earlier attempt, another device).
            std::optional<TMBCloudRecord> existing;
            try {
                // If this lookup fails as well, its error is swallowed and the caller gets the one
                // from the save, which says more about the cause.
                existing = store->fetchRecord(TMBCloudDefaultZone, name);
            } catch (const TMBError&) {
            }
            // saveError is set at this point, since the branch for a save without an error either
            // returned or threw.
            if (!existing)
                throw *saveError;
            auto metadata = backupMetadata(*existing);
            const auto* asset = existing->asset("content");
            std::error_code ignored;
            // On failure file_size returns the largest possible value instead of throwing, so an
            // unreadable file fails the size test. The cheap comparisons come first, and the whole
            // file is read only if they all agree.
            if (asset && std::filesystem::file_size(asset->file, ignored) == bytes.size() &&
                sameSnapshot(metadata, uuid, document, hash, rounded) && readWholeFile(asset->file) == bytes)
                return metadata;
            // The name is taken by other content. The record is left as it is and the caller is
            // told, instead of replacing someone's backup.
            throw backupError(TMBCloudBackupError::mismatch, identityTakenText);
        },
        std::move(completion));
}

namespace {

TMBPlistArray listBackups(TMBCloudRecordStore& store, const std::optional<std::string>& filter, size_t pageSize)
{
    checkAccount(store);
    // The content key is left out of desiredKeys, so a listing asks for the describing fields
    // without the texts. dataForBackup fetches the text of a single backup later.
    TMBCloudQuery query{.zone = std::string(TMBCloudDefaultZone),
                        .recordType = std::string(recordType),
                        .equals = {},
                        .order = TMBCloudQuery::Order::savedAtDescending,
                        .desiredKeys = {"uuid", "documentUUID", "savedAt", "hash"},
                        .pageSize = pageSize};
    if (filter)
        query.equals.emplace_back("documentUUID", *filter);
    TMBPlistArray results;
    std::optional<std::string> cursor;
    // The first query runs without a cursor, and each page supplies the cursor for the next. Only
    // a missing cursor ends the loop; a page without matches does not.
    do {
        auto page = store.query(query, cursor);
        for (const auto& match : page.matches) {
            // One failed or invalid match fails the whole listing, so a partial list is not passed
            // off as complete.
            if (match.error)
                throw *match.error;
            if (!match.record)
                throw backupError(TMBCloudBackupError::invalidInput, unexpectedIdentityText);
            auto metadata = backupMetadata(*match.record);
            // The query already asked for this document, yet each answer is checked again, so that
            // a backup of another document cannot slip into the list.
            if (filter && textOf(metadata, "documentUUID") != *filter)
                throw backupError(TMBCloudBackupError::invalidInput, unexpectedIdentityText);
            results.emplace_back(std::move(metadata));
        }
        cursor = std::move(page.cursor);
    } while (cursor);
    // Sorted once more after all pages are in, so the result's order does not depend on how the
    // store ordered them.
    sortNewestFirst(results);
    return results;
}

} // namespace

void TMBCloudBackup::savedBackupsForDocumentUUID(std::string documentUUID, TMBCloudCompletion<TMBPlistArray> completion)
{
    const auto upper = cloudUUID(documentUUID);
    if (!upper)
        return refuseCloudCall(queues_, completion, backupError(TMBCloudBackupError::invalidInput, invalidListText));
    // The filter is the upper-case form, the one backupSavedData writes and backupMetadata
    // returns; the caller's own spelling could miss matching records.
    runCloudWork<TMBPlistArray>(
        queues_, [store = store_, upper, pageSize = pageSize_] { return listBackups(*store, upper, pageSize); },
        std::move(completion));
}

void TMBCloudBackup::allSavedBackups(TMBCloudCompletion<TMBPlistArray> completion)
{
    runCloudWork<TMBPlistArray>(
        queues_, [store = store_, pageSize = pageSize_] { return listBackups(*store, std::nullopt, pageSize); },
        std::move(completion));
}

// Takes a dictionary as the listing returns it, but checks it again, since the caller could have
// changed it. The record is then fetched afresh and must pass two tests: its fields must match the
// selection, and its text must match the hash.
void TMBCloudBackup::dataForBackup(TMBPlistDictionary backup, TMBCloudCompletion<std::string> completion)
{
    const auto uuid = cloudUUID(textOf(backup, "uuid"));
    const auto documentUUID = cloudUUID(textOf(backup, "documentUUID"));
    // hash and name refer into backup, which ends with this call. The work below captures them by
    // value and so owns copies.
    const auto& hash = textOf(backup, "hash");
    const double savedAt = dateOf(backup);
    const auto& name = textOf(backup, "recordName");
    const auto savedAtEntry = backup.find("savedAt");
    // The date needs a test of its own, as dateOf would turn a missing one into -1 unnoticed.
    // Tying the name to the UUID keeps this call from fetching any other record.
    if (!uuid || !documentUUID || !isContentHash(hash) || savedAtEntry == backup.end() ||
        !savedAtEntry->second.get<TMBPlistDate>() || name != std::string(recordPrefix) + *uuid)
        return refuseCloudCall(queues_, completion, backupError(TMBCloudBackupError::invalidInput, invalidDownloadText));
    runCloudWork<std::string>(
        queues_,
        [store = store_, uuid = *uuid, documentUUID = *documentUUID, hash, savedAt, name]() -> std::string {
            checkAccount(*store);
            const auto record = store->fetchRecord(TMBCloudDefaultZone, name);
            if (!record)
                throw backupError(TMBCloudBackupError::mismatch, goneText);
            const auto metadata = backupMetadata(*record);
            // The record may have changed or been replaced since it was listed, so each field is
            // compared with what the user selected.
            if (!sameSnapshot(metadata, uuid, documentUUID, hash, savedAt))
                throw backupError(TMBCloudBackupError::mismatch, goneText);
            const auto* asset = record->asset("content");
            if (!asset)
                throw backupError(TMBCloudBackupError::invalidInput, missingPayloadText);
            auto bytes = readWholeFile(asset->file);
            // sameSnapshot compared only the hash stored in the record; here the hash is computed
            // from the bytes actually received, which shows up a damaged or exchanged text. The
            // UTF-8 test asks whether a length exists, not whether it is above zero, so an empty
            // text is not refused by it.
            if (TMBContentHash(bytes) != hash || !Plist::TMBUTF16LengthOfUTF8(bytes))
                throw backupError(TMBCloudBackupError::mismatch, integrityText);
            return bytes;
        },
        std::move(completion));
}

} // namespace TMB::Loftra
