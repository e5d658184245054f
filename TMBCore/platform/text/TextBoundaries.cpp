/*
 * Finds text boundaries and bidi levels by running ICU over UTF-16 text and widening its int32_t
 * offsets to std::size_t. The boundary functions share breakIterator, which hands out a per-thread
 * iterator pointed at the caller's text, and each finishes with it before returning. bidiLevels
 * opens a bidi object of its own for each non-empty text instead. Failures ICU reports on opening
 * an iterator, taking the text or resolving levels become exceptions.
 */
#include "TMBCore/platform/text/TextBoundaries.h"

#include "TMBCore/platform/text/TextInternal.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace TMB::Text {

namespace detail {

UBreakIterator* breakIterator(UBreakIteratorType kind, std::u16string_view text)
{
    // ICU counts in int32_t; the callers' casts of offsets into the text rely on this check too.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::invalid_argument("text too long for the break iterator");
    }
    // ICU keeps a pointer to the text, not a copy, so a returned iterator is usable only while the
    // text lives and until the next call for its slot on this thread.
    thread_local BreakIteratorHandle iterators[4];
    auto& iterator = iterators[kind == UBRK_CHARACTER ? 0 : kind == UBRK_WORD ? 1 : kind == UBRK_LINE ? 2 : 3];
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(ubrk_open(kind, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            iterator.reset();
            throw std::runtime_error("ICU could not open a break iterator");
        }
    }
    status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not take the text");
    }
    return iterator.get();
}

} // namespace detail

namespace {

std::vector<std::size_t> boundaries(UBreakIteratorType kind, std::u16string_view text)
{
    std::vector<std::size_t> result{0};
    if (text.empty()) {
        return result;
    }
    UBreakIterator* iterator = detail::breakIterator(kind, text);
    // ubrk_following looks strictly after 0, which is why 0 is put in first; "ab cd" by words
    // gives 0, 2, 3, 5.
    for (int32_t offset = ubrk_following(iterator, 0); offset != UBRK_DONE; offset = ubrk_next(iterator)) {
        result.push_back(static_cast<std::size_t>(offset));
    }
    return result;
}

} // namespace

std::vector<std::size_t> graphemeBoundaries(std::u16string_view text)
{
    return boundaries(UBRK_CHARACTER, text);
}

TextRange composedCharacterRange(std::u16string_view text, std::size_t index)
{
    if (index >= text.size()) {
        throw std::out_of_range("index outside the text");
    }
    UBreakIterator* iterator = detail::breakIterator(UBRK_CHARACTER, text);
    const auto offset = static_cast<int32_t>(index);
    // Inside a cluster this steps back to its start: for "e", U+0301, "x" at index 1, begin is 0
    // and end is 2.
    const int32_t begin = ubrk_isBoundary(iterator, offset) ? offset : ubrk_preceding(iterator, offset);
    const int32_t end = ubrk_following(iterator, offset);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

std::vector<std::size_t> wordBoundaries(std::u16string_view text)
{
    return boundaries(UBRK_WORD, text);
}

namespace {

// The rule status after ubrk_following/ubrk_preceding names the segment that ends at the boundary.
bool segmentIsWord(UBreakIterator* iterator)
{
    // ICU gives segments of spaces and punctuation a status below this limit, and numbers, letters
    // and ideographs one at or above it.
    return ubrk_getRuleStatus(iterator) >= UBRK_WORD_NONE_LIMIT;
}

} // namespace

std::optional<std::size_t> previousWordStart(std::u16string_view text, std::size_t offset)
{
    if (text.empty() || offset == 0) {
        return std::nullopt;
    }
    UBreakIterator* iterator = detail::breakIterator(UBRK_WORD, text);
    int32_t position = static_cast<int32_t>(std::min(offset, text.size()));
    while (true) {
        const int32_t begin = ubrk_preceding(iterator, position);
        if (begin == UBRK_DONE) {
            return std::nullopt;
        }
        // After ubrk_preceding the status describes the segment before `begin`, so stepping
        // forward again makes it describe the one that starts there. In "ab, cd" from offset 4,
        // the space at 3 and the comma at 2 are passed over and 0 is returned.
        ubrk_following(iterator, begin);
        if (segmentIsWord(iterator)) {
            return static_cast<std::size_t>(begin);
        }
        if (begin == 0) {
            return std::nullopt;
        }
        position = begin;
    }
}

std::optional<std::size_t> nextWordEnd(std::u16string_view text, std::size_t offset)
{
    if (offset >= text.size()) {
        return std::nullopt;
    }
    UBreakIterator* iterator = detail::breakIterator(UBRK_WORD, text);
    // An offset inside a word gives that word's end; in "ab, cd" offset 2 passes 3 and 4 and gives
    // 6.
    for (int32_t end = ubrk_following(iterator, static_cast<int32_t>(offset)); end != UBRK_DONE;
         end = ubrk_next(iterator)) {
        if (segmentIsWord(iterator)) {
            return static_cast<std::size_t>(end);
        }
    }
    return std::nullopt;
}

std::vector<LineBreakOpportunity> lineBreakOpportunities(std::u16string_view text)
{
    std::vector<LineBreakOpportunity> result;
    if (text.empty()) {
        return result;
    }
    UBreakIterator* iterator = detail::breakIterator(UBRK_LINE, text);
    for (int32_t offset = ubrk_following(iterator, 0); offset != UBRK_DONE; offset = ubrk_next(iterator)) {
        const bool hard = ubrk_getRuleStatus(iterator) >= UBRK_LINE_HARD;
        // The end of the text is not mandatory, even after a line feed: "a\nb" gives 2 as
        // mandatory and 3 as not, while "a\n" gives 2 as not.
        result.push_back({static_cast<std::size_t>(offset), hard && static_cast<std::size_t>(offset) < text.size()});
    }
    return result;
}

std::vector<std::uint8_t> bidiLevels(std::u16string_view text, WritingDirection direction)
{
    std::vector<std::uint8_t> levels(text.size(), direction == WritingDirection::rightToLeft ? 1 : 0);
    if (text.empty()) {
        return levels;
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::invalid_argument("text too long for the bidi algorithm");
    }
    UErrorCode status = U_ZERO_ERROR;
    detail::BidiHandle bidi(ubidi_open());
    const UBiDiLevel paragraphLevel = direction == WritingDirection::natural       ? UBIDI_DEFAULT_LTR
                                      : direction == WritingDirection::leftToRight ? 0
                                                                                   : 1;
    ubidi_setPara(bidi.get(), text.data(), static_cast<int32_t>(text.size()), paragraphLevel, nullptr, &status);
    const UBiDiLevel* resolved = U_SUCCESS(status) ? ubidi_getLevels(bidi.get(), &status) : nullptr;
    if (U_FAILURE(status) || !resolved) {
        throw std::runtime_error("ICU could not resolve the bidi levels");
    }
    // The level array belongs to the bidi object, so it is copied before the handle closes that.
    levels.assign(resolved, resolved + text.size());
    return levels;
}

} // namespace TMB::Text
