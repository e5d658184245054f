#pragma once
// Text helpers the endpoint's files share: strict UTF-8, UTF-16 offsets that must not split a
// surrogate pair, and shortening a label at a whole composed character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra::detail {

bool isValidUTF8(std::string_view bytes);
// The UTF-16 text of `bytes`, or nothing when they are not valid UTF-8.
std::optional<std::u16string> strictUTF16(std::string_view bytes);
std::string upperASCII(std::string_view text);
// True when `offset` lies strictly inside `text` between the halves of a surrogate pair.
bool splitsScalar(std::u16string_view text, std::size_t offset);
// `text` when it has at most `limit` UTF-16 units; otherwise the text before the composed character that
// holds unit `limit - 1`, followed by "…".
std::u16string shortenedLabel(std::u16string_view text, std::size_t limit);
// A JSON text with every escaped lone surrogate ("\ud800" without its partner) replaced by "\ufffd", or
// nothing when it holds none. JSON parsers refuse such strings; repaired, the request can still be read
// for its identifier and answered.
std::optional<std::string> withoutLoneSurrogates(std::string_view json);

} // namespace TMB::Loftra::detail
