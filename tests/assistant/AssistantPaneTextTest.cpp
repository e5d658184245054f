// What the Assistant pane says of the server, of proposal parts and of journal records.

#include "AssistantTestSupport.h"

#include "TMBCore/assistant/TMBAssistantPaneText.h"

#include <gtest/gtest.h>

namespace TMB::Testing {
namespace {

// The checks behind the status are ranked: access off hides a running server, then comes a missing
// server, then the number of clients, and last whether a client has given its name.
TEST(AssistantPaneText, StatusFollowsAccessServerAndClients)
{
    struct Case {
        const char* name;
        TMBAssistantAccess access;
        std::optional<TMBAssistantServerState> server;
        const char* status;
    };
    // The count is of connections and the names are of initialized clients, so they can differ:
    // two connections with one name read "2 clients: Claude 1.2". With no name yet the text says
    // that the client is connecting.
    const Case cases[] = {
        {"off, even with a server", TMBAssistantAccess::off, TMBAssistantServerState{.connectedClients = 1, .clientNames = {}}, "Off"},
        {"on without a server", TMBAssistantAccess::readAndPropose, std::nullopt, "Not running"},
        {"no client", TMBAssistantAccess::directEdits, TMBAssistantServerState{}, "Waiting for a client"},
        {"one client not initialized", TMBAssistantAccess::readAndPropose,
         TMBAssistantServerState{.connectedClients = 1, .clientNames = {}}, "1 client connecting"},
        {"two clients, one initialized", TMBAssistantAccess::readAndPropose,
         TMBAssistantServerState{.connectedClients = 2, .clientNames = {"Claude 1.2"}}, "2 clients: Claude 1.2"},
        {"two initialized", TMBAssistantAccess::directEdits,
         TMBAssistantServerState{.connectedClients = 2, .clientNames = {"A 1", "B 2"}}, "2 clients: A 1, B 2"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBAssistantStatusText(test.access, test.server), test.status);
    }
}

// A text need not follow its enumerator: conflicted is shown as "Outdated".
TEST(AssistantPaneText, PartStatesAndAcceptingAll)
{
    using State = TMBPartState;
    EXPECT_EQ(TMBProposalPartStateText(State::pending), "Pending");
    EXPECT_EQ(TMBProposalPartStateText(State::conflicted), "Outdated");
    EXPECT_EQ(TMBProposalPartStateText(State::accepted), "Accepted");
    EXPECT_EQ(TMBProposalPartStateText(State::rejected), "Rejected");
    // Builds parts that differ in index and state alone. made.size() is read before the part is
    // added, so the indices run 0, 1 and on.
    const auto parts = [](std::initializer_list<State> states) {
        std::vector<TMBProposalPart> made;
        for (State state : states)
            made.push_back({.index = made.size(), .range = {}, .data = {}, .label = {}, .state = state});
        return made;
    };
    struct Case {
        const char* name;
        std::vector<TMBProposalPart> parts;
        bool acceptsAll;
    };
    // Accepting all needs a pending part and no conflicted one. Parts already decided neither help
    // nor hinder, so accepted beside pending still gives true.
    const Case cases[] = {
        {"all pending", parts({State::pending, State::pending}), true},
        {"one conflicted among pending", parts({State::pending, State::conflicted}), false},
        {"nothing pending", parts({State::accepted, State::rejected}), false},
        {"pending beside decided", parts({State::accepted, State::pending}), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBProposalCanAcceptAll(test.parts), test.acceptsAll);
    }
    // The tip must tell a change on disk from an assistant's edit; the wording itself is left free
    // here.
    EXPECT_NE(TMBProposalConflictTip(TMBProposalSource::fileOnDisk), TMBProposalConflictTip(TMBProposalSource::assistant));
}

TEST(AssistantPaneText, ActivityByKindAndStage)
{
    struct Case {
        const char* kind;
        const char* stage;
        const char* text;
    };
    // The text depends on kind and stage together: "mcp-edit" reads "Edited" when applied and
    // "Edit refused" when refused. A kind that the function doesn't know comes back as it is, so
    // such a record still shows something.
    const Case cases[] = {
        {"mcp-read", "completed", "Read"},
        {"mcp-propose", "completed", "Proposed an edit"},
        {"mcp-edit", "applied", "Edited"},
        {"mcp-edit", "refused", "Edit refused"},
        {"mcp-rejected", "completed", "Change rejected"},
        {"mcp-save", "saved", "Saved"},
        {"mcp-save", "failed", "Save refused"},
        {"file-propose", "completed", "File changed on disk"},
        {"file-edit", "applied", "Disk change accepted"},
        {"file-edit", "refused", "Disk change refused"},
        {"file-rejected", "completed", "Disk change rejected"},
        {"something-new", "applied", "something-new"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.kind) + " " + test.stage);
        EXPECT_EQ(TMBAssistantActivityText(test.kind, test.stage), test.text);
    }
}

} // namespace
} // namespace TMB::Testing
