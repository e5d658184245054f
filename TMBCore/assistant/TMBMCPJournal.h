#pragma once
// What the MCP endpoint and its neighbours share: the assistant access level and its two stored
// switches, the two private directories (socket and journal), the SHA-256 text hash, the one-line JSON
// writer, and the append-only operations journal that records every read, proposal, edit, save and
// review decision with hashes in place of texts.

#include "TMBCore/assistant/TMBMCPError.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// 0 off, 1 read and propose, 2 also edit and save directly.
enum class TMBAssistantAccess { off = 0, readAndPropose = 1, directEdits = 2 };

// The two stored switches ("TMBMCPEnabled", "TMBMCPAllowDirectEdits"), both false when never set.
inline constexpr std::string_view TMBMCPEnabledPreference = "TMBMCPEnabled";
inline constexpr std::string_view TMBMCPDirectEditsPreference = "TMBMCPAllowDirectEdits";
struct TMBAccessSwitches {
    bool enabled = false;
    bool allowDirectEdits = false;
};
TMBAssistantAccess TMBMCPAccessFromSwitches(TMBAccessSwitches switches);
TMBAccessSwitches TMBMCPSwitchesForAccess(TMBAssistantAccess access);
// What the writing window's footer says of the level: "Assistant: Off", "Assistant: Reads" or
// "Assistant: Edits".
std::string TMBAssistantFooterTitle(TMBAssistantAccess access);

enum class TMBPrivateDirectory { socket, journal };
enum class TMBDirectoryUse { createWhenMissing, examineOnly };

// The user's home folder ($HOME, else the password database); empty when there is none.
std::filesystem::path TMBMCPHomeDirectory();
// The socket directory ".tmb-mcp" in `home`, or the journal directory "Tambrel" in the user's data
// folder ($XDG_DATA_HOME, else ~/.local/share). Both must be real directories owned by the real user;
// created ones get mode 0700. Throws TMBMCPError with the sentence of the failure.
std::filesystem::path TMBMCPDirectory(TMBPrivateDirectory which, TMBDirectoryUse use,
                                      const std::filesystem::path& home = TMBMCPHomeDirectory());

inline constexpr std::string_view TMBJournalFileName = "mcp-operations.jsonl";

// 64 lower-case hexadecimal digits of the SHA-256 of `bytes`.
std::string TMBMCPHash(std::string_view bytes);
// A new random UUID in upper case.
std::string TMBMCPNewUUID();

// Texts travel to the journal as byte values under keys ending in "Data"; the journal keeps only their
// hashes. This makes such a value.
nlohmann::json TMBMCPBytes(std::string_view bytes);
// The record as it is stored: every byte value under a key ending in "Data" becomes the hash of those
// bytes under the same key ending in "Hash"; everything else is kept.
nlohmann::json TMBMCPStoredRecord(const nlohmann::json& record);

// The largest JSON line (before its line feed) the endpoint writes or reads: 8 MiB.
inline constexpr std::size_t TMBMCPMessageLimit = 8'388'608;

// Compact JSON for the wire and the journal; a text that is not UTF-8 is written with U+FFFD.
std::string TMBCompactJSON(const nlohmann::json& value);

enum class TMBLineWrite { written, tooLarge, failed };
// Writes `value` as one compact JSON line to `descriptor` (a socket is written without SIGPIPE),
// repeating interrupted and partial writes. Nothing is written when the JSON exceeds 8 MiB.
TMBLineWrite TMBWriteJSON(int descriptor, const nlohmann::json& value);

// Appends one record to "mcp-operations.jsonl" in `directory` (a private directory of this user) or,
// without one, in the journal directory, created when missing. The file is opened for each record,
// never through a symbolic link, must be a private regular file of this user, and is flushed to the
// device before the call returns. Throws TMBMCPError; a failure writes nothing.
void TMBMCPAppendOperation(const std::optional<std::filesystem::path>& directory, const nlohmann::json& record);

struct TMBRecentOperation {
    std::string kind;
    std::string stage;
    double at = 0; // seconds since 1970
    std::optional<std::string> client;
};
// At most `limit` records of the document, newest first, from the journal's last 4 MiB; records of the
// stage "prepared" are left out. Never fails: every problem gives fewer or no records.
std::vector<TMBRecentOperation> TMBMCPRecentOperations(const std::optional<std::filesystem::path>& directory,
                                                       std::string_view documentUUID, std::size_t limit,
                                                       const std::filesystem::path& home = TMBMCPHomeDirectory());

} // namespace TMB::Loftra
