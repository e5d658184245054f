// The stored ZIP writer of the EPUB book, byte for byte.

#include "TMBCore/publish/StoredZip.h"

#include <gtest/gtest.h>

namespace {

using namespace TMB::Loftra;

// Builds the value from the highest byte down, so the byte at `at` ends up in the lowest bits: the
// bytes 21 00 read as 0x0021. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the others, and `at()` throws if a field runs past the end.
std::uint32_t little(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int index = size - 1; index >= 0; --index)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + index));
    return value;
}

TEST(StoredZip, CRC32)
{
    struct Case {
        const char* name;
        std::string input;
        std::uint32_t expected;
    };
    // The zero byte needs the counted std::string constructor; a plain "\0" literal would convert
    // to an empty string and repeat the case before it.
    const Case cases[] = {
        {"check value", "123456789", 0xCBF43926u},
        {"nothing", "", 0},
        {"one zero byte", std::string(1, '\0'), 0xD202EF8Du},
        {"the EPUB mimetype", "application/epub+zip", 0x2CAB616Fu},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBCRC32(test.input), test.expected);
    }
}

TEST(StoredZip, EmptyArchiveIsTheEndRecord)
{
    const std::string archive = TMBStoredZip({});
    ASSERT_EQ(archive.size(), 22u);
    EXPECT_EQ(little(archive, 0, 4), 0x06054B50u);
    for (std::size_t at = 4; at < 22; ++at)
        EXPECT_EQ(archive[at], '\0') << at;
}

TEST(StoredZip, OneMimetypeEntry)
{
    const std::string archive = TMBStoredZip({{"mimetype", "application/epub+zip"}});
    // Local header 30, name 8 and data 20 put the central directory at 58. Its one record of 46 +
    // 8 = 54 bytes puts the end record at 112, and 22 more make 134. The offsets in the table
    // below follow from these sums.
    ASSERT_EQ(archive.size(), 30u + 8 + 20 + 46 + 8 + 22);
    struct Field {
        const char* name;
        std::size_t offset;
        int size;
        std::uint32_t expected;
    };
    const Field fields[] = {
        {"local signature", 0, 4, 0x04034B50u},
        {"version needed", 4, 2, 20},
        {"flags", 6, 2, 0},
        {"method", 8, 2, 0},
        {"time", 10, 2, 0},
        {"date", 12, 2, 0x0021},
        {"crc", 14, 4, 0x2CAB616Fu},
        {"compressed", 18, 4, 20},
        {"uncompressed", 22, 4, 20},
        {"name length", 26, 2, 8},
        {"extra length", 28, 2, 0},
        {"central signature", 58, 4, 0x02014B50u},
        {"made by", 62, 2, 20},
        {"central crc", 74, 4, 0x2CAB616Fu},
        {"local header offset", 58 + 42, 4, 0},
        {"end signature", 112, 4, 0x06054B50u},
        {"entries on disk", 120, 2, 1},
        {"entries", 122, 2, 1},
        {"directory size", 124, 4, 54},
        {"directory offset", 128, 4, 58},
        {"comment", 132, 2, 0},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(little(archive, field.offset, field.size), field.expected);
    }
    EXPECT_EQ(archive.substr(30, 8), "mimetype");
    EXPECT_EQ(archive.substr(38, 20), "application/epub+zip");
}

TEST(StoredZip, NonAsciiNamesAreFlaggedInBothHeaders)
{
    const std::string archive = TMBStoredZip({{"a.txt", "1"}, {"caf\xC3\xA9.txt", "2"}});
    const std::size_t second = 30 + 5 + 1;
    EXPECT_EQ(little(archive, 6, 2), 0u);
    EXPECT_EQ(little(archive, second + 6, 2), 0x0800u);
    // The accented letter takes two bytes, so the second name is 9 long and the directory starts
    // at 36 + 30 + 9 + 1 = 76. Its second record follows the 46 + 5 bytes of the first, at 127.
    const std::size_t directory = second + 30 + 9 + 1;
    EXPECT_EQ(little(archive, directory + 8, 2), 0u);
    EXPECT_EQ(little(archive, directory + 46 + 5 + 8, 2), 0x0800u);
    EXPECT_EQ(little(archive, directory + 46 + 5 + 42, 4), second);
}

TEST(StoredZip, Limits)
{
    // The entry count and the name length are 16-bit fields, so 65,535 is the largest value either
    // can hold; a name of exactly that length must still pass.
    EXPECT_THROW(TMBStoredZip(std::vector<TMBZipEntry>(65'536, {"a", ""})), std::length_error);
    EXPECT_THROW(TMBStoredZip({{std::string(65'536, 'n'), ""}}), std::length_error);
    EXPECT_NO_THROW(TMBStoredZip({{std::string(65'535, 'n'), ""}}));
}

} // namespace
