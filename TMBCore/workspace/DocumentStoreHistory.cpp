// The document store behind the writing documents' history calls.

#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBHistoryBridge.h"

#include <QtGlobal>

#include <exception>

namespace TMB {

namespace {

// Runs one store call; a thrown error becomes the document layer's error and an empty answer.
template <typename Call>
auto guarded(std::optional<TMBDocumentError>& error, Call call) -> std::optional<decltype(call())>
{
    // Cleared first, so after a success the caller does not see an error left from an earlier
    // call.
    error.reset();
    try {
        return call();
    } catch (const std::exception& failure) {
        // Only exceptions derived from std::exception are turned into an error; others pass on to
        // the caller.
        error = TMBDocumentErrorFrom(failure);
    }
    return std::nullopt;
}

} // namespace

// The queue is built from store_, since the parameter has been moved from by then; the class must
// therefore declare store_ before queue_.
TMBDocumentStoreHistory::TMBDocumentStoreHistory(std::shared_ptr<Loftra::TMBDocumentStore> store)
    : store_(std::move(store)),
      queue_(std::make_unique<Loftra::TMBVersionQueue>(
          store_, [](const std::string& documentUUID, const Loftra::TMBError& error) {
              // Only a damaged queue file or a version the store could never hold comes here; the
              // saved file itself is whole.
              qWarning("A saved version of %s was not recorded: %s", documentUUID.c_str(), error.what());
          }))
{
}

std::optional<QString> TMBDocumentStoreHistory::documentUUIDForFile(const QString& path,
                                                                    std::optional<TMBDocumentError>& error)
{
    const auto uuid = guarded(error, [&] { return store_->documentUUIDForFile(TMBStorePath(path)); });
    return uuid ? std::optional<QString>(TMBFromStd(*uuid)) : std::nullopt;
}

std::optional<QString> TMBDocumentStoreHistory::reconnectFileByText(const QString& path,
                                                                    std::optional<TMBDocumentError>& error)
{
    // The store's answer is itself optional, which makes two layers: no outer value means the call
    // threw and error is set, while an empty inner one means the store had no answer and error
    // stays clear. Both return nullopt, so callers must look at error to tell them apart.
    const auto uuid = guarded(error, [&] { return store_->reconnectFileByText(TMBStorePath(path)); });
    return uuid && *uuid ? std::optional<QString>(TMBFromStd(**uuid)) : std::nullopt;
}

bool TMBDocumentStoreHistory::bindDocumentUUID(const QString& uuid, const QString& path,
                                               std::optional<TMBDocumentError>& error)
{
    return guarded(error,
                   [&] {
                       store_->bindDocumentUUID(uuid.toStdString(), TMBStorePath(path));
                       // Gives guarded a value to hold, so has_value means that nothing was
                       // thrown.
                       return true;
                   })
        .has_value();
}

std::optional<QString> TMBDocumentStoreHistory::assignNewDocumentUUID(const QString& path,
                                                                      std::optional<TMBDocumentError>& error)
{
    const auto uuid = guarded(error, [&] { return store_->assignNewDocumentUUID(TMBStorePath(path)); });
    return uuid ? std::optional<QString>(TMBFromStd(*uuid)) : std::nullopt;
}

// True means only that the version was queued. A failure the queue reports later goes to the
// callback given in the constructor, which logs it, and not to this error.
bool TMBDocumentStoreHistory::recordSavedData(const QByteArray& bytes, const QString& uuid, const QString& path,
                                              const std::optional<QString>& versionName,
                                              std::optional<TMBDocumentError>& error)
{
    // No name and an empty name reach the queue alike.
    const std::string name = versionName ? versionName->toStdString() : std::string();
    return guarded(error,
                   [&] {
                       // The view carries its length, so zero bytes do not cut the text short; it
                       // borrows from bytes and is not a copy.
                       queue_->enqueue(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                       uuid.toStdString(), TMBStorePath(path), name);
                       return true;
                   })
        .has_value();
}

} // namespace TMB
