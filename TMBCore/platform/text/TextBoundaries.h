#pragma once
// Grapheme clusters, words, line-break opportunities (UAX #14) and bidi levels, all from ICU.

#include "TMBCore/platform/text/Attributes.h"
#include "TMBCore/platform/text/TextRange.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace TMB::Text {

// Every grapheme cluster boundary of the text, 0 and the length included.
std::vector<std::size_t> graphemeBoundaries(std::u16string_view text);
// The grapheme cluster (composed character sequence) that holds the index.
TextRange composedCharacterRange(std::u16string_view text, std::size_t index);
// Every word boundary of the text, 0 and the length included.
std::vector<std::size_t> wordBoundaries(std::u16string_view text);
// The start of the last word (letters, digits, ideographs; not spaces or punctuation) that starts before
// the offset, and the end of the first word that ends after it. Both look only near the offset.
std::optional<std::size_t> previousWordStart(std::u16string_view text, std::size_t offset);
std::optional<std::size_t> nextWordEnd(std::u16string_view text, std::size_t offset);

struct LineBreakOpportunity {
    std::size_t offset = 0;
    // A line must end here (after a line feed, for example).
    bool mandatory = false;

    friend bool operator==(const LineBreakOpportunity&, const LineBreakOpportunity&) = default;
};

// The offsets after 0 where a line may end, in order; the text's length is always the last.
std::vector<LineBreakOpportunity> lineBreakOpportunities(std::u16string_view text);

// The embedding level of every UTF-16 unit. Each paragraph takes its own level: the given direction, or
// for `natural` the direction of its first strong character, left to right when it has none.
std::vector<std::uint8_t> bidiLevels(std::u16string_view text, WritingDirection direction);

} // namespace TMB::Text
