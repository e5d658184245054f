// The two private directories of the MCP endpoint and the assistant access level. The socket directory
// guards who may connect and the journal directory holds the operations journal, so both must be real
// directories of the real user that nobody else can enter; a symbolic link in their place is refused
// rather than followed, since it could point anywhere.

#include "TMBCore/assistant/TMBMCPJournal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace TMB::Loftra {

namespace {

constexpr const char* socketDirectoryName = ".tmb-mcp";
constexpr const char* journalDirectoryName = "Tambrel";
constexpr mode_t privateDirectoryMode = 0700;
constexpr mode_t groupOrOtherBits = 077;

const char* const storageUnavailable = "Application storage is unavailable.";
const char* const endpointUnavailable = "The running Tambrel MCP endpoint is unavailable.";
const char* const notOwnedOrLink = "The Tambrel endpoint directory is not owned by this user or is a symbolic link.";
const char* const notPrivate = "The Tambrel endpoint directory is not private to this user.";

std::filesystem::path dataHome(const std::filesystem::path& home)
{
    const char* configured = std::getenv("XDG_DATA_HOME");
    if (configured && configured[0] == '/')
        return configured;
    if (home.empty())
        return {};
    return home / ".local" / "share";
}

// Makes `path` and its missing parents, each with mode 0700; the error of the first refused mkdir.
void makeDirectories(const std::filesystem::path& path)
{
    std::filesystem::path built;
    for (const auto& component : path) {
        built /= component;
        if (::mkdir(built.c_str(), privateDirectoryMode) != 0 && errno != EEXIST) {
            throw TMBMCPError::fromErrno(errno);
        }
    }
}

} // namespace

TMBAssistantAccess TMBMCPAccessFromSwitches(TMBAccessSwitches switches)
{
    if (!switches.enabled)
        return TMBAssistantAccess::off;
    return switches.allowDirectEdits ? TMBAssistantAccess::directEdits : TMBAssistantAccess::readAndPropose;
}

TMBAccessSwitches TMBMCPSwitchesForAccess(TMBAssistantAccess access)
{
    return {.enabled = access != TMBAssistantAccess::off,
            .allowDirectEdits = access == TMBAssistantAccess::directEdits};
}

std::string TMBAssistantFooterTitle(TMBAssistantAccess access)
{
    switch (access) {
    case TMBAssistantAccess::readAndPropose:
        return "Assistant: Reads";
    case TMBAssistantAccess::directEdits:
        return "Assistant: Edits";
    case TMBAssistantAccess::off:
        break;
    }
    return "Assistant: Off";
}

std::filesystem::path TMBMCPHomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::filesystem::path TMBMCPDirectory(TMBPrivateDirectory which, TMBDirectoryUse use, const std::filesystem::path& home)
{
    std::filesystem::path directory;
    if (which == TMBPrivateDirectory::socket) {
        if (home.empty())
            throw TMBMCPError(endpointUnavailable);
        directory = home / socketDirectoryName;
    } else {
        const std::filesystem::path base = dataHome(home);
        if (base.empty())
            throw TMBMCPError(storageUnavailable);
        directory = base / journalDirectoryName;
    }

    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        if (use != TMBDirectoryUse::createWhenMissing || errno != ENOENT)
            throw TMBMCPError(endpointUnavailable);
        makeDirectories(directory);
        // A directory just made that cannot be examined is as unusable as a missing one.
        if (::lstat(directory.c_str(), &status) != 0)
            throw TMBMCPError(endpointUnavailable);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
        throw TMBMCPError(notOwnedOrLink);
    if (use == TMBDirectoryUse::createWhenMissing) {
        if (::chmod(directory.c_str(), privateDirectoryMode) != 0)
            throw TMBMCPError::fromErrno(errno);
    } else if ((status.st_mode & groupOrOtherBits) != 0) {
        throw TMBMCPError(notPrivate);
    }
    return directory;
}

} // namespace TMB::Loftra
