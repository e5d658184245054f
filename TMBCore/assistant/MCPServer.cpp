// The MCP socket, its connections and their lifecycle. The socket lives in a directory only this user
// can enter and accepts peers of this user only (SO_PEERCRED). An accept thread takes connections; each
// connection has a reader thread that frames lines and hands each message to the main thread, waiting
// for the answer, so requests of all connections run one at a time where the documents live. Readers
// own the shared state with the server, so a stop while a reader runs never frees what it reads.

#include "TMBCore/assistant/TMBMCPServer.h"

#include "TMBCore/assistant/AssistantText.h"
#include "TMBCore/assistant/MCPServerShared.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace TMB::Loftra {

namespace {

constexpr const char* socketFileName = "mcp.sock";
// sun_path holds 108 bytes on Linux; the endpoint keeps to the 104 every platform offers.
constexpr std::size_t socketPathLimit = 104;
// One limit serves two purposes: accept admits a connection while fewer than four are held, and
// start passes the same number to listen as the backlog.
constexpr int maxConnections = 4;
constexpr std::size_t readChunk = 8'192;
constexpr int sendTimeoutSeconds = 30;

const char* const enableFirst = "Enable MCP in Settings before starting it.";
const char* const pathTooLong = "The application storage path is too long for a local socket.";
const char* const unsafeSocket = "Refusing an unsafe or foreign MCP socket.";
const char* const endpointRunning = "Another Tambrel MCP endpoint is already running or cannot be inspected.";

const char* const notOneObject = "Expected one JSON-RPC object per line.";
const char* const initializeFirst = "Initialize this MCP connection before calling tools.";
const char* const alreadyInitialized = "This MCP connection is already initialized.";
const char* const clientGone = "The client disconnected before this operation started.";
const char* const messageTooLong = "MCP messages are limited to 8 MiB.";
const char* const disabled = "Tambrel MCP is disabled in Settings.";
const char* const resultTooLarge = "The result is too large for one MCP message (8 MiB).";

// The user id comes from the kernel's record of the peer, not from anything the client sends. An
// empty result means the lookup failed, and accept then refuses the connection.
std::optional<uid_t> peerUser(int connection)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// The copy includes the terminating zero and checks no length, so the caller must compare the path
// with socketPathLimit first, as start does.
sockaddr_un socketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// The mode must grant nothing to group or others: 0600 & 077 is 0 and passes, 0660 & 077 is 060
// and fails. start fills the status with lstat, so a symbolic link is judged as a link and fails
// the socket test.
bool isOwnPrivateSocket(const struct stat& status)
{
    return S_ISSOCK(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

} // namespace

// start creates it once the socket listens, and isRunning simply tests for it. stop must join
// acceptThread before dropping this struct, because destroying a joinable std::thread terminates
// the process.
struct TMBMCPServer::Listener {
    int socket = -1;
    int wake = -1; // an eventfd that tells the accept thread to end
    std::filesystem::path socketPath;
    ino_t socketInode = 0;
    std::thread acceptThread;
};

// One connection's reader: framing, the readiness gate and the hand-off to the main thread.
struct TMBMCPConnection {
    std::shared_ptr<TMBMCPServer::Shared> shared;
    int descriptor;
    std::string buffer;
    std::size_t scanned = 0; // bytes of `buffer` known to hold no line feed
    // Set when an initialize request gets a result; `ready` follows with the client's
    // notifications/initialized. The reader thread alone uses both, so they need no lock.
    bool initialized = false;
    bool ready = false;

    static void accept(const std::shared_ptr<TMBMCPServer::Shared>& shared, int listening);
    void serve();
    std::optional<std::string> nextLine();
    bool answer(const nlohmann::json& message);
    std::optional<nlohmann::json> onMainThread(const nlohmann::json& message, TMBRequestText text, bool& delivered);
    void end();
};

// Runs on the accept thread and loops until accept4 finds nothing pending, since one wake-up of
// poll can stand for several clients.
void TMBMCPConnection::accept(const std::shared_ptr<TMBMCPServer::Shared>& shared, int listening)
{
    for (;;) {
        const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // nothing pending (the listening socket does not block)
        }
        const std::optional<uid_t> user = peerUser(connection);
        bool admitted = false;
        {
            // The checks and the insertion share one lock, so stop either finds the connection in
            // `clients` and shuts it down, or has already set `stopping` and it is refused. With
            // four clients held, 4 < 4 is false and a fifth is closed without a reply.
            std::lock_guard guard(shared->lock);
            admitted = user && *user == shared->peerUser && !shared->stopping &&
                       shared->clients.size() < static_cast<std::size_t>(maxConnections);
            if (admitted)
                shared->clients.insert(connection);
        }
        if (!admitted) {
            ::close(connection);
            continue;
        }
        // The host is told on the main thread. The task holds the shared state rather than the
        // server, so one that runs after the server is gone finds a null pointer and does nothing.
        shared->mainThread->post([shared] {
            if (shared->server)
                shared->server->host_.clientsDidChange();
        });
        // Accepted sockets do not inherit O_NONBLOCK on Linux, so reads block as the reader expects. A
        // client that stops reading holds a write for at most the send time-out.
        const timeval sendTimeout{.tv_sec = sendTimeoutSeconds, .tv_usec = 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        // From here the reader owns the descriptor and closes it in end(). The thread is detached
        // because it can be waiting for the main thread in runAndWait; a stop that joined it from
        // there could wait forever.
        std::thread([shared, connection] {
            TMBMCPConnection reader{.shared = shared,
                                    .descriptor = connection,
                                    .buffer = {},
                                    .scanned = 0,
                                    .initialized = false,
                                    .ready = false};
            reader.serve();
        }).detach();
    }
}

// Returns the next line without its line feed, or nothing at end of input, on a read error, or
// when the buffer is full without a line feed. A last fragment that lacks its line feed is not
// returned. Bytes after the line feed stay in the buffer, so several messages that arrive in one
// read come out call by call.
std::optional<std::string> TMBMCPConnection::nextLine()
{
    for (;;) {
        // The search resumes where the last one ended: after 8,192 bytes without a line feed it
        // starts at offset 8,192, so a long line is not searched again from its beginning with
        // each read.
        const std::size_t lineFeed = buffer.find('\n', scanned);
        if (lineFeed != std::string::npos) {
            std::string line = buffer.substr(0, lineFeed);
            buffer.erase(0, lineFeed + 1);
            scanned = 0;
            return line;
        }
        scanned = buffer.size();
        if (buffer.size() >= TMBMCPMessageLimit)
            return std::nullopt;
        // The request shrinks near the limit: with 100 bytes left it asks for 100, not 8,192. The
        // buffer therefore never passes the limit, and a size equal to it tells end() why reading
        // stopped.
        const std::size_t wanted = std::min(readChunk, TMBMCPMessageLimit - buffer.size());
        const std::size_t filled = buffer.size();
        buffer.resize(filled + wanted);
        ssize_t count = 0;
        do {
            count = ::read(descriptor, buffer.data() + filled, wanted);
        } while (count < 0 && errno == EINTR);
        // Cuts off the part read did not fill. A failed read returns -1, which is raised to 0
        // before the cast, as it would otherwise become a huge size.
        buffer.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count <= 0)
            return std::nullopt;
    }
}

// True means a line was written, either the message or the short error that takes its place. False
// makes serve end the connection.
bool TMBMCPConnection::answer(const nlohmann::json& message)
{
    switch (TMBWriteJSON(descriptor, message)) {
    case TMBLineWrite::written:
        return true;
    case TMBLineWrite::tooLarge: {
        // The client asked for something too large to send; it learns why and may go on.
        const auto id = message.find("id");
        return TMBWriteJSON(descriptor, detail::rpcError(-32603, resultTooLarge,
                                                         id != message.end() ? *id : nullptr)) == TMBLineWrite::written;
    }
    case TMBLineWrite::failed:
        break;
    }
    return false;
}

// Runs one message in up to three steps: handleRequest on the main thread, then, if it left a
// continuation, work() on this thread and answer() on the main thread again. Other connections can
// be served during work(). An empty response means there is nothing to send; `delivered` false
// makes serve end the connection.
std::optional<nlohmann::json> TMBMCPConnection::onMainThread(const nlohmann::json& message, TMBRequestText text,
                                                             bool& delivered)
{
    std::optional<nlohmann::json> response;
    std::optional<TMBMCPServer::Continuation> continuation;
    TMBMCPServer* server = nullptr;
    const auto id = message.find("id");
    // The task writes to this function's locals by reference, so it depends on runAndWait not
    // returning while the task can still run.
    delivered = shared->mainThread->runAndWait([&] {
        char peek = 0;
        // Only a result of 0 means end of input. Unread bytes give 1 and an open, idle connection
        // gives -1, and both let the request run. MSG_PEEK leaves the byte in place for nextLine,
        // and MSG_DONTWAIT keeps the main thread from blocking.
        if (::recv(descriptor, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            // The peer closed its end before the request started; it is not run.
            if (id != message.end())
                response = detail::rpcError(-32800, clientGone, *id);
            return;
        }
        server = shared->server;
        if (!server) {
            if (id != message.end())
                response = detail::rpcError(-32000, disabled, *id);
            return;
        }
        // Set for the length of the call, so that currentClientName and currentClientVersion
        // resolve to the client that sent this request.
        server->activeConnection_ = descriptor;
        server->deferring_ = true;
        try {
            response = server->handleRequest(message, text);
        } catch (...) {
            // The server outlives the failed request, so its per-request state is cleared before
            // the exception goes on; the next request would otherwise inherit it.
            server->activeConnection_.reset();
            server->deferring_ = false;
            server->continuation_.reset();
            throw;
        }
        server->activeConnection_.reset();
        server->deferring_ = false;
        continuation = std::move(server->continuation_);
        // Moving out of an optional leaves it engaged, so without this reset the next request
        // would appear to have a continuation too.
        server->continuation_.reset();
    });
    if (!delivered || !continuation)
        return response;
    // The request's heavy part, here on the connection's thread; then its answer on the main thread, from
    // the same server if it still serves.
    continuation->work();
    // Kept for comparison and never dereferenced afterwards: the server may be destroyed while
    // work() runs, and its destructor clears shared->server.
    TMBMCPServer* const owner = server;
    delivered = shared->mainThread->runAndWait([&] {
        if (shared->server != owner) {
            response = detail::rpcError(-32000, disabled, *id);
            return;
        }
        response = continuation->answer();
    });
    return response;
}

// The reader's main loop. A connection opens in steps: a successful initialize sets `initialized`,
// then notifications/initialized sets `ready`, and from then on other requests reach the server.
// Each message is answered before the next line is taken, so replies keep the order of the
// requests.
void TMBMCPConnection::serve()
{
    while (std::optional<std::string> line = nextLine()) {
        // With exceptions turned off, a syntax error yields a discarded value instead of a throw,
        // which the check below relies on.
        nlohmann::json message = nlohmann::json::parse(*line, nullptr, false);
        TMBRequestText text = TMBRequestText::valid;
        if (message.is_discarded()) {
            // A lone surrogate makes the whole line unreadable; repaired, its id can still be answered,
            // so the client learns of the refusal instead of waiting for an answer that never comes.
            if (const std::optional<std::string> repaired = detail::withoutLoneSurrogates(*line)) {
                nlohmann::json readable = nlohmann::json::parse(*repaired, nullptr, false);
                if (!readable.is_discarded()) {
                    message = std::move(readable);
                    text = TMBRequestText::loneSurrogatesReplaced;
                }
            }
        }
        // A line such as `{` does not parse and gets -32700; `[1]` parses but is no object and
        // gets -32600. Both carry a null id, and the connection goes on.
        if (!message.is_object()) {
            if (!answer(detail::rpcError(message.is_discarded() ? -32700 : -32600, notOneObject, nullptr)))
                break;
            continue;
        }
        const auto methodEntry = message.find("method");
        const std::string method =
            methodEntry != message.end() && methodEntry->is_string() ? methodEntry->get<std::string>() : "";
        const auto id = message.find("id");
        const bool hasId = id != message.end();
        // An "id" of null still counts as an id here, so such a message is treated as a request
        // and not as a notification.
        const bool isNotification = !hasId && message.value("jsonrpc", nlohmann::json()) == "2.0";

        std::optional<nlohmann::json> response;
        bool admitted = ready;
        if (isNotification && !ready && method == "notifications/initialized" && initialized)
            admitted = true;
        if (isNotification && admitted)
            ready = true;
        // Before `ready`, a request other than initialize or ping is refused on this thread
        // without troubling the main thread. Messages without an id are not answered here, as
        // there is no id to reply to.
        if (!admitted && method != "initialize" && method != "ping" && hasId) {
            response = detail::rpcError(-32002, initializeFirst, *id);
        } else if (initialized && method == "initialize") {
            response = detail::rpcError(-32600, alreadyInitialized, hasId ? *id : nlohmann::json());
        } else {
            bool delivered = false;
            response = onMainThread(message, text, delivered);
            if (!delivered)
                break;
            // An initialize answered with an error leaves the flag unset, so the client may try
            // again on the same connection.
            if (method == "initialize" && response && response->contains("result"))
                initialized = true;
        }
        if (response && !answer(*response))
            break;
    }
    end();
}

// Runs once, as the reader's last act, whichever way the loop ended.
void TMBMCPConnection::end()
{
    // Taking a line always removes at least its line feed, so a buffer still at the limit means
    // nextLine gave up on an overlong message.
    if (buffer.size() >= TMBMCPMessageLimit) {
        (void)TMBWriteJSON(descriptor, detail::rpcError(-32600, messageTooLong, nullptr));
    }
    {
        // Forgotten before the close, so stop never shuts down a number that the system has
        // already given to another descriptor.
        std::lock_guard guard(shared->lock);
        shared->clients.erase(descriptor);
    }
    // Queued before the descriptor is closed, so a later connection that reuses the number is handled
    // after this one is forgotten.
    shared->mainThread->post([shared = shared, connection = descriptor] {
        if (shared->server)
            shared->server->forgetConnection(connection);
    });
    ::close(descriptor);
}

TMBMCPServer::TMBMCPServer(TMBMCPHost& host, std::shared_ptr<TMBMainThreadExecutor> mainThread,
                           TMBMCPServerSettings settings)
    : host_(host), settings_(std::move(settings)), shared_(std::make_shared<Shared>())
{
    shared_->mainThread = std::move(mainThread);
    shared_->peerUser = settings_.peerUser;
    shared_->server = this;
}

// Belongs on the main thread, where queued tasks test shared->server before using it. Readers may
// still be running after stop; once the pointer is null their requests are refused.
TMBMCPServer::~TMBMCPServer()
{
    stop(TMBStopNotice::silent);
    shared_->server = nullptr;
}

bool TMBMCPServer::isRunning() const
{
    return listener_ != nullptr;
}

// Counts admitted sockets, including those that have not sent initialize yet, so it can differ
// from the number of connectedClientNames.
std::size_t TMBMCPServer::connectedClientCount() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->clients.size();
}

// Access is checked before the running state, so with access off this throws even while the
// endpoint runs. When it is on, a second call does nothing.
void TMBMCPServer::start()
{
    if (host_.access() == TMBAssistantAccess::off)
        throw TMBMCPError(enableFirst);
    if (listener_)
        return;
    const std::filesystem::path directory =
        TMBMCPDirectory(TMBPrivateDirectory::socket, TMBDirectoryUse::createWhenMissing, settings_.home);
    const std::filesystem::path path = directory / socketFileName;
    // The terminating zero counts: a path of 103 bytes needs 104 and passes, one of 104 needs 105
    // and is refused.
    if (path.native().size() + 1 > socketPathLimit)
        throw TMBMCPError(pathTooLong);
    const sockaddr_un address = socketAddress(path);

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!isOwnPrivateSocket(existing))
            throw TMBMCPError(unsafeSocket);
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Only ECONNREFUSED proves that nobody listens. A connection that succeeds, another error
        // or a probe that could not be created all leave the file alone. errno is read here,
        // before close can change it.
        const bool refused = probe >= 0 &&
                             ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                             errno == ECONNREFUSED;
        if (probe >= 0)
            ::close(probe);
        if (!refused)
            throw TMBMCPError(endpointRunning, TMBMCPFailureKind::anotherEndpointRunning);
        // Nobody listens: the file was left by an endpoint that crashed.
        if (::unlink(path.c_str()) != 0)
            throw TMBMCPError::fromErrno(errno);
    }

    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0)
        throw TMBMCPError::fromErrno(errno);
    bool bound = false;
    // Saves errno first, since close and unlink may overwrite it. The file is removed only after a
    // successful bind; when bind fails, whatever lies at the path is not this server's. It always
    // throws, so callers need no return after it.
    const auto fail = [&] {
        const int code = errno;
        ::close(listening);
        if (bound)
            ::unlink(path.c_str());
        throw TMBMCPError::fromErrno(code);
    };
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail();
    bound = true;
    // The mode is narrowed before listen, so no client can connect while the wider permissions
    // from bind still apply.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listening, maxConnections) != 0)
        fail();
    // The inode identifies the file just made, so that stop can tell it from a later one at the
    // same path.
    struct stat created {};
    if (::lstat(path.c_str(), &created) != 0)
        fail();
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0)
        fail();

    {
        // A restart reuses the shared state, so the flag left by an earlier stop must be lowered
        // before the accept thread starts. Readers still ending from the earlier run count towards
        // the connection limit until they leave.
        std::lock_guard guard(shared_->lock);
        shared_->stopping = false;
    }
    listener_ = std::make_unique<Listener>();
    listener_->socket = listening;
    listener_->wake = wake;
    listener_->socketPath = path;
    listener_->socketInode = created.st_ino;
    // Captures the shared state and two plain numbers, not the server. The listening socket must
    // not block: a client that vanished between poll and accept4 would otherwise hold this thread,
    // and stop would hang in join.
    listener_->acceptThread = std::thread([shared = shared_, listening, wake] {
        pollfd watched[2] = {{.fd = listening, .events = POLLIN, .revents = 0},
                             {.fd = wake, .events = POLLIN, .revents = 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Checked first, so a stop wins over waiting clients. The counter is never read, so it
            // stays signalled.
            if (watched[1].revents != 0)
                return;
            if (watched[0].revents != 0)
                TMBMCPConnection::accept(shared, listening);
        }
    });
}

// The order matters: refuse newcomers, end the accept thread, and only then shut down the clients,
// when no more can be added. Without a listener the remaining steps still run, so a repeated call
// is harmless.
void TMBMCPServer::stop(TMBStopNotice notice)
{
    {
        std::lock_guard guard(shared_->lock);
        shared_->stopping = true;
    }
    if (listener_) {
        // An eventfd takes an 8-byte integer and adds it to its counter, which start created at 0;
        // the counter turning nonzero wakes poll. Both descriptors are closed after the join, when
        // nobody polls them.
        const std::uint64_t one = 1;
        (void)!::write(listener_->wake, &one, sizeof one);
        listener_->acceptThread.join();
        ::close(listener_->socket);
        ::close(listener_->wake);
    }
    {
        // The readers see the end of input, end their connections and close them themselves.
        std::lock_guard guard(shared_->lock);
        // shutdown rather than close: it wakes a reader blocked in read, while the descriptor
        // number stays taken until that reader closes it.
        for (const int connection : shared_->clients)
            ::shutdown(connection, SHUT_RDWR);
    }
    if (listener_) {
        struct stat status {};
        // Only the socket this server made: a file someone else put there stays.
        if (::lstat(listener_->socketPath.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
            status.st_uid == ::getuid() && status.st_ino == listener_->socketInode) {
            ::unlink(listener_->socketPath.c_str());
        }
        listener_.reset();
    }
    bool withdrew = false;
    // Documents are touched on the main thread only. Called elsewhere, stop leaves the proposals
    // in the documents' reviews, but still clears the server's own list and announces nothing.
    if (shared_->mainThread->isMainThread()) {
        forEachOwnProposal([&](const std::shared_ptr<TMBProposal>& proposal, TMBMCPDocument& document) {
            document.review().removeProposal(proposal);
            withdrew = true;
        });
    }
    proposals_.clear();
    if (notice == TMBStopNotice::announce && withdrew)
        host_.proposalsDidChange();
}

void TMBMCPServer::forgetConnection(int connection)
{
    connectionClients_.erase(connection);
    host_.clientsDidChange();
}

std::vector<std::string> TMBMCPServer::connectedClientNames() const
{
    std::vector<std::string> names;
    for (const auto& [connection, client] : connectionClients_) {
        // Negative keys are no sockets; -1 is the key the lookups below use when no connection is
        // active.
        if (connection >= 0)
            names.push_back(client.name + " " + client.version);
    }
    return names;
}

std::string TMBMCPServer::currentClientName() const
{
    const auto found = connectionClients_.find(activeConnection_.value_or(-1));
    return found != connectionClients_.end() ? found->second.name : "Unknown client";
}

std::string TMBMCPServer::currentClientVersion() const
{
    const auto found = connectionClients_.find(activeConnection_.value_or(-1));
    return found != connectionClients_.end() ? found->second.version : "";
}

} // namespace TMB::Loftra
