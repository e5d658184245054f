// The document store behind the writing documents' history calls.

#include "TMBCore/workspace/TMBDocumentStoreHistory.h"

#include <QFile>
#include <QtGlobal>

#include <exception>

namespace TMB {

namespace {

std::filesystem::path filePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Runs one store call; a thrown error becomes the document layer's error and an empty answer.
template <typename Call>
auto guarded(std::optional<TMBDocumentError>& error, Call call) -> std::optional<decltype(call())>
{
    error.reset();
    try {
        return call();
    } catch (const Loftra::TMBError& failure) {
        error = TMBDocumentError{.domain = fromStd(failure.domain()),
                                 .code = int(failure.code()),
                                 .description = QString::fromUtf8(failure.what())};
    } catch (const std::exception& failure) {
        error = TMBDocumentError{
            .domain = TMBDocumentStoreErrorDomain, .code = 0, .description = QString::fromUtf8(failure.what())};
    }
    return std::nullopt;
}

} // namespace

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
    const auto uuid = guarded(error, [&] { return store_->documentUUIDForFile(filePath(path)); });
    return uuid ? std::optional<QString>(fromStd(*uuid)) : std::nullopt;
}

std::optional<QString> TMBDocumentStoreHistory::reconnectFileByText(const QString& path,
                                                                    std::optional<TMBDocumentError>& error)
{
    const auto uuid = guarded(error, [&] { return store_->reconnectFileByText(filePath(path)); });
    return uuid && *uuid ? std::optional<QString>(fromStd(**uuid)) : std::nullopt;
}

bool TMBDocumentStoreHistory::bindDocumentUUID(const QString& uuid, const QString& path,
                                               std::optional<TMBDocumentError>& error)
{
    return guarded(error,
                   [&] {
                       store_->bindDocumentUUID(uuid.toStdString(), filePath(path));
                       return true;
                   })
        .has_value();
}

std::optional<QString> TMBDocumentStoreHistory::assignNewDocumentUUID(const QString& path,
                                                                      std::optional<TMBDocumentError>& error)
{
    const auto uuid = guarded(error, [&] { return store_->assignNewDocumentUUID(filePath(path)); });
    return uuid ? std::optional<QString>(fromStd(*uuid)) : std::nullopt;
}

bool TMBDocumentStoreHistory::recordSavedData(const QByteArray& bytes, const QString& uuid, const QString& path,
                                              const std::optional<QString>& versionName,
                                              std::optional<TMBDocumentError>& error)
{
    const std::string name = versionName ? versionName->toStdString() : std::string();
    return guarded(error,
                   [&] {
                       queue_->enqueue(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                       uuid.toStdString(), filePath(path), name);
                       return true;
                   })
        .has_value();
}

} // namespace TMB
