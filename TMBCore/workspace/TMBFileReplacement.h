#pragma once
// Writes a file's new contents without ever leaving it half written: the bytes go to a new file in
// the same folder, which takes over the old file's mode and extended attributes (among them the
// document identity "user.com.tambrel.document-id"), is flushed to disk, and is renamed over the old
// file; the folder is flushed too, so the rename survives a crash.

#include "TMBCore/workspace/TMBDocumentError.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace TMB {

inline constexpr const char* TMBDocumentIdentityAttribute = "user.com.tambrel.document-id";

// Nothing on success; the error, with the old file untouched, on failure. A symbolic link is
// followed: its target is replaced and the link stays.
std::optional<TMBDocumentError> TMBReplaceFileContents(const QString& path, const QByteArray& bytes);

// The value of a user extended attribute of a file, or nothing when it has none.
std::optional<QByteArray> TMBReadFileAttribute(const QString& path, const char* name);
bool TMBWriteFileAttribute(const QString& path, const char* name, const QByteArray& value);

} // namespace TMB
