// A minimal ZIP writer: local headers with their data, the central directory and the end record,
// all integers little-endian, no compression, no extra fields, no data descriptors. Dates are the
// first day ZIP can express, so that an archive depends only on its entries.

#include "TMBCore/publish/StoredZip.h"

#include <array>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

constexpr std::uint16_t versionNeeded = 20;
constexpr std::uint16_t utf8NameFlag = 0x0800;
constexpr std::uint16_t firstDosDate = 0x0021; // 1980-01-01
constexpr std::uint64_t maximumEntries = 65'535;
constexpr std::uint64_t maximumLength = 4'294'967'294;

constexpr std::array<std::uint32_t, 256> crcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t index = 0; index < 256; ++index) {
        std::uint32_t value = index;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        table[index] = value;
    }
    return table;
}();

void put16(std::string& out, std::uint16_t value)
{
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void put32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += char((value >> shift) & 0xFF);
}

std::uint16_t flagsOf(std::string_view name)
{
    for (const char byte : name) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            return utf8NameFlag;
    }
    return 0;
}

} // namespace

std::uint32_t TMBCRC32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = crcTable[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string TMBStoredZip(const std::vector<TMBZipEntry>& entries)
{
    if (entries.size() > maximumEntries)
        throw std::length_error("A zip archive holds at most 65535 entries.");
    std::string archive;
    std::string directory;
    for (const TMBZipEntry& entry : entries) {
        if (entry.name.size() >= 65'536 || entry.data.size() > maximumLength || archive.size() >= 4'294'967'295u) {
            throw std::length_error("A zip entry exceeds the stored zip limits.");
        }
        const std::uint32_t crc = TMBCRC32(entry.data);
        const std::uint16_t flags = flagsOf(entry.name);
        const auto size = std::uint32_t(entry.data.size());
        const auto offset = std::uint32_t(archive.size());

        put32(archive, 0x04034B50);
        put16(archive, versionNeeded);
        put16(archive, flags);
        put16(archive, 0);
        put16(archive, 0);
        put16(archive, firstDosDate);
        put32(archive, crc);
        put32(archive, size);
        put32(archive, size);
        put16(archive, std::uint16_t(entry.name.size()));
        put16(archive, 0);
        archive += entry.name;
        archive += entry.data;

        put32(directory, 0x02014B50);
        put16(directory, versionNeeded);
        put16(directory, versionNeeded);
        put16(directory, flags);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, firstDosDate);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, std::uint16_t(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += entry.name;
    }
    if (archive.size() + directory.size() > maximumLength)
        throw std::length_error("A zip archive exceeds 4 GiB.");
    const auto directoryOffset = std::uint32_t(archive.size());
    const auto directorySize = std::uint32_t(directory.size());
    archive += directory;
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, std::uint16_t(entries.size()));
    put16(archive, std::uint16_t(entries.size()));
    put32(archive, directorySize);
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

} // namespace TMB::Loftra
