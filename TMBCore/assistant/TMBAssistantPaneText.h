#pragma once
// What the Assistant pane says, as plain functions the tests drive without widgets: the server's state
// for an access level, the words of a proposal part's state and its conflict tip, whether a proposal
// can be accepted whole, and the action text of a journal record.

#include "TMBCore/assistant/TMBMCPJournal.h"
#include "TMBCore/assistant/TMBProposal.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// The server as the pane sees it; none while no server runs.
struct TMBAssistantServerState {
    std::size_t connectedClients = 0;
    std::vector<std::string> clientNames; // "name version" of each initialized client
};

// "Off", "Not running", "Waiting for a client", "2 clients: Name 1.0" or "1 client connecting".
std::string TMBAssistantStatusText(TMBAssistantAccess access, const std::optional<TMBAssistantServerState>& server);

// "Pending", "Outdated", "Accepted" or "Rejected".
std::string TMBProposalPartStateText(TMBPartState state);
// Why a conflicted part cannot be accepted, for the proposal's kind of source.
std::string TMBProposalConflictTip(TMBProposalSource source);
// Pending and conflicted parts can still be acted on.
bool TMBProposalPartIsActionable(TMBPartState state);
// At least one part pending and none conflicted.
bool TMBProposalCanAcceptAll(const std::vector<TMBProposalPart>& parts);

// The action of a journal record: "Read", "Proposed an edit", "Edited", "Edit refused", ...
std::string TMBAssistantActivityText(std::string_view kind, std::string_view stage);

// Appended to a connect result while access is off.
inline constexpr std::string_view TMBAssistantTurnOnAccessNote = " Turn on access above to let it in.";

} // namespace TMB::Loftra
