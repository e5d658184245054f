// Running `git` safely. A repository chosen by nobody in particular (a folder that was downloaded,
// a shared drive) may carry a configuration that names programs: core.fsmonitor runs one on every
// index read, diff drivers run textconv and external diff programs, log.showSignature runs the
// signature program, and a partial clone fetches missing objects through whatever transport its
// configuration allows. Reading must run none of them, so each run switches them off on the command
// line (which wins over every configuration file) and in the environment:
//
// - the program is started from an argument vector with posix_spawn, never through a shell;
// - every GIT_* variable of this process is dropped (they could point Git at another repository,
//   index or configuration), the system configuration is skipped, prompts, pagers and optional
//   locks are off, and lazy fetching is refused;
// - standard input is /dev/null, standard error is discarded, no other descriptor is inherited;
// - the child leads a process group of its own, so a run that outlives its time limit or writes
//   more than it may is killed with everything it started.

#include "TMBCore/history/TMBGit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TMB::Loftra {

namespace {

std::mutex executableMutex;
std::filesystem::path& executablePath()
{
    static std::filesystem::path path = "/usr/bin/git";
    return path;
}

// Options before the command: each turns off one way a repository's configuration runs a program.
const std::vector<std::string>& hardeningOptions()
{
    static const std::vector<std::string> options = {
        "--no-pager",
        "-c", "core.fsmonitor=false",
        "-c", "core.hooksPath=/dev/null",
        "-c", "log.showSignature=false",
        "-c", "protocol.allow=never",
        "--literal-pathspecs",
    };
    return options;
}

// Set in the child's environment after every GIT_* variable of ours was dropped.
constexpr const char* childVariables[] = {
    "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat", "PAGER=cat",
    "GIT_OPTIONAL_LOCKS=0",  "GIT_NO_LAZY_FETCH=1",
};

std::vector<std::string> childEnvironment()
{
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("GIT_") || variable.starts_with("PAGER="))
            continue;
        variables.emplace_back(variable);
    }
    variables.insert(variables.end(), std::begin(childVariables), std::end(childVariables));
    return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Closes a descriptor when it goes out of scope.
struct ClosedOnExit {
    int fd = -1;
    ~ClosedOnExit()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

int waitForChild(pid_t child)
{
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0) {
        if (errno != EINTR)
            return TMBGitNotRun;
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : TMBGitNotRun;
}

// Reads the pipe to its end within the limits; false when the child had to be stopped.
bool readWithinLimits(int fd, std::string& output, const TMBGitLimits& limits)
{
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wanted{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        if (output.size() + static_cast<std::size_t>(count) > limits.maximumOutput)
            return false;
        output.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace

std::filesystem::path TMBGitExecutablePath()
{
    const std::lock_guard lock(executableMutex);
    return executablePath();
}

void TMBSetGitExecutablePath(std::filesystem::path path)
{
    const std::lock_guard lock(executableMutex);
    executablePath() = std::move(path);
}

std::optional<std::filesystem::path> TMBGitExecutable()
{
    const std::filesystem::path path = TMBGitExecutablePath();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    return path;
}

std::optional<std::string> TMBGitRead(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                                      int* status, const TMBGitLimits& limits)
{
    int ignored = 0;
    int& exitStatus = status ? *status : ignored;
    exitStatus = TMBGitNotRun;
    const std::optional<std::filesystem::path> git = TMBGitExecutable();
    if (!git)
        return std::nullopt;

    std::vector<std::string> argumentStrings{git->string()};
    argumentStrings.insert(argumentStrings.end(), hardeningOptions().begin(), hardeningOptions().end());
    argumentStrings.insert(argumentStrings.end(), {"-C", directory.string()});
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = childEnvironment();
    std::vector<char*> argv = pointersTo(argumentStrings);
    std::vector<char*> envp = pointersTo(environment);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    ClosedOnExit readEnd{pipeEnds[0]};
    ClosedOnExit writeEnd{pipeEnds[1]};

    SpawnSettings settings;
    posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&settings.actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&settings.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&settings.attributes, &signals);
    // Signals this process ignores (a broken pipe, among others) act normally again in Git.
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&settings.attributes, &signals);
    posix_spawnattr_setpgroup(&settings.attributes, 0);
    posix_spawnattr_setflags(&settings.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t child = 0;
    if (::posix_spawn(&child, git->c_str(), &settings.actions, &settings.attributes, argv.data(), envp.data()) != 0)
        return std::nullopt;
    ::close(std::exchange(writeEnd.fd, -1));

    std::string output;
    const bool complete = readWithinLimits(readEnd.fd, output, limits);
    if (!complete)
        ::kill(-child, SIGKILL);
    const int childStatus = waitForChild(child);
    if (!complete)
        return std::nullopt;
    exitStatus = childStatus;
    if (childStatus != 0)
        return std::nullopt;
    return output;
}

} // namespace TMB::Loftra
