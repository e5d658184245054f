#pragma once
// The generated project of the folder benchmarks: 10,000 Markdown files of about 10 KB in 500
// folders (about 100 MB), each a slice of the mixed corpus with a heading, two tags and a wiki link of
// its own. Made once per process, deterministically, in a temporary folder removed at exit.

#include <QString>

#include <cstddef>

namespace TMB::Bench {

inline constexpr int generatedFolderCount = 500;
inline constexpr int generatedFilesPerFolder = 20;

struct GeneratedProject {
    QString root;
    std::size_t bytes = 0;
};

const GeneratedProject& generatedProject();

} // namespace TMB::Bench
