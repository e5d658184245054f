/*
 * Pins down three punctuation tests that differ in which Unicode categories they accept. The
 * Markdown test takes categories P and S, the ASCII test has to agree with it below 0x80, and the
 * host test takes P alone. Characters such as the dollar sign, an emoji and U+2FFC therefore
 * appear in two tables with opposite answers, which catches a mix-up between the functions.
 */
#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

TEST(PunctuationTest, MarkdownPunctuationIsCategoriesPAndS)
{
    struct Case {
        const char* name;
        char32_t point;
        bool expected;
    };
    // Besides typical members, the cases probe the edges of ranges: slash and colon enclose the
    // digits, U+31E4 is unassigned, and 0x110000 lies past the last code point and has to give
    // false.
    const Case cases[] = {
        {"exclamation mark", U'!', true},
        {"dollar (Sc)", U'$', true},
        {"plus (Sm)", U'+', true},
        {"less-than", U'<', true},
        {"tilde", U'~', true},
        {"grave accent (Sk)", U'`', true},
        {"inverted exclamation", 0x00A1, true},
        {"section sign", 0x00A7, true},
        {"en dash", 0x2013, true},
        {"euro sign", 0x20AC, true},
        {"emoji (So, astral)", 0x1F600, true},
        {"first ideographic description char", 0x2FF0, true},
        {"Unicode 15.1 U+2FFC", 0x2FFC, true},
        {"Unicode 15.1 U+2FFF", 0x2FFF, true},
        {"Unicode 15.1 U+31EF", 0x31EF, true},
        {"unassigned after CJK strokes", 0x31E4, false},
        {"letter a", U'a', false},
        {"digit 0", U'0', false},
        {"space", U' ', false},
        {"no-break space", 0x00A0, false},
        {"combining grave", 0x0300, false},
        {"CJK ideograph", 0x4E00, false},
        {"nul", 0, false},
        {"slash, end of first range", U'/', true},
        {"colon, start of second range", U':', true},
        {"last code point", 0x10FFFF, false},
        {"beyond Unicode", 0x110000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBMarkdownPunctuation(c.point), c.expected);
    }
}

TEST(PunctuationTest, AsciiPunctuationIsExactlyTheAsciiPartOfPAndS)
{
    int count = 0;
    for (char32_t point = 0; point < 0x80; ++point) {
        SCOPED_TRACE(static_cast<unsigned>(point));
        EXPECT_EQ(detail::asciiPunctuation(point), TMBMarkdownPunctuation(point));
        count += detail::asciiPunctuation(point);
    }
    // The sum counts each true as one: 15 from ! to /, 7 from : to @, 6 from [ to the grave accent
    // and 4 from { to ~.
    EXPECT_EQ(count, 32);
}

// Symbols are refused here, so $ and + give false although both are ASCII punctuation, while the
// underscore passes as category Pc.
TEST(PunctuationTest, HostPunctuationIsCategoryPOnly)
{
    struct Case {
        const char* name;
        char32_t point;
        bool expected;
    };
    const Case cases[] = {
        {"full stop", U'.', true},          {"hyphen", U'-', true},
        {"underscore (Pc)", U'_', true},    {"parenthesis (Ps)", U'(', true},
        {"left quote (Pi)", 0x2018, true},  {"ideographic full stop", 0x3002, true},
        {"dollar (Sc)", U'$', false},       {"plus (Sm)", U'+', false},
        {"grave (Sk)", U'`', false},        {"emoji (So)", 0x1F600, false},
        {"Unicode 15.1 So", 0x2FFC, false}, {"letter", U'x', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::hostPunctuation(c.point), c.expected);
    }
}
