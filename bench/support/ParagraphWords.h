#pragma once
// Paragraphs of pseudo-random words for the text layout benchmarks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TMB::Bench {

// `count` paragraphs of `words` words each, words of 1 to 12 Latin letters with now and then a comma or a
// full stop; the same seed gives the same text.
std::vector<std::u16string> paragraphsOfWords(std::size_t count, std::size_t words, std::uint32_t seed);

} // namespace TMB::Bench
