// HTML character references and backslash escapes: the two indirect spellings of a character in Markdown.

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/UnitSearch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace TMB::Loftra {
namespace {

// Turns the character references and backslash escapes of a Markdown text into the characters they
// spell. decode copies plain runs whole, resolves a backslash escape itself and hands anything
// else to detail::entity, which looks for the closing ";" and resolves what lies before it through
// numericValue or the table from entities(). entity appends to the caller's string and sets the
// position to go on from only on success, so a failed reference stays in the output as it was
// written. Decoded text is not scanned again.
struct NamedReference {
    std::u16string_view name;
    std::u16string_view value;
};

#include "NamedReferenceTable.inc"

// Bounds the name scan so that a long run without ";" costs little per "&".
constexpr std::size_t maxNameUnits = 33;
// Seven decimal or six hexadecimal digits give at most 9,999,999 or 16,777,215, so the 32-bit sum
// in numericValue cannot overflow.
constexpr std::size_t maxDecimalDigits = 7;
constexpr std::size_t maxHexDigits = 6;
constexpr char32_t replacementCharacter = 0xFFFD;

// Numeric references 0x80..0x9F name the Windows-1252 characters of those bytes, as browsers read them.
constexpr std::array<char16_t, 32> windows1252Replacements{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

using NamedReferenceMap = std::unordered_map<std::u16string_view, std::u16string_view>;

const NamedReferenceMap& entities()
{
    // Built once on first use (thread-safe static initialisation) and read-only afterwards.
    static const NamedReferenceMap table = [] {
        NamedReferenceMap map;
        map.reserve(namedReferences.size());
        for (const auto& reference : namedReferences) {
            // Keys and values are views into the table's characters, not copies. Names must be
            // spelt there without "&" and ";", since entity looks up only what stands between
            // them, and case matters.
            map.emplace(reference.name, reference.value);
        }
        return map;
    }();
    return table;
}

int digitValue(char16_t unit, bool hexadecimal)
{
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (hexadecimal && unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    if (hexadecimal && unit >= u'A' && unit <= u'F') {
        return unit - u'A' + 10;
    }
    return -1;
}

// The code point a numeric reference names, given the units after "#"; nothing when it is malformed.
std::optional<char32_t> numericValue(std::u16string_view afterHash)
{
    const bool hexadecimal = !afterHash.empty() && (afterHash[0] == u'x' || afterHash[0] == u'X');
    const std::u16string_view digits = hexadecimal ? afterHash.substr(1) : afterHash;
    // Leading zeros count towards the limit, so "&#00000065;" with its eight digits is malformed
    // and stays literal text.
    if (digits.empty() || digits.size() > (hexadecimal ? maxHexDigits : maxDecimalDigits)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char16_t unit : digits) {
        const int digit = digitValue(unit, hexadecimal);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * (hexadecimal ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    // These values are well formed but name no usable character, so they yield U+FFFD instead of
    // nothing and the reference is still consumed. A surrogate such as 0xD800 let through here
    // would put an unpaired unit into the UTF-16 output.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return replacementCharacter;
    }
    if (value >= 0x80 && value <= 0x9F) {
        // For example "&#150;" is 0x96, index 22, which gives the en dash U+2013.
        return windows1252Replacements[value - 0x80];
    }
    return value;
}

std::u16string decode(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        // Only a backslash or an ampersand spells a unit indirectly: what lies before the next one is
        // copied whole.
        const std::size_t plain = detail::findFirstOf<u'\\', u'&'>(text, index);
        out.append(text.substr(index, plain - index));
        index = plain;
        if (index == text.size())
            break;
        const char16_t unit = text[index];
        std::size_t next = 0;
        // The escape is tested first, so in "\&#65;" the ampersand is copied as text and "#65;"
        // follows unchanged. A backslash that escapes nothing is refused by entity and copied like
        // an unmatched "&".
        if (unit == u'\\' && index + 1 < text.size() && detail::asciiPunctuation(text[index + 1])) {
            out += text[index + 1];
            index += 2;
        } else if (detail::entity(text, index, text.size(), next, out)) {
            index = next;
        } else {
            out += unit;
            ++index;
        }
    }
    return out;
}

} // namespace

bool detail::space(char32_t codePoint)
{
    return codePoint == 0x0000 || codePoint == 0x0009 || codePoint == 0x000A || codePoint == 0x000C ||
           codePoint == 0x000D || TMBSpaceSeparator(codePoint);
}

bool TMBSpaceSeparator(char32_t codePoint)
{
    // All of these lie below U+10000, so entity can test single UTF-16 units without joining
    // surrogates.
    return codePoint == 0x0020 || codePoint == 0x00A0 || codePoint == 0x1680 ||
           (codePoint >= 0x2000 && codePoint <= 0x200A) || codePoint == 0x202F || codePoint == 0x205F ||
           codePoint == 0x3000;
}

void detail::appendPoint(std::u16string& out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out += static_cast<char16_t>(codePoint);
    } else {
        out += highSurrogateOf(codePoint);
        out += lowSurrogateOf(codePoint);
    }
}

bool detail::entity(std::u16string_view text, std::size_t position, std::size_t end, std::size_t& next,
                    std::u16string& out)
{
    end = std::min(end, text.size());
    if (position >= end || end - position <= 2 || text[position] != u'&') {
        return false;
    }
    const std::size_t nameBegin = position + 1;
    std::size_t cursor = nameBegin;
    while (true) {
        if (cursor >= end) {
            return false;
        }
        const char16_t unit = text[cursor];
        // The unit after 33 name units is still looked at, so a name of exactly 33 units passes if
        // ";" follows it directly.
        if (space(unit) || unit == u';' || unit == u'&' || cursor - nameBegin == maxNameUnits) {
            break;
        }
        ++cursor;
    }
    if (text[cursor] != u';') {
        return false;
    }
    const std::u16string_view name = text.substr(nameBegin, cursor - nameBegin);
    if (!name.empty() && name[0] == u'#') {
        // "&#x41;" arrives here as "x41": the digits "41" give 4 * 16 + 1 = 65, "A" is appended,
        // and next ends up six units after the ampersand.
        const auto value = numericValue(name.substr(1));
        if (!value) {
            return false;
        }
        appendPoint(out, *value);
    } else {
        const auto& table = entities();
        const auto found = table.find(name);
        if (found == table.end()) {
            return false;
        }
        out += found->second;
    }
    next = cursor + 1;
    return true;
}

std::u16string TMBDecodeMarkdownLiteral(std::u16string_view text)
{
    return decode(text);
}

} // namespace TMB::Loftra
