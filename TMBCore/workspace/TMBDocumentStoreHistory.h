#pragma once
// The writing documents' history through the document store of the history subsystem: each call
// goes to the store and turns its thrown error into the document layer's error.

#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/workspace/TMBHistoryStore.h"

#include <memory>

namespace TMB {

class TMBDocumentStoreHistory final : public TMBHistoryStore {
public:
    explicit TMBDocumentStoreHistory(std::shared_ptr<Loftra::TMBDocumentStore> store) : store_(std::move(store)) {}

    std::optional<QString> documentUUIDForFile(const QString& path, std::optional<TMBDocumentError>& error) override;
    bool bindDocumentUUID(const QString& uuid, const QString& path, std::optional<TMBDocumentError>& error) override;
    std::optional<QString> assignNewDocumentUUID(const QString& path, std::optional<TMBDocumentError>& error) override;
    bool recordSavedData(const QByteArray& bytes, const QString& uuid, const QString& path,
                         const std::optional<QString>& versionName, std::optional<TMBDocumentError>& error) override;

private:
    std::shared_ptr<Loftra::TMBDocumentStore> store_;
};

} // namespace TMB
