#pragma once
// The ZIP container of the EPUB book: every entry stored uncompressed with fixed header values,
// so that the same entries always give the same bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TMB::Loftra {

// CRC-32 as ZIP uses it (reflected polynomial 0xEDB88320); 0 for no bytes.
std::uint32_t TMBCRC32(std::string_view bytes);

struct TMBZipEntry {
    std::string name;
    std::string data;
};

// The archive of the entries in the given order. Throws std::length_error beyond the limits of a
// ZIP archive without ZIP64 records.
std::string TMBStoredZip(const std::vector<TMBZipEntry>& entries);

} // namespace TMB::Loftra
