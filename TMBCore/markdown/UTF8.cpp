// Conversion between the engine's UTF-16 and the UTF-8 of files, clipboard payloads and HTML.

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBPrefault.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/TextUnits.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace TMB::Loftra {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Whole documents pass through these conversions, so they write into storage sized up front
// instead of growing a string unit by unit.

std::size_t utf8Length(char32_t point)
{
    return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
}

char* putUTF8(char* out, char32_t point)
{
    if (point < 0x80) {
        *out++ = static_cast<char>(point);
    } else if (point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (point >> 6));
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (point >> 12));
        *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (point >> 18));
        *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    }
    return out;
}

char16_t* putUTF16(char16_t* out, char32_t point)
{
    if (point < 0x10000) {
        *out++ = static_cast<char16_t>(point);
    } else {
        *out++ = detail::highSurrogateOf(point);
        *out++ = detail::lowSurrogateOf(point);
    }
    return out;
}

// The code point that starts at `text[index]` and its length in units; an unpaired surrogate
// stands for U+FFFD.
struct UTF16Point {
    char32_t point;
    std::size_t length;
};

UTF16Point pointAt(std::u16string_view text, std::size_t index)
{
    const auto [point, length] = detail::codePointAt(text, index);
    if (length == 1 && detail::isSurrogate(text[index])) {
        return {replacementCharacter, 1};
    }
    return {point, length};
}

// The decoded code point of the valid sequence at `bytes[index]` and its length, or nothing.
struct DecodedPoint {
    char32_t point;
    std::size_t length;
};

std::optional<DecodedPoint> decodeSequence(std::string_view bytes, std::size_t index)
{
    const auto lead = static_cast<unsigned char>(bytes[index]);
    std::size_t length = 0;
    char32_t point = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() - index < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto trail = static_cast<unsigned char>(bytes[index + k]);
        if ((trail & 0xC0) != 0x80) {
            return std::nullopt;
        }
        point = (point << 6) | (trail & 0x3F);
    }
    if (point < minimum || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
        return std::nullopt;
    }
    return DecodedPoint{point, length};
}

// Most documents are mostly ASCII, so decoding takes sixteen bytes at a time while none of them
// has its high bit set, widened to units by the compiler's generic vectors (SSE2 on x86-64).
constexpr std::size_t asciiBlock = 16;
using ByteBlock = std::uint8_t __attribute__((vector_size(asciiBlock)));
using UnitBlock = std::uint16_t __attribute__((vector_size(2 * asciiBlock)));

// The units a sequence starting with `byte` adds: none for a continuation byte.
std::size_t startingUnits(unsigned char byte)
{
    return static_cast<std::size_t>((byte & 0xC0) != 0x80) + static_cast<std::size_t>(byte >= 0xF0);
}

bool asciiOnly(const char* block)
{
    std::uint64_t words[2];
    std::memcpy(words, block, asciiBlock);
    return ((words[0] | words[1]) & 0x8080808080808080u) == 0;
}

// The units well-formed UTF-8 decodes to: one per byte that starts a sequence, and one more for a
// four-byte sequence. Ill-formed input may decode to more or fewer (each byte of a bad sequence
// becomes U+FFFD), and the text then grows as strings do.
std::size_t wellFormedUnits(std::string_view bytes)
{
    std::size_t units = 0;
    std::size_t index = 0;
    for (; index + asciiBlock <= bytes.size(); index += asciiBlock) {
        if (asciiOnly(bytes.data() + index)) {
            units += asciiBlock;
            continue;
        }
        for (std::size_t byte = index; byte < index + asciiBlock; ++byte)
            units += startingUnits(static_cast<unsigned char>(bytes[byte]));
    }
    for (; index < bytes.size(); ++index)
        units += startingUnits(static_cast<unsigned char>(bytes[index]));
    return units;
}

} // namespace

std::string TMBToUTF8(std::u16string_view text)
{
    std::size_t length = 0;
    for (std::size_t index = 0; index < text.size();) {
        const UTF16Point decoded = pointAt(text, index);
        length += utf8Length(decoded.point);
        index += decoded.length;
    }
    std::string out(length, '\0');
    detail::appendUTF8(text, out.data());
    return out;
}

char* detail::appendUTF8(std::u16string_view text, char* out)
{
    for (std::size_t index = 0; index < text.size();) {
        const UTF16Point decoded = pointAt(text, index);
        out = putUTF8(out, decoded.point);
        index += decoded.length;
    }
    return out;
}

std::u16string TMBFromUTF8(std::string_view bytes)
{
    // The text is reserved once, its pages asked for in one go, and decoded a stretch at a time into
    // a buffer, then appended: sizing it up front would first fill the whole text with zeros only to
    // write it again.
    std::u16string out;
    out.reserve(wellFormedUnits(bytes));
    TMBPrefaultForWriting(out.data(), out.capacity() * sizeof(char16_t));
    constexpr std::size_t bufferUnits = 4096;
    char16_t buffer[bufferUnits];
    std::size_t index = 0;
    while (index < bytes.size()) {
        char16_t* next = buffer;
        // Each step writes at most sixteen units.
        while (index < bytes.size() && next + asciiBlock <= buffer + bufferUnits) {
            if (bytes.size() - index >= asciiBlock && asciiOnly(bytes.data() + index)) {
                ByteBlock block;
                std::memcpy(&block, bytes.data() + index, asciiBlock);
                const UnitBlock units = __builtin_convertvector(block, UnitBlock);
                std::memcpy(next, &units, sizeof units);
                next += asciiBlock;
                index += asciiBlock;
                continue;
            }
            const auto lead = static_cast<unsigned char>(bytes[index]);
            if (lead < 0x80) {
                *next++ = static_cast<char16_t>(lead);
                ++index;
            } else if (const auto decoded = decodeSequence(bytes, index)) {
                next = putUTF16(next, decoded->point);
                index += decoded->length;
            } else {
                *next++ = static_cast<char16_t>(replacementCharacter);
                ++index;
            }
        }
        out.append(buffer, static_cast<std::size_t>(next - buffer));
    }
    return out;
}

bool TMBSameUTF16(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    return a.data() == b.data() || a == b;
}

} // namespace TMB::Loftra
