// The binary property-list codec against hand-checked bytes: the writer must produce exactly the
// bytes another "bplist00" writer produces for the same value, the reader must read them back,
// and malformed bytes must be refused rather than followed.

#include "TMBCore/platform/plist/TMBPlist.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace TMB::Plist;

// Reads two digits per byte, so "d101" gives the bytes 0xD1 and 0x01. A last odd digit is dropped.
// Writing the bound as `index + 1 < size` avoids the wrap that `size - 1` would have on an empty
// string.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16)));
    }
    return bytes;
}

// Gives lowercase digits, as the expected strings are written, since they are compared as text.
std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        // `char` may be signed, and then 0xE9 would be negative and index before the table. The
        // cast makes it 233, which gives "e" and "9".
        hex.push_back(digits[static_cast<unsigned char>(byte) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(byte) & 0xF]);
    }
    return hex;
}

// Writes the lowest `width` bytes of the value, highest first: 601 in two bytes is 02 59. Higher
// bytes are dropped, so the caller picks a width that fits.
void appendBigEndian(std::string& out, std::uint64_t value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

// A trailer for objects laid out by hand: widths, count, top object and the offset table's place.
std::string trailer(int offsetWidth, int referenceWidth, std::uint64_t count, std::uint64_t top, std::uint64_t table)
{
    // Six zero bytes, two widths and three 8-byte numbers make the 32 bytes that end a binary
    // property list.
    std::string out(6, '\0');
    out.push_back(static_cast<char>(offsetWidth));
    out.push_back(static_cast<char>(referenceWidth));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

TEST(BinaryPlist, WritesAndReadsTheFixtureBytes)
{
    struct Case {
        const char* name;
        TMBPlistValue value;
        const char* hex;
    };
    // In the first case the header takes 8 bytes, so the dictionary is at 0x08, "source" at 0x0b
    // and "local" at 0x12. The offset table, 08 0b 12, follows at 0x18, which is the trailer's
    // last number. The third case lists "b" before "a", but the bytes hold "a" first, and all
    // three uses of "x" refer to object 4. The date is stored as 1.0, counted from 2001, while the
    // value 978307201 counts from 1970.
    const Case cases[] = {
        {"provenance dictionary", TMBPlistDictionary{{"source", "local"}},
         "62706c6973743030d1010256736f75726365556c6f63616c080b12000000000000010100000000000000030000000000"
         "0000000000000000000018"},
        {"every scalar kind, integers of 1 to 8 bytes",
         TMBPlistArray{1, -1, 1.5, true, false, TMBPlistData{"ab"}, "é", 300, 70000, std::int64_t{5000000000}},
         "62706c6973743030aa0102030405060708090a100113ffffffffffffffff233ff800000000000009084261626100e911"
         "012c120001117013000000012a05f2000813151e2728292c2f32370000000000000101000000000000000b0000000000"
         "0000000000000000000040"},
        {"equal strings written once, keys before values",
         TMBPlistDictionary{{"b", "x"}, {"a", TMBPlistArray{"x", "x"}}},
         "62706c6973743030d20102030451615162a204045178080d0f1114000000000000010100000000000000050000000000"
         "0000000000000000000016"},
        {"length of fifteen follows as an integer", std::string(15, 'a'),
         "62706c69737430305f100f61616161616161616161616161616108000000000000010100000000000000010000000000"
         "000000000000000000001a"},
        {"date one second after 2001", TMBPlistDate{978307201.0},
         "62706c6973743030333ff000000000000008000000000000010100000000000000010000000000000000000000000000"
         "0011"},
        {"text outside the basic plane as UTF-16 with a surrogate pair", TMBPlistDictionary{{"k", "𝄞"}},
         "62706c6973743030d10102516b62d834dd1e080b0d000000000000010100000000000000030000000000000000000000"
         "0000000012"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Writing and reading are each held against the fixture, not against each other, so an
        // error shared by both can't cancel out.
        EXPECT_EQ(toHex(TMBEncodeBinaryPlist(testCase.value)), testCase.hex);
        EXPECT_EQ(TMBDecodeBinaryPlist(fromHex(testCase.hex)), testCase.value);
    }
}

TEST(BinaryPlist, ReadsFormsItsWriterDoesNotUse)
{
    // A 4-byte real and an empty dictionary.
    const std::string bytes =
        std::string("bplist00") + fromHex("a201022240200000d0") + fromHex("080b10") + trailer(1, 1, 3, 0, 0x11);
    // The array is at 0x08, the real 22 40200000 (2.5) at 0x0b, the empty dictionary d0 at 0x10
    // and the offset table at 0x11. The extra parentheses keep the macro from splitting its
    // argument at the commas inside the braces.
    EXPECT_EQ(TMBDecodeBinaryPlist(bytes), (TMBPlistArray{2.5, TMBPlistDictionary{}}));
}

TEST(BinaryPlist, WidensReferencesAndOffsetsForLargeLists)
{
    // 300 distinct numbers and the array make 301 objects, more than one byte can number, and the
    // objects run past offset 255, so both widths must grow to 2.
    TMBPlistArray numbers;
    for (int number = 0; number < 300; ++number)
        numbers.push_back(number);
    const std::string bytes = TMBEncodeBinaryPlist(numbers);
    // The widths are bytes 6 and 7 of the 32-byte trailer, which are 26 and 25 bytes from the end.
    EXPECT_EQ(bytes[bytes.size() - 26], 2) << "offset width";
    EXPECT_EQ(bytes[bytes.size() - 25], 2) << "reference width";
    EXPECT_EQ(TMBDecodeBinaryPlist(bytes), TMBPlistValue(numbers));
}

TEST(BinaryPlist, KeepsNumberKindsApartInTheBytesButEqualInValue)
{
    EXPECT_EQ(TMBPlistValue(1), TMBPlistValue(1.0));
    EXPECT_NE(TMBPlistValue(true), TMBPlistValue(1));
    EXPECT_NE(TMBPlistValue("ab"), TMBPlistValue(TMBPlistData{"ab"}));
    // The two elements are equal as values but differ in kind. If the writer stored equal numbers
    // as one object, both would read back as the same kind. Comparing the arrays would not show
    // that, so each element is asked for its type.
    const TMBPlistValue mixed = TMBPlistArray{1, 1.0};
    const TMBPlistValue read = TMBDecodeBinaryPlist(TMBEncodeBinaryPlist(mixed));
    EXPECT_TRUE(read.get<TMBPlistArray>()->at(0).get<std::int64_t>());
    EXPECT_TRUE(read.get<TMBPlistArray>()->at(1).get<double>());
}

TEST(BinaryPlist, RefusesMalformedBytes)
{
    const std::string good = fromHex(
        "62706c6973743030d1010256736f75726365556c6f63616c080b1200000000000001010000000000000003000000000000000000"
        "00000000000018");
    // Counts from the end, where 1 is the last byte, and works on a copy so `good` stays whole. In
    // the trailer, 1 is the low byte of the table's place, 9 that of the top object and 25 the
    // reference width. The top object becomes 3, one past the valid 0 to 2.
    auto changed = [&](size_t fromEnd, char byte) {
        std::string bytes = good;
        bytes[bytes.size() - fromEnd] = byte;
        return bytes;
    };

    // Object 0 is an array whose single reference is 0, so following it would never end.
    std::string selfReference = std::string("bplist00") + fromHex("a10008") + trailer(1, 1, 1, 0, 0x0a);
    // The dictionary's key is object 1, the integer 1 (10 01), and its value is object 2, the
    // string "x".
    const std::string integerKey =
        std::string("bplist00") + fromHex("d1010210015178080b0d") + trailer(1, 1, 3, 0, 0x0f);
    std::string loneSurrogate = std::string("bplist00") + fromHex("61d83408") + trailer(1, 1, 1, 0, 0x0b);

    // Forty arrays, each holding the one below twice: 2^40 copies of "x" if nothing held it back.
    std::string doubling = std::string("bplist00") + fromHex("5178");
    // Object 0 is "x" at 0x08. Array `level` is three bytes that refer twice to object `level` -
    // 1, and its offset is noted before its bytes are added. The last array starts at 10 + 39 * 3
    // = 127, so one-byte offsets are enough for all 41 objects.
    std::string offsets = fromHex("08");
    for (int level = 1; level <= 40; ++level) {
        offsets.push_back(static_cast<char>(doubling.size()));
        doubling += fromHex("a2");
        doubling.push_back(static_cast<char>(level - 1));
        doubling.push_back(static_cast<char>(level - 1));
    }
    const std::uint64_t doublingTable = doubling.size();
    // The top object is the last array, 40, so reading starts where the expansion is largest.
    doubling += offsets + trailer(1, 1, 41, 40, doublingTable);

    // Six hundred arrays, each inside the next.
    std::string deep("bplist00");
    std::string deepOffsets;
    // Array `level` holds only object `level` + 1, and object 600 is the string "x" that ends the
    // chain. References and offsets take two bytes, as both pass 255. Unlike the doubled arrays,
    // nothing is shared here: only the depth is extreme.
    for (int level = 0; level < 600; ++level) {
        appendBigEndian(deepOffsets, deep.size(), 2);
        deep.push_back(static_cast<char>(0xA1));
        appendBigEndian(deep, level + 1, 2);
    }
    appendBigEndian(deepOffsets, deep.size(), 2);
    deep += fromHex("5178");
    const std::uint64_t deepTable = deep.size();
    deep += deepOffsets + trailer(2, 2, 601, 0, deepTable);

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"other header", "bplist01" + good.substr(8)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"offset table past the end", changed(1, static_cast<char>(0xFF))},
        {"top object past the count", changed(9, 3)},
        {"reference width zero", changed(25, 0)},
        {"an array that holds itself", selfReference},
        {"a key that is not a string", integerKey},
        {"UTF-16 text with a lone surrogate", loneSurrogate},
        {"shared arrays that would expand without bound", doubling},
        {"nesting deeper than the limit", deep},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            TMBDecodeBinaryPlist(testCase.bytes);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "read without complaint";
        } catch (const std::invalid_argument& error) {
            // The message is compared too, because `std::invalid_argument` also comes from library
            // calls such as `std::stoi`. An exception of another type isn't caught here and fails
            // the test.
            EXPECT_EQ(error.what(), std::string(TMBPlistCorruptMessage));
        }
    }
}

TEST(BinaryPlist, WriterRefusesTextThatIsNotUTF8)
{
    // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it, but 0x28 is a
    // plain "(".
    EXPECT_THROW(TMBEncodeBinaryPlist(TMBPlistValue(std::string("\xC3\x28"))), std::invalid_argument);
}

} // namespace
