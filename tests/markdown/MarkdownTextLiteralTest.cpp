/*
 * Checks the escaping that turns plain text into Markdown which reads back as the same text. A
 * table first fixes the exact spelling of the escapes, and a randomized round trip then feeds the
 * escaper's output to the decoder and compares the result with the input. The two complement each
 * other: the table would miss odd combinations, while the round trip would accept any spelling
 * that decodes correctly.
 */
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;

TEST(MarkdownTextLiteralTest, EscapesPunctuationAndEdgeBlanks)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string expected;
    };
    // ASCII punctuation gets a backslash wherever it stands, but blanks are escaped only in the
    // runs at either end, one reference for each character: x, space, tab becomes x&#32;&#9;.
    // Inner blanks, line breaks and non-ASCII characters pass through, the no-break space
    // included.
    const Case cases[] = {
        {"empty", u"", u""},
        {"ampersand", u"&", u"\\&"},
        {"hash cannot start a heading", u"#", u"\\#"},
        {"ordered list marker", u"1.", u"1\\."},
        {"edge spaces", u" a ", u"&#32;a&#32;"},
        {"leading tab", u"\ta", u"&#9;a"},
        {"inner spaces kept", u"a  b", u"a  b"},
        {"inner tab kept", u"a\tb", u"a\tb"},
        {"spaces only", u"   ", u"&#32;&#32;&#32;"},
        {"tab and space only", u"\t ", u"&#9;&#32;"},
        {"mixed trailing run", u"x \t", u"x&#32;&#9;"},
        {"non-ASCII", u"\u00E9", u"\u00E9"},
        {"non-ASCII punctuation unchanged", u"\u00A1\u2013", u"\u00A1\u2013"},
        {"backslash", u"\\", u"\\\\"},
        {"all ASCII punctuation", u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
         u"\\!\\\"\\#\\$\\%\\&\\'\\(\\)\\*\\+\\,\\-\\.\\/\\:\\;\\<\\=\\>\\?\\@\\[\\\\\\]\\^\\_\\`\\{\\|\\}\\~"},
        {"line breaks not escaped", u"a\nb\r", u"a\nb\r"},
        {"no-break space at edge kept", u"\u00A0a", u"\u00A0a"},
        {"digits and letters", u"abc123", u"abc123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBMarkdownTextLiteral(c.text), c.expected);
    }
}

TEST(MarkdownTextLiteralTest, DecodingTheLiteralGivesTheTextBack)
{
    // Pieces that a faulty escaper would let through as markup: reference spellings, escapes,
    // blanks at either end, plus single punctuation characters, letters and non-ASCII units
    // (a surrogate pair, and its halves alone).
    const std::u16string pieces[] = {
        u"&amp;",
        u"&#32;",
        u"&#x9;",
        u"&lt",
        u"\\*",
        u"\\",
        u" ",
        u"  ",
        u"\t",
        u"a",
        u"Z",
        u"7",
        u"!",
        u"\"",
        u"#",
        u"$",
        u"%",
        u"&",
        u"'",
        u"(",
        u")",
        u"*",
        u"+",
        u",",
        u"-",
        u".",
        u"/",
        u":",
        u";",
        u"<",
        u"=",
        u">",
        u"?",
        u"@",
        u"[",
        u"]",
        u"^",
        u"_",
        u"`",
        u"{",
        u"|",
        u"}",
        u"~",
        u"\u00E9",
        u"\u00A0",
        u"\u2013",
        u"\xD83D\xDE00",
        u"\xD83D",
        u"\xDE00",
    };
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw other values under another one.
    const std::uint32_t seed = 20240611;
    std::mt19937 random(seed);
    // Both bounds of the distribution are inclusive, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        for (std::size_t n = length(random); n > 0; --n) {
            // Neighbouring pieces can join into new markup or characters: &lt followed by ; spells
            // a full reference, and the two surrogate halves form a pair.
            text += pieces[pick(random)];
        }
        const std::u16string literal = TMBMarkdownTextLiteral(text);
        if (TMBDecodeMarkdownLiteral(literal) != text) {
            ADD_FAILURE() << "seed " << seed << ", round " << round << ": " << testing::PrintToString(text)
                          << " escaped as " << testing::PrintToString(literal);
            // Stops at the first mismatch, so one fault does not produce thousands of reports.
            return;
        }
    }
}
