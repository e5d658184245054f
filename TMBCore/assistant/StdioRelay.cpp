// The stdio relay. It connects only to a socket that is this user's own and private, in a directory
// that is, and only to a peer running as this user, so a client never talks to someone else's endpoint.
// One thread multiplexes both directions with poll, standard input first, 8 KiB at a time.

#include "TMBCore/assistant/TMBStdioRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace TMB::Loftra {

namespace {

constexpr std::size_t copyBuffer = 8'192;
constexpr std::size_t socketPathLimit = 104;
constexpr short endedMask = POLLERR | POLLHUP | POLLNVAL;

enum class Copy { moved, ended, failed };

bool writeAll(int descriptor, const char* bytes, std::size_t count, bool toSocket)
{
    while (count > 0) {
        const ssize_t written =
            toSocket ? ::send(descriptor, bytes, count, MSG_NOSIGNAL) : ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Moves one read's worth from `from` to `to`. End of input ends the relay in order; a failed read or
// write is a failure.
Copy copyOnce(int from, int to, bool toSocket, char* buffer)
{
    ssize_t count = 0;
    do {
        count = ::read(from, buffer, copyBuffer);
    } while (count < 0 && errno == EINTR);
    if (count == 0)
        return Copy::ended;
    if (count < 0)
        return Copy::failed;
    return writeAll(to, buffer, static_cast<std::size_t>(count), toSocket) ? Copy::moved : Copy::failed;
}

int say(int errors, std::string_view message)
{
    (void)!::write(errors, message.data(), message.size());
    return 1;
}

class SocketHolder {
public:
    explicit SocketHolder(int descriptor) : descriptor_(descriptor) {}
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;
    ~SocketHolder()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

} // namespace

int TMBMCPRunStdioRelay(TMBRelayStreams streams, const std::filesystem::path& home)
{
    // A client that goes away must end the relay through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    std::filesystem::path directory;
    try {
        directory = TMBMCPDirectory(TMBPrivateDirectory::socket, TMBDirectoryUse::examineOnly, home);
    } catch (const TMBMCPError&) {
        return say(streams.errors, TMBRelayUnavailableMessage);
    }
    const std::filesystem::path path = directory / "mcp.sock";
    if (path.native().size() + 1 > socketPathLimit)
        return say(streams.errors, TMBRelayUnavailableMessage);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0) {
        return say(streams.errors, TMBRelayUnavailableMessage);
    }

    SocketHolder endpoint(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (endpoint.get() < 0)
        return 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::connect(endpoint.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(endpoint.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != ::getuid()) {
        return say(streams.errors, TMBRelayCannotConnectMessage);
    }

    char buffer[copyBuffer];
    pollfd watched[2] = {{.fd = streams.input, .events = POLLIN, .revents = 0},
                         {.fd = endpoint.get(), .events = POLLIN, .revents = 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        const struct {
            const pollfd& side;
            int to;
            bool toSocket;
        } directions[2] = {{watched[0], endpoint.get(), true}, {watched[1], streams.output, false}};
        for (const auto& direction : directions) {
            if (direction.side.revents & POLLIN) {
                const Copy outcome = copyOnce(direction.side.fd, direction.to, direction.toSocket, buffer);
                if (outcome == Copy::ended)
                    return 0;
                if (outcome == Copy::failed)
                    return 1;
            } else if (direction.side.revents & endedMask) {
                return 0;
            }
        }
    }
}

} // namespace TMB::Loftra
