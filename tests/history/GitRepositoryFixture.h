#pragma once
// Real Git repositories for the history tests, made in a temporary folder with a home of their own
// and without the system configuration, so nothing of the machine's Git setup reaches them. The
// helpers run git through the shell with fixed arguments (test fixtures only; the code under test
// never uses a shell).

#include "tests/history/HistoryTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TMB::Loftra::testing {

inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char character : text) {
        if (character == '\'')
            out += "'\\''";
        else
            out.push_back(character);
    }
    return out + "'";
}

class GitRepository {
public:
    // `objectFormat` "sha1" or "sha256".
    explicit GitRepository(const std::filesystem::path& root, const std::string& objectFormat = "sha1")
        : root_(root), home_(root.parent_path() / (root.filename().string() + "-home"))
    {
        std::filesystem::create_directories(root_);
        std::filesystem::create_directories(home_);
        run("git init -q --object-format=" + objectFormat + " .");
        run("git config user.name Writer && git config user.email writer@example.org");
    }

    const std::filesystem::path& root() const { return root_; }

    // Runs a command in the repository; fails the test when it fails.
    void run(const std::string& command) const
    {
        const std::string line = "cd " + quoted(root_.string()) + " && HOME=" + quoted(home_.string()) +
                                 " GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_DATE='@" + std::to_string(nextDate_) +
                                 " +0000' GIT_COMMITTER_DATE='@" + std::to_string(nextDate_) + " +0000' " + command +
                                 " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    // Writes the file and commits it with the subject (an empty subject is allowed) at `date`.
    void commit(const std::string& relative, std::string_view bytes, const std::string& subject, long date,
                const std::string& author = "Writer")
    {
        nextDate_ = date;
        std::filesystem::create_directories((root_ / relative).parent_path());
        writeFile(root_ / relative, bytes);
        run("git add -- " + quoted(relative));
        run("git -c user.name=" + quoted(author) + " commit -q --allow-empty-message -m " + quoted(subject));
    }

    void rename(const std::string& from, const std::string& to, const std::string& subject, long date)
    {
        nextDate_ = date;
        run("git mv -- " + quoted(from) + " " + quoted(to));
        run("git commit -q -m " + quoted(subject));
    }

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    long nextDate_ = 1'000'000'000;
};

} // namespace TMB::Loftra::testing
