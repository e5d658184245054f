// One JSON object per line: the wire form of the MCP socket and the form of the journal's records.

#include "TMBCore/assistant/TMBMCPJournal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TMB::Loftra {

namespace {

// Writes all bytes, repeating after signals and continuing partial writes. A socket is written with
// MSG_NOSIGNAL so a client that went away ends the connection instead of the process.
bool writeAll(int descriptor, std::string_view bytes)
{
    struct stat status {};
    const bool isSocket = ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
    while (!bytes.empty()) {
        const ssize_t written = isSocket ? ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                         : ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string TMBCompactJSON(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TMBLineWrite TMBWriteJSON(int descriptor, const nlohmann::json& value)
{
    std::string line = TMBCompactJSON(value);
    if (line.size() > TMBMCPMessageLimit)
        return TMBLineWrite::tooLarge;
    line.push_back('\n');
    return writeAll(descriptor, line) ? TMBLineWrite::written : TMBLineWrite::failed;
}

} // namespace TMB::Loftra
