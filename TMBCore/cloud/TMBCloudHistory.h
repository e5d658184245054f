#pragma once
// Saved versions and writing alternatives as immutable history items in the zone "TambrelHistory":
// one record per item ("history-<kind>-<document>-<item>"), its canonical payload (the portable
// item's wire form) as the asset "item.json" beside a few searchable fields. The transport stores
// and finds payloads and checks every record it reads (type, size, payload hash, name, identity);
// the history service speaks in portable items, saves them idempotently (an identical item counts
// as saved, another payload under the same identity is refused and nothing is overwritten) and
// downloads one document's items of one kind. Every answer of the service arrives on the main queue.

#include "TMBCore/cloud/TMBCloudQueues.h"
#include "TMBCore/cloud/TMBCloudRecordStore.h"
#include "TMBCore/history/TMBPortableHistory.h"

#include <memory>
#include <string>
#include <vector>

namespace TMB::Loftra {

// Where payloads live. Synchronous; the history service calls it on the work queue.
class TMBCloudHistoryTransport {
public:
    virtual ~TMBCloudHistoryTransport() = default;
    // The payload of that record; nothing when no record has that name.
    virtual std::optional<std::string> fetchPayload(std::string_view recordName) = 0;
    virtual void createPayload(std::string_view payload, std::string_view recordName, std::string_view documentUUID,
                               std::string_view kind) = 0;
    // The payloads of one document and kind, oldest first.
    virtual std::vector<std::string> fetchPayloads(std::string_view documentUUID, std::string_view kind) = 0;
    // The discovery metadata of every item ("kind", "documentUUID", "uuid", "name", "savedAt", "hash").
    virtual TMBPlistArray fetchAllMetadata() = 0;
};

// The transport over a record store.
class TMBRecordHistoryTransport final : public TMBCloudHistoryTransport {
public:
    explicit TMBRecordHistoryTransport(std::shared_ptr<TMBCloudRecordStore> store, size_t pageSize = 0);
    std::optional<std::string> fetchPayload(std::string_view recordName) override;
    void createPayload(std::string_view payload, std::string_view recordName, std::string_view documentUUID,
                       std::string_view kind) override;
    std::vector<std::string> fetchPayloads(std::string_view documentUUID, std::string_view kind) override;
    TMBPlistArray fetchAllMetadata() override;

private:
    std::shared_ptr<TMBCloudRecordStore> store_;
    size_t pageSize_;
};

// What the sync coordinator needs of the history service.
class TMBCloudItemClient {
public:
    virtual ~TMBCloudItemClient() = default;
    virtual void saveItem(TMBPlistValue item, TMBCloudCompletion<TMBPlistValue> completion) = 0;
    virtual void itemsForDocumentUUID(std::string documentUUID, std::string kind,
                                      TMBCloudCompletion<TMBPlistArray> completion) = 0;
};

class TMBCloudHistory final : public TMBCloudItemClient {
public:
    TMBCloudHistory(std::shared_ptr<TMBCloudHistoryTransport> transport, TMBCloudQueues queues);

    // The normalised item once it is in the cloud.
    void saveItem(TMBPlistValue item, TMBCloudCompletion<TMBPlistValue> completion) override;
    // One document's items of "version" or "variant", by save time, then identity.
    void itemsForDocumentUUID(std::string documentUUID, std::string kind,
                              TMBCloudCompletion<TMBPlistArray> completion) override;
    void allItemsMetadata(TMBCloudCompletion<TMBPlistArray> completion);

private:
    std::shared_ptr<TMBCloudHistoryTransport> transport_;
    TMBCloudQueues queues_;
};

// "history-<kind>-<document>-<item>" of a normalised item.
std::string TMBHistoryRecordName(const TMBPlistValue& item);

// The discovery metadata check: a copy with upper-case identities, or code 4.
TMBPlistDictionary TMBCloudHistoryMetadata(const TMBPlistValue& value);

} // namespace TMB::Loftra
