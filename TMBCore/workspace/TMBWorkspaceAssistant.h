#pragma once
// The application's side of the MCP endpoint: the stored assistant access level, the open writing
// documents as the server reaches them, and the server itself, which runs exactly while access is on
// and its start succeeded.

#include "TMBCore/assistant/TMBMCPServer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace TMB {

class TMBDocumentController;
class TMBQtMainThreadExecutor;

// The level from the user defaults "TMBMCPEnabled" and "TMBMCPAllowDirectEdits", and back.
Loftra::TMBAssistantAccess TMBMCPCurrentAccess();
void TMBMCPStoreAccess(Loftra::TMBAssistantAccess access);

class TMBWorkspaceAssistant final : public Loftra::TMBMCPHost {
public:
    TMBWorkspaceAssistant(TMBDocumentController& controller, Loftra::TMBMCPServerSettings settings);
    ~TMBWorkspaceAssistant() override;

    Loftra::TMBAssistantAccess access() const override;
    std::vector<Loftra::TMBMCPDocument*> openDocuments() override;
    void clientsDidChange() override { announceChange(std::nullopt); }
    void proposalsDidChange() override { announceChange(std::nullopt); }
    void activityDidChange(const std::string& documentUUID) override { announceChange(documentUUID); }

    // Receives the server's announcements: none for clients and proposals, a document's identity for
    // a journal record about it.
    std::function<void(const std::optional<std::string>& documentUUID)> announce;

    Loftra::TMBMCPServer* server() const { return server_.get(); }
    // Makes the server match the stored access. A failed start is returned; unless another instance's
    // endpoint holds the socket (that instance's access stays on), access is stored off first.
    std::optional<Loftra::TMBMCPError> applyStoredAccess();

private:
    void announceChange(const std::optional<std::string>& documentUUID)
    {
        if (announce)
            announce(documentUUID);
    }

    TMBDocumentController& controller_;
    Loftra::TMBMCPServerSettings settings_;
    std::shared_ptr<TMBQtMainThreadExecutor> mainThread_;
    std::unique_ptr<Loftra::TMBMCPServer> server_;
};

} // namespace TMB
