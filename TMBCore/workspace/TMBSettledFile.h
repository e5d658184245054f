#pragma once
// Reads a file that another program may still be writing in place (truncate, then write in
// pieces): it waits until the file's size and modification time have stood still for a short
// moment, so that neither an emptied nor a half-written file is taken for the other program's text.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace TMB {

// How long a file's size and modification time must stand still before it is read: longer than
// the pauses of a program writing a file in pieces, short enough not to be felt.
inline constexpr std::chrono::milliseconds TMBFileSettleMoment{200};

// The file's bytes once settled (or after the longest wait, as they are then); nothing when the
// file cannot be read.
std::optional<QByteArray> TMBReadSettledFile(const QString& path);

} // namespace TMB
