/*
 * Checks the text analysis functions on plain UTF-16 strings: grapheme, word and line break
 * positions and bidirectional levels. No font is involved, so there is no fixture and no pinning.
 * Offsets count UTF-16 units, so a character outside the basic plane takes two.
 */
#include "TMBCore/platform/text/TMBText.h"

#include <gtest/gtest.h>

using namespace TMB::Text;

namespace {

TEST(TextBoundariesTest, GraphemeClustersKeepComposedCharactersWhole)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::size_t> boundaries;
    };
    // Both ends of the text are boundaries, and empty text has the single boundary 0. The emoji
    // sequence takes 2 + 1 + 2 = 5 units, so the next boundary after 0 is 5; four two-unit symbols
    // pair up into flags at 0, 4 and 8.
    const Case cases[] = {
        {"empty", u"", {0}},
        {"letters", u"ab", {0, 1, 2}},
        {"combining marks", u"e\u0301a\u0308\u0301", {0, 2, 5}},
        {"surrogate pair", u"a\U0001F600b", {0, 1, 3, 4}},
        {"ZWJ emoji sequence", u"\U0001F469\u200D\U0001F4BB!", {0, 5, 6}},
        {"flag pairs", u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", {0, 4, 8}},
        {"CR LF", u"a\r\nb", {0, 1, 3, 4}},
        {"Hangul jamo", u"\u1100\u1161\u11A8", {0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeBoundaries(c.text), c.boundaries);
    }
}

TEST(TextBoundariesTest, ComposedCharacterRangeHoldsTheIndex)
{
    const std::u16string text = u"xe\u0301\U0001F469\u200D\U0001F4BB";
    EXPECT_EQ(composedCharacterRange(text, 0), (TextRange{0, 1}));
    EXPECT_EQ(composedCharacterRange(text, 1), (TextRange{1, 3}));
    EXPECT_EQ(composedCharacterRange(text, 2), (TextRange{1, 3}));
    EXPECT_EQ(composedCharacterRange(text, 6), (TextRange{3, 8}));
    // Index 8 is the text's length, where there is no character to enclose.
    EXPECT_THROW(composedCharacterRange(text, 8), std::out_of_range);
}

TEST(TextBoundariesTest, WordBoundaries)
{
    // Punctuation and spaces are segments too: the comma is 5 to 6 and the space 6 to 7.
    EXPECT_EQ(wordBoundaries(u"Hello, wide world"), (std::vector<std::size_t>{0, 5, 6, 7, 11, 12, 17}));
    EXPECT_EQ(wordBoundaries(u"don't stop"), (std::vector<std::size_t>{0, 5, 6, 10}));
}

TEST(TextBoundariesTest, LineBreakOpportunitiesFollowUax14)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<LineBreakOpportunity> opportunities;
    };
    // An entry holds the offset where the next line would start and whether the break is forced.
    // The end of non-empty text is listed too, not forced: "ab  cd" gives 4, after both spaces,
    // and 6.
    const Case cases[] = {
        {"empty", u"", {}},
        {"after spaces", u"ab  cd", {{4, false}, {6, false}}},
        {"after a hyphen", u"well-known", {{5, false}, {10, false}}},
        {"not at a no-break space", u"a\u00A0b c", {{4, false}, {5, false}}},
        {"line feed is mandatory", u"ab\ncd", {{3, true}, {5, false}}},
        {"CR LF breaks once", u"a\r\nb", {{3, true}, {4, false}}},
        {"ideographs break anywhere", u"\u4E00\u4E8C\u4E09", {{1, false}, {2, false}, {3, false}}},
        {"not before closing punctuation", u"(a) b.", {{4, false}, {6, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lineBreakOpportunities(c.text), c.opportunities);
    }
}

TEST(TextBoundariesTest, BidiLevelsTakeEachParagraphsOwnDirection)
{
    using Levels = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::u16string text;
        WritingDirection direction;
        Levels levels;
    };
    // Even levels read left to right, odd ones right to left. Digits in a Hebrew paragraph rise to
    // 2, and so does Latin in a paragraph forced right to left. The line feed between two
    // paragraphs keeps the level of the one it ends.
    const Case cases[] = {
        {"latin", u"ab", WritingDirection::natural, Levels{0, 0}},
        {"hebrew", u"\u05D0\u05D1", WritingDirection::natural, Levels{1, 1}},
        {"neutral only defaults to left to right", u"12", WritingDirection::natural, Levels{0, 0}},
        {"digits inside hebrew", u"\u05D0 12", WritingDirection::natural, Levels{1, 1, 2, 2}},
        {"hebrew inside latin", u"a \u05D0\u05D1 b", WritingDirection::natural, Levels{0, 0, 1, 1, 0, 0}},
        {"each paragraph its own level", u"\u05D0\u05D1\nab", WritingDirection::natural, Levels{1, 1, 1, 0, 0}},
        {"forced right to left", u"ab", WritingDirection::rightToLeft, Levels{2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bidiLevels(c.text, c.direction), c.levels);
    }
}

} // namespace
