#pragma once
// Fixtures of the publishing tests: a private folder with files in it, small generated pictures,
// the entries of a stored ZIP archive, and the external validators (epubcheck, qpdf, xmllint,
// html5lib), which are skipped where they are missing and fail the run in CI.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace TMB::Testing {

// A folder of its own per test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }
    // Writes the bytes to a file below the folder, making the folders on the way.
    std::filesystem::path write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// A PNG of one colour.
std::string solidPNG(int width, int height);
// The name → data of every entry of a stored (uncompressed) ZIP archive, in archive order.
std::map<std::string, std::string> storedZipEntries(const std::string& archive);
std::string readBytes(const std::filesystem::path& file);

struct CommandResult {
    int status = -1;
    std::string output; // standard output and standard error together
};
CommandResult runCommand(const std::string& command);
bool programAvailable(const std::string& program);
// The command that runs epubcheck: its jar through java where the jar cannot run by itself (a
// container without binfmt support), else the program.
std::string epubcheckCommand();
// The system's own Python, which has the Debian python3 modules.
inline constexpr const char* systemPython = "/usr/bin/python3";
std::string shellQuoted(const std::string& text);

} // namespace TMB::Testing

// Skips the test when the validator is not installed, except in CI, where that is a failure.
#define TMB_REQUIRE_VALIDATOR(program)                                                                                 \
    do {                                                                                                               \
        if (!TMB::Testing::programAvailable(program)) {                                                                \
            if (std::getenv("CI"))                                                                                     \
                FAIL() << program << " is missing; scripts/setup installs it";                                         \
            GTEST_SKIP() << program << " is not installed";                                                            \
        }                                                                                                              \
    } while (false)
