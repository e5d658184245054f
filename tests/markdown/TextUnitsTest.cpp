// The surrogate-pair helpers every engine folder uses: pairs are found only where a high surrogate
// directly precedes a low one, and a lone half is reported where it stands.

#include "TMBCore/markdown/TextUnits.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra::detail;

namespace {

// One code point but two units, so the offsets in the cases below count two for each pair.
const std::u16string pair = u"\U0001F600"; // U+D83D U+DE00
constexpr char16_t high = 0xD83D;
constexpr char16_t low = 0xDE00;

} // namespace

// The result is the index of the first surrogate with no partner, or the text's size when there is
// none: "abc" gives 3, and a pair between two letters gives 4. In high, high, low the first high
// is followed by another high, so 0 is reported although the last two units do form a pair.
TEST(TextUnitsTest, FindsTheFirstUnpairedSurrogate)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t expected;
    };
    const Case cases[] = {
        {"empty", u"", 0},
        {"no surrogates", u"abc", 3},
        {"one pair", u"a" + pair + u"b", 4},
        {"two pairs in a row", pair + pair, 4},
        {"high at the end", u"ab" + std::u16string(1, high), 2},
        {"low first", std::u16string(1, low) + pair, 0},
        {"low after a pair", pair + std::u16string(1, low), 2},
        {"two highs then a low", std::u16string{high, high, low}, 0},
        {"high before text", std::u16string{u'a', high, u'b'}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstUnpairedSurrogate(c.text), c.expected);
    }
}

// An offset splits a pair only when the unit before it is high and the unit at it is low. Offset 0
// has no unit before it, and an offset at or past the size has none after it, so these answer
// false.
TEST(TextUnitsTest, SplitsOnlyBetweenTheHalvesOfAPair)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t offset;
        bool splits;
    };
    const Case cases[] = {
        {"inside a pair", u"a" + pair, 2, true},
        {"before a pair", u"a" + pair, 1, false},
        {"after a pair", u"a" + pair, 3, false},
        {"before a lone low", std::u16string{u'a', low}, 1, false},
        {"after a lone high", std::u16string{high, u'a'}, 1, false},
        {"at the start", pair, 0, false},
        {"past the end", pair, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitsSurrogatePair(c.text, c.offset), c.splits);
    }
}

TEST(TextUnitsTest, CodePointsRoundTripThroughTheirSurrogates)
{
    // The lowest and highest code points that need two units, D800 DC00 and DBFF DFFF, with one in
    // between.
    for (const char32_t point : {U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
        const std::u16string text{highSurrogateOf(point), lowSurrogateOf(point)};
        EXPECT_EQ(codePointAt(text, 0).point, point);
        EXPECT_EQ(codePointAt(text, 0).length, 2u);
        // The low half read alone stands for itself.
        EXPECT_EQ(codePointAt(text, 1).point, char32_t(text[1]));
        EXPECT_EQ(codePointAt(text, 1).length, 1u);
    }
}
