// Identity text, dates, UTF-8 and UTF-16 measures and the property-list bridge of the store.

#include "TMBCore/history/HistoryInternal.h"
#include "TMBCore/markdown/TextUnits.h"

#include <openssl/rand.h>

#include <chrono>

namespace TMB::Loftra::detail {

namespace {

constexpr size_t uuidTextLength = 36;

bool isHexDigit(char character)
{
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
           (character >= 'A' && character <= 'F');
}

} // namespace

// Only ASCII letters change, whatever the locale; bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string upperCased(std::string_view text)
{
    std::string upper(text);
    for (char& character : upper) {
        if (character >= 'a' && character <= 'z')
            character = static_cast<char>(character - 'a' + 'A');
    }
    return upper;
}

// Checks the shape only: the version and variant digits are not looked at, so any 36 characters
// with hexadecimal digits and dashes in the right places pass.
std::optional<std::string> parseUUID(std::string_view text)
{
    if (text.size() != uuidTextLength)
        return std::nullopt;
    for (size_t index = 0; index < text.size(); ++index) {
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? text[index] != '-' : !isHexDigit(text[index]))
            return std::nullopt;
    }
    return upperCased(text);
}

std::string newUUID()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("The system could not make a random identity.");
    // A random 0x9C becomes 0x4C here, so the third group starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int index = 0; index < 16; ++index) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form that parseUUID accepts.
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text.push_back('-');
        text.push_back(digits[bytes[index] >> 4]);
        text.push_back(digits[bytes[index] & 0xF]);
    }
    return text;
}

double currentDate()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool isUTF8(std::string_view bytes)
{
    return utf16Length(bytes).has_value();
}

std::optional<size_t> utf16Length(std::string_view bytes)
{
    const auto units = Plist::TMBDecodeUTF8Strictly(bytes);
    if (!units)
        return std::nullopt;
    // A character beyond U+FFFF takes four UTF-8 bytes and counts as two units.
    return units->size();
}

bool isScalarBoundary(std::u16string_view units, std::uint64_t position)
{
    // Positions at or past the end count as boundaries, so a caller must check the range itself,
    // as validRecord does before asking.
    return position >= units.size() || !splitsSurrogatePair(units, position);
}

TMBPlistValue decodePlist(std::string_view bytes)
{
    // Only the codec's invalid_argument is translated; other exceptions, such as a failed
    // allocation, reach the caller unchanged.
    try {
        return Plist::TMBDecodeBinaryPlist(bytes);
    } catch (const std::invalid_argument& error) {
        throw TMBError(TMBGeneralErrorDomain, TMBCorruptPropertyListError, error.what());
    }
}

std::string encodePlist(const TMBPlistValue& value)
{
    // A value the codec cannot write gets the same error code as bytes it cannot read.
    try {
        return Plist::TMBEncodeBinaryPlist(value);
    } catch (const std::invalid_argument& error) {
        throw TMBError(TMBGeneralErrorDomain, TMBCorruptPropertyListError, error.what());
    }
}

} // namespace TMB::Loftra::detail
