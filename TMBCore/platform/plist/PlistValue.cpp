// Equality and lookups of property-list values, and the strict UTF-8 conversions the binary form
// needs for its UTF-16 strings.

#include "TMBCore/platform/plist/TMBPlist.h"

#include <cstring>
#include <type_traits>

namespace TMB::Plist {

// Integers beyond 2^53 in magnitude may be rounded by the conversion.
double TMBPlistValue::number() const
{
    if (const auto* integer = get<std::int64_t>())
        return static_cast<double>(*integer);
    if (const auto* real = get<double>())
        return *real;
    return 0;
}

// The pointer leads into this value's own dictionary, so it lasts only as long as that entry does.
// The map's transparent comparator lets the view be looked up without building a string.
const TMBPlistValue* TMBPlistValue::find(std::string_view key) const
{
    const auto* dictionary = get<Dictionary>();
    if (!dictionary)
        return nullptr;
    const auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

bool operator==(const TMBPlistValue& a, const TMBPlistValue& b)
{
    // An integer and a real holding the same number are one number, as the platform's numbers are.
    if (a.isNumber() && b.isNumber()) {
        // Two integers are compared exactly, since as doubles 9007199254740992 and
        // 9007199254740993 would look equal.
        const auto* integerA = a.get<std::int64_t>();
        const auto* integerB = b.get<std::int64_t>();
        if (integerA && integerB)
            return *integerA == *integerB;
        return a.number() == b.number();
    }
    // Different alternatives are unequal here, so true does not equal 1. Arrays and dictionaries
    // compare their elements through this same operator, so an array of 1 equals an array of 1.0.
    return a.storage_ == b.storage_;
}

namespace {

// Walks well-formed UTF-8, handing each UTF-16 unit to `emit`; false at the first fault. Runs of
// ASCII are crossed eight bytes at a time when nothing is emitted per unit.
template <typename Emit>
bool walkUTF8(std::string_view bytes, Emit&& emit, size_t& asciiSkipped)
{
    // Passing nullptr as `emit` selects counting: asciiSkipped then gathers the UTF-16 units of
    // the whole text, not only the ASCII ones. With a real callback it is left untouched.
    size_t index = 0;
    while (index < bytes.size()) {
        if constexpr (std::is_same_v<std::decay_t<Emit>, std::nullptr_t>) {
            while (bytes.size() - index >= 8) {
                std::uint64_t block;
                // Copying the bytes out allows the 8-byte read at an unaligned address.
                std::memcpy(&block, bytes.data() + index, 8);
                // A byte is ASCII when its top bit is clear, so one test covers all eight in
                // either byte order. A block with any other byte is left to the single-character
                // path below.
                if (block & 0x8080808080808080ull)
                    break;
                index += 8;
                asciiSkipped += 8;
            }
            // The block loop can end exactly at the end of the text, where reading a lead byte
            // would go out of range.
            if (index == bytes.size())
                break;
        }
        const auto lead = static_cast<unsigned char>(bytes[index]);
        if (lead < 0x80) {
            if constexpr (!std::is_same_v<std::decay_t<Emit>, std::nullptr_t>)
                emit(static_cast<char16_t>(lead));
            else
                ++asciiSkipped;
            ++index;
            continue;
        }
        int length = 0;
        char32_t codePoint = 0;
        char32_t smallest = 0;
        // C0 and C1 could only start overlong forms, and F5 and above only code points past
        // U+10FFFF, so neither is accepted as a lead, nor is a stray continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, codePoint = lead & 0x1F, smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, codePoint = lead & 0x0F, smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, codePoint = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text before its continuation bytes are
        // read.
        if (bytes.size() - index < static_cast<size_t>(length))
            return false;
        for (int offset = 1; offset < length; ++offset) {
            const auto next = static_cast<unsigned char>(bytes[index + offset]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80 to
        // the surrogate 0xD800; F4 90 80 80 to 0x110000.
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        if constexpr (std::is_same_v<std::decay_t<Emit>, std::nullptr_t>) {
            asciiSkipped += codePoint >= 0x10000 ? 2 : 1;
        } else if (codePoint >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves of ten: U+1F600 leaves 0xF600,
            // giving D83D and DE00.
            emit(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            emit(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
            emit(static_cast<char16_t>(codePoint));
        }
        index += length;
    }
    return true;
}

} // namespace

std::optional<std::u16string> TMBDecodeUTF8Strictly(std::string_view bytes)
{
    std::u16string units;
    // Enough for any input, since no sequence yields more units than it has bytes: four bytes make
    // two units, shorter ones make one.
    units.reserve(bytes.size());
    size_t unused = 0;
    if (!walkUTF8(
            bytes, [&](char16_t unit) { units.push_back(unit); }, unused))
        return std::nullopt;
    return units;
}

std::optional<size_t> TMBUTF16LengthOfUTF8(std::string_view bytes)
{
    size_t length = 0;
    // For "aé" followed by U+1F600, seven bytes in all, the count is 1 + 1 + 2 = 4.
    if (!walkUTF8(bytes, nullptr, length))
        return std::nullopt;
    return length;
}

std::optional<std::string> TMBEncodeUTF8Strictly(std::u16string_view units)
{
    std::string bytes;
    // A lower bound only; units from 0x80 up take more bytes and may make the string grow.
    bytes.reserve(units.size());
    for (size_t index = 0; index < units.size(); ++index) {
        char32_t codePoint = units[index];
        // The low half of a valid pair is consumed together with its high half below, so one met
        // here has no partner.
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
            return std::nullopt;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (index + 1 == units.size() || units[index + 1] < 0xDC00 || units[index + 1] > 0xDFFF) {
                return std::nullopt;
            }
            // The increment steps over the low half as well. D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600, written below as F0 9F 98 80.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[++index] - 0xDC00);
        }
        if (codePoint < 0x80) {
            bytes.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
    return bytes;
}

} // namespace TMB::Plist
