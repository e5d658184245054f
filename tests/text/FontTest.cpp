/*
 * Checks which face a font request resolves to and what the resulting Font reports: names, traits,
 * metrics, equality and character coverage. The fixture pins the test fonts before a test body
 * runs, and the literal family names and table values below rest on that. Fonts derived with bold,
 * italic or withSize are compared with fonts requested directly, so both ways must arrive at equal
 * values.
 */
#include "TMBCore/platform/text/TMBText.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

using namespace TMB::Text;

namespace {

class FontTest : public ::testing::Test {
protected:
    void SetUp() override { TMB::Testing::pinTestFonts(); }
};

TEST_F(FontTest, SystemFontsComeFromTheGenericFamilies)
{
    struct Case {
        const char* name;
        Font font;
        const char* family;
        const char* style;
        std::uint32_t traits;
    };
    // Traits describe the face that was found, not the weight asked for: semibold has no face of
    // its own here, lands on Bold and so reports boldTrait.
    const Case cases[] = {
        {"system", Font::system(15), "DejaVu Sans", "Book", 0},
        {"system semibold takes the nearest heavier face", Font::system(15, FontWeight::semibold), "DejaVu Sans",
         "Bold", boldTrait},
        {"system bold", Font::system(15, FontWeight::bold), "DejaVu Sans", "Bold", boldTrait},
        {"monospaced", Font::monospacedSystem(13), "DejaVu Sans Mono", "Book", monospaceTrait},
        {"monospaced semibold", Font::monospacedSystem(13, FontWeight::semibold), "DejaVu Sans Mono", "Bold",
         boldTrait | monospaceTrait},
        {"named family", Font::named("DejaVu Serif", 12), "DejaVu Serif", "Book", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font.familyName(), c.family);
        EXPECT_EQ(c.font.styleName(), c.style);
        EXPECT_EQ(c.font.traits(), c.traits);
    }
    EXPECT_TRUE(Font::system(15).isSystemFont());
    EXPECT_TRUE(Font::monospacedSystem(15).bold().italic().isSystemFont());
    EXPECT_FALSE(Font::named("DejaVu Serif", 12).isSystemFont());
}

TEST_F(FontTest, ItalicIsSyntheticObliqueWhereTheFamilyHasNoItalicFace)
{
    const Font regular = Font::system(15);
    const Font italic = regular.italic();
    EXPECT_TRUE(italic.isSyntheticOblique());
    EXPECT_EQ(italic.traits(), italicTrait);
    // The same file shows that the slant is applied to the upright face.
    EXPECT_EQ(italic.filePath(), regular.filePath());
    EXPECT_NE(italic, regular);
    EXPECT_EQ(italic.italic(), italic);
    EXPECT_EQ(italic.size(), 15);

    const Font boldItalic = regular.bold().italic();
    EXPECT_EQ(boldItalic.traits(), boldTrait | italicTrait);
    // Bold and italic give the same font in either order, and repeating one of them changes
    // nothing.
    EXPECT_EQ(boldItalic, regular.italic().bold());
    EXPECT_EQ(regular.bold().bold(), regular.bold());
}

TEST_F(FontTest, SlantedGlyphsLeanRightInTheirInk)
{
    // An upright "l" is a vertical bar; the oblique one reaches further right at its top.
    Attributes upright;
    upright.font = Font::system(40);
    Attributes slanted;
    slanted.font = Font::system(40).italic();
    const auto straight = makeLine(AttributedString(u"l", upright)).inkBounds();
    const auto leaning = makeLine(AttributedString(u"l", slanted)).inkBounds();
    EXPECT_DOUBLE_EQ(makeLine(AttributedString(u"l", upright)).width(),
                     makeLine(AttributedString(u"l", slanted)).width());
    // The bar's top moves right by its height times the slant. With ink 30 high the slanted box
    // has to be more than 0.2 * 30 * 0.9 = 5.4 wider.
    EXPECT_GT(leaning.width, straight.width + 0.2 * straight.height * 0.9);
}

TEST_F(FontTest, MetricsComeFromTheFontTablesScaledToTheSize)
{
    // DejaVu Sans: 2048 units per em, ascender 1901, descender 483, no line gap, underline at −85,
    // 90 thick, x-height 1120, cap height 1493.
    for (double size : {15.0, 16.0, 30.0}) {
        SCOPED_TRACE(size);
        const Font font = Font::system(size);
        // One font unit at this size. At 16 it is 1/128, so the ascent is 1901 / 128 = 14.8515625,
        // with no rounding to whole pixels.
        const double unit = size / 2048;
        EXPECT_DOUBLE_EQ(font.ascent(), 1901 * unit);
        EXPECT_DOUBLE_EQ(font.descent(), 483 * unit);
        EXPECT_DOUBLE_EQ(font.leading(), 0);
        EXPECT_DOUBLE_EQ(font.underlinePosition(), -85 * unit);
        EXPECT_DOUBLE_EQ(font.underlineThickness(), 90 * unit);
        EXPECT_DOUBLE_EQ(font.xHeight(), 1120 * unit);
        EXPECT_DOUBLE_EQ(font.capHeight(), 1493 * unit);
    }
}

TEST_F(FontTest, EqualityIsFaceSizeAndSlant)
{
    EXPECT_EQ(Font::system(15), Font::system(15));
    EXPECT_EQ(Font::system(15).withSize(16), Font::system(16));
    EXPECT_NE(Font::system(15), Font::system(16));
    EXPECT_NE(Font::system(15), Font::monospacedSystem(15));
    // The requested weight takes no part in equality: both requests end at the Bold face.
    EXPECT_EQ(Font::system(15, FontWeight::semibold), Font::system(15).bold());
}

TEST_F(FontTest, SizeZeroIsAFontAndANegativeSizeIsNot)
{
    const Font empty = Font::system(0);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.ascent(), 0);
    EXPECT_THROW(Font::system(-1), std::invalid_argument);
    // NaN compares false with everything, so a plain test for size < 0 would let it through.
    EXPECT_THROW(Font::system(15).withSize(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}

TEST_F(FontTest, CoverageTellsWhichCharactersAFaceHas)
{
    const Font mono = Font::monospacedSystem(13);
    const Font sans = Font::system(13);
    EXPECT_TRUE(mono.covers(U'a'));
    // Coverage is that of the face alone, without fallback: alef is missing from the monospaced
    // face although the sans face has it.
    EXPECT_FALSE(mono.covers(U'\u05D0'));
    EXPECT_TRUE(sans.covers(U'\u05D0'));
    EXPECT_FALSE(sans.covers(U'\u4E00'));
}

} // namespace
