#pragma once
// What MCP clients need to start the application's stdio relay ("tambrel" running the program with
// "--mcp"): the program's path, the one-line command that registers it with the command-line client,
// the configuration any other client accepts, and the merge of the server entry into the desktop
// client's configuration file. The merge keeps every other key of that file, refuses (and leaves
// untouched) a file it cannot read as a JSON object, keeps the old file as a backup beside it and
// writes the new one atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

inline constexpr std::string_view TMBAssistantServerName = "tambrel";
// The old configuration is kept under the file's name with this ending, replaced at every merge.
inline constexpr std::string_view TMBAssistantBackupSuffix = ".tambrel-backup";

// The program clients start: the AppImage file when the program runs from one ($APPIMAGE), else the
// running executable (/proc/self/exe), else the first element of the command line; empty when none.
std::string TMBAssistantExecutablePath();
// True when the path lies in a temporary mount that is gone once the program ends (an AppImage's
// "/tmp/.mount_" folder), so that a client could not start it again.
bool TMBAssistantIsTranslocated(std::string_view path);
inline constexpr std::string_view TMBAssistantTranslocatedSentence =
    "Tambrel is running from a temporary copy, so clients could not find it again. Start Tambrel from its "
    "installed program or its AppImage file, then connect.";

// claude mcp add --scope user tambrel -- "PATH" --mcp, with ", $, \ and ` escaped in PATH.
std::string TMBAssistantClaudeCodeCommand(std::string_view executablePath);
// {"mcpServers": {"tambrel": {"args": ["--mcp"], "command": PATH}}}, pretty printed with sorted keys.
std::string TMBAssistantClientConfiguration(std::string_view executablePath);

// Adds or replaces the "tambrel" server entry of the desktop client's configuration file (created when
// missing; its folder must exist). Nothing on success; otherwise the sentence of the refusal or of the
// failed file operation, and the file is as it was.
std::optional<std::string> TMBAssistantMergeClaudeDesktopConfiguration(const std::filesystem::path& file,
                                                                        std::string_view executablePath);

// Where the desktop client's Linux build keeps its configuration: "Claude/claude_desktop_config.json"
// in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path TMBAssistantClaudeDesktopConfigurationFolder(const std::filesystem::path& home);
inline constexpr std::string_view TMBAssistantClaudeDesktopFileName = "claude_desktop_config.json";

} // namespace TMB::Loftra
