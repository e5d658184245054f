// The Assistant pane's sentences and small decisions, kept apart from its widgets.

#include "TMBCore/assistant/TMBAssistantPaneText.h"

#include <algorithm>
#include <array>

namespace TMB::Loftra {

// Turns the assistant's state into the pane's wording and answers which review actions it may
// offer. Each function works from its arguments alone and shares no changing state with the
// others. The status text tests its conditions from the outside in: access, then a running server,
// then connected clients, then their names. The part functions read proposal states, and the
// activity text looks up a journal record's kind and stage in a table.
std::string TMBAssistantStatusText(TMBAssistantAccess access, const std::optional<TMBAssistantServerState>& server)
{
    if (access == TMBAssistantAccess::off)
        return "Off";
    if (!server)
        return "Not running";
    if (server->connectedClients == 0)
        return "Waiting for a client";
    const std::string count =
        std::to_string(server->connectedClients) + (server->connectedClients == 1 ? " client" : " clients");
    // Clients can be counted before any has given a name; two such clients read "2 clients
    // connecting".
    if (server->clientNames.empty())
        return count + " connecting";
    std::string names;
    // Two clients named A and B read "2 clients: A, B".
    for (const std::string& name : server->clientNames)
        names += (names.empty() ? "" : ", ") + name;
    return count + ": " + names;
}

std::string TMBProposalPartStateText(TMBPartState state)
{
    switch (state) {
    case TMBPartState::pending:
        return "Pending";
    case TMBPartState::conflicted:
        return "Outdated";
    case TMBPartState::accepted:
        return "Accepted";
    case TMBPartState::rejected:
        return "Rejected";
    }
    // Reached only by a value outside the four states above.
    return {};
}

std::string TMBProposalConflictTip(TMBProposalSource source)
{
    return source == TMBProposalSource::fileOnDisk
               ? "You also changed these lines. Reject this change to keep your version."
               : "You changed these lines after the proposal arrived. Reject this change, or ask for a new proposal.";
}

bool TMBProposalPartIsActionable(TMBPartState state)
{
    // An outdated part still counts, because the writer can reject it.
    return state == TMBPartState::pending || state == TMBPartState::conflicted;
}

bool TMBProposalCanAcceptAll(const std::vector<TMBProposalPart>& parts)
{
    const auto has = [&](TMBPartState state) {
        return std::any_of(parts.begin(), parts.end(), [&](const TMBProposalPart& part) { return part.state == state; });
    };
    // One conflicted part blocks the whole set, and an empty list gives false because nothing is
    // pending.
    return has(TMBPartState::pending) && !has(TMBPartState::conflicted);
}

std::string TMBAssistantActivityText(std::string_view kind, std::string_view stage)
{
    struct Action {
        std::string_view kind;
        std::string_view text;
        std::string_view successStage = {}; // when set, another stage reads `otherwise`
        std::string_view otherwise = {};
    };
    static constexpr std::array<Action, 8> actions{{
        {"mcp-read", "Read"},
        {"mcp-propose", "Proposed an edit"},
        {"mcp-edit", "Edited", "applied", "Edit refused"},
        {"mcp-rejected", "Change rejected"},
        {"mcp-save", "Saved", "saved", "Save refused"},
        {"file-propose", "File changed on disk"},
        {"file-edit", "Disk change accepted", "applied", "Disk change refused"},
        {"file-rejected", "Disk change rejected"},
    }};
    for (const Action& action : actions) {
        if (action.kind != kind)
            continue;
        // "mcp-edit" at stage "applied" reads "Edited" and at "refused" reads "Edit refused"; rows
        // without a success stage ignore the stage.
        if (!action.successStage.empty() && stage != action.successStage)
            return std::string(action.otherwise);
        return std::string(action.text);
    }
    // An unknown kind is shown as it was recorded.
    return std::string(kind);
}

} // namespace TMB::Loftra
