/*
 * Turns formula bodies into presentations and checks what they keep, how they refuse, how large
 * their picture is and where its ink lands. The layout is the reference throughout: its glyphs,
 * rules and paths, in points with y upwards, are compared with fonts, bounds and pixels of the
 * raster. Glyph lines and layout glyphs are matched by index, so both must keep the same order and
 * count. Pinned fonts come first, because the measurements depend on the face in use. The last
 * test gives a width and checks where a formula that is too wide breaks.
 */
#include "TMBCore/formula/TMBFormula.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

using namespace TMB::Formula;
using TMB::Graphics::Color;
using TMB::Graphics::Rect;
using TMB::Text::Font;

namespace {

// All three colour channels differ, so a swapped channel shows up when pixels are compared with
// it.
const Color ink{0.1, 0.3, 0.7, 1};

class FormulaPresentationTest : public ::testing::Test {
protected:
    // Runs before each test, ahead of any font being made; with other fonts the widths, overhangs
    // and slants checked below could differ.
    void SetUp() override { TMB::Testing::pinTestFonts(); }

    // The owner range and revision are fixed and have nothing to do with the body's length, as
    // "x^2" with an owner length of 7 shows. A refused formula comes back as a null pointer, which
    // callers test before using it.
    static std::shared_ptr<const TMBFormulaPresentation> present(std::u16string_view body, std::string* error = nullptr,
                                                                 double size = 15)
    {
        return TMBFormulaPresentation::presentationWithBody(body, {10, 7}, 42, Font::system(size), ink, error);
    }
};

TEST_F(FormulaPresentationTest, KeepsTheIdentityItWasMadeFor)
{
    // Filled beforehand so that the check below proves success clears the message rather than
    // leaving it untouched.
    std::string error = "stale";
    const auto presentation = present(u"x^2", &error);
    ASSERT_TRUE(presentation);
    EXPECT_EQ(error, "");
    EXPECT_EQ(presentation->body(), u"x^2");
    EXPECT_EQ(presentation->ownerSource(), (TMBFormulaSourceRange{10, 7}));
    EXPECT_EQ(presentation->sourceRevision(), 42u);
    EXPECT_EQ(presentation->accessibilityDescription(), "Formula: x^2");
    // The logical sizes must equal the layout's exactly, without tolerance; they are not the
    // rounded sizes of the picture.
    EXPECT_EQ(presentation->logicalAdvance(), presentation->layout().width);
    EXPECT_EQ(presentation->logicalAscent(), presentation->layout().ascent);
    EXPECT_EQ(presentation->logicalDescent(), presentation->layout().descent);
}

// The picture cannot be zero-sized, so an empty formula gets one transparent pixel while its
// logical sizes stay zero and it takes no room in a line.
TEST_F(FormulaPresentationTest, EmptyBodyIsOnePixel)
{
    const auto presentation = present(u"");
    ASSERT_TRUE(presentation);
    EXPECT_EQ(presentation->image().size().width, 1);
    EXPECT_EQ(presentation->image().size().height, 1);
    EXPECT_EQ(presentation->logicalAdvance(), 0);
    EXPECT_EQ(presentation->logicalAscent(), 0);
    EXPECT_EQ(presentation->logicalDescent(), 0);
    EXPECT_EQ(presentation->baselineFromBottom(), 0);
    const auto raster = presentation->rasterPreview();
    EXPECT_EQ(raster.width(), 1);
    EXPECT_EQ(raster.pixel(0, 0), Color::clear());
}

TEST_F(FormulaPresentationTest, RefusesWithOneSentence)
{
    // A null pointer and one sentence make up a refusal. Errors from parsing add the body offset
    // to the sentence; those about the owner, the font or the picture size have no offset to give.
    struct Case {
        const char* name;
        std::u16string body;
        TMBFormulaSourceRange owner;
        double size;
        std::string sentence;
    };
    // Starting at one below the largest value with length 2, the end would wrap round to 0, so
    // that range is refused.
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {"owner not found", u"x", {TMBFormulaSourceNotFound, 1}, 15, "The formula source identity is invalid."},
        {"owner range overflows", u"x", {largest - 1, 2}, 15, "The formula source identity is invalid."},
        {"unsupported command",
         u"\\foo",
         {0, 4},
         15,
         "This formula syntax is not supported by the native preview. (body offset 4)"},
        {"empty script", u"x^{}", {0, 4}, 15, "A formula argument is missing. (body offset 4)"},
        {"open group", u"{a", {0, 2}, 15, "Formula grouping is not balanced. (body offset 2)"},
        {"second superscript",
         u"x^2^3",
         {0, 5},
         15,
         "A base has more than one superscript or subscript. (body offset 4)"},
        {"unpaired surrogate",
         std::u16string{u'a', char16_t(0xD800)},
         {0, 2},
         15,
         "The formula contains invalid text. (body offset 1)"},
        {"too long",
         std::u16string(65537, u'a'),
         {0, 65537},
         15,
         "The formula exceeds the native preview limits. (body offset 0)"},
        {"font of size zero", u"x", {0, 1}, 0, "The native font could not provide valid formula metrics."},
        {"font of size zero with an empty body",
         u"",
         {0, 0},
         0,
         "The native font could not provide valid formula metrics."},
        {"picture too large", u"8", {0, 1}, 3000, "The formula exceeds the native preview dimensions."},
    };
    // The font is checked even when there is nothing to draw: size zero is refused for the empty
    // body just as for "x".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(
            TMBFormulaPresentation::presentationWithBody(c.body, c.owner, 1, Font::system(c.size), ink, &error));
        EXPECT_EQ(error, c.sentence);
        // The error pointer is optional, so the same refusal must also work with nowhere to write
        // the sentence.
        EXPECT_FALSE(
            TMBFormulaPresentation::presentationWithBody(c.body, c.owner, 1, Font::system(c.size), ink, nullptr));
    }
    // The boundary of the overflow check: with length zero the end equals the largest value and
    // does not pass it.
    EXPECT_TRUE(TMBFormulaPresentation::presentationWithBody(u"x", {largest, 0}, 1, Font::system(15), ink, nullptr));
}

TEST_F(FormulaPresentationTest, PictureSizeLimits)
{
    struct Case {
        const char* name;
        Rect ink;
        // Holds no value when the box must be refused.
        std::optional<std::array<double, 4>> grid; // minX, minY, width, height
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Edges are rounded outwards, not sizes: x from -0.5 to 9.6 becomes -1 to 10, width 11, and y
    // from -3.2 to 10.8 becomes -4 to 11, height 15. A side may reach 8192 after rounding, so
    // 8192.2 fails as 8193. The area is limited as well: 8192 by 512 and 2048 by 2048 both come to
    // 4194304 and pass, while 3000 by 3000 fails although each side is short enough.
    const Case cases[] = {
        {"empty box is one pixel", {0, 0, 0, 0}, std::array<double, 4>{0, 0, 1, 1}},
        {"rounded out to whole points", {-0.5, -3.2, 10.1, 14}, std::array<double, 4>{-1, -4, 11, 15}},
        {"widest accepted", {0, 0, 8192, 512}, std::array<double, 4>{0, 0, 8192, 512}},
        {"one point too wide", {0, 0, 8193, 10}, std::nullopt},
        {"a fraction over the side limit", {0, 0, 8192.2, 10}, std::nullopt},
        {"too tall", {0, -8000, 10, 8200}, std::nullopt},
        {"area over the limit", {0, 0, 3000, 3000}, std::nullopt},
        {"largest square", {0, 0, 2048, 2048}, std::array<double, 4>{0, 0, 2048, 2048}},
        {"not a number", {0, 0, nan, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = TMBFormulaPixelGridOfInk(c.ink);
        // Both sides must agree before the expected grid is read, since it is empty for refused
        // boxes.
        ASSERT_EQ(grid.has_value(), c.grid.has_value());
        if (grid) {
            EXPECT_EQ(grid->minX, (*c.grid)[0]);
            EXPECT_EQ(grid->minY, (*c.grid)[1]);
            EXPECT_EQ(grid->width, (*c.grid)[2]);
            EXPECT_EQ(grid->height, (*c.grid)[3]);
        }
    }
}

// The slant follows the kind of glyph, not its script: x, y and the Greek alpha are variables,
// while digits, signs, fences and infinity stay upright.
TEST_F(FormulaPresentationTest, VariablesAreItalicAndTheRestUpright)
{
    const auto presentation = present(u"x+\\alpha 2(y)\\times\\infty");
    ASSERT_TRUE(presentation);
    const auto& glyphs = presentation->layout().glyphs;
    const auto& lines = presentation->glyphLines();
    // The loop pairs line i with glyph i and with entry i of the table, so all three counts have
    // to match before it starts.
    ASSERT_EQ(lines.size(), glyphs.size());
    const bool italic[] = {true, false, true, false, false, true, false, false, false};
    ASSERT_EQ(glyphs.size(), std::size(italic));
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        SCOPED_TRACE(i);
        const Font& font = lines[i].runs().front().font();
        EXPECT_EQ((font.traits() & TMB::Text::italicTrait) != 0, italic[i]);
        EXPECT_EQ(font.isSyntheticOblique(), italic[i]) << "DejaVu Sans has no italic face of its own";
        // A glyph's scale is relative to the formula's font size, 15 here.
        EXPECT_EQ(font.size(), 15 * glyphs[i].scale);
        EXPECT_EQ(lines[i].runs().front().attributes->foreground, ink);
    }
}

TEST_F(FormulaPresentationTest, OverhangingInkWidensThePictureAndKeepsTheBaseline)
{
    // The slanted "j" reaches left of x 0 with its foot.
    const auto presentation = present(u"j");
    ASSERT_TRUE(presentation);
    const Rect glyphInk = presentation->glyphLines()[0].inkBounds();
    // A precondition of the test: with a face whose "j" stays right of 0, the checks below would
    // not exercise the overhang.
    ASSERT_LT(glyphInk.minX(), 0);
    const Rect bounds = presentation->attachmentBounds();
    // The attachment starts at 0 even though the ink starts further left, so the overhang goes
    // into the width instead of a negative x.
    EXPECT_EQ(bounds.x, 0);
    // With ink from -1.3 to 4.2 and an advance of 4.6, for example, the width is 5 - (-2) = 7.
    EXPECT_EQ(bounds.width,
              std::ceil(std::max(glyphInk.maxX(), presentation->logicalAdvance())) - std::floor(glyphInk.minX()));
    // Negative below the baseline. The lower of ink and descent decides, rounded down to a whole
    // point.
    EXPECT_EQ(bounds.y, std::floor(std::min(glyphInk.minY(), -presentation->logicalDescent())));
    EXPECT_EQ(bounds.height, std::ceil(std::max(glyphInk.maxY(), presentation->logicalAscent())) - bounds.y);
    // A bottom edge of -4 puts the baseline 4 points above the bottom of the picture; were the two
    // to differ, the formula would sit too high or too low beside its text.
    EXPECT_EQ(presentation->baselineFromBottom(), -bounds.y);
    EXPECT_EQ(presentation->image().size().width, bounds.width);
    EXPECT_EQ(presentation->image().size().height, bounds.height);
}

// Maps layout rectangles (y upwards) onto the pixels of a presentation's raster.
Rect toPixels(const TMBFormulaPresentation& presentation, double scale, const Rect& layoutRect)
{
    const auto origin = presentation.imageOrigin();
    // The image origin is the picture's lower left corner in layout coordinates, so its top edge
    // is the origin plus the height.
    const double top = origin.y + presentation.image().size().height;
    // Flips y, as raster rows count down from the top. With the top at 15 and scale 4, a rectangle
    // from y 10 to 12 starts at pixel row (15 - 12) * 4 = 12 and is 8 rows high. A rectangle
    // without size maps to a single point, which the samples of bars rely on.
    return {(layoutRect.minX() - origin.x) * scale, (top - layoutRect.maxY()) * scale, layoutRect.width * scale,
            layoutRect.height * scale};
}

// The margin widens the rectangle on all four sides, and its edges count as inside.
bool inside(const Rect& rect, double x, double y, double margin)
{
    return x >= rect.minX() - margin && x <= rect.maxX() + margin && y >= rect.minY() - margin &&
           y <= rect.maxY() + margin;
}

// Everything the layout says is drawn: each glyph's ink, each rule's band and each path's box.
std::vector<Rect> drawnAreas(const TMBFormulaPresentation& presentation)
{
    const auto& layout = presentation.layout();
    std::vector<Rect> areas;
    for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
        const Rect glyphInk = presentation.glyphLines()[i].inkBounds();
        // A glyph without ink has no area to add.
        if (!glyphInk.isNull()) {
            // Ink bounds are measured from the glyph's own origin and have to be moved to where
            // the layout puts it.
            areas.push_back(glyphInk.offsetBy(layout.glyphs[i].x, layout.glyphs[i].y));
        }
    }
    for (const auto& rule : layout.rules) {
        // A rule's y is its centre line: y 5 with thickness 2 covers 4 to 6.
        areas.push_back({rule.x, rule.y - rule.thickness / 2, rule.width, rule.thickness});
    }
    for (const auto& path : layout.paths) {
        // Starting from the null rectangle keeps the union to the path's own points; a zero
        // rectangle would stretch the box to the layout's origin.
        Rect box = Rect::null();
        for (const auto& point : path.points) {
            // Half the line width on each side of a point covers the thickness of the stroke.
            box = box.united(
                {point.x - path.lineWidth / 2, point.y - path.lineWidth / 2, path.lineWidth, path.lineWidth});
        }
        areas.push_back(box);
    }
    return areas;
}

TEST_F(FormulaPresentationTest, PicturesPutInkWhereTheLayoutSays)
{
    const std::u16string bodies[] = {u"\\frac{a+b}{c}", u"\\sqrt{x^2+1}", u"x_1^2+y_{i}", u"(a+b)[c]\\cdot\\pi"};
    // Four pixels to the point make thin bars thick enough to have solid pixels in their middle.
    constexpr double scale = 4;
    std::vector<TMB::Graphics::Image> rasters;
    for (const auto& body : bodies) {
        SCOPED_TRACE(TMB::Loftra::TMBToUTF8(body));
        const auto presentation = present(body);
        ASSERT_TRUE(presentation);
        const auto raster = presentation->rasterPreview(scale);
        // The picture's size is in whole points, so the cast drops nothing.
        EXPECT_EQ(raster.width(), static_cast<int>(presentation->image().size().width * scale));
        EXPECT_EQ(raster.height(), static_cast<int>(presentation->image().size().height * scale));

        std::vector<Rect> areas;
        for (const Rect& area : drawnAreas(*presentation)) {
            areas.push_back(toPixels(*presentation, scale, area));
        }
        int inked = 0;
        for (int y = 0; y < raster.height(); ++y) {
            for (int x = 0; x < raster.width(); ++x) {
                const Color pixel = raster.pixel(x, y);
                // Nearly transparent pixels at the soft edges of shapes are not counted as ink.
                if (pixel.alpha < 0.1) {
                    continue;
                }
                ++inked;
                EXPECT_NEAR(pixel.red, ink.red, 0.02);
                EXPECT_NEAR(pixel.blue, ink.blue, 0.02);
                // Tests the pixel's centre, with a margin of 1.5 pixels for smoothed edges, which
                // is 0.375 points at this scale.
                const bool expected = std::any_of(
                    areas.begin(), areas.end(), [&](const Rect& area) { return inside(area, x + 0.5, y + 0.5, 1.5); });
                EXPECT_TRUE(expected) << "stray ink at pixel " << x << "," << y;
            }
        }
        // Without this a blank picture would pass, as the loop above finds no stray ink in it.
        EXPECT_GT(inked, 50);
        // Every glyph leaves ink inside its own box.
        const auto& layout = presentation->layout();
        for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
            const Rect glyphInk = presentation->glyphLines()[i].inkBounds();
            const Rect box = toPixels(*presentation, scale, glyphInk.offsetBy(layout.glyphs[i].x, layout.glyphs[i].y));
            int count = 0;
            // The box is rounded outwards and then clipped to the raster, so no pixel outside it
            // is read.
            for (int y = std::max(0, int(box.minY())); y < std::min(raster.height(), int(std::ceil(box.maxY()))); ++y) {
                for (int x = std::max(0, int(box.minX())); x < std::min(raster.width(), int(std::ceil(box.maxX())));
                     ++x) {
                    count += raster.pixel(x, y).alpha > 0.5;
                }
            }
            EXPECT_GT(count, 0) << "glyph " << i << " left no ink in its box";
        }
        // Fraction bars are solid across their middle, in the formula's colour.
        for (const auto& rule : layout.rules) {
            // Zero height at the rule's y gives its centre line, away from the soft upper and
            // lower edges.
            const Rect band = toPixels(*presentation, scale, {rule.x, rule.y, rule.width, 0});
            const Color middle = raster.pixel(int(band.minX() + band.width / 2), int(band.minY()));
            EXPECT_GT(middle.alpha, 0.9);
            EXPECT_NEAR(middle.green, ink.green, 0.02);
        }
        // The radical's overbar is solid halfway along.
        for (const auto& path : layout.paths) {
            // Points 3 and 4 are taken as the ends of the overbar, so this depends on the order in
            // which the layout lists a path's points and needs at least five of them.
            const auto& from = path.points[3];
            const auto& to = path.points[4];
            const Rect point = toPixels(*presentation, scale, {(from.x + to.x) / 2, (from.y + to.y) / 2, 0, 0});
            EXPECT_GT(raster.pixel(int(point.minX()), int(point.minY())).alpha, 0.9);
        }
        rasters.push_back(raster);
    }

    // One picture of all of them on white, for a person to look at.
    int width = 0;
    int height = 0;
    for (const auto& raster : rasters) {
        width = std::max(width, raster.width());
        height += raster.height() + 20;
    }
    // Leaves 20 pixels around and between the pictures: heights of 80 and 100 give 100 + 120 + 20
    // = 240, with the second drawn at 120 and ending at 220.
    const auto sheet = TMB::Graphics::Image::create(width + 40, height + 20);
    const auto context = sheet.drawingContext();
    // The rasters are transparent where there is no ink, so the white has to be painted before
    // they are drawn over it.
    cairo_set_source_rgb(context.get(), 1, 1, 1);
    cairo_paint(context.get());
    double y = 20;
    for (const auto& raster : rasters) {
        cairo_set_source_surface(context.get(), raster.surface(), 20, y);
        cairo_paint(context.get());
        y += raster.height() + 20;
    }
    const std::string path = ::testing::TempDir() + "formula-presentations.png";
    ASSERT_TRUE(sheet.writePNG(path));
    RecordProperty("picture", path);
    std::printf("formula pictures written to %s\n", path.c_str());
}

} // namespace

// A formula wider than the room it is given goes on below before a relation of its top level; the first
// line keeps the baseline, and a formula without such a relation stays whole.
TEST_F(FormulaPresentationTest, AWideFormulaBreaksBeforeTopLevelRelations)
{
    // Two relations stand at the top level. The third, inside the numerator, must not become a
    // place to break.
    const std::u16string body = u"a + b + c + d = e + f + g + h \\le \\frac{i + j = k}{l}";
    const auto whole = present(body);
    ASSERT_TRUE(whole);
    const TMBFormulaLayout& one = whole->layout();
    // Gives the x of the first glyph with this text in the unbroken layout, or 0 when there is
    // none, which the assertions below catch. They also require the equals sign to lie left of the
    // other relation, which rules out the numerator's.
    const auto xOf = [&](std::u16string_view text) {
        const auto found = std::find_if(one.glyphs.begin(), one.glyphs.end(),
                                        [&](const TMBFormulaPlacedGlyph& glyph) { return glyph.text == text; });
        return found == one.glyphs.end() ? 0.0 : found->x;
    };
    const double equals = xOf(u"=");
    const double lessOrEqual = xOf(u"\u2264");
    const double em = 15;
    ASSERT_GT(equals, 0);
    ASSERT_GT(lessOrEqual, equals);
    struct Case {
        const char* name;
        double width;
        std::size_t lines;
        bool fits; // every line within the width
    };
    // Widths derive from the unbroken layout. A second line holds what follows its relation plus
    // an indent of one em: with a total of 300 and the second relation at 190, the lines need 190
    // and 110 + 15 = 125, so 191 is room enough for two. Where even one stretch is too wide, it
    // overflows rather than breaking elsewhere, hence three lines at both narrow widths.
    const Case cases[] = {
        {"room for all", one.width + 1, 1, true},
        {"room up to the second relation", std::max(lessOrEqual, one.width - lessOrEqual + em) + 1, 2, true},
        {"room for the first stretch only", equals + 1, 3, false},
        {"less room than any stretch", 10, 3, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The last argument is the available width, which present() leaves out.
        const auto wrapped =
            TMBFormulaPresentation::presentationWithBody(body, {10, 7}, 42, Font::system(em), ink, nullptr, test.width);
        ASSERT_TRUE(wrapped);
        const TMBFormulaLayout& layout = wrapped->layout();
        std::size_t laterLines = 0;
        // A further line is recognised by a relation below the baseline at exactly one em; the
        // numerator's equals sign does not stand at that x.
        for (const auto& glyph : layout.glyphs)
            laterLines += (glyph.text == u"=" || glyph.text == u"\u2264") && glyph.y < 0 && std::abs(glyph.x - em) < 1e-6;
        EXPECT_EQ(laterLines + 1, test.lines) << "each further line starts with its relation, one em in";
        EXPECT_EQ(layout.glyphs.front().y, 0) << "the first line keeps the baseline";
        // The ascent stays that of the unbroken formula, even when the fraction has moved to a
        // lower line.
        EXPECT_EQ(layout.ascent, one.ascent);
        EXPECT_EQ(layout.width <= test.width, test.fits);
        // Each further line adds at least one full unbroken height: with ascent 12 and descent 8,
        // three lines reach down 8 + 2 * 20 = 48 or more.
        EXPECT_GE(layout.descent, one.descent + double(test.lines - 1) * (one.ascent + one.descent));
    }
    // Plus signs are binary operators, not relations, so even a width of 20 leaves this on one
    // line.
    const auto unbroken = TMBFormulaPresentation::presentationWithBody(u"a + b + c + d + e + f", {10, 7}, 42,
                                                                       Font::system(em), ink, nullptr, 20);
    ASSERT_TRUE(unbroken);
    EXPECT_EQ(unbroken->layout().width, present(u"a + b + c + d + e + f")->layout().width)
        << "nothing to break before: one line";
}
