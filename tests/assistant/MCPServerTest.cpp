/*
 * Drives a real MCP server over a Unix domain socket in a temporary home and checks what its
 * clients get back as JSON-RPC lines. A worker thread plays the application's main thread: the
 * tests start, stop and destroy servers on it, while the clients send and read on the test's own
 * thread. The host and document are fakes held by the fixture, so a test can compare the answers
 * on the socket with the state left behind in the document. A client has to complete the
 * initialize handshake before tool calls are accepted, which readyClient does for the tests that
 * are not about the handshake itself.
 */
#include "AssistantTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace TMB::Testing {
namespace {

struct ServerFixture : ::testing::Test {
    TemporaryFolder home;
    TemporaryFolder journal;
    FakeHost host;
    FakeDocument document{"# Title\n\nBody\n"};
    std::shared_ptr<ExecutorThread> mainThread = std::make_shared<ExecutorThread>();
    std::unique_ptr<TMBMCPServer> server;

    void SetUp() override
    {
        // The host gets the address of the fixture's own document, so tests can look at document
        // directly to see what a tool call did.
        host.documents_ = {&document};
        server = makeServer();
    }
    void TearDown() override
    {
        // Destroying the server here, on the same thread that started it, leaves the pointer
        // empty, so the fixture's destructor does not destroy it on the test thread.
        mainThread->runVoid([&] { server.reset(); });
        // Connection readers own the main thread's handle until they have ended.
        EXPECT_TRUE(eventually([&] { return mainThread.use_count() == 1; }));
    }
    std::unique_ptr<TMBMCPServer> makeServer(TMBMCPServerSettings settings = {})
    {
        // Both paths are overwritten whatever the caller passed; only the remaining settings, such
        // as peerUser, get through. Servers made here therefore share one socket path, which the
        // test with a second endpoint relies on.
        settings.home = home.path();
        settings.journalDirectory = journal.path();
        return std::make_unique<TMBMCPServer>(host, mainThread, settings);
    }
    std::filesystem::path socketPath() const { return home.path() / ".tmb-mcp" / "mcp.sock"; }
    std::string start(TMBMCPServer& which)
    {
        // Carries the error text out of the main thread instead of the exception. An empty string
        // means the server started.
        std::string failure;
        mainThread->runVoid([&] {
            try {
                which.start();
            } catch (const TMBMCPError& error) {
                failure = error.what();
            }
        });
        return failure;
    }
    // A connected client that went through initialize and notifications/initialized.
    std::unique_ptr<SocketClient> readyClient()
    {
        auto client = std::make_unique<SocketClient>(socketPath());
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(client->request(initializeMessage()).contains("result"));
        client->send(initializedNotice());
        return client;
    }
    // Asked from the test thread, unlike connectedClientNames, which is fetched through
    // mainThread.
    std::size_t clientCount() { return server->connectedClientCount(); }
};

// A socket file nobody listens on, as a crashed endpoint leaves it.
void leaveStaleSocket(const std::filesystem::path& path, mode_t mode)
{
    std::filesystem::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    // Binding creates the socket file and closing the descriptor does not remove it. As listen is
    // never called, the path is left with nobody behind it. The mode is set last, since the one
    // bind gives depends on the umask.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left alone, so the copied path is always
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
    ::chmod(path.c_str(), mode);
}

TEST_F(ServerFixture, StartRefusesUnsafePlacesAndReplacesAStaleSocket)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& socket)> prepare;
        const char* failure;
    };
    // An empty failure text means that start must succeed, replacing whatever socket was found.
    // The other rows give the exact refusal.
    const Case cases[] = {
        {"nothing there", [](const auto&) {}, ""},
        {"stale socket of a crashed endpoint", [](const auto& socket) { leaveStaleSocket(socket, 0600); }, ""},
        {"socket with mode 0660", [](const auto& socket) { leaveStaleSocket(socket, 0660); },
         "Refusing an unsafe or foreign MCP socket."},
        {"socket of another user",
         [](const auto& socket) {
             // Only root can give a file to another user. For an ordinary user chown fails, the
             // socket remains their own and the row turns into the plain stale socket case, hence
             // the expectation that depends on getuid.
             leaveStaleSocket(socket, 0600);
             (void)!::chown(socket.c_str(), ::getuid() + 1, ::getgid());
         },
         ::getuid() == 0 ? "Refusing an unsafe or foreign MCP socket." : ""},
        {"regular file",
         [](const auto& socket) {
             // Directory and file get the same modes as in the accepted stale socket case, so the
             // file type is the only thing left to refuse.
             std::filesystem::create_directories(socket.parent_path());
             ::chmod(socket.parent_path().c_str(), 0700);
             std::ofstream(socket) << "x";
             ::chmod(socket.c_str(), 0600);
         },
         "Refusing an unsafe or foreign MCP socket."},
        {"symbolic link in place of the directory",
         [](const auto& socket) {
             // The link leads to a real directory that this user has just created, so the refusal
             // must come from the link and not from the owner of its target.
             std::filesystem::create_directory(socket.parent_path().parent_path() / "elsewhere");
             std::filesystem::create_directory_symlink(socket.parent_path().parent_path() / "elsewhere",
                                                       socket.parent_path());
         },
         "The Tambrel endpoint directory is not owned by this user or is a symbolic link."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each row starts from an empty place. remove_all deletes a symbolic link without
        // following it, so the link's target has to be removed separately.
        std::filesystem::remove_all(home.path() / ".tmb-mcp");
        std::filesystem::remove_all(home.path() / "elsewhere");
        testCase.prepare(socketPath());
        auto candidate = makeServer();
        EXPECT_EQ(start(*candidate), testCase.failure);
        EXPECT_EQ(candidate->isRunning(), std::string(testCase.failure).empty());
        if (candidate->isRunning()) {
            struct stat status {};
            // lstat reports on the path itself and does not follow a link. The mask drops the file
            // type bits and keeps the permissions.
            ASSERT_EQ(::lstat(socketPath().c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u);
            EXPECT_TRUE(SocketClient(socketPath()).connected());
        }
        mainThread->runVoid([&] { candidate.reset(); });
        // After a successful start, destroying the server must also remove its socket. Refused
        // rows pass either way, since the file found there may stay.
        EXPECT_FALSE(std::filesystem::exists(socketPath()) && std::string(testCase.failure).empty());
    }
}

TEST_F(ServerFixture, ASecondEndpointNeverTakesOverTheFirstOnesSocket)
{
    ASSERT_EQ(start(*server), "");
    auto second = makeServer();
    // Stays empty if start does not throw, so the comparison below fails instead of matching some
    // default kind.
    std::optional<TMBMCPFailureKind> kind;
    mainThread->runVoid([&] {
        try {
            second->start();
        } catch (const TMBMCPError& error) {
            EXPECT_STREQ(error.what(), "Another Tambrel MCP endpoint is already running or cannot be inspected.");
            kind = error.kind();
        }
    });
    EXPECT_EQ(kind, TMBMCPFailureKind::anotherEndpointRunning);
    mainThread->runVoid([&] { second.reset(); });
    // Destroying the refused server must leave the path alone, as the socket there belongs to the
    // first one, which has to go on accepting clients.
    EXPECT_TRUE(readyClient()->request({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}}).contains("result"));
}

TEST_F(ServerFixture, RefusesToStartWithoutAccessOrWithALongPath)
{
    host.access_ = TMBAssistantAccess::off;
    EXPECT_EQ(start(*server), "Enable MCP in Settings before starting it.");
    // Access is granted again so that it cannot be the cause of the second refusal.
    host.access_ = TMBAssistantAccess::readAndPropose;
    // The 100 characters plus the 18 of "/.tmb-mcp/mcp.sock" already make 118, before the home
    // path is added. A socket address holds 108 bytes on Linux and 104 on macOS.
    const std::filesystem::path longHome = home.path() / std::string(100, 'h');
    std::filesystem::create_directory(longHome);
    // Built directly, because makeServer would replace the long home with the fixture's own.
    auto farAway = std::make_unique<TMBMCPServer>(
        host, mainThread,
        TMBMCPServerSettings{.home = longHome, .journalDirectory = std::nullopt, .peerUser = ::getuid()});
    EXPECT_EQ(start(*farAway), "The application storage path is too long for a local socket.");
    EXPECT_FALSE(std::filesystem::exists(longHome / ".tmb-mcp" / "mcp.sock"));
    mainThread->runVoid([&] { farAway.reset(); });
}

TEST_F(ServerFixture, ReadinessComesFromInitializeThenTheInitializedNotice)
{
    ASSERT_EQ(start(*server), "");
    SocketClient client(socketPath());
    // One request has a string id and the other a number, as answers must return the id in the
    // type it was sent.
    const json toolsList = {{"jsonrpc", "2.0"}, {"id", "list-1"}, {"method", "tools/list"}};
    const json ping = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}};

    json answer = client.request(toolsList);
    EXPECT_EQ(answer.at("error").at("code"), -32002);
    EXPECT_EQ(answer.at("error").at("message"), "Initialize this MCP connection before calling tools.");
    EXPECT_EQ(answer.at("id"), "list-1");

    client.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}}); // no answer
    client.send(initializedNotice());                                         // before initialize: still not ready
    // Ping is answered even before initialize, so it can show that the connection still works
    // after the two notices.
    EXPECT_EQ(client.request(ping).at("id"), 7);
    EXPECT_EQ(client.request(toolsList).at("error").at("code"), -32002);

    // A rejected initialize must leave the connection as it was: the complete one that follows
    // succeeds instead of being told that the connection is already initialized.
    json incomplete = initializeMessage(2);
    incomplete["params"].erase("clientInfo");
    EXPECT_EQ(client.request(incomplete).at("error").at("message"),
              "Initialize requires protocolVersion, capabilities and clientInfo.");
    answer = client.request(initializeMessage(3));
    EXPECT_EQ(answer.at("result").at("protocolVersion"), "2025-06-18");
    EXPECT_EQ(answer.at("id"), 3);
    EXPECT_EQ(client.request(toolsList).at("error").at("code"), -32002); // initialized but not ready
    client.send(initializedNotice());
    EXPECT_EQ(client.request(toolsList).at("result").at("tools").size(), 5u);
    answer = client.request(initializeMessage(4));
    EXPECT_EQ(answer.at("error").at("code"), -32600);
    EXPECT_EQ(answer.at("error").at("message"), "This MCP connection is already initialized.");
    // Three initialize requests were sent, but only the accepted one may add a client name.
    EXPECT_EQ(mainThread->run([&] { return server->connectedClientNames(); }),
              std::vector<std::string>{"Test Client 0.1"});
}

TEST_F(ServerFixture, FramesLinesAndAnswersLinesThatAreNotOneObject)
{
    ASSERT_EQ(start(*server), "");
    SocketClient client(socketPath());
    struct Case {
        const char* name;
        std::string line;
        int code;
    };
    // Text that does not parse gives -32700, while valid JSON that is not an object gives -32600.
    // The id is null in each row because there is no object to take one from.
    const Case cases[] = {
        {"not JSON", "nonsense", -32700},
        {"empty line", "", -32700},
        {"an array", "[1,2]", -32600},
        {"a number", "42", -32600},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // All rows use the same connection, so this also checks that a bad line does not end it.
        client.sendRaw(testCase.line + "\n");
        // A missing answer becomes a JSON null, on which at() throws. The test then fails with an
        // exception instead of reading an empty optional.
        const json answer = client.read().value_or(json());
        EXPECT_EQ(answer.at("error").at("code"), testCase.code);
        EXPECT_EQ(answer.at("error").at("message"), "Expected one JSON-RPC object per line.");
        EXPECT_TRUE(answer.at("id").is_null());
    }
    // Two messages in one write, then one message split over two writes; a CR before the LF is white space.
    client.sendRaw(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                   "\r\n");
    EXPECT_EQ(client.read()->at("id"), 1);
    EXPECT_EQ(client.read()->at("id"), 2);
    client.sendRaw(R"({"jsonrpc":"2.0","id":3,)");
    // Gives the server time to read the first half alone, so that it has to keep an unfinished
    // line until the rest arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.sendRaw(R"("method":"ping"})"
                   "\n");
    EXPECT_EQ(client.read()->at("id"), 3);
}

TEST_F(ServerFixture, ALoneSurrogateIsAnsweredWithTheRequestsIdAndChangesNothing)
{
    ASSERT_EQ(start(*server), "");
    const auto client = readyClient();
    const std::string uuid = *document.documentUUID();
    const std::string before = document.text_;
    // The request is assembled as text because a JSON value cannot be parsed from a lone surrogate
    // escape. dump() escapes the line feeds of the document, which keeps the request on one line.
    const std::string edit =
        R"({"jsonrpc":"2.0","id":ID,"method":"tools/call","params":{"name":"applyEdit","arguments":)"
        R"({"documentUUID":")" +
        uuid + R"(","expectedMarkdown":)" + json(before).dump() +
        R"(,"markdown":"MARKDOWN","rangeStart":0,"rangeLength":0}}})";
    const auto withEdit = [&](std::string id, std::string markdown) {
        std::string line = edit;
        // The search is case sensitive and takes the first match. That is the id placeholder,
        // since the "ID" inside documentUUID comes later in the line.
        line.replace(line.find("ID"), 2, id);
        line.replace(line.find("MARKDOWN"), 8, markdown);
        return line;
    };
    struct Case {
        const char* name;
        std::string line;
        json id;
        bool toolFailure; // else an ordinary error envelope
    };
    // Raw strings keep the backslashes, so the server receives the escapes themselves and not
    // encoded characters.
    const Case cases[] = {
        {"a lone high surrogate in the replacement", withEdit("41", R"(x\ud800y)"), 41, true},
        {"a lone low surrogate with a string id", withEdit(R"("edit-2")", R"(\uDC00)"), "edit-2", true},
        {"a high surrogate followed by another high one", withEdit("43", R"(\ud83d\ud83d)"), 43, true},
        {"a lone surrogate in an unknown method", R"({"jsonrpc":"2.0","id":44,"method":"no\ud800such","params":{}})",
         44, false},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        ASSERT_TRUE(client->sendRaw(example.line + "\n"));
        const std::optional<json> answer = client->read(std::chrono::seconds(1));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at("id"), example.id);
        // A failed edit is still a JSON-RPC result, with isError set and the reason in its
        // content. The unknown method is a protocol error instead.
        if (example.toolFailure) {
            EXPECT_EQ(answer->at("result").at("isError"), true);
            EXPECT_EQ(answer->at("result").at("content").at(0).at("text"),
                      "The document changed or the replacement text is invalid. Read it again before preparing "
                      "this edit.");
        } else {
            EXPECT_EQ(answer->at("error").at("code"), -32601);
        }
    }
    EXPECT_EQ(mainThread->run([&] { return document.text_; }), before);
    // A proper pair still edits.
    ASSERT_TRUE(client->sendRaw(withEdit("45", R"(\ud83d\ude00)") + "\n"));
    EXPECT_EQ(client->read()->at("result").at("isError"), false);
    // D83D and DE00 combine to 10000 + (3D × 400) + 200 = 1F600 in hexadecimal, which is F0 9F 98
    // 80 in UTF-8. Start 0 with length 0 replaces nothing, so the character lands in front of the
    // old text.
    EXPECT_EQ(mainThread->run([&] { return document.text_; }), "\xF0\x9F\x98\x80" + before);
}

TEST_F(ServerFixture, LinesUpToTheLimitPassAndLongerOnesEndTheConnection)
{
    ASSERT_EQ(start(*server), "");
    SocketClient client(socketPath());
    const std::string head = R"({"jsonrpc":"2.0","id":9,"method":"ping","pad":")";
    const std::string tail = "\"}";
    // The line feed counts towards the limit: 8,388,607 bytes plus the line feed make exactly
    // 8,388,608, or 8 MiB. The padding sits in an extra member that ping ignores.
    const std::string largest = head + std::string(TMBMCPMessageLimit - 1 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(largest.size(), 8'388'607u);
    ASSERT_TRUE(client.sendRaw(largest + "\n"));
    EXPECT_EQ(client.read()->at("id"), 9);

    // No line feed is sent, so the server has to refuse once the limit is reached instead of
    // waiting for the line to end.
    ASSERT_TRUE(client.sendRaw(std::string(TMBMCPMessageLimit, 'x')));
    const json answer = client.read().value_or(json());
    EXPECT_EQ(answer.at("error").at("code"), -32600);
    EXPECT_EQ(answer.at("error").at("message"), "MCP messages are limited to 8 MiB.");
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(ServerFixture, AnAnswerTooLargeForOneMessageIsRefusedAndTheConnectionGoesOn)
{
    // Twice 5 MiB is 10 MiB, above the 8 MiB limit, although the document alone would fit. The
    // text is set before the server starts, while nothing else uses the document.
    document.text_ = std::string(5 * 1024 * 1024, 'w'); // read answers carry the text twice
    ASSERT_EQ(start(*server), "");
    auto client = readyClient();
    const json answer = client->request(toolCall(5, "readDocument", {{"documentUUID", *document.uuid_}}));
    EXPECT_EQ(answer.at("id"), 5);
    EXPECT_EQ(answer.at("error").at("code"), -32603);
    EXPECT_EQ(answer.at("error").at("message"), "The result is too large for one MCP message (8 MiB).");
    EXPECT_TRUE(client->request({{"jsonrpc", "2.0"}, {"id", 6}, {"method", "ping"}}).contains("result"));
}

TEST_F(ServerFixture, AcceptsFourClientsOfThisUserAtATime)
{
    ASSERT_EQ(start(*server), "");
    std::vector<std::unique_ptr<SocketClient>> clients;
    // readyClient waits for the answer to initialize, so all four connections are known to the
    // server before the fifth arrives.
    for (int index = 0; index < 4; ++index)
        clients.push_back(readyClient());
    EXPECT_EQ(clientCount(), 4u);
    SocketClient fifth(socketPath());
    EXPECT_TRUE(fifth.closedByServer());
    clients.pop_back();
    // The server notices a closed client in its own time. Connecting before the count drops could
    // make the newcomer a fifth client again.
    ASSERT_TRUE(eventually([&] { return clientCount() == 3; }));
    EXPECT_TRUE(readyClient()->request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).contains("result"));
}

TEST_F(ServerFixture, ClosesConnectionsOfOtherUsersWithoutAMessage)
{
    // Assigning over the old server would destroy it on the test thread, so it is first released
    // on the main thread.
    mainThread->runVoid([&] { server.reset(); });
    // Expecting a different user id turns this very process into the stranger, so the test needs
    // no second account. The empty home is filled in by makeServer.
    server = makeServer({.home = {}, .journalDirectory = std::nullopt, .peerUser = ::getuid() + 1});
    ASSERT_EQ(start(*server), "");
    SocketClient stranger(socketPath());
    stranger.send(initializeMessage());
    EXPECT_TRUE(stranger.closedByServer());
    EXPECT_EQ(clientCount(), 0u);
}

TEST_F(ServerFixture, ARequestWhoseClientLeftBeforeItStartedIsNotRun)
{
    ASSERT_EQ(start(*server), "");
    auto client = readyClient();
    // Once the ping is answered, the handshake is finished and nothing of it is left waiting when
    // the main thread is blocked below.
    ASSERT_TRUE(client->request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).contains("result"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    mainThread->post([released] { released.wait(); }); // the main thread is busy
    // Only the sending side is shut down afterwards. The server sees the end of input, yet the
    // client can still read the answer.
    client->send(toolCall(2, "readDocument", {{"documentUUID", *document.uuid_}}));
    ::shutdown(client->descriptor(), SHUT_WR);
    // Lets the server read both the request and the end of input while the main thread is still
    // held. Releasing earlier could let the read start before the departure is noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    const json answer = client->read().value_or(json());
    EXPECT_EQ(answer.at("error").at("code"), -32800);
    EXPECT_EQ(answer.at("error").at("message"), "The client disconnected before this operation started.");
    EXPECT_FALSE(std::filesystem::exists(journal.path() / TMBJournalFileName)); // the read never ran
}

TEST_F(ServerFixture, StopEndsConnectionsRemovesTheSocketAndWithdrawsProposals)
{
    ASSERT_EQ(start(*server), "");
    auto client = readyClient();
    // In "# Title\n\nBody\n" the heading and its two line feeds take offsets 0 to 8, so start 9
    // with length 4 covers "Body".
    const json proposed = client->request(toolCall(3, "proposeEdit",
                                                   {{"documentUUID", *document.uuid_},
                                                    {"expectedMarkdown", document.text_},
                                                    {"markdown", "Words"},
                                                    {"rangeStart", 9},
                                                    {"rangeLength", 4}}));
    ASSERT_EQ(proposed.at("result").at("isError"), false) << proposed.dump();
    ASSERT_EQ(mainThread->run([&] { return document.review_.proposals().size(); }), 1u);
    // Taken after the proposal, which may itself have notified the host, so that only the notice
    // caused by stop is counted.
    const int noticesBefore = host.proposalNotices_;
    // Stopped but not destroyed, as the client count is still read from it below.
    mainThread->runVoid([&] { server->stop(); });
    EXPECT_TRUE(client->closedByServer());
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    EXPECT_EQ(mainThread->run([&] { return document.review_.proposals().size(); }), 0u);
    EXPECT_EQ(host.proposalNotices_, noticesBefore + 1);
    EXPECT_TRUE(eventually([&] { return clientCount() == 0; }));
    // Withdrawing a proposal must not apply it.
    EXPECT_EQ(document.text_, "# Title\n\nBody\n");
}

} // namespace
} // namespace TMB::Testing
