#pragma once
// What the MCP server's connection threads and its request handling share.

#include "TMBCore/assistant/TMBMCPServer.h"

#include <mutex>
#include <set>

namespace TMB::Loftra {

struct TMBMCPServer::Shared {
    std::shared_ptr<TMBMainThreadExecutor> mainThread;
    uid_t peerUser = 0;
    TMBMCPServer* server = nullptr; // main thread only; cleared when the server goes away

    std::mutex lock; // guards `clients` and `stopping`, nothing else
    std::set<int> clients;
    bool stopping = false;
};

namespace detail {

inline nlohmann::json rpcError(int code, std::string_view message, const nlohmann::json& id)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

} // namespace detail

} // namespace TMB::Loftra
