#pragma once
// Writes a file's new contents. Normally without ever leaving it half written: the bytes go to a
// new file in the same folder, which first takes over the old file's owner, mode and every
// extended attribute (the access control list, and the document identity
// "user.com.tambrel.document-id"), is flushed to disk, and is renamed over the old file; the
// folder is flushed too, so the rename survives a crash. A file with several names (hard links),
// or in a folder that takes no new files, is written in place instead, so that every name keeps
// seeing one file; its caller keeps the new text in the history first. A write-protected file is
// never written.

#include "TMBCore/workspace/TMBDocumentError.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace TMB {

inline constexpr const char* TMBDocumentIdentityAttribute = "user.com.tambrel.document-id";

enum class TMBSaveMethod {
    replaceByRename, // a new file renamed over the old one
    writeInPlace,    // the file itself rewritten and flushed
};

// How a save must write the file at `path` (a file yet to be made is made by rename).
TMBSaveMethod TMBChooseSaveMethod(const QString& path);
// The refusal of an existing file whose permissions let nobody write it; nothing otherwise.
std::optional<TMBDocumentError> TMBCheckFileWritable(const QString& path);

// Nothing on success; the error, with the old file untouched (by rename) or flushed as far as it
// got (in place), on failure. A symbolic link is followed: its target is written and the link stays.
std::optional<TMBDocumentError> TMBReplaceFileContents(const QString& path, const QByteArray& bytes,
                                                       TMBSaveMethod method = TMBSaveMethod::replaceByRename);

// A temporary file that a save of the file at `path` left in its folder when the program was
// stopped during the save: one that carries the file's identity attribute, so it is known to be
// this file's own (a file without the attribute has none). Oldest first, so that kept in that
// order the newest becomes the latest version.
struct TMBLeftoverSave {
    QString path;
    QByteArray bytes;
};
std::vector<TMBLeftoverSave> TMBLeftoverSaves(const QString& path);

// The value of a user extended attribute of a file, or nothing when it has none.
std::optional<QByteArray> TMBReadFileAttribute(const QString& path, const char* name);
bool TMBWriteFileAttribute(const QString& path, const char* name, const QByteArray& value);

} // namespace TMB
