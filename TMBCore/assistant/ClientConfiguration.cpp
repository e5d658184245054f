// Client configuration. The desktop client's configuration file belongs to the writer and to that
// client: the merge reads it whole, refuses anything that is not a JSON object (a half-understood
// file is never rewritten), and changes only the one server entry. The old bytes are kept beside the
// file first; the new file is written under a private temporary name in the same folder, flushed and
// renamed over the old one, so a reader sees either the old or the new file, never a part of one.

#include "TMBCore/assistant/TMBClientConfiguration.h"

#include "TMBCore/assistant/AssistantText.h"
#include "TMBCore/platform/files/TMBFileDescriptor.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace TMB::Loftra {

namespace {

namespace fs = std::filesystem;

// An AppImage runs from a mount made for the run ("/tmp/.mount_XXXXXX"), gone when it ends.
constexpr std::string_view temporaryMountMarker = "/.mount_";

std::string failure(std::string_view what, const fs::path& file, int error)
{
    return std::string(what) + " " + file.string() + ": " + std::strerror(error) + ".";
}

nlohmann::json serverEntry(std::string_view executablePath)
{
    return {{"command", std::string(executablePath)}, {"args", nlohmann::json::array({"--mcp"})}};
}

// Pretty printed; nlohmann's objects keep their keys sorted and never escape a slash.
std::string written(const nlohmann::json& configuration)
{
    return configuration.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
}

enum class FileRead { read, missing, failed };

FileRead readWhole(const fs::path& file, std::string& bytes, int& error)
{
    TMBFileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.valid()) {
        error = errno;
        return error == ENOENT ? FileRead::missing : FileRead::failed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = errno;
            return FileRead::failed;
        }
        if (count == 0)
            return FileRead::read;
        bytes.append(buffer, std::size_t(count));
    }
}

// Writes `bytes` to `file` through a temporary file beside it; the mode is `mode`.
std::optional<std::string> writeAtomically(const fs::path& file, std::string_view bytes, mode_t mode)
{
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    TMBFileDescriptor temporary(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!temporary.valid())
        return failure("Could not write", file, errno);
    int error = 0;
    if (!TMBWriteAll(temporary.get(), bytes) || ::fchmod(temporary.get(), mode) != 0 || ::fsync(temporary.get()) != 0)
        error = errno;
    temporary.reset();
    if (error == 0 && ::rename(pattern.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(pattern.c_str());
        return failure("Could not write", file, error);
    }
    return std::nullopt;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::string TMBAssistantExecutablePath()
{
    if (const char* appImage = std::getenv("APPIMAGE"); appImage && *appImage)
        return appImage;
    std::error_code ignored;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ignored);
    if (!executable.empty())
        return executable.string();
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(commandLine, first, '\0');
    return first;
}

bool TMBAssistantIsTranslocated(std::string_view path)
{
    return path.find(temporaryMountMarker) != std::string_view::npos;
}

std::string TMBAssistantClaudeCodeCommand(std::string_view executablePath)
{
    std::string escaped;
    for (const char unit : executablePath) {
        if (unit == '"' || unit == '$' || unit == '\\' || unit == '`')
            escaped += '\\';
        escaped += unit;
    }
    return "claude mcp add --scope user " + std::string(TMBAssistantServerName) + " -- \"" + escaped + "\" --mcp";
}

std::string TMBAssistantClientConfiguration(std::string_view executablePath)
{
    try {
        return written({{"mcpServers", {{std::string(TMBAssistantServerName), serverEntry(executablePath)}}}});
    } catch (const nlohmann::json::exception&) {
        return {}; // a path that is not UTF-8
    }
}

std::optional<std::string> TMBAssistantMergeClaudeDesktopConfiguration(const fs::path& given,
                                                                        std::string_view executablePath)
{
    if (TMBAssistantIsTranslocated(executablePath))
        return std::string(TMBAssistantTranslocatedSentence);
    // A configuration kept elsewhere and linked here (as dotfile managers do) is changed where it lives.
    std::error_code linkError;
    const fs::path file = fs::is_symlink(fs::symlink_status(given, linkError)) ? fs::weakly_canonical(given, linkError)
                                                                               : given;
    std::string bytes;
    int error = 0;
    const FileRead read = readWhole(file, bytes, error);
    if (read == FileRead::failed)
        return failure("Could not read", file, error);

    nlohmann::json configuration = nlohmann::json::object();
    if (read == FileRead::read) {
        if (!detail::isValidUTF8(bytes))
            return "This file is not UTF-8 JSON, so it was left unchanged.";
        const bool blank = std::all_of(bytes.begin(), bytes.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        });
        if (!blank)
            configuration = nlohmann::json::parse(bytes, nullptr, false);
        if (!configuration.is_object())
            return "This file is not a Claude Desktop configuration (a JSON object), so it was left unchanged.";
    }
    nlohmann::json servers = configuration.value("mcpServers", nlohmann::json::object());
    if (configuration.contains("mcpServers") && !configuration["mcpServers"].is_object())
        return "The file's mcpServers entry is not a JSON object, so it was left unchanged.";
    servers[std::string(TMBAssistantServerName)] = serverEntry(executablePath);
    configuration["mcpServers"] = std::move(servers);
    std::string merged;
    try {
        merged = written(configuration);
    } catch (const nlohmann::json::exception&) {
        return "The configuration could not be written as JSON.";
    }

    if (read == FileRead::missing)
        return writeAtomically(file, merged, newFileMode());
    struct stat status {};
    const mode_t mode = ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : newFileMode();
    fs::path backup = file;
    backup += std::string(TMBAssistantBackupSuffix);
    if (std::optional<std::string> backupFailure = writeAtomically(backup, bytes, mode))
        return backupFailure;
    return writeAtomically(file, merged, mode);
}

fs::path TMBAssistantClaudeDesktopConfigurationFolder(const fs::path& home)
{
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    const fs::path root = configured && *configured && fs::path(configured).is_absolute() ? fs::path(configured)
                                                                                          : home / ".config";
    return root / "Claude";
}

} // namespace TMB::Loftra
