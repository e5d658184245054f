#pragma once
// The system calls of the new-file writer that a test replaces to reach the paths a file system
// rarely takes: short or failing writes, and a file system without exclusive rename.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace TMB::Loftra::detail {

struct NewFileSystemCalls {
    ssize_t (*write)(int descriptor, const void* bytes, size_t count);
    // renameat2 with RENAME_NOREPLACE: 0, or -1 with errno.
    int (*renameNoReplace)(int fromFolder, const char* from, int toFolder, const char* to);
};

// The system's own renameat2 with RENAME_NOREPLACE.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);
const NewFileSystemCalls& systemCalls();
void writeNewMarkdownFile(std::string_view bytes, const std::filesystem::path& destination,
                          const NewFileSystemCalls& calls);

} // namespace TMB::Loftra::detail
