#pragma once
// What every engine folder asks of single UTF-16 units: surrogate pairs, line breaks, blanks and tab
// stops, and the limits of the Markdown grammar that more than one file enforces. Internal to the
// engine; the headers other subsystems read name none of it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace TMB::Loftra::detail {

inline constexpr bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline constexpr bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
inline constexpr bool isSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// The code point of a high and a low surrogate.
inline constexpr char32_t combineSurrogates(char16_t high, char16_t low)
{
    return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
}

// The surrogates that write a code point above U+FFFF.
inline constexpr char16_t highSurrogateOf(char32_t point)
{
    return static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
}
inline constexpr char16_t lowSurrogateOf(char32_t point)
{
    return static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
}

// The code point that starts at `text[index]` and its length in units; an unpaired surrogate stands
// alone as its own one-unit "code point".
struct CodePointAt {
    char32_t point;
    std::size_t length;
};
inline constexpr CodePointAt codePointAt(std::u16string_view text, std::size_t index)
{
    const char16_t unit = text[index];
    if (isHighSurrogate(unit) && index + 1 < text.size() && isLowSurrogate(text[index + 1])) {
        return {.point = combineSurrogates(unit, text[index + 1]), .length = 2};
    }
    return {.point = unit, .length = 1};
}

// Whether `offset` falls between the two units of a surrogate pair. A low surrogate alone finishes
// nothing, so an offset before it splits nothing.
inline constexpr bool splitsSurrogatePair(std::u16string_view text, std::size_t offset)
{
    return offset > 0 && offset < text.size() && isHighSurrogate(text[offset - 1]) && isLowSurrogate(text[offset]);
}

// The offset of the first surrogate that is not half of a pair, or `text.size()` when every
// surrogate is paired.
inline constexpr std::size_t firstUnpairedSurrogate(std::u16string_view text)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (!isSurrogate(text[index])) {
            continue;
        }
        if (!isHighSurrogate(text[index]) || index + 1 == text.size() || !isLowSurrogate(text[index + 1])) {
            return index;
        }
        ++index;
    }
    return text.size();
}

// Unit-for-unit equality; std::char_traits<char16_t> compares unit by unit, this compares memory.
inline bool sameText(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Only LF and CR end lines in Markdown (CR LF counts once); only space and tab are blanks.
inline constexpr bool isLineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r';
}
inline constexpr bool isSpaceOrTab(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

// The 32 ASCII punctuation characters: what a backslash may escape.
constexpr bool asciiPunctuation(char32_t codePoint)
{
    return (codePoint >= 0x21 && codePoint <= 0x2F) || (codePoint >= 0x3A && codePoint <= 0x40) ||
           (codePoint >= 0x5B && codePoint <= 0x60) || (codePoint >= 0x7B && codePoint <= 0x7E);
}

// Tab stops every four columns; four columns of indentation start indented code, so at most
// `codeIndent - 1` leave a line's block structure as it is.
inline constexpr std::size_t tabWidth = 4;
inline constexpr std::size_t codeIndent = 4;
inline constexpr std::size_t tabStop(std::size_t column)
{
    return (column / tabWidth + 1) * tabWidth;
}
// The columns a tab at `column` spans: from there to the next stop.
template <typename Column>
inline constexpr Column columnsToTabStop(Column column)
{
    return static_cast<Column>(tabWidth - static_cast<std::size_t>(column) % tabWidth);
}

// The longest link label, in units; longer brackets are plain text.
inline constexpr std::size_t maxLabelLength = 999;
// The deepest nesting of unescaped parentheses in a link destination.
inline constexpr std::int32_t maxDestinationParentheses = 32;

} // namespace TMB::Loftra::detail
