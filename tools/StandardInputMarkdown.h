#pragma once
// Standard input read as a document's file is, for the measuring tools.

#include <cstddef>
#include <functional>
#include <string>

namespace TMB::Tools {

// The Markdown on standard input, decoded as a document's file is (invalid bytes and U+0000 become
// U+FFFD, a leading byte-order mark is skipped). `beforeDecoding` learns the number of bytes read before
// they are decoded.
std::u16string readStandardInputMarkdown(const std::function<void(std::size_t bytes)>& beforeDecoding = {});

} // namespace TMB::Tools
