// Writing through a file descriptor.

#include "TMBCore/platform/files/TMBFileDescriptor.h"

#include <algorithm>
#include <cerrno>

namespace TMB {

namespace {

// Writes go out in pieces no larger than this.
constexpr std::size_t writePiece = 1 << 20;

} // namespace

bool TMBWriteAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), std::min(bytes.size(), writePiece));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

} // namespace TMB
