#pragma once
// Deep comparison of two parse results that names the first field where they differ, so that a failed
// comparison of large trees reads as one line.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <string>

namespace TMB::Testing {

// Empty when the two results are equal in every field of every block, inline node and reference.
std::string firstDifference(const TMB::Loftra::TMBParseResult& expected, const TMB::Loftra::TMBParseResult& actual);

} // namespace TMB::Testing
