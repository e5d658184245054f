#pragma once
// The fixed parts of the "bplist00" layout shared by its writer and reader: the header, the
// 32-byte trailer, the object markers, and the epoch of its dates.

#include <cstdint>
#include <string_view>

namespace TMB::Plist::detail {

inline constexpr std::string_view binaryPlistHeader = "bplist00";
// Trailer: 6 unused bytes, offset width, reference width, object count, top object and the
// offset table's position, the last three as 8-byte big-endian integers.
inline constexpr size_t binaryPlistTrailerSize = 32;
// Dates count seconds from 2001-01-01 00:00:00 UTC.
inline constexpr double secondsFrom1970To2001 = 978307200.0;

enum Marker : std::uint8_t {
    markerNull = 0x00,
    markerFalse = 0x08,
    markerTrue = 0x09,
    markerInteger = 0x10, // low nibble: log2 of the byte count
    markerReal = 0x20,    // low nibble: log2 of the byte count
    markerDate = 0x33,
    markerData = 0x40, // low nibble: length, 0xF when an integer object follows with it
    markerASCIIString = 0x50,
    markerUTF16String = 0x60, // length in UTF-16 units
    markerArray = 0xA0,
    markerDictionary = 0xD0, // keys' references, then values' references
};

inline constexpr std::uint8_t lengthFollows = 0x0F;

} // namespace TMB::Plist::detail
