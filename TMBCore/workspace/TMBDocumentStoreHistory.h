#pragma once
// The writing documents' history through the document store of the history subsystem: each call
// goes to the store and turns its thrown error into the document layer's error. Versions are
// recorded through the store's queue, so that a save never waits on the database.

#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/history/TMBVersionQueue.h"
#include "TMBCore/workspace/TMBHistoryStore.h"

#include <memory>

namespace TMB {

class TMBDocumentStoreHistory final : public TMBHistoryStore {
public:
    explicit TMBDocumentStoreHistory(std::shared_ptr<Loftra::TMBDocumentStore> store);
    // The store itself, for the cloud services that share its upload outbox.
    const std::shared_ptr<Loftra::TMBDocumentStore>& store() const { return store_; }

    std::optional<QString> documentUUIDForFile(const QString& path, std::optional<TMBDocumentError>& error) override;
    std::optional<QString> reconnectFileByText(const QString& path, std::optional<TMBDocumentError>& error) override;
    bool bindDocumentUUID(const QString& uuid, const QString& path, std::optional<TMBDocumentError>& error) override;
    std::optional<QString> assignNewDocumentUUID(const QString& path, std::optional<TMBDocumentError>& error) override;
    // Queues the version; true once it is safely queued.
    bool recordSavedData(const QByteArray& bytes, const QString& uuid, const QString& path,
                         const std::optional<QString>& versionName, std::optional<TMBDocumentError>& error) override;
    std::shared_ptr<Loftra::TMBDocumentStore> documentStore() const override { return store_; }
    // Waits until every queued version is recorded, at most `limit`.
    bool waitForQueuedVersions(std::chrono::milliseconds limit) { return queue_->waitUntilEmpty(limit); }

private:
    std::shared_ptr<Loftra::TMBDocumentStore> store_;
    std::unique_ptr<Loftra::TMBVersionQueue> queue_;
};

} // namespace TMB
