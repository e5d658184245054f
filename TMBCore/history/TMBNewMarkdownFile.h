#pragma once
// Creating a new Markdown file without ever replacing one: the bytes go to a temporary file in
// the destination's folder, are flushed to disk, and only then take the destination's name by an
// exclusive rename, so a reader never sees a partial file and an existing file is never touched.

#include "TMBCore/history/TMBHistoryError.h"

#include <filesystem>
#include <string_view>

namespace TMB::Loftra {

// Creates `destination` (an absolute path) holding `bytes`, mode 0600. Throws TMBError:
// general error 517 "Choose a file destination for valid UTF-8 Markdown." for a relative destination or
// bytes that are not UTF-8 (nothing is created); POSIX EEXIST "A file already exists at that
// location. Choose a new name." when the destination exists; any other POSIX error with "The
// Markdown file could not be published at the selected location.". On failure nothing new is
// left in the folder. Safe on any thread; two writers racing for one name end with one file.
void TMBWriteNewMarkdownFile(std::string_view bytes, const std::filesystem::path& destination);

} // namespace TMB::Loftra
