// SHA-256 in hexadecimal against the standard's test vectors, and the hexadecimal text of bytes.

#include "TMBCore/platform/crypto/TMBSHA256.h"

#include <gtest/gtest.h>

namespace TMB {
namespace {

TEST(SHA256, MatchesTheStandardsVectors)
{
    struct Case {
        const char* name;
        std::string input;
        const char* hex;
    };
    // The lengths probe the padding: no data, one short block, 56 bytes, where the mark and the
    // 8-byte length no longer fit (56 + 1 + 8 = 65 > 64) and need a second block, and 1,000,000
    // bytes, exactly 15,625 blocks with the padding in one more.
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBSHA256Hex(test.input), test.hex);
    }
}

TEST(SHA256, HexHasTwoLowerCaseDigitsPerByte)
{
    // The first two bytes need a leading zero; the last two yield letter digits.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(TMBLowerHex(bytes, sizeof bytes), "000fa5ff");
}

} // namespace
} // namespace TMB
