#pragma once
// A real WebDAV server for the tests: Debian's Apache with mod_dav and mod_dav_fs, started on a free
// loopback port with a temporary configuration and Basic authentication, stopped (or killed, to
// test a server that goes away) by the test itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

namespace TMB::Loftra::testing {

// (Also used by the cloud benchmark, so it needs nothing of the test framework.)

class WebDAVServer {
public:
    static constexpr const char* user = "writer";
    static constexpr const char* password = "app-password-1";

    explicit WebDAVServer(const std::filesystem::path& folder) : folder_(folder)
    {
        std::filesystem::create_directories(folder_ / "www");
        port_ = freePort();
        writeConfiguration();
    }
    ~WebDAVServer() { stop(); }

    static bool available() { return std::filesystem::exists(apache) && std::filesystem::exists(htpasswd); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav/"; }
    // The requests served so far, one "METHOD path status" a line. A request is logged just after
    // its answer went out, so callers first make a request of their own and wait for it here.
    std::vector<std::string> requestsUntil(std::string_view marker) const
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::vector<std::string> lines;
            std::ifstream log(folder_ / "requests.log");
            for (std::string line; std::getline(log, line);)
                lines.push_back(line);
            if (std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(marker) != line.npos; }))
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("the server did not log the marker request");
    }
    const std::filesystem::path& root() const { return root_; }

    bool start()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0); // one group with its workers, so that kill() stops them all
            const std::string configuration = (folder_ / "httpd.conf").string();
            ::execl(apache, apache, "-f", configuration.c_str(), "-DFOREGROUND", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when the port answers.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (answers())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Stops the server at once, as a crash or a pulled cable would.
    void kill()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            ::kill(-pid_, SIGKILL); // any worker left behind
            pid_ = -1;
        }
    }

private:
    static constexpr const char* apache = "/usr/sbin/apache2";
    static constexpr const char* htpasswd = "/usr/bin/htpasswd";

    static int freePort()
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        return ntohs(address.sin_port);
    }

    bool answers() const
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return connected;
    }

    void writeConfiguration()
    {
        root_ = folder_ / "www" / "dav";
        std::filesystem::create_directories(root_);
        const auto passwords = folder_ / "htpasswd";
        const std::string command = std::string(htpasswd) + " -bcB '" + passwords.string() + "' " + user + " " + password +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("htpasswd could not write the password file");
        // As root Apache serves as an unprivileged user, which must own what it writes.
        std::string identity;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            identity = "User nobody\nGroup nogroup\n";
            for (const auto& path : {folder_, folder_ / "www", root_})
                ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid);
            ::chmod(folder_.c_str(), 0755);
            ::chmod(folder_.parent_path().c_str(), 0755);
            ::chmod(passwords.c_str(), 0644);
        }
        const std::string modules = "/usr/lib/apache2/modules/";
        std::ofstream conf(folder_ / "httpd.conf");
        conf << "ServerRoot " << folder_.string() << "\n"
             << "ServerName 127.0.0.1\n"
             << "Listen 127.0.0.1:" << port_ << "\n"
             << "PidFile " << (folder_ / "httpd.pid").string() << "\n"
             << "ErrorLog " << (folder_ / "error.log").string() << "\n"
             << "Mutex file:" << folder_.string() << " default\n"
             << "LogFormat \"%m %U %>s\" requests\n"
             << "CustomLog " << (folder_ / "requests.log").string() << " requests\n"
             << identity;
        for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                                   "dav", "dav_fs"})
            conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
        conf << "DocumentRoot " << (folder_ / "www").string() << "\n"
             << "DavLockDB " << (folder_ / "DavLock").string() << "\n"
             << "<Directory " << root_.string() << ">\n"
             << "  Dav On\n  AuthType Basic\n  AuthName \"Tambrel tests\"\n"
             << "  AuthUserFile " << passwords.string() << "\n  Require valid-user\n"
             << "</Directory>\n";
    }

    std::filesystem::path folder_;
    std::filesystem::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace TMB::Loftra::testing
