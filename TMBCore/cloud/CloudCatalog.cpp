// The catalog service over the record store: the zone step, the head record check, the
// conditional save of head and snapshot, and the listing of every head.

#include "TMBCore/cloud/TMBCloudCatalog.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistArray;
using Plist::TMBPlistData;
using Plist::TMBPlistDate;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

namespace {

// Keeps one head record per document in an iCloud zone, plus a separate snapshot record for each
// save. Each public call hands its store work to runCloudWork, and that work prepares the zone
// before it touches a record; bad arguments are refused earlier through refuseCloudCall. Heads are
// checked by envelopeOf before a caller gets them as a dictionary. The changeTag in that
// dictionary has to be handed back to saveMetadata to replace the head, so an update follows a
// read or an earlier save.
constexpr std::string_view zoneName = "TambrelMetadata";
constexpr std::string_view headType = "TambrelMetadataHead";
constexpr std::string_view snapshotType = "TambrelMetadataSnapshot";
constexpr std::string_view headPrefix = "document-";
constexpr std::string_view snapshotPrefix = "snapshot-";
constexpr size_t changeTagLimit = 4096;

constexpr ZoneTexts zoneTexts = {
    .domain = TMBCloudCatalogErrorDomain,
    .unavailable = "The private iCloud metadata catalog is unavailable for this account.",
    .notReturned = "CloudKit did not return the metadata zone.",
    .notConfirmed = "CloudKit did not confirm the metadata zone.",
};
constexpr std::string_view tagRequiredText = "A fetched revision tag is required for catalog updates.";
constexpr std::string_view notUUIDText = "The document identity must be a UUID.";
constexpr std::string_view conflictText =
    "Cloud metadata changed on another device. Fetch it and resolve the difference before saving again.";
constexpr std::string_view invalidRecordText = "The cloud catalog contains an invalid metadata record.";
constexpr std::string_view unconfirmedText = "CloudKit did not confirm this metadata snapshot.";
constexpr std::string_view notReturnedText = "CloudKit did not return the requested metadata.";
constexpr std::string_view emptyEntryText = "CloudKit returned an empty catalog entry.";

TMBError catalogError(TMBCloudCatalogError code, std::string_view message)
{
    return TMBError(TMBCloudCatalogErrorDomain, static_cast<long>(code), message);
}

// The head record check: the envelope of a valid head.
TMBPlistDictionary envelopeOf(const TMBCloudRecord& record)
{
    // A field that is missing or of another kind comes back as null here, and the UUID parsing
    // below turns null or malformed text into nullopt, so the single condition that follows can
    // cover every case.
    const auto* documentUUID = record.text("documentUUID");
    const auto* snapshotUUID = record.text("snapshotUUID");
    const auto* json = record.bytes("metadataJSON");
    const auto upperDocument = documentUUID ? cloudUUID(*documentUUID) : std::nullopt;
    const auto upperSnapshot = snapshotUUID ? cloudUUID(*snapshotUUID) : std::nullopt;
    // The order matters: both identities are tested before upperDocument is dereferenced, and json
    // before its size is read. The name is compared with the upper-case identity, so a lower-case
    // documentUUID field is accepted, but a record name ending in lower-case letters is not.
    if (record.type != headType || !upperDocument || !upperSnapshot ||
        record.name != std::string(headPrefix) + *upperDocument || record.changeTag.empty() || !json ||
        json->bytes.size() > TMBCloudBytesFieldLimit)
        throw catalogError(TMBCloudCatalogError::responseInvalid, invalidRecordText);
    nlohmann::json parsed;
    try {
        // Parse failures are turned into TMBError because saveMetadata's confirmation loop catches
        // that type alone, and because runCloudWork would otherwise report them under its general
        // code 256.
        parsed = nlohmann::json::parse(json->bytes);
    } catch (const nlohmann::json::exception& error) {
        throw TMBError(TMBGeneralErrorDomain, 3840, error.what());
    }
    auto metadata = catalogMetadataFromJSON(parsed);
    // Called for its exception only; the returned text is dropped. Metadata that was stored
    // earlier thus meets the same validation as metadata about to be saved.
    TMBCloudCatalogValidatedMetadataData(metadata, *documentUUID);
    return {{"documentUUID", *upperDocument},
            {"metadata", std::move(metadata)},
            {"changeTag", record.changeTag},
            {"snapshotUUID", *upperSnapshot}};
}

const std::string* textIn(const TMBPlistDictionary& dictionary, std::string_view key)
{
    // Gives null both for a missing key and for a value that is not text. The pointer refers into
    // the dictionary, so it must not outlive it.
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.get<std::string>();
}

} // namespace

TMBCloudCatalog::TMBCloudCatalog(std::shared_ptr<TMBCloudRecordStore> store, TMBCloudQueues queues)
    : store_(std::move(store)), queues_(std::move(queues))
{
}

// Creates or replaces the head of a document and adds a snapshot with the same content. Without an
// expected tag the call means a first save; with one it means replacing exactly the revision that
// carries that tag. The answer is the envelope of the head as the store returned it, including its
// new changeTag for the next save.
void TMBCloudCatalog::saveMetadata(TMBPlistDictionary metadata, std::string documentUUID,
                                   std::optional<std::string> expectedChangeTag,
                                   TMBCloudCompletion<TMBPlistDictionary> completion)
{
    std::string json;
    try {
        json = TMBCloudCatalogValidatedMetadataData(metadata, documentUUID);
    } catch (const TMBError& error) {
        return refuseCloudCall(queues_, completion, error);
    }
    // An absent tag is allowed and asks for a first save. A tag that is present must hold 1 to
    // 4096 bytes, so an empty one is refused here instead of being taken for a first save.
    if (expectedChangeTag && (expectedChangeTag->empty() || expectedChangeTag->size() > changeTagLimit))
        return refuseCloudCall(queues_, completion, catalogError(TMBCloudCatalogError::invalidInput, tagRequiredText));
    // The dereference relies on the validation above having refused an identity that is not a
    // UUID.
    const auto upper = *cloudUUID(documentUUID);
    runCloudWork<TMBPlistDictionary>(
        queues_,
        [store = store_, json, upper, expectedChangeTag]() -> TMBPlistDictionary {
            prepareZone(*store, zoneName, zoneTexts);
            const std::string headName = std::string(headPrefix) + upper;
            std::optional<TMBCloudRecord> head;
            try {
                head = store->fetchRecord(zoneName, headName);
            } catch (const TMBError& error) {
                // An unknown item only means that there is no head yet, so head stays empty. Other
                // store errors must end the save, or a failed fetch would look like a new
                // document.
                if (!TMBIsCloudStoreError(error, TMBCloudStoreError::unknownItem))
                    throw;
            }
            // Two cases go on: no head and no tag creates a head, and a head whose tag equals the
            // expected one is updated. The rest are conflicts: a head exists but no tag was given,
            // a tag was given but the head is gone, or the tags differ, as with "a" expected and
            // "b" fetched.
            if (!head && !expectedChangeTag) {
                head = TMBCloudRecord{.type = std::string(headType), .name = headName, .fields = {}, .changeTag = {}};
            } else if (head && expectedChangeTag && head->changeTag == *expectedChangeTag) {
                // Only the check matters here; the envelope is dropped. An existing head that is
                // malformed stops the save instead of being overwritten.
                envelopeOf(*head);
            } else {
                throw catalogError(TMBCloudCatalogError::conflict, conflictText);
            }
            const auto snapshotUUID = newCloudUUID();
            TMBCloudRecord snapshot{.type = std::string(snapshotType),
                                    .name = std::string(snapshotPrefix) + snapshotUUID,
                                    .fields = {},
                                    .changeTag = {}};
            // Both records get the same snapshotUUID, which ties the head to its snapshot. A
            // fetched head keeps its changeTag and its other fields; just these four are replaced.
            for (auto* record : {&*head, &snapshot}) {
                record->fields["documentUUID"] = upper;
                record->fields["snapshotUUID"] = snapshotUUID;
                record->fields["metadataJSON"] = TMBPlistData{json};
                record->fields["savedAt"] = TMBPlistDate{cloudNow()};
            }
            const auto saved = store->saveRecords(zoneName, {*head, snapshot}, true);
            std::optional<TMBPlistDictionary> envelope;
            std::optional<TMBError> checkError;
            bool snapshotConfirmed = false;
            // The returned records may come in either order. One whose metadataJSON is missing or
            // differs from the bytes sent is skipped, which leaves its half unconfirmed and makes
            // the save fail below.
            for (const auto& record : saved) {
                const auto* savedJSON = record.bytes("metadataJSON");
                if (!savedJSON || savedJSON->bytes != json)
                    continue;
                if (record.name == headName) {
                    try {
                        envelope = envelopeOf(record);
                    } catch (const TMBError& error) {
                        // Kept rather than thrown, so the remaining records are still examined; it
                        // is reported below when the save is not confirmed.
                        checkError = error;
                    }
                } else if (record.name == snapshot.name) {
                    const auto* savedSnapshot = record.text("snapshotUUID");
                    snapshotConfirmed = savedSnapshot && *savedSnapshot == snapshotUUID;
                }
            }
            // Success needs both records. The texts can be dereferenced because envelopeOf puts
            // both keys in as strings, and they are compared in the upper-case form it produces.
            if (envelope && snapshotConfirmed && *textIn(*envelope, "snapshotUUID") == snapshotUUID &&
                *textIn(*envelope, "documentUUID") == upper)
                return *envelope;
            if (checkError)
                throw *checkError;
            throw catalogError(TMBCloudCatalogError::responseInvalid, unconfirmedText);
        },
        std::move(completion));
}

// Answers with the document's envelope, or with an empty dictionary when it has no head, so
// callers must tell an empty value from an error.
void TMBCloudCatalog::metadataForDocumentUUID(std::string documentUUID,
                                              TMBCloudCompletion<TMBPlistDictionary> completion)
{
    const auto upper = cloudUUID(documentUUID);
    if (!upper)
        return refuseCloudCall(queues_, completion, catalogError(TMBCloudCatalogError::invalidInput, notUUIDText));
    runCloudWork<TMBPlistDictionary>(
        queues_,
        [store = store_, upper = *upper]() -> TMBPlistDictionary {
            prepareZone(*store, zoneName, zoneTexts);
            std::optional<TMBCloudRecord> head;
            try {
                head = store->fetchRecord(zoneName, std::string(headPrefix) + upper);
            } catch (const TMBError& error) {
                if (TMBIsCloudStoreError(error, TMBCloudStoreError::unknownItem))
                    return {}; // no catalog entry yet
                throw;
            }
            // A fetch that yields neither a record nor an error is a bad response, unlike the
            // unknown item above, which is a normal answer.
            if (!head)
                throw catalogError(TMBCloudCatalogError::responseInvalid, notReturnedText);
            return envelopeOf(*head);
        },
        std::move(completion));
}

// Lists the envelopes of all heads, sorted by document identity. It is all or nothing: one match
// with an error, without a record or with an invalid head fails the whole call, and no partial
// list is delivered.
void TMBCloudCatalog::documentsMetadata(TMBCloudCompletion<TMBPlistArray> completion)
{
    runCloudWork<TMBPlistArray>(
        queues_,
        [store = store_, pageSize = pageSize_]() -> TMBPlistArray {
            prepareZone(*store, zoneName, zoneTexts);
            const TMBCloudQuery query{.zone = std::string(zoneName),
                                      .recordType = std::string(headType),
                                      .equals = {},
                                      .order = TMBCloudQuery::Order::none,
                                      .desiredKeys = {},
                                      .pageSize = pageSize};
            TMBPlistArray envelopes;
            std::optional<std::string> cursor;
            // The first query runs with no cursor, and the loop ends when a page brings none. A
            // page without matches but with a cursor therefore does not end the listing.
            do {
                auto page = store->query(query, cursor);
                for (const auto& match : page.matches) {
                    if (match.error)
                        throw *match.error;
                    if (!match.record)
                        throw catalogError(TMBCloudCatalogError::responseInvalid, emptyEntryText);
                    envelopes.emplace_back(envelopeOf(*match.record));
                }
                cursor = std::move(page.cursor);
            } while (cursor);
            std::stable_sort(envelopes.begin(), envelopes.end(), [](const TMBPlistValue& a, const TMBPlistValue& b) {
                // The lookups are not checked for null because envelopeOf gave each element a
                // documentUUID string.
                return *a.find("documentUUID")->get<std::string>() < *b.find("documentUUID")->get<std::string>();
            });
            return envelopes;
        },
        std::move(completion));
}

} // namespace TMB::Loftra
