// The many-at-a-time searches for ASCII units agree with a plain scan wherever the sought unit stands,
// and sixteen units narrowed to bytes keep every ASCII unit.

#include "TMBCore/markdown/UnitSearch.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace TMB::Loftra::detail;

namespace {

// The reference the fast searches are held to, one unit at a time. It returns the index of the
// first unit found in `units`, or the text's size when there is none; with `stopAtNonASCII` it
// also ends at the first unit from 0x80 up.
std::size_t plainFind(std::u16string_view text, std::size_t from, std::u16string_view units, bool stopAtNonASCII)
{
    // The size test comes first, so text[from] is never read at the end.
    while (from < text.size() && units.find(text[from]) == std::u16string_view::npos &&
           !(stopAtNonASCII && text[from] >= 0x80)) {
        ++from;
    }
    return from;
}

} // namespace

TEST(UnitSearchTest, FindsTheFirstSoughtUnitAtEveryOffset)
{
    // Texts of every length up to three blocks of sixteen, the sought unit in every place.
    for (std::size_t length = 0; length <= 48; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const char16_t sought : {u'\n', u'\r'}) {
                std::u16string text(length, u'a');
                // When `at` equals the length no unit is replaced, and the expected result below,
                // at + 3, is then the size of the whole text.
                if (at < length) {
                    text[at] = sought;
                }
                text.insert(0, 3, u'\x0B'); // units below the sought ones, before the start
                SCOPED_TRACE("length " + std::to_string(length) + ", at " + std::to_string(at));
                EXPECT_EQ((findFirstOf<u'\n', u'\r'>(text, 3)), at + 3);
            }
        }
    }
}

TEST(UnitSearchTest, AgreesWithAPlainScanOnRandomTexts)
{
    // The last units hold the byte 0x3C, the value of '<', in their low or high half: U+FF3C,
    // U+3C00 and U+263C. A search that compared only one byte of a unit would wrongly stop at
    // them.
    constexpr char16_t alphabet[] = {u'a',    u'z',    u' ',    u'"',      u'&',      u'<',      u'>',
                                     u'\x7F', u'\x80', u'\xE9', u'\xD83D', u'\xFF3C', u'\x3C00', u'\x263C'};
    const std::uint32_t seed = 20261216;
    std::mt19937 random(seed);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        for (std::size_t unit = random() % 40; unit > 0; --unit) {
            // Mostly letters, so that long stretches hold no sought unit.
            text += random() % 4 == 0 ? alphabet[random() % std::size(alphabet)] : u'm';
        }
        // The start ranges from 0 to the size inclusive, so searches that begin at the very end
        // are covered too.
        const std::size_t from = text.empty() ? 0 : random() % (text.size() + 1);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        EXPECT_EQ((findFirstOf<u'"', u'&', u'<', u'>'>(text, from)), plainFind(text, from, u"\"&<>", false));

        std::string out(8 + text.size(), '\0');
        char* next = out.data();
        // The copy moves `next` past the last byte written, so its distance from the buffer's
        // start must equal the number of units passed over. Unlike findFirstOf, it also stops at a
        // non-ASCII unit.
        const std::size_t stop = copyASCIIUntil<u'"', u'&', u'<', u'>'>(text, from, next);
        // Asserted rather than expected, because the loop below uses `stop` as its bound for
        // indexing both the text and the buffer.
        ASSERT_EQ(stop, plainFind(text, from, u"\"&<>", true));
        ASSERT_EQ(static_cast<std::size_t>(next - out.data()), stop - from);
        for (std::size_t index = from; index < stop; ++index) {
            EXPECT_EQ(out[index - from], static_cast<char>(text[index]));
        }
    }
}

TEST(UnitSearchTest, VisitsEverySetLaneInOrder)
{
    // Every set of lanes of one comparison result.
    for (std::uint32_t set = 0; set < (1u << narrowLaneCount); ++set) {
        NarrowLanes hits = {};
        std::vector<std::size_t> expected;
        for (std::size_t lane = 0; lane < narrowLaneCount; ++lane) {
            if (set & (1u << lane)) {
                hits[lane] = 0xFF;
                expected.push_back(lane);
            }
        }
        std::vector<std::size_t> visited;
        forEachSetLane(hits, [&](std::size_t lane) { visited.push_back(lane); });
        // Ends the test at the first wrong set instead of reporting each one that follows.
        ASSERT_EQ(visited, expected) << "lanes " << set;
    }
}

TEST(UnitSearchTest, NarrowedUnitsKeepASCIIAndReadEveryOtherUnitAsPastIt)
{
    struct Case {
        char16_t unit;
        std::uint8_t narrowed;
    };
    // The values follow signed saturation: a unit read as a signed 16-bit number is clamped to
    // -128..127. So 0x80 to 0x7FFF become 0x7F, 0x8000 to 0xFF80 become 0x80, and 0xFFFF, which is
    // -1, becomes 0xFF. A byte of 0x7F can therefore come from U+007F or from a larger unit.
    const Case cases[] = {{u'\0', 0x00},     {u' ', 0x20},      {u'a', 0x61},      {u'\x7F', 0x7F},   {u'\x80', 0x7F},
                          {u'\xFF', 0x7F},   {u'\x100', 0x7F},  {u'\x7FFF', 0x7F}, {u'\x8000', 0x80}, {u'\xD83D', 0x80},
                          {u'\xFF7F', 0x80}, {u'\xFF80', 0x80}, {u'\xFFFF', 0xFF}};
    // Each unit in every lane, among units that narrow to something else.
    for (const Case& c : cases) {
        for (std::size_t lane = 0; lane < narrowLaneCount; ++lane) {
            // '#' is 0x23, which no case narrows to, so a result that lands in the wrong lane
            // shows up.
            std::u16string units(narrowLaneCount, u'#');
            units[lane] = c.unit;
            std::uint8_t bytes[narrowLaneCount];
            const NarrowLanes narrowed = loadNarrowLanes(units.data());
            std::memcpy(bytes, &narrowed, sizeof bytes);
            SCOPED_TRACE("unit " + std::to_string(c.unit) + " in lane " + std::to_string(lane));
            for (std::size_t other = 0; other < narrowLaneCount; ++other) {
                EXPECT_EQ(bytes[other], other == lane ? c.narrowed : std::uint8_t{'#'});
            }
        }
    }
}
