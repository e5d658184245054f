/*
 * Lays out single lines with makeLine and checks their runs, caret offsets, metrics and drawn
 * pixels. Runs come in visual order from the left, while carets are asked for by index into the
 * text, so many expectations tie a text index to the x position of a glyph. The drawing tests
 * render into an image and read its pixels back. The last test needs no fonts: it pushes values
 * into the containers for glyph string indices and positions and reads them back.
 */
#include "TMBCore/platform/graphics/TMBGraphics.h"
#include "TMBCore/platform/text/TMBText.h"
#include "support/LineChecks.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace TMB::Text;
using TMB::Graphics::Color;
using TMB::Testing::expectCaretsAtGlyphEdges;
using TMB::Testing::expectRunRules;

namespace {

class LineTest : public ::testing::Test {
protected:
    void SetUp() override { TMB::Testing::pinTestFonts(); }
};

// Sets the font and leaves the other attributes at their defaults, so a test adds just the kern,
// colour, offset or delegate it is about.
Attributes withFont(const Font& font)
{
    Attributes attributes;
    attributes.font = font;
    return attributes;
}

TEST_F(LineTest, RunsAndCaretsHoldInEveryScript)
{
    const Font sans = Font::system(15);
    const Font mono = Font::monospacedSystem(15);
    Attributes object = withFont(sans);
    // The numbers are width, ascent and descent, as the metrics test below shows with 30, 40 and
    // 9.
    object.runDelegate = std::make_shared<const RunDelegate>(RunDelegate{20, 12, 4});
    struct Case {
        const char* name;
        AttributedString text;
        std::size_t runs;
    };
    AttributedString inlineObject(u"a", withFont(sans));
    inlineObject.append(u"\uFFFC", object);
    inlineObject.append(u"b", withFont(sans));
    // Both characters share one set of attributes, yet two runs are expected: an object does not
    // merge with its neighbour.
    AttributedString twoObjects(u"\uFFFC\uFFFC", object);
    // Runs split where the direction, the attributes or the font changes. The marks case gives
    // five: Latin, Arabic, Latin, Hebrew, Latin. The fallback case gives three, because U+2A0C is
    // missing from the monospaced face and comes from another one between two monospaced runs. A
    // line feed stays in the run before it.
    const Case cases[] = {
        {"left to right", AttributedString(u"Hello, world", withFont(sans)), 1},
        {"right to left", AttributedString(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", withFont(sans)), 1},
        {"mixed", AttributedString(u"abc \u05D0\u05D1\u05D2 def", withFont(sans)), 3},
        {"numbers inside right to left", AttributedString(u"\u05D0\u05D1 123 \u05D2\u05D3", withFont(sans)), 3},
        {"arabic lam-alef ligature", AttributedString(u"\u0644\u0627 \u0645\u0631\u062D\u0628\u0627", withFont(sans)),
         1},
        {"combining marks", AttributedString(u"e\u0301 a\u0308\u0301 x\u0323\u0307", withFont(sans)), 1},
        {"marks at a change of direction",
         AttributedString(u"ab \u0628\u064E\u062A\u0650 cd \u05D0\u05B8 e", withFont(sans)), 5},
        {"ZWJ emoji sequence", AttributedString(u"a\U0001F469\u200D\U0001F4BBb", withFont(sans)), 1},
        {"flags", AttributedString(u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", withFont(sans)), 1},
        {"ligatures", AttributedString(u"office ffi fl", withFont(sans)), 1},
        {"inline object", inlineObject, 3},
        {"adjacent inline objects", twoObjects, 2},
        {"fallback font", AttributedString(u"ab\u2A0Ccd", withFont(mono)), 3},
        {"line feed at the end", AttributedString(u"ab\n", withFont(sans)), 1},
        {"right to left with line feed", AttributedString(u"\u05D0\u05D1\n", withFont(sans)), 1},
        {"oblique", AttributedString(u"xyz", withFont(sans.italic())), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Line line = makeLine(c.text);
        EXPECT_EQ(line.runs().size(), c.runs);
        expectRunRules(line, c.text.string());
        expectCaretsAtGlyphEdges(line, c.text.string());
    }
}

TEST_F(LineTest, CaretSplitsWhereTheDirectionChanges)
{
    // "abc אבג def": visually abc, then גבא, then def.
    const Line line = makeLine(AttributedString(u"abc \u05D0\u05D1\u05D2 def", withFont(Font::system(15))));
    ASSERT_EQ(line.runs().size(), 3u);
    const GlyphRun& latin = line.runs()[0];
    const GlyphRun& hebrew = line.runs()[1];
    EXPECT_EQ(hebrew.status, runRightToLeft);
    // Positions go from left to right even in a right-to-left run, so glyph 0 is the last letter,
    // gimel, and glyph 2 is the first, alef.
    const double hebrewLeft = hebrew.positions[0].x;
    const double hebrewRight = hebrew.positions[2].x + hebrew.advances[2];
    EXPECT_EQ(latin.positions[3].x + latin.advances[3], hebrewLeft);

    // Index 4 is alef. The primary caret stands at the edge where alef begins, its right; the
    // secondary stands where the preceding space ends, at the left of the Hebrew.
    const CaretOffsets intoHebrew = line.offsetForStringIndex(4);
    EXPECT_EQ(intoHebrew.primary, hebrewRight);
    EXPECT_EQ(intoHebrew.secondary, hebrewLeft);
    // Index 7 is the space after the Hebrew: it begins at the right edge, while gimel, the letter
    // before it, ends at the left edge.
    const CaretOffsets outOfHebrew = line.offsetForStringIndex(7);
    EXPECT_EQ(outOfHebrew.primary, hebrewRight);
    EXPECT_EQ(outOfHebrew.secondary, hebrewLeft);
    const CaretOffsets insideHebrew = line.offsetForStringIndex(5);
    EXPECT_EQ(insideHebrew.primary, insideHebrew.secondary);
    // Between alef and bet there is one place: the left edge of alef, which is glyph 2.
    EXPECT_EQ(insideHebrew.primary, hebrew.positions[2].x);
    EXPECT_EQ(line.offsetForStringIndex(0).primary, 0);
    EXPECT_EQ(line.offsetForStringIndex(11).primary, line.width());
}

TEST_F(LineTest, TrailingWhiteSpaceGoesToTheParagraphsSide)
{
    // In a left-to-right paragraph the space after Hebrew at the line's end sits at the right end; in a
    // right-to-left paragraph the space after Latin sits at the left end.
    const Font sans = Font::system(15);
    const Line latinParagraph = makeLine(AttributedString(u"a \u05D0\u05D1 ", withFont(sans)));
    // The final space has index 4 and gets a run of its own, which stands last since the paragraph
    // took its direction from the Latin a.
    EXPECT_EQ(latinParagraph.runs().back().range, (TextRange{4, 5}));
    EXPECT_EQ(latinParagraph.offsetForStringIndex(5).primary, latinParagraph.width());
    EXPECT_GT(latinParagraph.trailingWhitespaceWidth(), 0);

    const Line hebrewParagraph = makeLine(AttributedString(u"\u05D0 ab ", withFont(sans)));
    EXPECT_EQ(hebrewParagraph.runs().front().range, (TextRange{4, 5}));
    EXPECT_EQ(hebrewParagraph.offsetForStringIndex(5).primary, 0);
}

TEST_F(LineTest, CaretsInsideLigaturesAreInterpolated)
{
    const Line line = makeLine(AttributedString(u"ffi", withFont(Font::system(15))));
    ASSERT_EQ(line.runs().size(), 1u);
    ASSERT_EQ(line.runs()[0].glyphCount(), 1u) << "DejaVu Sans sets ffi as one ligature";
    const double width = line.width();
    // One glyph holds three characters, so the carets inside it divide its width evenly: 1/3 after
    // the first f, 2/3 after the second.
    EXPECT_DOUBLE_EQ(line.offsetForStringIndex(1).primary, width / 3);
    EXPECT_DOUBLE_EQ(line.offsetForStringIndex(2).primary, 2 * width / 3);

    const Line arabic = makeLine(AttributedString(u"\u0644\u0627", withFont(Font::system(15))));
    ASSERT_EQ(arabic.runs()[0].glyphCount(), 1u) << "lam-alef is one glyph";
    // Right to left, the carets count down from the full width: 1, 1/2 and 0 of it for indices 0,
    // 1 and 2.
    EXPECT_DOUBLE_EQ(arabic.offsetForStringIndex(0).primary, arabic.width());
    EXPECT_DOUBLE_EQ(arabic.offsetForStringIndex(1).primary, arabic.width() / 2);
    EXPECT_DOUBLE_EQ(arabic.offsetForStringIndex(2).primary, 0);
}

TEST_F(LineTest, MetricsIncludeObjectsBaselineOffsetsAndFallbackFonts)
{
    const Font sans = Font::system(15);
    Attributes object = withFont(sans);
    object.runDelegate = std::make_shared<const RunDelegate>(RunDelegate{30, 40, 9});
    AttributedString withObject(u"a", withFont(sans));
    withObject.append(u"\uFFFC", object);
    const Line tall = makeLine(withObject);
    EXPECT_EQ(tall.ascent(), 40);
    EXPECT_EQ(tall.descent(), 9);
    EXPECT_DOUBLE_EQ(tall.width(), makeLine(AttributedString(u"a", withFont(sans))).width() + 30);

    Attributes raised = withFont(sans.withSize(11));
    raised.baselineOffset = 5;
    AttributedString footnote(u"x", withFont(sans));
    footnote.append(u"1", raised);
    const Line withReference = makeLine(footnote);
    // Raising lifts the run's ascent by 5: 1901 / 2048 * 11 + 5 is about 15.2, above the 13.9 of
    // the text at 15. Its descent shrinks by the same 5, so the descent of the larger text
    // decides.
    EXPECT_DOUBLE_EQ(withReference.ascent(), std::max(sans.ascent(), sans.withSize(11).ascent() + 5));
    EXPECT_DOUBLE_EQ(withReference.descent(), sans.descent());
    EXPECT_EQ(withReference.runs()[1].positions[0].y, 5);

    const Line fallback = makeLine(AttributedString(u"a\u2A0C", withFont(Font::monospacedSystem(15))));
    ASSERT_EQ(fallback.runs().size(), 2u);
    EXPECT_EQ(fallback.runs()[1].font().familyName(), "DejaVu Sans");
    EXPECT_DOUBLE_EQ(fallback.ascent(), std::max(Font::monospacedSystem(15).ascent(), sans.ascent()));
}

TEST_F(LineTest, KernAddsAfterEveryCharacter)
{
    Attributes kerned = withFont(Font::system(15));
    kerned.kern = -0.4;
    const double plain = makeLine(AttributedString(u"Tambrel", withFont(Font::system(15)))).width();
    // Seven characters give seven kerns, 7 * -0.4 = -2.8: the last one is kerned too, although
    // nothing follows it.
    EXPECT_NEAR(makeLine(AttributedString(u"Tambrel", kerned)).width(), plain - 7 * 0.4, 1e-9);
}

TEST_F(LineTest, DrawnInkLiesWithinTheInkBounds)
{
    Attributes red = withFont(Font::system(30));
    red.foreground = Color{1, 0, 0, 1};
    const Line line = makeLine(AttributedString(u"Qfy\u00C9", red));
    const auto ink = line.inkBounds();
    ASSERT_FALSE(ink.isNull());

    const TMB::Graphics::Point origin{10, 50};
    const auto image = TMB::Graphics::Image::create(120, 80);
    line.draw(image.drawingContext().get(), origin);
    // The ink box in image pixels: y grows downwards from the baseline at origin.y.
    const double left = origin.x + ink.minX();
    const double right = origin.x + ink.maxX();
    const double top = origin.y - ink.maxY();
    const double bottom = origin.y - ink.minY();
    int inkedPixels = 0;
    double seenLeft = 1e9, seenRight = -1e9, seenTop = 1e9, seenBottom = -1e9;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const Color pixel = image.pixel(x, y);
            // Faint edge pixels from antialiasing are passed over, as they would stretch the
            // measured box.
            if (pixel.alpha < 0.05) {
                continue;
            }
            ++inkedPixels;
            // Full red is expected under partial coverage too, so the colour read back must not be
            // multiplied by alpha.
            EXPECT_NEAR(pixel.red, 1, 0.01);
            seenLeft = std::min<double>(seenLeft, x);
            // Pixel x covers x to x + 1, so the right and bottom edges lie one past the last inked
            // index.
            seenRight = std::max<double>(seenRight, x + 1);
            seenTop = std::min<double>(seenTop, y);
            seenBottom = std::max<double>(seenBottom, y + 1);
        }
    }
    EXPECT_GT(inkedPixels, 100);
    EXPECT_NEAR(seenLeft, left, 1.0);
    EXPECT_NEAR(seenRight, right, 1.0);
    EXPECT_NEAR(seenTop, top, 1.0);
    EXPECT_NEAR(seenBottom, bottom, 1.0);
}

TEST_F(LineTest, ClearTextAndObjectsDrawNothing)
{
    Attributes clear = withFont(Font::system(30));
    clear.foreground = Color::clear();
    Attributes object = withFont(Font::system(30));
    object.runDelegate = std::make_shared<const RunDelegate>(RunDelegate{30, 20, 5});
    AttributedString text(u"Ab", clear);
    text.append(u"\uFFFC", object);
    const auto image = TMB::Graphics::Image::create(100, 50);
    makeLine(text).draw(image.drawingContext().get(), {5, 40});
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // ASSERT ends the test at the first stray pixel instead of reporting up to 5000 of
            // them.
            ASSERT_EQ(image.pixel(x, y).alpha, 0) << x << "," << y;
        }
    }
}

TEST(GlyphSequencesTest, ReadBackWhatWasPushed)
{
    // Besides steady steps of one up and down, the cases leave a pattern partway: {5, 4, 6, 7}
    // turns round after one step and {10, 9, 8, 12} jumps at its last item. Repeats and steps of
    // two are there as well, so storage may not assume a regular sequence.
    const std::vector<std::vector<std::int32_t>> indexCases = {
        {7},          {3, 4, 5, 6},  {9, 8, 7},    {2, 2, 3}, {4, 5, 6, 6, 7},
        {5, 4, 6, 7}, {1, 3, 5, 7},  {0, 1, 0, 1}, {10, 9, 8, 12},
    };
    for (const auto& indices : indexCases) {
        SCOPED_TRACE(testing::PrintToString(indices));
        GlyphStringIndices kept;
        kept.reserve(indices.size());
        for (const std::int32_t index : indices) {
            kept.push_back(index);
        }
        ASSERT_EQ(kept.size(), indices.size());
        for (std::size_t glyph = 0; glyph < indices.size(); ++glyph) {
            EXPECT_EQ(kept[glyph], indices[glyph]) << "glyph " << glyph;
        }
    }
    // Heights are constant, zero or not, or change along the way: {8, 3.25} rises and the next
    // point is back at 0, so one shared height would not do.
    const std::vector<std::vector<TMB::Graphics::Point>> positionCases = {
        {{0, 0}, {7.5, 0}, {15, 0}},
        {{0, 5}, {7.5, 5}},
        {{0, 0}, {7.5, 0}, {8, 3.25}, {15, 0}},
        {{1, -2}, {2, 0}},
    };
    for (const auto& points : positionCases) {
        GlyphPositions kept;
        kept.reserve(points.size());
        for (const auto& point : points) {
            kept.push_back(point);
        }
        ASSERT_EQ(kept.size(), points.size());
        const std::vector<TMB::Graphics::Point> read = kept.points();
        for (std::size_t glyph = 0; glyph < points.size(); ++glyph) {
            EXPECT_EQ(kept[glyph].x, points[glyph].x);
            EXPECT_EQ(kept[glyph].y, points[glyph].y);
            EXPECT_EQ(read[glyph].y, points[glyph].y);
        }
    }
}

} // namespace
