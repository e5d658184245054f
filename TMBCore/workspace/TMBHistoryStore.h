#pragma once
// What a writing document asks of the document store: the identity of a file, binding an identity to
// a file, a new identity for a copy, and recording saved bytes as a version. The store itself is
// built in the history subsystem; until it is installed (TMBSetSharedHistoryStore) documents work
// without history and say so in their status line.

#include "TMBCore/workspace/TMBDocumentError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace TMB::Loftra {
class TMBDocumentStore;
}

namespace TMB {

class TMBHistoryStore {
public:
    virtual ~TMBHistoryStore() = default;
    // The file's identity (upper-case UUID text), read from its identity attribute, matched or made.
    virtual std::optional<QString> documentUUIDForFile(const QString& path, std::optional<TMBDocumentError>& error) = 0;
    // The identity of a file that lost its attribute to a replacement by rename, when its text is a
    // saved version of the history its path was bound to; nothing when none matches.
    virtual std::optional<QString> reconnectFileByText(const QString& path, std::optional<TMBDocumentError>& error) = 0;
    virtual bool bindDocumentUUID(const QString& uuid, const QString& path, std::optional<TMBDocumentError>& error) = 0;
    virtual std::optional<QString> assignNewDocumentUUID(const QString& path,
                                                         std::optional<TMBDocumentError>& error) = 0;
    // Records the bytes as a saved version (a name or none).
    virtual bool recordSavedData(const QByteArray& bytes, const QString& uuid, const QString& path,
                                 const std::optional<QString>& versionName, std::optional<TMBDocumentError>& error) = 0;
    // The store itself, for the windows that list and read a document's history; null when the
    // history is not kept in a document store.
    virtual std::shared_ptr<Loftra::TMBDocumentStore> documentStore() const { return nullptr; }
};

// The store of the process, or null when there is none.
TMBHistoryStore* TMBSharedHistoryStore();
void TMBSetSharedHistoryStore(TMBHistoryStore* store);
// Why the process has no store (the store's own sentence, such as an unsupported database
// version), told to the writer with the documents' sentence that history could not be opened.
QString TMBHistoryUnavailableReason();
void TMBSetHistoryUnavailableReason(const QString& reason);

} // namespace TMB
