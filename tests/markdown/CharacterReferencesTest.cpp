/*
 * Checks how character references such as &amp; and &#35; are recognised and decoded. Most tables
 * run through expectEntities, which calls detail::entity on a text that is one whole candidate and
 * checks the value, the position after it and that a refusal leaves both outputs untouched. Other
 * tests go through TMBDecodeMarkdownLiteral, where references meet backslash escapes and plain
 * text. The last two cover the helpers that append a code point as UTF-16 and that decide what
 * counts as inline whitespace.
 */
#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace TMB::Loftra;

namespace {

// The value expected for numeric references that are well formed but name zero, a surrogate or a
// number above U+10FFFF.
const std::u16string fffd(1, char16_t(0xFFFD));

struct EntityCase {
    const char* name;
    std::u16string text;
    bool recognised;
    std::u16string value; // when recognised; the reference always spans the whole text
};

// Takes a pointer range so that tables of different lengths share one check.
void expectEntities(const EntityCase* begin, const EntityCase* end)
{
    for (const auto* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        // An arbitrary start value that no case here can produce as a position, so a refusing call
        // that writes to next is noticed.
        std::size_t next = 12345;
        std::u16string out;
        EXPECT_EQ(detail::entity(c->text, 0, c->text.size(), next, out), c->recognised);
        if (c->recognised) {
            EXPECT_EQ(out, c->value);
            EXPECT_EQ(next, c->text.size());
        } else {
            EXPECT_EQ(out, u"");
            EXPECT_EQ(next, 12345u);
        }
    }
}

} // namespace

TEST(CharacterReferencesTest, NamedReferencesNeedTheirExactNameAndSemicolon)
{
    const EntityCase cases[] = {
        {"amp", u"&amp;", true, u"&"},
        {"upper-case AMP is listed", u"&AMP;", true, u"&"},
        {"Amp is not listed", u"&Amp;", false, u""},
        {"legacy name without semicolon", u"&amp", false, u""},
        {"copy without semicolon", u"&copy", false, u""},
        {"two code points", u"&ThickSpace;", true, u"\u205F\u200A"},
        {"combining second point", u"&NotEqualTilde;", true, u"\u2242\u0338"},
        {"fj ligature", u"&fjlig;", true, u"fj"},
        {"line feed", u"&NewLine;", true, u"\n"},
        {"astral value", u"&Afr;", true, u"\xD835\xDD04"},
        {"longest name", u"&CounterClockwiseContourIntegral;", true, u"\u2233"},
        {"empty name", u"&;", false, u""},
        {"unknown name", u"&bogus;", false, u""},
        {"space inside name", u"&am p;", false, u""},
        {"ampersand inside name", u"&a&amp;", false, u""},
        {"no-break space inside name", u"&am\u00A0p;", false, u""},
        {"too short", u"&a", false, u""},
        {"no ampersand", u"xamp;", false, u""},
    };
    expectEntities(std::begin(cases), std::end(cases));
}

TEST(CharacterReferencesTest, NumericReferencesKeepTheirDigitLimits)
{
    // At most seven decimal or six hex digits are read, leading zeros included: &#0000035; has
    // seven and gives "#", &#00000035; has eight and stays text; &#x000023; has six and is read,
    // &#x0000023; has seven and is not. A number within the digit limit but without a usable code
    // point is still recognised and gives U+FFFD. 127 and 160 stay themselves because they lie
    // just outside the range 0x80 to 0x9F that the next test covers.
    const EntityCase cases[] = {
        {"decimal", u"&#35;", true, u"#"},
        {"hex lower x", u"&#x23;", true, u"#"},
        {"hex upper X", u"&#X23;", true, u"#"},
        {"hex digits of both cases", u"&#xaB;", true, u"\u00AB"},
        {"leading zeros count as digits", u"&#0000035;", true, u"#"},
        {"seven decimal digits", u"&#1114111;", true, u"\xDBFF\xDFFF"},
        {"eight decimal digits", u"&#00000035;", false, u""},
        {"six hex digits", u"&#x10FFFF;", true, u"\xDBFF\xDFFF"},
        {"seven hex digits", u"&#x000023;", true, u"#"},
        {"seven hex digits too many", u"&#x0000023;", false, u""},
        {"hash alone", u"&#;", false, u""},
        {"x alone", u"&#x;", false, u""},
        {"hex digit in decimal", u"&#1a;", false, u""},
        {"letter g in hex", u"&#x1g;", false, u""},
        {"sign", u"&#-1;", false, u""},
        {"zero", u"&#0;", true, fffd},
        {"surrogate", u"&#xD800;", true, fffd},
        {"last surrogate", u"&#57343;", true, fffd},
        {"above Unicode", u"&#x110000;", true, fffd},
        {"largest decimal", u"&#9999999;", true, fffd},
        {"largest hex", u"&#xFFFFFF;", true, fffd},
        {"astral", u"&#x1F600;", true, u"\xD83D\xDE00"},
        {"nul character not allowed, but 1 is", u"&#1;", true, u"\u0001"},
        {"just below remapped range", u"&#127;", true, u"\u007F"},
        {"just above remapped range", u"&#160;", true, u"\u00A0"},
    };
    expectEntities(std::begin(cases), std::end(cases));
}

TEST(CharacterReferencesTest, NumericReferencesInC1RangeAreReadAsWindows1252)
{
    // Indexed by value - 0x80: 0x99 is entry 25, U+2122. The five values that Windows-1252 leaves
    // unassigned, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, stand for themselves.
    const char16_t expected[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    for (unsigned value = 0x80; value <= 0x9F; ++value) {
        SCOPED_TRACE(value);
        const std::u16string want(1, expected[value - 0x80]);
        std::string decimal = "&#" + std::to_string(value) + ";";
        // Widening char by char is correct here because the reference is pure ASCII.
        EXPECT_EQ(TMBDecodeMarkdownLiteral(std::u16string(decimal.begin(), decimal.end())), want);
        char hex[16];
        std::snprintf(hex, sizeof hex, "&#x%X;", value);
        EXPECT_EQ(TMBDecodeMarkdownLiteral(std::u16string(hex, hex + std::char_traits<char>::length(hex))), want);
    }
}

TEST(CharacterReferencesTest, NameScanStopsAfterThirtyThreeUnits)
{
    const std::u16string name33(33, u'a');
    // The number sign counts towards the 33 units, which leaves room for 32 digits.
    const std::u16string numeric33 = u"#" + std::u16string(32, u'0');
    const EntityCase cases[] = {
        {"33-unit name is looked up and absent", u"&" + name33 + u";", false, u""},
        {"34-unit name is not scanned to its end", u"&" + name33 + u"a;", false, u""},
        {"33-unit numeric name has too many digits", u"&" + numeric33 + u";", false, u""},
    };
    expectEntities(std::begin(cases), std::end(cases));
}

TEST(CharacterReferencesTest, ReferenceMustEndBeforeTheLimit)
{
    const std::u16string text = u"x&amp;y";
    struct Case {
        const char* name;
        std::size_t end;
        bool recognised;
    };
    // The limit is exclusive. The semicolon is at index 5, so 6 just includes it and 5 cuts it
    // off.
    const Case cases[] = {
        {"limit after semicolon", 6, true},
        {"limit at semicolon", 5, false},
        {"limit beyond the text", 100, true},
        {"limit at the ampersand", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t next = 0;
        std::u16string out;
        // The scan starts at 1, on the ampersand, and next is a position in the whole text: 6 on
        // success, not the reference's length of 5.
        EXPECT_EQ(detail::entity(text, 1, c.end, next, out), c.recognised);
        EXPECT_EQ(next, c.recognised ? 6u : 0u);
    }
}

TEST(CharacterReferencesTest, DecodeResolvesEscapesAndReferences)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string expected;
    };
    // Decoding is a single pass whose output is not read again: an escaped ampersand followed by
    // "amp;" yields the text "&amp;" and stops there. In "&amp\;" the backslash ends the name
    // before a semicolon is found, and the escape then yields a plain semicolon. A backslash
    // before a letter, a line feed or the end of the text is kept.
    const Case cases[] = {
        {"empty", u"", u""},
        {"escape kept only before punctuation", u"\\*a\\b&lt;", u"*a\\b<"},
        {"trailing lone backslash", u"a\\", u"a\\"},
        {"escaped backslash", u"\\\\", u"\\"},
        {"escaped ampersand is no reference", u"\\&amp;", u"&amp;"},
        {"escape before line feed stays", u"a\\\nb", u"a\\\nb"},
        {"incomplete reference stays", u"AT&T &amp", u"AT&T &amp"},
        {"references side by side", u"&lt;&gt;&#32;&#x9;", u"<> \t"},
        {"ampersand before reference", u"&&amp;", u"&&"},
        {"escaped semicolon ends no name", u"&amp\\;", u"&amp;"},
        {"line breaks stay", u"a\r\nb", u"a\r\nb"},
        {"non-ASCII passes", u"\u00E9\xD83D\xDE00", u"\u00E9\xD83D\xDE00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBDecodeMarkdownLiteral(c.text), c.expected);
    }
}

TEST(CharacterReferencesTest, AppendPointWritesSurrogatePairsAboveTheBasicPlane)
{
    struct Case {
        const char* name;
        char32_t point;
        std::u16string expected;
    };
    // U+FFFF is the last point that fits one unit. Above it 0x10000 is subtracted and the rest
    // split into two ten-bit halves: 0x1F600 leaves 0xF600, whose halves 0x3D and 0x200 give D83D
    // DE00.
    const Case cases[] = {
        {"ascii", U'A', u"A"},
        {"last BMP", 0xFFFF, std::u16string(1, char16_t(0xFFFF))},
        {"first astral", 0x10000, u"\xD800\xDC00"},
        {"emoji", 0x1F600, u"\xD83D\xDE00"},
        {"last code point", 0x10FFFF, u"\xDBFF\xDFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-empty string shows that the units are appended and the existing text
        // is kept.
        std::u16string out = u"x";
        detail::appendPoint(out, c.point);
        EXPECT_EQ(out, u"x" + c.expected);
    }
}

TEST(CharacterReferencesTest, SpaceIsTheInlineWhitespaceSet)
{
    // The set includes NUL and the no-break space.
    const char32_t spaces[] = {0x0,    0x9,    0xA,    0xC,    0xD,    0x20,   0xA0,
                               0x1680, 0x2000, 0x2005, 0x200A, 0x202F, 0x205F, 0x3000};
    // 0x1FFF and 0x200B border the run from 0x2000 to 0x200A. The vertical tab, U+0085 and the
    // separators U+2028 and U+2029 don't count, although some of them break lines elsewhere.
    const char32_t others[] = {0xB, 0x1, 0x21, 0x85, 0x1FFF, 0x200B, 0x2028, 0x2029, 0x180E, 0xFEFF, U'a'};
    for (const char32_t point : spaces) {
        // The cast makes the trace print the code point as a number.
        SCOPED_TRACE(static_cast<unsigned>(point));
        EXPECT_TRUE(detail::space(point));
    }
    for (const char32_t point : others) {
        SCOPED_TRACE(static_cast<unsigned>(point));
        EXPECT_FALSE(detail::space(point));
    }
}
