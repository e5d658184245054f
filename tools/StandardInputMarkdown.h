#pragma once
// Standard input read as a document's file is, for the measuring tools.

#include <string>

namespace TMB::Tools {

// The Markdown on standard input, decoded as a document's file is (invalid bytes and U+0000 become
// U+FFFD, a leading byte-order mark is skipped).
std::u16string readStandardInputMarkdown();

} // namespace TMB::Tools
