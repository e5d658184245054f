// Strict text handling for the endpoint: a client's bytes or a document's bytes are either valid
// UTF-8 or refused, and offsets from outside are checked against surrogate pairs before use.

#include "TMBCore/assistant/AssistantText.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/platform/text/TextBoundaries.h"

namespace TMB::Loftra::detail {

namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or nothing when there is none.
std::optional<char16_t> escapedUnit(std::string_view json, std::size_t at)
{
    if (json.size() - at < 6 || json[at] != '\\' || json[at + 1] != 'u')
        return std::nullopt;
    char16_t unit = 0;
    for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
        const char character = json[digit];
        int value = 0;
        if (character >= '0' && character <= '9')
            value = character - '0';
        else if (character >= 'a' && character <= 'f')
            value = character - 'a' + 10;
        else if (character >= 'A' && character <= 'F')
            value = character - 'A' + 10;
        else
            return std::nullopt;
        unit = char16_t(unit * 16 + value);
    }
    return unit;
}

} // namespace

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

std::optional<std::string> withoutLoneSurrogates(std::string_view json)
{
    std::string repaired;
    repaired.reserve(json.size());
    bool inString = false;
    bool changed = false;
    for (std::size_t at = 0; at < json.size();) {
        const char character = json[at];
        if (!inString || character != '\\') {
            if (character == '"')
                inString = !inString;
            repaired.push_back(character);
            ++at;
            continue;
        }
        const std::optional<char16_t> unit = escapedUnit(json, at);
        if (!unit) {
            // Any other escape is two characters; a broken one is left for the parser to refuse.
            repaired.append(json.substr(at, 2));
            at += 2;
            continue;
        }
        if (isHighSurrogate(*unit)) {
            const std::optional<char16_t> partner = escapedUnit(json, at + 6);
            if (partner && isLowSurrogate(*partner)) {
                repaired.append(json.substr(at, 12));
                at += 12;
                continue;
            }
        }
        if (isSurrogate(*unit)) {
            repaired.append("\\ufffd");
            changed = true;
        } else {
            repaired.append(json.substr(at, 6));
        }
        at += 6;
    }
    if (!changed)
        return std::nullopt;
    return repaired;
}

} // namespace TMB::Loftra::detail
