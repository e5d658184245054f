#pragma once
// Helpers shared inside the Markdown subsystem only; other subsystems use TMBMarkdown.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace TMB::Loftra::detail {

// Recognises one HTML character reference at `position` (the "&") that must end before `end`.
// On success appends the decoded value to `out`, sets `next` past the ";" and returns true;
// on failure leaves `out` and `next` unchanged.
bool entity(std::u16string_view text, std::size_t position, std::size_t end, std::size_t& next, std::u16string& out);

// Appends one code point as one UTF-16 unit or a surrogate pair.
void appendPoint(std::u16string& out, char32_t codePoint);

// The inline parser's whitespace test; U+0000 stands for a missing neighbour.
bool space(char32_t codePoint);

// Unicode general categories Pc, Pd, Pe, Pf, Pi, Po and Ps (not S): the domain punctuation of extended autolinks.
bool hostPunctuation(char32_t codePoint);

// The 32 ASCII punctuation characters: what a backslash may escape.
constexpr bool asciiPunctuation(char32_t codePoint)
{
    return (codePoint >= 0x21 && codePoint <= 0x2F) || (codePoint >= 0x3A && codePoint <= 0x40)
        || (codePoint >= 0x5B && codePoint <= 0x60) || (codePoint >= 0x7B && codePoint <= 0x7E);
}

}  // namespace TMB::Loftra::detail
