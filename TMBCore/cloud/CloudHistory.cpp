// The history service: portable items in, canonical payloads through the transport, items out.
// Identity is the record name derived from the normalised item; two items are the same item exactly
// when their canonical payloads are equal bytes.

#include "TMBCore/cloud/TMBCloudHistory.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace TMB::Loftra {

using namespace detail;

namespace {

// Stores version and variant items as payloads that are created but not overwritten, and reads
// them back by document or as a metadata listing. An item is encoded and decoded again before use,
// which gives both its canonical bytes and its normalised form. Those bytes decide whether two
// payloads sharing an identity are the same item or a conflict. Calls check their arguments first,
// then do the transport work inside runCloudWork, where any thrown error becomes the answer.
constexpr std::string_view wrongKindText =
    "History uploads accept version or variant items; recovery backups use the separate backup service.";
constexpr std::string_view invalidDownloadText = "Choose a document UUID and either version or variant history.";
constexpr std::string_view identityOwnedText =
    "A different cloud history payload already owns this identity. Neither item was overwritten.";
constexpr std::string_view conflictingText = "Cloud history contains conflicting payloads with the same identity.";
constexpr std::string_view outsideText = "Cloud history returned an item outside the requested identity or domain.";
constexpr std::string_view notDictionaryText = "Cloud history discovery metadata must be a dictionary.";
constexpr std::string_view invalidMetadataText = "Cloud history discovery returned invalid portable metadata.";
constexpr size_t nameLimit = 4096; // UTF-16 units

bool historyKind(std::string_view kind)
{
    return kind == "version" || kind == "variant";
}

const std::string* textAt(const TMBPlistValue& value, std::string_view key)
{
    // Null stands for a missing entry as well as for one that is not text, so callers need a
    // single test.
    const auto* entry = value.find(key);
    return entry ? entry->get<std::string>() : nullptr;
}

// The normalised item when the cloud's payload is canonically the local one.
TMBPlistValue compared(std::string_view cloudPayload, const std::string& localPayload, TMBPlistValue normalised)
{
    // The cloud payload is decoded and encoded again before the comparison, so a difference that
    // the canonical form removes is no conflict. On a match the caller gets the local normalised
    // item.
    if (TMBCloudHistoryEncodeItem(TMBCloudHistoryDecodeItem(cloudPayload)) == localPayload)
        return normalised;
    throw TMBHistoryError(TMBCloudHistoryError::identityOwned, identityOwnedText);
}

} // namespace

// Checks one discovery entry and rebuilds it with upper-case identities. Whatever rule is broken,
// a dictionary that fails gets the same error, so the caller learns that the entry is invalid but
// not which field.
TMBPlistDictionary TMBCloudHistoryMetadata(const TMBPlistValue& value)
{
    const auto* dictionary = value.get<TMBPlistDictionary>();
    if (!dictionary)
        throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, notDictionaryText);
    const auto invalid = [] { return TMBHistoryError(TMBCloudHistoryError::responseInvalid, invalidMetadataText); };
    const auto* kind = textAt(value, "kind");
    const auto* documentUUID = textAt(value, "documentUUID");
    const auto* uuid = textAt(value, "uuid");
    const auto* name = textAt(value, "name");
    const auto* hash = textAt(value, "hash");
    const auto* savedAt = value.find("savedAt");
    const auto upperDocument = documentUUID ? cloudUUID(*documentUUID) : std::nullopt;
    const auto upperUUID = uuid ? cloudUUID(*uuid) : std::nullopt;
    const auto nameLength = name ? Plist::TMBUTF16LengthOfUTF8(*name) : std::nullopt;
    // Exactly six entries, with all six named ones present, means that no unknown key can slip in.
    // The name limit counts UTF-16 units, so a character outside the basic plane costs two and
    // 2048 of them just fit. The date must be finite and between 0 and latestCloudDate, both ends
    // included.
    if (dictionary->size() != 6 || !kind || !historyKind(*kind) || !upperDocument || !upperUUID || !nameLength ||
        *nameLength > nameLimit || !hash || !isContentHash(*hash) || !savedAt || !savedAt->isNumber() ||
        !std::isfinite(savedAt->number()) || savedAt->number() < 0 || savedAt->number() > latestCloudDate)
        throw invalid();
    return {{"kind", *kind},    {"documentUUID", *upperDocument}, {"uuid", *upperUUID},
            {"name", *name},    {"savedAt", savedAt->number()},   {"hash", *hash}};
}

TMBCloudHistory::TMBCloudHistory(std::shared_ptr<TMBCloudHistoryTransport> transport, TMBCloudQueues queues)
    : transport_(std::move(transport)), queues_(std::move(queues))
{
}

// Saves an item once. Repeating the call with the same item succeeds and returns its normalised
// form, while different content under the same record name is refused and leaves the stored
// payload as it was.
void TMBCloudHistory::saveItem(TMBPlistValue item, TMBCloudCompletion<TMBPlistValue> completion)
{
    const auto* kind = textAt(item, "kind");
    if (!item.get<TMBPlistDictionary>() || !kind || !historyKind(*kind))
        return refuseCloudCall(queues_, completion, TMBHistoryError(TMBCloudHistoryError::schemaInvalid, wrongKindText));
    runCloudWork<TMBPlistValue>(
        queues_,
        [transport = transport_, item = std::move(item)]() -> TMBPlistValue {
            // An item that cannot be encoded fails here on the work queue, and runCloudWork
            // delivers the error. The record name is taken from the normalised item, so spellings
            // that normalise alike share one name.
            const auto payload = TMBCloudHistoryEncodeItem(item);
            auto normalised = TMBCloudHistoryDecodeItem(payload);
            const auto name = TMBHistoryRecordName(normalised);
            // Looking first lets a repeated save finish without a create.
            if (const auto existing = transport->fetchPayload(name))
                return compared(*existing, payload, std::move(normalised));
            try {
                transport->createPayload(payload, name, *textAt(normalised, "documentUUID"), *textAt(normalised, "kind"));
                return normalised;
            } catch (const TMBError& createError) {
                // Another device may have created it meanwhile.
                std::optional<std::string> existing;
                // The second fetch tells a lost race from a real failure. If it finds a payload,
                // compared decides whether it is the same item. If it finds nothing or fails
                // itself, its own error is dropped and the create error is reported, since that is
                // the one that explains the failed save.
                try {
                    existing = transport->fetchPayload(name);
                } catch (const TMBError&) {
                }
                if (!existing)
                    throw createError;
                return compared(*existing, payload, std::move(normalised));
            }
        },
        std::move(completion));
}

// Returns the items of one document and one kind, oldest first. A single payload that is outside
// the request or conflicts with another fails the whole call.
void TMBCloudHistory::itemsForDocumentUUID(std::string documentUUID, std::string kind,
                                           TMBCloudCompletion<TMBPlistArray> completion)
{
    const auto upper = cloudUUID(documentUUID);
    if (!upper || !historyKind(kind))
        return refuseCloudCall(queues_, completion,
                               TMBHistoryError(TMBCloudHistoryError::schemaInvalid, invalidDownloadText));
    runCloudWork<TMBPlistArray>(
        queues_,
        [transport = transport_, upper = *upper, kind]() -> TMBPlistArray {
            // Maps each item's uuid to the item and its canonical bytes, which are kept to compare
            // later duplicates.
            std::map<std::string, std::pair<TMBPlistValue, std::string>> byUUID;
            for (const auto& payload : transport->fetchPayloads(upper, kind)) {
                auto item = TMBCloudHistoryDecodeItem(payload);
                // The transport's filtering is checked again. The comparison is exact, so it needs
                // the decoded documentUUID in upper case, like the requested one.
                if (*textAt(item, "documentUUID") != upper || *textAt(item, "kind") != kind)
                    throw TMBHistoryError(TMBCloudHistoryError::responseInvalid, outsideText);
                auto canonical = TMBCloudHistoryEncodeItem(item);
                // A copy, not a pointer, because item is moved into the map below while the key is
                // still needed.
                const auto uuid = *textAt(item, "uuid");
                const auto found = byUUID.find(uuid);
                if (found == byUUID.end())
                    byUUID.emplace(uuid, std::pair(std::move(item), std::move(canonical)));
                else if (found->second.second != canonical)
                    throw TMBHistoryError(TMBCloudHistoryError::identityOwned, conflictingText);
            }
            TMBPlistArray items;
            for (auto& [uuid, entry] : byUUID)
                items.push_back(std::move(entry.first));
            std::stable_sort(items.begin(), items.end(), [](const TMBPlistValue& a, const TMBPlistValue& b) {
                const double left = a.find("savedAt")->number();
                const double right = b.find("savedAt")->number();
                // Equal dates fall back to the uuid, so the order does not depend on how the
                // transport returned the payloads. Items saved at 5, 3 and 5 come out as 3, then
                // the two 5s by uuid.
                return left != right ? left < right : *textAt(a, "uuid") < *textAt(b, "uuid");
            });
            return items;
        },
        std::move(completion));
}

// Passes every discovery entry through TMBCloudHistoryMetadata and keeps the transport's order.
// Entries are neither sorted nor merged, and one invalid entry fails the whole listing.
void TMBCloudHistory::allItemsMetadata(TMBCloudCompletion<TMBPlistArray> completion)
{
    runCloudWork<TMBPlistArray>(
        queues_,
        [transport = transport_]() -> TMBPlistArray {
            TMBPlistArray checked;
            for (const auto& entry : transport->fetchAllMetadata())
                checked.emplace_back(TMBCloudHistoryMetadata(entry));
            return checked;
        },
        std::move(completion));
}

} // namespace TMB::Loftra
