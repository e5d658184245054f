#pragma once
// Paths of external test data, read at run time.

#include <string>

namespace TMB::Testing {

// Folder of the external test suites (the CommonMark examples among them).
inline std::string testDataPath(const std::string& relative)
{
    return std::string(TMB_TESTDATA_DIR) + "/" + relative;
}

} // namespace TMB::Testing
