#pragma once

// The escapes and character references of a document that read the same written plainly: what a careful
// writer would leave out, so what no edit of the editor may leave behind.

#include "TMBCore/session/TMBLoftraSession.h"

#include <string>
#include <vector>

namespace TMB::Testing {

// Each needless escape with a little of the text around it, for the failure message.
std::vector<std::string> needlessEscapes(const TMB::Loftra::TMBLoftraSession& session);

} // namespace TMB::Testing
