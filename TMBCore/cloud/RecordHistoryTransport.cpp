// The history transport over the record store: the zone step before every operation, staging of
// the payload in a private folder, and the record check applied to every record read.

#include "TMBCore/cloud/TMBCloudHistory.h"

#include "TMBCore/cloud/CloudInternal.h"

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistDate;

namespace {

// Stores history payloads as cloud records and reads them back. Each public operation prepares the
// zone first. A write stages the payload as a file, saves one record that points to it and
// compares the answer with what was sent. Full reads pass through payloadOf, which recomputes the
// hash and record name from the downloaded bytes. The metadata listing leaves the payload out, so
// it can check only the type and the name.
constexpr std::string_view zoneName = "TambrelHistory";
constexpr std::string_view recordType = "TambrelHistoryItem";
constexpr std::string_view stagingPrefix = "TambrelCloudHistory-";
constexpr std::string_view assetName = "item.json";

constexpr ZoneTexts zoneTexts = {
    .domain = TMBCloudHistoryErrorDomain,
    .unavailable = "The private iCloud history service is unavailable for this account.",
    .notReturned = "CloudKit did not return the history zone.",
    .notConfirmed = "CloudKit did not confirm the history zone.",
};
constexpr std::string_view missingPayloadText = "Cloud history is missing its immutable payload.";
constexpr std::string_view tooLargeText = "Cloud history asset exceeds 64 MiB.";
constexpr std::string_view integrityText = "Cloud history failed its identity or integrity check.";
constexpr std::string_view noPayloadText = "CloudKit returned no history payload.";
constexpr std::string_view unconfirmedText = "CloudKit did not confirm this immutable history item.";
constexpr std::string_view emptyItemText = "CloudKit returned an empty history item.";
constexpr std::string_view mismatchedText = "Cloud history discovery returned a mismatched identity.";

std::string textField(const TMBCloudRecord& record, std::string_view key)
{
    const auto* text = record.text(key);
    return text ? *text : std::string();
}

std::string itemText(const TMBPlistValue& item, std::string_view key)
{
    const auto* value = item.find(key);
    const auto* text = value ? value->get<std::string>() : nullptr;
    return text ? *text : std::string();
}

// The record check: the payload of a record whose asset, hash, name and identity agree.
std::string payloadOf(const TMBCloudRecord& record)
{
    // The hash ties the bytes to the record, and the name and fields are compared with what the
    // decoded payload says about itself. A record with intact bytes filed under another document,
    // uuid or kind is therefore rejected too.
    const auto* asset = record.asset("content");
    if (record.type != recordType || !asset)
        throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, missingPayloadText);
    std::error_code sizeError;
    // The size is read from the file system before the file is loaded, so an oversized asset is
    // never brought into memory. A file of exactly the limit is accepted.
    const auto size = std::filesystem::file_size(asset->file, sizeError);
    if (sizeError)
        throw TMBError(TMBPOSIXErrorDomain, sizeError.value(), sizeError.message());
    if (size > TMBPortableWireLimit)
        throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, tooLargeText);
    auto payload = readWholeFile(asset->file);
    const auto item = TMBCloudHistoryDecodeItem(payload);
    const auto name = TMBHistoryRecordName(item);
    if (TMBContentHash(payload) != textField(record, "payloadHash") || record.name != name ||
        itemText(item, "documentUUID") != textField(record, "documentUUID") ||
        itemText(item, "uuid") != textField(record, "uuid") || itemText(item, "kind") != textField(record, "kind"))
        throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, integrityText);
    return payload;
}

} // namespace

std::string TMBHistoryRecordName(const TMBPlistValue& item)
{
    // Kind "version", document "D1" and uuid "U7" give "history-version-D1-U7". Writers and
    // readers must agree on this form: payloadOf and fetchAllMetadata recompute it, so a changed
    // format would make records already stored fail their check. Letter case is kept as the item
    // has it.
    return "history-" + itemText(item, "kind") + "-" + itemText(item, "documentUUID") + "-" + itemText(item, "uuid");
}

TMBRecordHistoryTransport::TMBRecordHistoryTransport(std::shared_ptr<TMBCloudRecordStore> store, size_t pageSize)
    : store_(std::move(store)), pageSize_(pageSize)
{
}

std::optional<std::string> TMBRecordHistoryTransport::fetchPayload(std::string_view recordName)
{
    prepareZone(*store_, zoneName, zoneTexts);
    std::optional<TMBCloudRecord> record;
    try {
        record = store_->fetchRecord(zoneName, recordName);
    } catch (const TMBError& error) {
        // Only an unknown item means that there is no such record, and it is returned as an empty
        // result. Other failures go on to the caller, so a lost connection is not mistaken for a
        // missing item.
        if (TMBIsCloudStoreError(error, TMBCloudStoreError::unknownItem))
            return std::nullopt;
        throw;
    }
    // A call that succeeds without a record is an invalid answer, not an absent item.
    if (!record)
        throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, noPayloadText);
    return payloadOf(*record);
}

void TMBRecordHistoryTransport::createPayload(std::string_view payload, std::string_view recordName,
                                              std::string_view documentUUID, std::string_view kind)
{
    prepareZone(*store_, zoneName, zoneTexts);
    // The record refers to the staged file by path, so this folder has to stay in scope until
    // saveRecords has returned.
    StagingFolder staging(stagingPrefix);
    const auto file = staging.path() / assetName;
    writeFileAtomically(file, payload);
    const auto item = TMBCloudHistoryDecodeItem(payload);
    const auto* savedAt = item.find("savedAt");
    const auto payloadHash = TMBContentHash(payload);
    // The name, document and kind come from the caller, the other fields from the payload. They
    // have to describe the same item, because payloadOf compares them when the record is read back
    // and would reject a mixed one.
    const TMBCloudRecord record{.type = std::string(recordType),
                                .name = std::string(recordName),
                                .fields = {{"documentUUID", std::string(documentUUID)},
                                           {"uuid", itemText(item, "uuid")},
                                           {"kind", std::string(kind)},
                                           {"name", itemText(item, "name")},
                                           {"hash", itemText(item, "hash")},
                                           {"savedAt", TMBPlistDate{savedAt ? savedAt->number() : 0}},
                                           {"payloadHash", payloadHash},
                                           {"content", TMBCloudAsset{file}}},
                                .changeTag = {}};
    const auto saved = store_->saveRecords(zoneName, {record}, true);
    // Success needs exactly one record with the requested name and the hash of the bytes just
    // sent. A record of that name with other content is thus not taken for a confirmation.
    if (saved.size() != 1 || saved.front().name != recordName || textField(saved.front(), "payloadHash") != payloadHash)
        throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, unconfirmedText);
}

std::vector<std::string> TMBRecordHistoryTransport::fetchPayloads(std::string_view documentUUID, std::string_view kind)
{
    prepareZone(*store_, zoneName, zoneTexts);
    const TMBCloudQuery query{.zone = std::string(zoneName),
                              .recordType = std::string(recordType),
                              .equals = {{"documentUUID", std::string(documentUUID)}, {"kind", std::string(kind)}},
                              .order = TMBCloudQuery::Order::savedAtAscending,
                              .desiredKeys = {"documentUUID", "uuid", "kind", "payloadHash", "content"},
                              .pageSize = pageSize_};
    std::vector<std::string> payloads;
    std::optional<std::string> cursor;
    // The first query has no cursor, and the loop goes on until a page comes without one, so an
    // empty page with a cursor does not end it. One failed match throws and drops the payloads
    // gathered so far, so the caller never gets a partial list.
    do {
        auto page = store_->query(query, cursor);
        for (const auto& match : page.matches) {
            if (match.error)
                throw *match.error;
            if (!match.record)
                throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, emptyItemText);
            payloads.push_back(payloadOf(*match.record));
        }
        cursor = std::move(page.cursor);
    } while (cursor);
    return payloads;
}

TMBPlistArray TMBRecordHistoryTransport::fetchAllMetadata()
{
    prepareZone(*store_, zoneName, zoneTexts);
    const TMBCloudQuery query{.zone = std::string(zoneName),
                              .recordType = std::string(recordType),
                              .equals = {},
                              .order = TMBCloudQuery::Order::none,
                              .desiredKeys = {"documentUUID", "uuid", "kind", "name", "savedAt", "hash"},
                              .pageSize = pageSize_};
    TMBPlistArray list;
    std::optional<std::string> cursor;
    do {
        auto page = store_->query(query, cursor);
        for (const auto& match : page.matches) {
            if (match.error)
                throw *match.error;
            if (!match.record)
                throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, mismatchedText);
            TMBPlistDictionary copied;
            // Absent fields are left out of the dictionary instead of being filled with empty
            // text. The date becomes plain seconds, the form in which items carry savedAt.
            for (const std::string_view key : {"documentUUID", "uuid", "kind", "name", "hash"}) {
                if (const auto* text = match.record->text(key))
                    copied[std::string(key)] = *text;
            }
            if (const auto* savedAt = match.record->date("savedAt"))
                copied["savedAt"] = savedAt->secondsSince1970;
            auto metadata = TMBCloudHistoryMetadata(copied);
            // The name is rebuilt from the metadata, so a record whose kind, document or uuid
            // field disagrees with its own name stops the listing.
            if (match.record->type != recordType || match.record->name != TMBHistoryRecordName(metadata))
                throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, mismatchedText);
            list.emplace_back(std::move(metadata));
        }
        cursor = std::move(page.cursor);
    } while (cursor);
    return list;
}

} // namespace TMB::Loftra
