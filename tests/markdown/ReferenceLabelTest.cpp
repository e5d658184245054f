/*
 * Checks how a reference label is brought to the form in which two spellings can be compared.
 * Whitespace runs shrink to one space, runs at the ends vanish, and the rest is case-folded.
 * Folding can change the length, so a result cannot be assumed to fit in the space of its label.
 */
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

TEST(ReferenceLabelTest, CollapsesWhitespaceRunsAndTrims)
{
    struct Case {
        const char* name;
        std::u16string label;
        std::u16string expected;
    };
    // Only space, tab, line feed and carriage return count as whitespace. Form feed, vertical tab
    // and the wider Unicode spaces are kept as characters, so a label of one form feed between
    // spaces is not empty.
    const Case cases[] = {
        {"empty", u"", u""},
        {"spaces only", u"   ", u""},
        {"mixed whitespace only", u" \t\r\n ", u""},
        {"runs of every kind", u"  Foo \t Bar  ", u"foo bar"},
        {"line feed inside", u"A\nb", u"a b"},
        {"CR LF inside", u"a\r\nb", u"a b"},
        {"leading tab", u"\tx", u"x"},
        {"trailing line feed", u"x\n", u"x"},
        {"form feed is a character", u"a\fb", u"a\fb"},
        {"form feed alone is kept", u" \f ", u"\f"},
        {"vertical tab is a character", u"a\vb", u"a\vb"},
        {"no-break space is a character", u"a\u00A0b", u"a\u00A0b"},
        {"ideographic space is a character", u"a\u3000b", u"a\u3000b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBReferenceLabel(c.label), c.expected);
    }
}

TEST(ReferenceLabelTest, AppliesFullCaseFolding)
{
    struct Case {
        const char* name;
        std::u16string label;
        std::u16string expected;
    };
    // Folding works on code points: the pair D801 DC00 is U+10400 and becomes U+10428, while a
    // lone half stays as it is. U+0390 grows from one unit to three. Nothing is normalized, so e
    // with a combining acute stays different from the single character U+00E9. The lone D801 is
    // given as a list of units because a hex escape would swallow the B after it.
    const Case cases[] = {
        {"ascii", u"ABC xyz 123", u"abc xyz 123"},
        {"sharp s", u"Straße", u"strasse"},
        {"capital sharp s", u"\u1E9E", u"ss"},
        {"capital SS", u"SS", u"ss"},
        {"final sigma and capital sigma", u"ΣΑΣ ς", u"σασ σ"},
        {"dotted capital I", u"\u0130", u"i\u0307"},
        {"ligature ff", u"\uFB00", u"ff"},
        {"three code points", u"\u0390", u"\u03B9\u0308\u0301"},
        {"Kelvin sign", u"\u212A", u"k"},
        {"micro sign", u"\u00B5", u"\u03BC"},
        {"Deseret capital (surrogate pair)", u"\xD801\xDC00", u"\xD801\xDC28"},
        {"Adlam capital", u"\xD83A\xDD00", u"\xD83A\xDD22"},
        {"already folded", u"\xD801\xDC28", u"\xD801\xDC28"},
        {"unpaired high surrogate stays", std::u16string{u'A', char16_t(0xD801), u'B'},
         std::u16string{u'a', char16_t(0xD801), u'b'}},
        {"unpaired low surrogate stays", std::u16string{char16_t(0xDC00), u'Q'},
         std::u16string{char16_t(0xDC00), u'q'}},
        {"no decomposition", u"e\u0301 \u00C9", u"e\u0301 \u00E9"},
        {"Cherokee small folds to capital", u"\uAB70", u"\u13A0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBReferenceLabel(c.label), c.expected);
    }
}

TEST(ReferenceLabelTest, SpellingsOfSharpSFoldAlike)
{
    // The one-character forms U+1E9E and U+00DF have to expand to two letters to meet the others,
    // so a six-unit label gives seven units.
    const std::u16string spellings[] = {u"\u1E9E", u"SS", u"ss", u"\u00DF", u"sS"};
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(testing::PrintToString(spelling));
        EXPECT_EQ(TMBReferenceLabel(u"Stra" + spelling + u"e"), u"strasse");
    }
}
