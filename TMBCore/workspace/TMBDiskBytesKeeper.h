#pragma once
// Keeps the bytes another program wrote over an open document when the document cannot take them
// in (they are not UTF-8 Markdown, so neither a proposal nor a saved version can hold them): they
// go into a sibling file "name (from disk).md.orig" before the writer's save replaces the file.

#include <QByteArray>
#include <QString>

#include <optional>

namespace TMB {

// The sibling file that now holds the bytes: a new one, or an earlier one that already holds
// exactly these bytes. Nothing when no such file could be written (the folder refuses new files).
std::optional<QString> TMBKeepDiskBytesBeside(const QString& documentPath, const QByteArray& bytes);

} // namespace TMB
