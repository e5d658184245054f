#pragma once
// An error of the document layer: a domain, a code and the sentence the writer reads. The codes of
// the file domain keep the values the writing documents' rules are stated in (261 not valid UTF-8,
// 516 changed on disk, 3072 cancelled by the writer, which shows no alert).

#include <QString>

namespace TMB {

struct TMBDocumentError {
    QString domain;
    int code = 0;
    QString description;

    friend bool operator==(const TMBDocumentError&, const TMBDocumentError&) = default;
};

inline const QString TMBFileErrorDomain = QStringLiteral("com.tambrel.file");
inline const QString TMBDocumentStoreErrorDomain = QStringLiteral("com.tambrel.document-store");

enum TMBFileErrorCode : int {
    TMBFileReadUnknownError = 256,
    TMBFileReadInvalidEncodingError = 261,
    TMBFileWriteUnknownError = 512,
    TMBFileWriteNoPermissionError = 513,
    TMBFileChangedOnDiskError = 516,
    TMBUserCancelledError = 3072,
};

// Whether presenting the error would only repeat what the writer just did (a cancelled save).
inline bool TMBIsCancellation(const TMBDocumentError& error)
{
    return error.domain == TMBFileErrorDomain && error.code == TMBUserCancelledError;
}

} // namespace TMB
