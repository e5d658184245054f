#pragma once
// The stdio relay: MCP clients start the application program with "--mcp" and speak MCP over its
// standard input and output; the relay copies those bytes unchanged to and from the running
// application's MCP socket until either side ends. It neither parses nor frames messages.

#include "TMBCore/assistant/TMBMCPJournal.h"

#include <filesystem>
#include <string_view>

namespace TMB::Loftra {

inline constexpr std::string_view TMBRelayUnavailableMessage =
    "Tambrel MCP is unavailable. Open Tambrel and enable MCP in Settings.\n";
inline constexpr std::string_view TMBRelayCannotConnectMessage =
    "Cannot connect to the current user's running Tambrel MCP endpoint.\n";

struct TMBRelayStreams {
    int input = 0;
    int output = 1;
    int errors = 2;
};

// The process's exit status: 0 when one side ended in an orderly way, 1 on every failure.
int TMBMCPRunStdioRelay(TMBRelayStreams streams = {}, const std::filesystem::path& home = TMBMCPHomeDirectory());

} // namespace TMB::Loftra
