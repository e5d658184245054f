#pragma once
// Words in the writing text: the total, the words in each outline heading's section, and the footer's
// and the outline's texts made from them. Word boundaries are ICU's, so a run of CJK text counts by its
// words rather than as one, a word with an apostrophe (' or ’) counts once and a hyphen separates words.
// Plain functions of immutable inputs: the window runs them off the main thread.

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace TMB {

// Reading speed behind the footer's minutes.
inline constexpr std::uint64_t TMBWordsReadPerMinute = 230;

struct TMBWordCounts {
    std::uint64_t total = 0;
    // For each heading offset given (ascending), the words that begin before it.
    std::vector<std::uint64_t> before;
};

// One pass over the text; `headingOffsets` are writing offsets in ascending order.
TMBWordCounts TMBCountWords(std::u16string_view text, const std::vector<std::uint64_t>& headingOffsets);

// The words of each heading's section: up to the next heading of the same or a higher level.
std::vector<std::uint64_t> TMBSectionWords(const std::vector<int>& levels, const TMBWordCounts& counts);

// "1,234 words · 6 min read"; empty for no words.
QString TMBWordCountText(std::uint64_t total);

// "3 headings · 1 table · 2 code blocks", leaving out what the document has none of.
QString TMBOutlineSummaryText(std::size_t headings, std::size_t tables, std::size_t codeBlocks);

} // namespace TMB
