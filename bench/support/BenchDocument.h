#pragma once
// The document a window benchmark opens: the Markdown file named by TMB_BENCH_DOCUMENT (a real writer's
// document, such as hard-wrapped prose or a long technical manual), written again and again up to the
// size; without the variable, the mixed corpus.

#include <cstddef>
#include <cstdint>
#include <string>

namespace TMB::Bench {

// About `bytes` bytes of UTF-8 Markdown. A document longer than the size is cut at the last blank line
// before it, so every size is real text; empty when the named file cannot be read.
std::string benchDocument(std::size_t bytes, std::uint32_t corpusSeed);

} // namespace TMB::Bench
