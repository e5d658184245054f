#include "TMBCore/markdown/TMBTextHelpers.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

TEST(UTF8Test, ToUTF8ReplacesUnpairedSurrogates)
{
    struct Case {
        const char* name;
        std::u16string input;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"abc", "abc"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high then letter", std::u16string{char16_t(0xD83D), u'a'},
         "\xEF\xBF\xBD"
         "a"},
        {"lone low", std::u16string{char16_t(0xDE00)}, "\xEF\xBF\xBD"},
        {"high at end", std::u16string{u'x', char16_t(0xD800)}, "x\xEF\xBF\xBD"},
        {"two highs then low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"nul kept", std::u16string(1, u'\0'), std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBToUTF8(c.input), c.expected);
    }
}

TEST(UTF8Test, FromUTF8GivesOneReplacementPerInvalidByte)
{
    struct Case {
        const char* name;
        std::string input;
        std::u16string expected;
    };
    const std::u16string fffd(1, char16_t(0xFFFD));
    const Case cases[] = {
        {"empty", "", u""},
        {"euro", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"truncated two-byte", "\xC3", fffd},
        {"bad trail", "\xC3\x41", fffd + u"A"},
        {"overlong three-byte", "\xE0\x80\x80", fffd + fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"lone continuation", "\x80", fffd},
        {"F5 lead", "\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
        {"truncated four-byte at end", "a\xF0\x9F\x98", u"a" + fffd + fffd + fffd},
        {"max code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        // ASCII is taken eight bytes at a time: sequences and bad bytes at and across block edges.
        {"sequence after eight ASCII", "abcdefgh\xC3\xA9", u"abcdefgh\u00E9"},
        {"sequence across a block edge",
         "abcdefg\xE2\x82\xAC"
         "0123456789",
         u"abcdefg\u20AC0123456789"},
        {"bad byte inside a block",
         "abc\xFF"
         "defghijklmnop",
         u"abc" + fffd + u"defghijklmnop"},
        {"truncated after sixteen ASCII", "0123456789abcdef\xE2\x82", u"0123456789abcdef" + fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBFromUTF8(c.input), c.expected);
    }
}

TEST(UTF8Test, ValidUTF8RoundTrips)
{
    const std::string samples[] = {
        "", "plain", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80!", "\xF4\x8F\xBF\xBF"};
    for (const auto& sample : samples) {
        EXPECT_EQ(TMBToUTF8(TMBFromUTF8(sample)), sample);
    }
}

TEST(UTF8Test, SameUTF16ComparesUnits)
{
    EXPECT_TRUE(TMBSameUTF16(u"", u""));
    EXPECT_TRUE(TMBSameUTF16(u"abc", u"abc"));
    EXPECT_FALSE(TMBSameUTF16(u"a", std::u16string_view(u"a\0", 2)));
    EXPECT_FALSE(TMBSameUTF16(u"ab", u"ac"));
    const std::u16string shared = u"same storage";
    EXPECT_TRUE(TMBSameUTF16(shared, shared));
}

TEST(UTF8Test, LongTextsDecodeAlikeWhereverASequenceFalls)
{
    // Long texts are decoded a stretch at a time: a sequence of any length, valid or cut short, at
    // every place around the stretches' ends decodes as it does alone.
    struct Case {
        const char* name;
        std::string sequence;
        std::u16string decoded;
    };
    const Case cases[] = {
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"cut four-byte sequence", "\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t before = 4070; before < 4110; ++before) {
            const std::string bytes = std::string(before, 'a') + c.sequence + std::string(9000, 'b');
            const std::u16string expected = std::u16string(before, u'a') + c.decoded + std::u16string(9000, u'b');
            ASSERT_EQ(TMBFromUTF8(bytes), expected) << before;
        }
    }
}

TEST(UTF8Test, LargeTextsDecodeAsTheirPiecesDo)
{
    // A large text is reserved from a count of its sequences before its pages are asked for at once:
    // ill-formed bytes make that count too low (stray continuation bytes) or too high (bytes that
    // only look like four-byte leads), and the text must come out the same either way.
    const std::string pieces[] = {"plain text ",  "\xC3\xA9", "\xE2\x82\xAC",  "\xF0\x9F\x98\x80",
                                  "\x80\x80\x80", "\xF8\xF9", "a\xF0\x9F\x98", "\xE2\x82\xAC\x80z"};
    for (const std::string& piece : pieces) {
        SCOPED_TRACE(piece);
        std::string bytes;
        std::u16string expected;
        const std::u16string decoded = TMBFromUTF8(piece);
        while (bytes.size() < 300'000) {
            bytes += piece;
            expected += decoded;
        }
        ASSERT_EQ(TMBFromUTF8(bytes), expected);
    }
}
