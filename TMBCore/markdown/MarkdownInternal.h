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

}  // namespace TMB::Loftra::detail
