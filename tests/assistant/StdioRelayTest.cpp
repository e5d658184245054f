/*
 * Runs the relay that joins standard input and output to the application's Unix socket, with pipes
 * in place of the standard streams. One group of tests gives it a missing, exposed or dead
 * endpoint and expects status 1 and a message on the error stream. The fixture group starts a real
 * TMBMCPServer on its own executor thread and checks a request, its reply and the ways a session
 * ends. The last test replaces the server by an echo and sends a large stream through. The order
 * matters throughout: input is closed or the server stopped before waiting for the relay, which
 * would otherwise go on copying.
 */
#include "AssistantTestSupport.h"

#include <gtest/gtest.h>

namespace TMB::Testing {
namespace {

// The relay run on a thread with pipes for its three standard streams.
class RelayRun {
public:
    // Starts the relay at once. The path is captured by value because the caller may pass a
    // temporary that is gone before the thread reads it.
    explicit RelayRun(const std::filesystem::path& home)
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(::pipe2(input_, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output_, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(errors_, O_CLOEXEC), 0);
        thread_ = std::thread([this, home] {
            // The write ends of output and errors are closed once the relay returns. Without that,
            // reading either pipe to its end would wait forever.
            status_ = TMBMCPRunStdioRelay({.input = input_[0], .output = output_[1], .errors = errors_[1]}, home);
            ::close(output_[1]);
            ::close(errors_[1]);
        });
    }
    ~RelayRun()
    {
        // Closing the input first lets a relay that is still copying reach the end of its input,
        // so that the join below can finish.
        closeInput();
        // False when status() has already joined the thread, since joining twice throws.
        if (thread_.joinable())
            thread_.join();
        for (const int descriptor : {input_[0], output_[0], errors_[0]})
            ::close(descriptor);
    }
    void write(std::string_view bytes)
    {
        // The pipe is blocking, so a text larger than its buffer waits here until the relay has
        // read enough. A large write therefore needs a thread of its own.
        ASSERT_EQ(::write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeInput()
    {
        if (input_[1] >= 0)
            ::close(input_[1]);
        // Marks the end as closed, so the destructor's call cannot close a descriptor number that
        // has since been reused.
        input_[1] = -1;
    }
    int status()
    {
        // Waits for the relay to end, and makes status_ readable without a lock because the thread
        // that wrote it has finished. It can be called once per run.
        thread_.join();
        return status_;
    }
    std::string readLine()
    {
        std::string line;
        char byte = 0;
        // Reads a byte at a time so that nothing after the newline is taken from the pipe. At end
        // of file it returns what has arrived so far.
        while (::read(output_[0], &byte, 1) == 1 && byte != '\n')
            line.push_back(byte);
        return line;
    }
    std::string everything(int descriptor)
    {
        std::string bytes;
        char chunk[65536];
        // Stops at end of file, which comes after the relay has returned, so the tests ask for
        // status() first.
        for (ssize_t count; (count = ::read(descriptor, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, static_cast<std::size_t>(count));
        return bytes;
    }
    std::string errors() { return everything(errors_[0]); }
    int outputDescriptor() const { return output_[0]; }
    std::string output() { return everything(output_[0]); }

private:
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    int errors_[2] = {-1, -1};
    int status_ = -1;
    std::thread thread_;
};

const std::string unavailable(TMBRelayUnavailableMessage);
const std::string cannotConnect(TMBRelayCannotConnectMessage);

TEST(StdioRelay, RefusesWithoutAPrivateLiveEndpoint)
{
    struct Case {
        const char* name;
        // Returns the home to hand to the relay, which may lie deeper than the temporary folder.
        std::function<std::filesystem::path(const std::filesystem::path& home)> prepare;
        std::string message;
    };
    // Leaves a socket file that nobody listens on: bind creates it, and closing the descriptor
    // does not remove it. The mode is set after bind because the new file's mode depends on the
    // umask.
    const auto socketAt = [](const std::filesystem::path& directory, mode_t mode) {
        std::filesystem::create_directories(directory);
        ::chmod(directory.c_str(), 0700);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (directory / "mcp.sock").c_str(), sizeof address.sun_path - 1);
        (void)::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(descriptor);
        ::chmod((directory / "mcp.sock").c_str(), mode);
    };
    const Case cases[] = {
        {"application not running", [](const auto& home) { return home; }, unavailable},
        {"directory not private",
         [](const auto& home) {
             std::filesystem::create_directory(home / ".tmb-mcp");
             ::chmod((home / ".tmb-mcp").c_str(), 0755);
             return home;
         },
         unavailable},
        {"no socket (access off)",
         [](const auto& home) {
             std::filesystem::create_directory(home / ".tmb-mcp");
             ::chmod((home / ".tmb-mcp").c_str(), 0700);
             return home;
         },
         unavailable},
        {"socket not private",
         [&](const auto& home) {
             socketAt(home / ".tmb-mcp", 0666);
             return home;
         },
         unavailable},
        {"stale socket of a crashed application",
         [&](const auto& home) {
             socketAt(home / ".tmb-mcp", 0600);
             return home;
         },
         cannotConnect},
        {"socket path longer than 103 bytes",
         [&](const auto& home) {
             // The 100 letters and the 18 characters of "/.tmb-mcp/mcp.sock" already make 118,
             // over the 103 allowed, whatever the length of the temporary folder's own path.
             const std::filesystem::path longHome = home / std::string(100, 'h');
             std::filesystem::create_directory(longHome);
             std::filesystem::create_directory(longHome / ".tmb-mcp");
             ::chmod((longHome / ".tmb-mcp").c_str(), 0700);
             return longHome;
         },
         unavailable},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder home;
        RelayRun relay(testCase.prepare(home.path()));
        // The input is still open here, so the relay has to give up by itself and not wait for its
        // end.
        EXPECT_EQ(relay.status(), 1);
        EXPECT_EQ(relay.errors(), testCase.message);
        // Standard output carries the protocol, so the message must not appear there.
        EXPECT_EQ(relay.output(), "");
    }
}

struct RelayFixture : ::testing::Test {
    TemporaryFolder home;
    FakeHost host;
    FakeDocument document{"# Title\n"};
    std::shared_ptr<ExecutorThread> mainThread = std::make_shared<ExecutorThread>();
    std::unique_ptr<TMBMCPServer> server;

    void SetUp() override
    {
        host.documents_ = {&document};
        server = std::make_unique<TMBMCPServer>(
            host, mainThread, TMBMCPServerSettings{.home = home.path(), .journalDirectory = home.path()});
        ::chmod(home.path().c_str(), 0700);
        // The server is started, stopped and destroyed on the executor thread, which plays the
        // part of the application's main thread.
        mainThread->runVoid([&] { server->start(); });
    }
    void TearDown() override
    {
        mainThread->runVoid([&] { server.reset(); });
        // Waits until the fixture holds the last reference to the executor, so nothing else is
        // still using it when the members are destroyed.
        EXPECT_TRUE(eventually([&] { return mainThread.use_count() == 1; }));
    }
};

TEST_F(RelayFixture, CopiesBothWaysAndEndsInOrder)
{
    RelayRun relay(home.path());
    relay.write(initializeMessage().dump() + "\n");
    // The parsed reply shows that the request reached the server and the answer came back. The end
    // of input after it is an orderly finish with status 0.
    EXPECT_EQ(json::parse(relay.readLine()).at("result").at("serverInfo").at("name"), "Tambrel");
    relay.closeInput();
    EXPECT_EQ(relay.status(), 0);
    EXPECT_EQ(relay.errors(), "");
}

TEST_F(RelayFixture, EndsInOrderWhenTheServerStops)
{
    RelayRun relay(home.path());
    relay.write(initializeMessage().dump() + "\n");
    // Waiting for the reply makes sure that the relay is connected. If the server stopped earlier,
    // the relay might find no endpoint and return 1.
    relay.readLine();
    mainThread->runVoid([&] { server->stop(); });
    EXPECT_EQ(relay.status(), 0);
}

TEST_F(RelayFixture, AFailedReadIsAFailure)
{
    // A directory polls readable and fails every read.
    const int directory = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    // Called directly on the test's thread, since it returns by itself. The fixture's server is
    // running, so the failed read is what gives status 1. Output and errors share one pipe because
    // their content is not examined.
    EXPECT_EQ(TMBMCPRunStdioRelay({.input = directory, .output = output[1], .errors = output[1]}, home.path()), 1);
    for (const int descriptor : {directory, output[0], output[1]})
        ::close(descriptor);
}

TEST(StdioRelayStream, CopiesLargeStreamsUnchanged)
{
    // An echoing peer in place of the server: the relay must not frame, parse or drop anything.
    TemporaryFolder home;
    const std::filesystem::path directory = home.path() / ".tmb-mcp";
    std::filesystem::create_directory(directory);
    ::chmod(directory.c_str(), 0700);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (directory / "mcp.sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::chmod((directory / "mcp.sock").c_str(), 0600);
    // Listening starts before the relay does, so its connection is queued even if the echo thread
    // has not reached accept yet.
    ASSERT_EQ(::listen(listening, 1), 0);
    std::thread echo([listening] {
        const int connection = ::accept(listening, nullptr, nullptr);
        char chunk[4096];
        for (ssize_t count; (count = ::read(connection, chunk, sizeof chunk)) > 0;) {
            (void)!::write(connection, chunk, static_cast<std::size_t>(count));
        }
        ::close(connection);
    });

    // Far more than the pipes and the socket can buffer, so both directions have to be copied at
    // the same time for the stream to get through.
    std::string stream(20'000'000, '\0');
    // The values repeat every 251 bytes and take in zero, newline and bytes above 127. As 251 does
    // not divide 4096 or 65536, a lost or displaced chunk would change the result.
    for (std::size_t index = 0; index < stream.size(); ++index)
        stream[index] = static_cast<char>(index * 7919 % 251);
    RelayRun relay(home.path());
    // Writing and reading must overlap. If this thread wrote everything first, the echoed bytes
    // would fill the buffers and all sides would wait for each other.
    std::thread writer([&] { relay.write(stream); });
    std::string received;
    received.reserve(stream.size());
    char chunk[65536];
    // Counts bytes and does not wait for end of file, which cannot come while the relay's input is
    // still open.
    while (received.size() < stream.size()) {
        const ssize_t count = ::read(relay.outputDescriptor(), chunk, sizeof chunk);
        if (count <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(count));
    }
    // The writer has to be finished before closeInput closes the descriptor it writes to.
    writer.join();
    // Compared inside EXPECT_TRUE so that a difference does not print both 20 MB strings.
    EXPECT_TRUE(received == stream);
    relay.closeInput();
    EXPECT_EQ(relay.status(), 0);
    // The echo loop ends when the relay has closed its side of the connection, so it is joined
    // after the relay has finished.
    echo.join();
    ::close(listening);
}

} // namespace
} // namespace TMB::Testing
