#pragma once
// Read-only access to Git: the one way the system runs the `git` program. A repository is outside
// input, and its own configuration can name programs that Git would run while reading (a file
// system monitor, text conversion and external diff drivers, pagers, hooks, transports for objects
// a partial clone lacks). So every run starts `git` directly from an argument vector (never a
// shell), with standard input from /dev/null, standard error discarded, the caller's Git variables
// removed and those programs switched off on the command line, and is bounded in time and in the
// output it may return. Runs block their thread; callers run them off the main thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// Where the program is looked for: /usr/bin/git unless a test put another path in its place.
std::filesystem::path TMBGitExecutablePath();
void TMBSetGitExecutablePath(std::filesystem::path path);
// The program when it exists and may be executed, else nothing.
std::optional<std::filesystem::path> TMBGitExecutable();

// Bounds of one run: a child that runs longer, or writes more, is killed and the run fails.
struct TMBGitLimits {
    std::chrono::milliseconds timeout{20'000};
    std::size_t maximumOutput = 256u << 20;
};

// The exit status of a run that never ended normally: Git missing or not started, killed for
// running too long or writing too much, or ended by a signal.
inline constexpr int TMBGitNotRun = -1;

// Runs `git -C directory <arguments>` with the hardened options and environment, reading its whole
// standard output. Answers the output when Git exited with status 0; otherwise nothing, with
// Git's exit status (or TMBGitNotRun) in `status`.
std::optional<std::string> TMBGitRead(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                                      int* status = nullptr, const TMBGitLimits& limits = {});

} // namespace TMB::Loftra
