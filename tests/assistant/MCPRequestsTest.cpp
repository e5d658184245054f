/*
 * Calls the server's handleRequest directly, without a socket, and checks the JSON it returns as
 * well as its effects on a fake document and on the journal file. The fixture's handle() runs a
 * request on the executor thread and waits for it, so the test can read the document and the
 * journal afterwards. Malformed envelopes and arguments come back as JSON-RPC errors, while
 * refusals by a tool are results with isError set. Later tests follow an edit, a save and a
 * proposal through their journal stages and limits.
 */
#include "AssistantTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace TMB::Testing {
namespace {

// The identity FakeDocument takes by default, so requests with it reach the fixture's document.
constexpr const char* uuid = "0F6E2B0C-3A4B-4C5D-8E9F-00112233AABB";

struct RequestsFixture : ::testing::Test {
    TemporaryFolder journal;
    FakeHost host;
    // In UTF-16 units the text is 22 long: "Body" is at 9 to 12, the emoji takes 14 and 15 as a
    // surrogate pair, and "text" starts at 17. The range tests below rest on these offsets.
    FakeDocument document{"# Title\n\nBody \xF0\x9F\x98\x80 text\n"};
    std::shared_ptr<ExecutorThread> mainThread = std::make_shared<ExecutorThread>();
    std::unique_ptr<TMBMCPServer> server;

    void SetUp() override
    {
        host.documents_ = {&document};
        server =
            std::make_unique<TMBMCPServer>(host, mainThread, TMBMCPServerSettings{.journalDirectory = journal.path()});
    }
    void TearDown() override
    {
        // The server is destroyed on the main thread, where its requests ran, while the host, the
        // document and the executor still exist. The fixture's own reference to mainThread also
        // keeps the executor from being destroyed on its own thread, where it would have to join
        // itself.
        mainThread->runVoid([&] { server.reset(); });
    }
    std::optional<json> handle(const json& message)
    {
        // Goes through the main thread because the server refuses requests anywhere else. Nothing
        // comes back for a notification.
        return mainThread->run([&] { return server->handleRequest(message); });
    }
    json call(const std::string& tool, const json& arguments)
    {
        // A missing answer becomes null, on which the at() calls in the tests throw, so the test
        // fails instead of reading an empty optional.
        return handle(toolCall(1, tool, arguments)).value_or(json());
    }
    // A valid edit that replaces "Body" with "Words", based on the document's text at the time of
    // the call. Overrides replace or add keys, so a test states just what differs; once the text
    // has changed, the range may need overriding too.
    json edit(json overrides = json::object())
    {
        json arguments = {{"documentUUID", uuid},
                          {"expectedMarkdown", document.text_},
                          {"markdown", "Words"},
                          {"rangeStart", 9},
                          {"rangeLength", 4}};
        arguments.update(overrides);
        return arguments;
    }
    // Parses the journal again on each call, one JSON value a line, in file order. A journal that
    // doesn't exist gives no records.
    std::vector<json> records()
    {
        std::ifstream file(journal.path() / TMBJournalFileName);
        std::vector<json> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(json::parse(line));
        return lines;
    }
};

TEST_F(RequestsFixture, EnvelopeChecks)
{
    struct Case {
        const char* name;
        json message;
        std::optional<int> code; // nothing: a result
        std::string errorMessage;
        json id;
    };
    // Where the identifier or the envelope itself is bad (-32600) the answer carries a null id,
    // even if the id was readable, as with the wrong version. An unknown method (-32601) or bad
    // parameters (-32602) keep the caller's id. Unknown tools and wrong argument types are among
    // the latter, and a boolean offset isn't taken as the number 1.
    const Case cases[] = {
        {"null identifier answered with null",
         {{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "ping"}},
         {},
         "",
         nullptr},
        {"string identifier kept", {{"jsonrpc", "2.0"}, {"id", "a"}, {"method", "ping"}}, {}, "", "a"},
        {"fraction identifier kept", {{"jsonrpc", "2.0"}, {"id", 1.5}, {"method", "ping"}}, {}, "", 1.5},
        {"boolean identifier",
         {{"jsonrpc", "2.0"}, {"id", true}, {"method", "ping"}},
         -32600,
         "A boolean is not a JSON-RPC identifier.",
         nullptr},
        {"object identifier",
         {{"jsonrpc", "2.0"}, {"id", json::object()}, {"method", "ping"}},
         -32600,
         "Invalid JSON-RPC request identifier.",
         nullptr},
        {"wrong version",
         {{"jsonrpc", "1.0"}, {"id", 1}, {"method", "ping"}},
         -32600,
         "Invalid JSON-RPC request.",
         nullptr},
        {"method not a string",
         {{"jsonrpc", "2.0"}, {"id", 1}, {"method", 3}},
         -32600,
         "Invalid JSON-RPC request.",
         nullptr},
        {"params not an object",
         {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}, {"params", json::array()}},
         -32602,
         "Parameters must be an object.",
         1},
        {"unknown method",
         {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/list"}},
         -32601,
         "Method not found.",
         1},
        {"initialize without members",
         {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}},
         -32602,
         "Initialize requires protocolVersion, capabilities and clientInfo.",
         1},
        {"tool call without a name",
         {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}},
         -32602,
         "A tool call needs a name and object arguments.",
         1},
        {"tool call with array arguments", toolCall(1, "readDocument", json::array()), -32602,
         "A tool call needs a name and object arguments.", 1},
        {"unknown tool", toolCall(1, "deleteDocument", json::object()), -32602, "Unknown tool.", 1},
        {"listDocuments with an argument", toolCall(1, "listDocuments", {{"path", "/etc"}}), -32602,
         "Unknown tool argument.", 1},
        {"readDocument with a number", toolCall(1, "readDocument", {{"documentUUID", 5}}), -32602,
         "A tool argument has the wrong type.", 1},
        {"readDocument without its identity", toolCall(1, "readDocument", json::object()), -32602,
         "A required tool argument is missing.", 1},
        {"a boolean offset",
         toolCall(1, "applyEdit",
                  {{"documentUUID", uuid},
                   {"expectedMarkdown", ""},
                   {"markdown", ""},
                   {"rangeStart", true},
                   {"rangeLength", 0}}),
         -32602, "A tool argument has the wrong type.", 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const json answer = handle(testCase.message).value_or(json());
        EXPECT_EQ(answer.at("jsonrpc"), "2.0");
        EXPECT_EQ(answer.at("id"), testCase.id);
        if (testCase.code) {
            EXPECT_EQ(answer.at("error").at("code"), *testCase.code);
            EXPECT_EQ(answer.at("error").at("message"), testCase.errorMessage);
        } else {
            EXPECT_EQ(answer.at("result"), json::object());
        }
    }
    // Without an id this is a notification, so even an unknown method gets no error.
    EXPECT_FALSE(handle({{"jsonrpc", "2.0"}, {"method", "unknown/method"}}));
    // Goes past handle() and so runs on the test's thread; the server answers with an error
    // instead of the ping's result.
    EXPECT_EQ(server->handleRequest({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}})->at("error").at("message"),
              "Editor requests must run on the application main thread.");
    // Access is looked up when a request comes, so switching it off stops a running server from
    // answering even a ping. gtest builds a new fixture for the next test, so nothing needs
    // restoring.
    host.access_ = TMBAssistantAccess::off;
    EXPECT_EQ(handle({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}})->at("error").at("message"),
              "Tambrel MCP is disabled in Settings.");
}

TEST_F(RequestsFixture, ListsFiveToolsWithTheirSchemas)
{
    const json tools = handle({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})->at("result").at("tools");
    std::vector<std::string> names;
    for (const json& tool : tools) {
        names.push_back(tool.at("name"));
        EXPECT_EQ(tool.at("inputSchema").at("type"), "object");
        EXPECT_EQ(tool.at("inputSchema").at("additionalProperties"), false);
    }
    // Order matters: the indices below rely on it, with 0 for listDocuments and 4 for
    // saveDocument.
    EXPECT_EQ(names,
              (std::vector<std::string>{"listDocuments", "readDocument", "proposeEdit", "applyEdit", "saveDocument"}));
    EXPECT_EQ(tools[0].at("inputSchema").at("properties"), json::object());
    EXPECT_EQ(tools[2].at("inputSchema").at("properties").at("rangeStart"),
              json({{"type", "integer"}, {"minimum", 0}}));
    EXPECT_EQ(tools[3].at("inputSchema").at("required"),
              json({"documentUUID", "expectedMarkdown", "markdown", "rangeStart", "rangeLength"}));
    EXPECT_EQ(tools[3].at("annotations"), json({{"readOnlyHint", false}, {"destructiveHint", true}}));
    EXPECT_EQ(tools[1].at("annotations"), json({{"readOnlyHint", true}, {"destructiveHint", false}}));
    EXPECT_EQ(tools[4].at("inputSchema").at("required"), json({"documentUUID", "expectedMarkdown"}));
}

TEST_F(RequestsFixture, ToolFailuresCarryTheirSentences)
{
    struct Case {
        const char* name;
        TMBAssistantAccess access;
        std::string tool;
        // A function rather than a value, so the arguments are built when the row runs: after the
        // document was reset, and with the chance to change the document first, as the untitled
        // and failing rows do.
        std::function<json(RequestsFixture&)> arguments;
        std::string failure;
    };
    const Case cases[] = {
        {"document not open", TMBAssistantAccess::directEdits, "readDocument",
         [](auto&) {
             return json{{"documentUUID", "/etc/passwd"}};
         },
         "Open this document in Tambrel before accessing it. Arbitrary file paths are not authorized."},
        {"apply at read and propose", TMBAssistantAccess::readAndPropose, "applyEdit",
         [](RequestsFixture& fixture) { return fixture.edit(); },
         "Direct MCP editing is disabled. Use proposeEdit for native review."},
        {"save at read and propose", TMBAssistantAccess::readAndPropose, "saveDocument",
         [](RequestsFixture& fixture) {
             return json{{"documentUUID", uuid}, {"expectedMarkdown", fixture.document.text_}};
         },
         "Saving requires direct editing, which is disabled. The assistant may only read and propose edits for native "
         "review."},
        {"stale expected text", TMBAssistantAccess::directEdits, "proposeEdit",
         [](RequestsFixture& fixture) {
             return fixture.edit({{"expectedMarkdown", "old"}});
         },
         "The document changed or the replacement text is invalid. Read it again before preparing this edit."},
        {"fractional offset", TMBAssistantAccess::directEdits, "applyEdit",
         [](RequestsFixture& fixture) {
             // A fraction passes the type check, which a boolean fails, and is turned down by the
             // range check instead.
             return fixture.edit({{"rangeStart", 1.5}});
         },
         "The edit range must be whole UTF-16 offsets inside the current document."},
        {"negative offset", TMBAssistantAccess::directEdits, "applyEdit",
         [](RequestsFixture& fixture) {
             return fixture.edit({{"rangeStart", -1}});
         },
         "The edit range must be whole UTF-16 offsets inside the current document."},
        {"range past the end", TMBAssistantAccess::directEdits, "proposeEdit",
         [](RequestsFixture& fixture) {
             // The start is inside the document, but 20 + 30 = 50 lies past its 22 units.
             return fixture.edit({{"rangeStart", 20}, {"rangeLength", 30}});
         },
         "The edit range must be whole UTF-16 offsets inside the current document."},
        {"range ending inside an emoji", TMBAssistantAccess::directEdits, "applyEdit",
         [](RequestsFixture& fixture) {
             // Unit 14 is the first half of the emoji's surrogate pair; a range that ends at 15
             // would split the pair and leave half a character behind.
             return fixture.edit({{"rangeStart", 14}, {"rangeLength", 1}});
         },
         "The edit range must be whole UTF-16 offsets inside the current document."},
        {"proposal that changes nothing", TMBAssistantAccess::readAndPropose, "proposeEdit",
         [](RequestsFixture& fixture) {
             return fixture.edit({{"markdown", "Body"}});
         },
         "The proposed edit does not change the document."},
        {"save with a stale base", TMBAssistantAccess::directEdits, "saveDocument",
         [](auto&) {
             return json{{"documentUUID", uuid}, {"expectedMarkdown", "old"}};
         },
         "The save base is stale. Read the current document before saving."},
        {"save of an untitled document", TMBAssistantAccess::directEdits, "saveDocument",
         [](RequestsFixture& fixture) {
             fixture.document.hasFile_ = false;
             return json{{"documentUUID", uuid}, {"expectedMarkdown", fixture.document.text_}};
         },
         "Choose a document destination in Tambrel before saving."},
        {"a change on disk under edits", TMBAssistantAccess::directEdits, "applyEdit",
         [](RequestsFixture& fixture) {
             // reconcileExternalChange throws this text, which reaches the client as the tool's
             // failure and stops the edit.
             fixture.document.reconcileFailure_ = "The file changed on disk.";
             return fixture.edit();
         },
         "The file changed on disk."},
        {"a save the document refuses", TMBAssistantAccess::directEdits, "saveDocument",
         [](RequestsFixture& fixture) {
             fixture.document.saveFailure_ = "The disk is full.";
             return json{{"documentUUID", uuid}, {"expectedMarkdown", fixture.document.text_}};
         },
         "The disk is full."},
    };
    const std::string original = document.text_;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Takes back what an earlier row's lambda changed, which must happen before this row's
        // lambda runs.
        document.text_ = original;
        document.hasFile_ = true;
        document.reconcileFailure_.reset();
        document.saveFailure_.reset();
        host.access_ = testCase.access;
        const json answer = call(testCase.tool, testCase.arguments(*this));
        const json& result = answer.at("result");
        EXPECT_EQ(result.at("isError"), true);
        EXPECT_EQ(result.at("content").at(0).at("text"), testCase.failure);
        EXPECT_FALSE(result.contains("structuredContent"));
        EXPECT_EQ(document.text_, original);
        EXPECT_FALSE(document.savedText_);
    }
    // Refused applies and saves before their first record write nothing; a refused save records its refusal.
    for (const json& record : records())
        EXPECT_NE(record.at("kind"), "mcp-edit");
}

TEST_F(RequestsFixture, ListAndReadReachOnlyOpenDocumentsByIdentity)
{
    FakeDocument untitled("", "11111111-2222-4333-8444-555555555555");
    untitled.name_ = "";
    untitled.edited_ = true;
    // Two open documents with one identity: a request can't say which is meant, so the server
    // leaves both out of the list and refuses to read either.
    FakeDocument twinA("a", "AAAAAAAA-2222-4333-8444-555555555555");
    FakeDocument twinB("b", "AAAAAAAA-2222-4333-8444-555555555555");
    host.documents_ = {&document, &untitled, &twinA, &twinB};
    const json listed = call("listDocuments", json::object()).at("result").at("structuredContent");
    // An empty name is listed as "Untitled", and the edited flag as "modified".
    EXPECT_EQ(listed, json({{"documents",
                             {{{"documentUUID", uuid}, {"title", "Draft.md"}, {"modified", false}},
                              {{"documentUUID", "11111111-2222-4333-8444-555555555555"},
                               {"title", "Untitled"},
                               {"modified", true}}}}}));
    EXPECT_EQ(
        call("readDocument", {{"documentUUID", "aaaaaaaa-2222-4333-8444-555555555555"}}).at("result").at("isError"),
        true);

    // The identity is in lower case here, so matching ignores case; the refusal above is therefore
    // due to the twins and not to the spelling.
    const json read = call("readDocument", {{"documentUUID", "0f6e2b0c-3a4b-4c5d-8e9f-00112233aabb"}}).at("result");
    EXPECT_EQ(read.at("structuredContent").at("markdown"), document.text_);
    EXPECT_EQ(read.at("structuredContent").at("hash"), TMBMCPHash(document.text_));
    // The result holds the same data twice, as structured content and as JSON text for clients
    // that read just the text.
    EXPECT_EQ(json::parse(read.at("content").at(0).at("text").get<std::string>()), read.at("structuredContent"));
    const std::vector<json> journaled = records();
    // The successful read alone is journaled, not the listing or the refused read.
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_EQ(journaled[0].at("kind"), "mcp-read");
    EXPECT_EQ(journaled[0].at("baseHash"), TMBMCPHash(document.text_));
    // No initialize request came first, so the server has no client name to record.
    EXPECT_EQ(journaled[0].at("client"), "Unknown client");
    host.documents_ = {&document}; // the others close with this test
}

TEST_F(RequestsFixture, ApplyAndSaveAtDirectEdits)
{
    const std::string before = document.text_;
    const json applied = call("applyEdit", edit()).at("result");
    ASSERT_EQ(applied.at("isError"), false) << applied.dump();
    EXPECT_EQ(applied.at("structuredContent").at("applied"), true);
    EXPECT_EQ(applied.at("structuredContent").at("saved"), false);
    EXPECT_EQ(document.text_, "# Title\n\nWords \xF0\x9F\x98\x80 text\n");
    ASSERT_EQ(document.undoSteps_.size(), 1u);
    EXPECT_EQ(document.undoSteps_[0].actionName, "MCP Edit");
    EXPECT_FALSE(document.savedText_);

    // document.text_ now holds the edited text, which the save must name as its base; the text
    // from before the edit would be stale.
    const json saved =
        call("saveDocument", {{"documentUUID", uuid}, {"expectedMarkdown", document.text_}}).at("result");
    ASSERT_EQ(saved.at("isError"), false) << saved.dump();
    EXPECT_EQ(saved.at("structuredContent").at("hash"), TMBMCPHash(document.text_));
    EXPECT_EQ(document.savedText_, document.text_);

    std::vector<std::string> stages;
    for (const json& record : records()) {
        stages.push_back(record.at("kind").get<std::string>() + ":" + record.at("stage").get<std::string>());
        // The journal identifies texts by hash, so the inserted word must not turn up in any
        // record.
        const std::string line = record.dump();
        EXPECT_EQ(line.find("Words"), std::string::npos);
    }
    // The edit and the save leave two records each, "prepared" first and then the outcome.
    EXPECT_EQ(stages, (std::vector<std::string>{"mcp-edit:prepared", "mcp-edit:applied", "mcp-save:prepared",
                                                "mcp-save:saved"}));
    // Record 1 is the applied edit with the hash of the new text; record 0, the prepared one, has
    // the hash of the text before.
    EXPECT_EQ(records()[1].at("resultHash"), TMBMCPHash(document.text_));
    EXPECT_EQ(records()[0].at("baseHash"), TMBMCPHash(before));
}

TEST_F(RequestsFixture, ProposalsWaitForReviewWithinTheirLimits)
{
    host.access_ = TMBAssistantAccess::readAndPropose;
    const json proposed = call("proposeEdit", edit({{"actionName", "Rename"}})).at("result");
    ASSERT_EQ(proposed.at("isError"), false) << proposed.dump();
    EXPECT_EQ(proposed.at("structuredContent").at("requiresReview"), true);
    EXPECT_EQ(document.text_, "# Title\n\nBody \xF0\x9F\x98\x80 text\n");
    const auto listed = mainThread->run([&] { return document.review_.proposals(); });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->uuid(), proposed.at("structuredContent").at("proposalUUID"));
    EXPECT_EQ(listed[0]->actionName(), "Rename");
    EXPECT_EQ(records().back().at("kind"), "mcp-propose");

    // Accepting it journals through the server with the proposal's identity.
    mainThread->runVoid([&] { document.review_.acceptAllParts(listed[0]); });
    EXPECT_EQ(document.text_, "# Title\n\nWords \xF0\x9F\x98\x80 text\n");
    // The shared operation identity ties this journal record to the proposal that led to it.
    EXPECT_EQ(records().back().at("operationUUID"), listed[0]->operationUUID());
    EXPECT_EQ(records().back().at("stage"), "applied");

    // 128 pending proposals are the most; the 129th is refused.
    for (int index = 0; index < 127; ++index) {
        // The accepted edit put the five-letter "Words" in place of "Body", hence the length 5.
        // The accepted proposal no longer counts, so these 127 and "Last" make 128.
        ASSERT_EQ(call("proposeEdit", edit({{"markdown", "W" + std::to_string(index)}, {"rangeLength", 5}}))
                      .at("result")
                      .at("isError"),
                  false);
    }
    EXPECT_EQ(call("proposeEdit", edit({{"markdown", "Last"}, {"rangeLength", 5}})).at("result").at("isError"), false);
    const json refused = call("proposeEdit", edit({{"markdown", "One more"}, {"rangeLength", 5}})).at("result");
    EXPECT_EQ(refused.at("content").at(0).at("text"), "Review or dismiss pending proposals before preparing more.");
    EXPECT_EQ(mainThread->run([&] { return server->ownProposals().size(); }), 128u);
}

TEST_F(RequestsFixture, ProposalsKeepAtMost32MiBOfText)
{
    host.access_ = TMBAssistantAccess::readAndPropose;
    // The line feed tips the balance: base and target are 8,388,609 bytes each, so one proposal
    // holds 16,777,218 and two hold 33,554,436, which is 4 more than 32 MiB (33,554,432). Without
    // it two would come to the limit exactly.
    document.text_ = std::string(8 * 1024 * 1024, 'a') + "\n"; // each proposal keeps base and target: 16 MiB
    const auto propose = [&](const char* replacement) {
        return call("proposeEdit", {{"documentUUID", uuid},
                                    {"expectedMarkdown", document.text_},
                                    {"markdown", replacement},
                                    {"rangeStart", 0},
                                    {"rangeLength", 1}})
            .at("result");
    };
    EXPECT_EQ(propose("b").at("isError"), false);
    const json refused = propose("c");
    EXPECT_EQ(refused.at("content").at(0).at("text"), "Review or dismiss pending proposals before preparing more.");
    // A proposal the document dropped stops counting.
    mainThread->runVoid([&] { document.review_.rejectAllParts(document.review_.proposals().front()); });
    // The rejection freed the first proposal's share, so there is room for one again.
    EXPECT_EQ(propose("d").at("isError"), false);
}

TEST(ClientLabel, OneTrimmedLineOfAtMost64Units)
{
    struct Case {
        const char* name;
        std::string input;
        std::string label;
    };
    // Each line break character becomes a blank of its own, so CR LF gives two, and blanks at the
    // ends go. A long label keeps 63 characters and gets an ellipsis, 64 units in UTF-16, though
    // the ellipsis alone takes three bytes in UTF-8.
    const Case cases[] = {
        {"plain", "Claude Code", "Claude Code"},
        {"line breaks joined", "  Client\r\nName\u2028x\t", "Client  Name x"},
        {"long", std::string(70, 'n'), std::string(63, 'n') + "\xE2\x80\xA6"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(TMBMCPClientLabel(testCase.input), testCase.label);
    }
}

} // namespace
} // namespace TMB::Testing
