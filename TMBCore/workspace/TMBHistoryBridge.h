#pragma once
// Between the history subsystem's plain values and the document layer's Qt ones: file paths as the
// file system spells them, UTF-8 text, and the store's thrown errors as document errors.

#include "TMBCore/history/TMBHistoryError.h"
#include "TMBCore/workspace/TMBDocumentError.h"

#include <QFile>
#include <QString>

#include <filesystem>
#include <string>

namespace TMB {

inline std::filesystem::path TMBStorePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

inline QString TMBQtPath(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

inline QString TMBFromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline TMBDocumentError TMBDocumentErrorFrom(const Loftra::TMBError& failure)
{
    return {.domain = TMBFromStd(failure.domain()), .code = int(failure.code()), .description = TMBFromStd(failure.message())};
}

// Any other failure of a store call, in the store's domain.
inline TMBDocumentError TMBDocumentErrorFrom(const std::exception& failure)
{
    if (const auto* error = dynamic_cast<const Loftra::TMBError*>(&failure))
        return TMBDocumentErrorFrom(*error);
    return {.domain = TMBDocumentStoreErrorDomain, .code = 0, .description = QString::fromUtf8(failure.what())};
}

} // namespace TMB
