#pragma once
// The application's local MCP endpoint: a Unix-domain socket "mcp.sock" in the private directory
// ".tmb-mcp" of the home folder, at most four connections of the same user at a time, each read on a
// thread of its own and framed as newline-delimited JSON-RPC, every message handed to the main thread,
// where handleRequest answers it, and each answer written back as one line.

#include "TMBCore/assistant/TMBMCPHost.h"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBMCPServerSettings {
    std::filesystem::path home = TMBMCPHomeDirectory();
    // The journal's directory; none selects the default journal directory.
    std::optional<std::filesystem::path> journalDirectory;
    // Connections are accepted only from processes of this user.
    uid_t peerUser = ::getuid();
};

inline constexpr std::string_view TMBMCPProtocolVersion = "2025-06-18";

// The five document tools with their input schemas, in the order "tools/list" gives them.
const nlohmann::json& TMBMCPTools();
// A client's name or version as shown and journaled: one line, trimmed, at most 64 UTF-16 units.
std::string TMBMCPClientLabel(std::string_view text);

enum class TMBStopNotice { announce, silent };

// Whether a request's strings arrived as valid Unicode, or held lone surrogates that were replaced so
// that the request could be read at all.
enum class TMBRequestText { valid, loneSurrogatesReplaced };

struct TMBPendingProposalSummary {
    std::string proposalUUID;
    std::string documentUUID;
    std::string actionName;
    std::string clientName;
    std::chrono::system_clock::time_point receivedAt;
};

class TMBMCPServer {
public:
    // `host` must outlive the server; both live on the main thread.
    TMBMCPServer(TMBMCPHost& host, std::shared_ptr<TMBMainThreadExecutor> mainThread,
                 TMBMCPServerSettings settings = {});
    ~TMBMCPServer();
    TMBMCPServer(const TMBMCPServer&) = delete;
    TMBMCPServer& operator=(const TMBMCPServer&) = delete;

    // Starts listening (nothing happens when it already listens). Throws TMBMCPError; a failed start
    // leaves no socket file behind.
    void start();
    // Stops listening and serving, removes the socket file when it is still this server's, and withdraws
    // this server's proposals from the open documents.
    void stop(TMBStopNotice notice = TMBStopNotice::announce);

    bool isRunning() const;
    // Accepted connections, initialized or not.
    std::size_t connectedClientCount() const;
    // "name version" of every initialized connection, in connection order. Main thread.
    std::vector<std::string> connectedClientNames() const;
    std::string currentClientName() const;
    std::string currentClientVersion() const;

    // Answers one JSON-RPC message on the main thread; nothing for a notification. A message whose lone
    // surrogates were replaced to read it is answered as usual, but every tool call in it fails as
    // carrying invalid text.
    std::optional<nlohmann::json> handleRequest(const nlohmann::json& message,
                                                TMBRequestText text = TMBRequestText::valid);

    std::vector<std::shared_ptr<TMBProposal>> ownProposals();
    std::vector<TMBPendingProposalSummary> pendingProposals();
    // Accepts every pending part of one of this server's proposals; the warning of the acceptance.
    std::optional<std::string> acceptProposal(const std::string& proposalUUID);
    std::vector<TMBRecentOperation> recentOperations(std::string_view documentUUID, std::size_t limit) const;

    // The state the connection threads share with the server; they own it too, so stopping or destroying
    // the server while a connection is read never frees what a reader uses.
    struct Shared;

private:
    friend struct TMBMCPConnection;
    struct ClientInfo {
        std::string name;
        std::string version;
    };

    // Tools and requests (MCPRequests.cpp).
    nlohmann::json initialize(const nlohmann::json& params);
    nlohmann::json callTool(const nlohmann::json& params, TMBRequestText text);
    nlohmann::json runTool(const std::string& name, const nlohmann::json& arguments);
    nlohmann::json listDocuments();
    nlohmann::json readDocument(TMBMCPDocument& document);
    nlohmann::json saveDocument(TMBMCPDocument& document, const nlohmann::json& arguments);
    nlohmann::json applyEdit(const nlohmann::json& arguments);
    nlohmann::json proposeEdit(const nlohmann::json& arguments);
    struct ValidatedEdit;
    ValidatedEdit validatedEdit(const nlohmann::json& arguments);
    TMBMCPDocument* document(std::string_view documentUUID);
    void logOperation(const nlohmann::json& record);
    bool isStoppingOrOff() const;
    // Each of this server's proposals still listed by an open document, in document order.
    void forEachOwnProposal(const std::function<void(const std::shared_ptr<TMBProposal>&, TMBMCPDocument&)>& visit);

    // Connections (MCPServer.cpp).
    void forgetConnection(int connection);

    struct Listener;

    // What a request leaves for after the main thread: work for its connection's thread, then the answer,
    // made on the main thread. A request handled through a connection leaves it there; one handled
    // directly finishes it before handleRequest returns.
    struct Continuation {
        std::function<void()> work;
        std::function<nlohmann::json()> answer;
    };

    TMBMCPHost& host_;
    TMBMCPServerSettings settings_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Listener> listener_; // exists exactly while the server runs
    std::vector<std::weak_ptr<TMBProposal>> proposals_;
    std::map<int, ClientInfo> connectionClients_; // -1: requests without a connection
    std::optional<int> activeConnection_;
    std::optional<Continuation> continuation_;
    bool deferring_ = false; // the request came through a connection, which finishes its continuation
};

} // namespace TMB::Loftra
