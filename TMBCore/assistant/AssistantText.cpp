// Strict text handling for the endpoint: a client's bytes or a document's bytes are either valid
// UTF-8 or refused, and offsets from outside are checked against surrogate pairs before use.

#include "TMBCore/assistant/AssistantText.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/platform/text/TextBoundaries.h"

namespace TMB::Loftra::detail {

bool isValidUTF8(std::string_view bytes)
{
    return strictUTF16(bytes).has_value();
}

std::optional<std::u16string> strictUTF16(std::string_view bytes)
{
    std::u16string text = TMBFromUTF8(bytes);
    // Decoding replaces each invalid byte by U+FFFD; only valid input encodes back to itself.
    if (text.find(u'\uFFFD') != std::u16string::npos && TMBToUTF8(text) != bytes)
        return std::nullopt;
    return text;
}

std::string upperASCII(std::string_view text)
{
    std::string upper(text);
    for (char& character : upper) {
        if (character >= 'a' && character <= 'z')
            character = static_cast<char>(character - 'a' + 'A');
    }
    return upper;
}

bool splitsScalar(std::u16string_view text, std::size_t offset)
{
    return splitsSurrogatePair(text, offset);
}

std::u16string shortenedLabel(std::u16string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::u16string(text);
    // Asked at the low half of a surrogate pair, the break iterator would step back one character too far.
    const std::size_t unit = splitsScalar(text, limit - 1) ? limit - 2 : limit - 1;
    const Text::TextRange character = Text::composedCharacterRange(text, unit);
    return std::u16string(text.substr(0, character.begin)) + u"\u2026";
}

} // namespace TMB::Loftra::detail
