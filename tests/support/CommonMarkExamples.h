#pragma once
// The examples of the CommonMark 0.31.2 test suite, read at run time.

#include <string>
#include <vector>

namespace TMB::Testing {

struct CommonMarkExample {
    int number = 0;       // 1-based, in the order of the file
    std::string section;  // the heading the example stands under
    std::string markdown; // UTF-8, with every "→" turned back into a tab
    std::string html;     // UTF-8, with every "→" turned back into a tab
};

// The examples of a CommonMark spec.txt; throws std::runtime_error when the file cannot be read.
std::vector<CommonMarkExample> loadCommonMarkExamples(const std::string& path);

} // namespace TMB::Testing
