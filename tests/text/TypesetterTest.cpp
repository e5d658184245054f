/*
 * Breaks attributed text into lines and checks the breaks, the lines made from them and how lines
 * without glyphs shape and draw. The usual path is a loop: suggestLineBreak returns a count of
 * units from a start, createLine takes the range this gives, and the line's end is the next start.
 * Several tests compare two ways to one result: asking in order or from the last line, measuring a
 * long line in parts or whole, drawing a line with or without its glyphs. Drawing also fills a
 * store of drawn lines, which forgetDrawnLines empties.
 */
#include "TMBCore/platform/text/DrawnLines.h"
#include "TMBCore/platform/text/TMBText.h"
#include "TMBCore/platform/text/TransientGlyphs.h"
#include "support/LineChecks.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace TMB::Text;

namespace {

class TypesetterTest : public ::testing::Test {
protected:
    void SetUp() override { TMB::Testing::pinTestFonts(); }

    // With one advance for plain characters, a test can give its widths in columns and work out
    // the breaks by counting.
    static Attributes monospaced()
    {
        Attributes attributes;
        attributes.font = Font::monospacedSystem(15);
        return attributes;
    }

    // The advance of one cell of the monospaced font.
    static double column() { return makeLine(AttributedString(u"0", monospaced())).width(); }

    // Every line end from the text's start, breaking at a width.
    static std::vector<std::size_t> lineEnds(const AttributedString& text, double width)
    {
        const Typesetter typesetter(text);
        std::vector<std::size_t> ends;
        for (std::size_t start = 0; start < text.length();) {
            // The result is a count from start, not an offset in the text. It has to be at least
            // 1, even at width 0, or this loop would not end.
            start += typesetter.suggestLineBreak(start, width);
            ends.push_back(start);
        }
        return ends;
    }
};

TEST_F(TypesetterTest, BreaksMonospacedTextAtTheWidth)
{
    using Ends = std::vector<std::size_t>;
    struct Case {
        const char* name;
        std::u16string text;
        double columns;
        Ends ends;
    };
    // At 6 columns "aaa bbb" needs 7, so the line ends after the first space, at 4. At 7 it fits
    // and its trailing space hangs outside the width, giving 8. A line feed needs no width either:
    // "aaa" and its line feed share a line of 3 columns and end at 4. Where no opportunity fits,
    // the break falls between clusters, with at least one cluster to a line.
    const Case cases[] = {
        {"words", u"aaa bbb ccc", 6, Ends{4, 8, 11}},
        {"two words fit exactly", u"aaa bbb ccc", 7, Ends{8, 11}},
        {"exact fit", u"aaa bbb", 7, Ends{7}},
        {"just too narrow", u"aaa bbb", 6.99, Ends{4, 7}},
        {"trailing white space hangs", u"aaa     bbb", 3, Ends{8, 11}},
        {"white space at the end hangs", u"aaa   ", 3, Ends{6}},
        {"hyphen", u"well-known", 6, Ends{5, 10}},
        {"no break at a no-break space", u"aa\u00A0bb cc", 5, Ends{6, 8}},
        {"line feed stays on its line", u"aa\nbb", 100, Ends{3, 5}},
        {"empty line between line feeds", u"aa\n\nbb", 100, Ends{3, 4, 6}},
        {"CR LF ends one line", u"a\r\nb", 100, Ends{3, 4}},
        {"line feed after a full line", u"aaa\nb", 3, Ends{4, 5}},
        {"emergency break inside a long word", u"abcdefgh", 3, Ends{3, 6, 8}},
        {"emergency break then words", u"abcdefghij kl", 4, Ends{4, 8, 11, 13}},
        {"zero width takes one cluster", u"abc", 0, Ends{1, 2, 3}},
        {"emergency break keeps combining marks", u"e\u0301e\u0301e\u0301", 1, Ends{2, 4, 6}},
        {"emergency break keeps surrogate pairs", u"\u0101\U0001D400\u0101", 1, Ends{1, 3, 4}},
        {"infinite width", u"aaa bbb\nccc", std::numeric_limits<double>::infinity(), Ends{8, 11}},
    };
    const double cell = column();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lineEnds(AttributedString(c.text, monospaced()), c.columns * cell), c.ends);
    }
}

TEST_F(TypesetterTest, ProportionalLinesFitAndTheNextWordWouldNot)
{
    Attributes body;
    body.font = Font::system(15);
    const AttributedString text(u"The quick brown fox jumps over the lazy dog, and then the dog sleeps in the warm "
                                u"afternoon sun while the fox wanders off into the forest.",
                                body);
    const Typesetter typesetter(text);
    for (double width : {60.0, 100.0, 157.5, 230.0, 400.0}) {
        SCOPED_TRACE(width);
        for (std::size_t start = 0; start < text.length();) {
            const std::size_t count = typesetter.suggestLineBreak(start, width);
            const Line line = typesetter.createLine({start, start + count});
            // White space at the end may hang over the width, so it is left out; 1e-9 allows for
            // rounding.
            EXPECT_LE(line.width() - line.trailingWhitespaceWidth(), width + 1e-9);
            const std::size_t end = start + count;
            if (end < text.length()) {
                // Extends the line from its break up to the next space. Had that fitted, the break
                // came too early, so this checks that lines are filled as far as they go.
                std::size_t next = end;
                while (next < text.length() && text.string()[next] != u' ') {
                    ++next;
                }
                const Line longer = typesetter.createLine({start, next});
                EXPECT_GT(longer.width(), width);
            }
            start = end;
        }
    }
}

TEST_F(TypesetterTest, BrokenLinesKeepTheRunAndCaretRules)
{
    Attributes body;
    body.font = Font::system(15);
    // The text puts changes of direction, digits after Hebrew, a precomposed ffi, a line feed, a
    // combining mark and lam-alef in the way of breaks that move with the width.
    const AttributedString text(u"Shalom is \u05E9\u05DC\u05D5\u05DD \u05E2\u05DC\u05D9\u05DB\u05DD 123 in Hebrew, "
                                u"and o\uFB03ce \u05D0\u05D1 ends\n\u05D2\u05D3 e\u0301 \u0644\u0627 2024 x",
                                body);
    const Typesetter typesetter(text);
    for (double width : {40.0, 90.0, 150.0}) {
        SCOPED_TRACE(width);
        for (std::size_t start = 0; start < text.length();) {
            const Line line = typesetter.createLine({start, start + typesetter.suggestLineBreak(start, width)});
            SCOPED_TRACE(testing::Message() << "line from " << start);
            // The whole string is passed, not the line's part, because a line's range and caret
            // indices count from the start of the text.
            TMB::Testing::expectRunRules(line, text.string());
            TMB::Testing::expectCaretsAtGlyphEdges(line, text.string());
            start = line.range().end;
        }
    }
}

TEST_F(TypesetterTest, LinesWithoutGlyphsShapeTheSameGlyphsAgain)
{
    Attributes body;
    body.font = Font::system(15);
    Attributes raised = body;
    raised.baselineOffset = 4;
    AttributedString text(u"Shalom is \u05E9\u05DC\u05D5\u05DD \u05E2\u05DC 123 in Hebrew, and o\uFB03ce\tx "
                          u"\U0001F469\u200D\U0001F4BB e\u0301\n\u05D2\u05D3 \u0644\u0627 2024 ",
                          body);
    text.append(u"up", raised);
    text.append(u" end", body);
    // A text of one line (a heading, a list item) shapes its line again with a typesetter of its own.
    AttributedString oneLine(u"Shalom \u05E9\u05DC\u05D5\u05DD o\uFB03ce \U0001F469\u200D\U0001F4BB e\u0301 ", body);
    oneLine.append(u"up", raised);
    struct Case {
        // A reference, so that the address can tell below which text the case uses.
        const AttributedString& text;
        double width;
    };
    // The first two widths wrap the long text; at 2000 the short one stays on a single line.
    for (const Case& c : {Case{text, 45.0}, Case{text, 160.0}, Case{oneLine, 2000.0}}) {
        SCOPED_TRACE(c.width);
        const Typesetter typesetter(c.text);
        std::vector<Line> lines;
        // The step reads lines.back() after the body has added a line, so the vector is not empty
        // by then.
        for (std::size_t start = 0; start < c.text.length(); start = lines.back().range().end) {
            lines.push_back(typesetter.createLine({start, start + typesetter.suggestLineBreak(start, c.width)}));
        }
        ASSERT_EQ(lines.size() == 1, &c.text == &oneLine);
        // From here the same lines exist twice, with glyphs and without. Reading the runs of the
        // second kind has to shape them again with identical results, so the comparisons are
        // exact.
        const std::vector<Line> light = withoutGlyphs(lines);
        ASSERT_EQ(light.size(), lines.size());
        // Read from the last line up: each shapes alone, whatever was read before.
        for (std::size_t l = lines.size(); l-- > 0;) {
            SCOPED_TRACE(testing::Message() << "line " << l);
            const Line& full = lines[l];
            const Line& again = light[l];
            EXPECT_EQ(again.range(), full.range());
            EXPECT_EQ(again.width(), full.width());
            EXPECT_EQ(again.trailingWhitespaceWidth(), full.trailingWhitespaceWidth());
            EXPECT_EQ(again.ascent(), full.ascent());
            EXPECT_EQ(again.descent(), full.descent());
            EXPECT_EQ(again.leading(), full.leading());
            EXPECT_EQ(again.inkBounds(), full.inkBounds());
            // The end is included: a range of n units has n + 1 caret positions.
            for (std::size_t i = full.range().begin; i <= full.range().end; ++i) {
                EXPECT_EQ(again.offsetForStringIndex(i).primary, full.offsetForStringIndex(i).primary) << i;
                EXPECT_EQ(again.offsetForStringIndex(i).secondary, full.offsetForStringIndex(i).secondary) << i;
            }
            ASSERT_EQ(again.runs().size(), full.runs().size());
            for (std::size_t r = 0; r < full.runs().size(); ++r) {
                const GlyphRun& a = again.runs()[r];
                const GlyphRun& b = full.runs()[r];
                EXPECT_EQ(a.range, b.range);
                EXPECT_EQ(a.status, b.status);
                EXPECT_EQ(a.attributes->font, b.attributes->font);
                EXPECT_EQ(a.glyphs, b.glyphs);
                EXPECT_EQ(a.advances, b.advances);
                ASSERT_EQ(a.stringIndices.size(), b.stringIndices.size());
                for (std::size_t g = 0; g < b.glyphCount(); ++g) {
                    EXPECT_EQ(a.stringIndices[g], b.stringIndices[g]);
                    EXPECT_EQ(a.positions[g].x, b.positions[g].x);
                    EXPECT_EQ(a.positions[g].y, b.positions[g].y);
                }
            }
            TMB::Testing::expectCaretsAtGlyphEdges(again, c.text.string());
        }
        // Stripping lines already without glyphs must leave them able to shape again.
        EXPECT_EQ(withoutGlyphs(light).front().runs().size(), light.front().runs().size());
    }
}

// A line made without glyphs draws the very pixels of the line it was made from, and drawing it, again and
// among more lines than are kept for drawing, leaves it without glyphs.
TEST_F(TypesetterTest, DrawingALineWithoutGlyphsLeavesItWithout)
{
    Attributes body;
    body.font = Font::system(15);
    const AttributedString text(u"Shalom \u05E9\u05DC\u05D5\u05DD o\uFB03ce \U0001F469\u200D\U0001F4BB e\u0301, words that "
                                u"wrap onto more lines at a narrow width",
                                body);
    const Typesetter typesetter(text);
    std::vector<Line> lines;
    for (std::size_t start = 0; start < text.length(); start = lines.back().range().end) {
        lines.push_back(typesetter.createLine({start, start + typesetter.suggestLineBreak(start, 120)}));
    }
    ASSERT_GT(lines.size(), 2u);
    const std::vector<Line> light = withoutGlyphs(lines);
    // Draws one line with its baseline at y 28 on a 200 by 40 surface and returns the raw bytes. A
    // new cairo image surface starts out zeroed, so other values come from the drawing. The flush
    // must come before the data is read, and the copy is made while the surface still exists.
    const auto pixels = [](const Line& line) {
        TMB::Graphics::CairoSurfaceHandle surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40));
        TMB::Graphics::CairoContextHandle context(cairo_create(surface.get()));
        line.draw(context.get(), {4, 28});
        cairo_surface_flush(surface.get());
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        return std::vector<unsigned char>(data, data + cairo_image_surface_get_stride(surface.get()) * 40);
    };
    // Round 0 draws the lines for the first time; round 1 draws them after at least 1200 others.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t l = 0; l < lines.size(); ++l) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", line " << l);
            const std::vector<unsigned char> drawn = pixels(light[l]);
            // Two blank images would be equal too, so some byte has to be other than 0.
            EXPECT_NE(std::count(drawn.begin(), drawn.end(), 0), std::ptrdiff_t(drawn.size())) << "ink drawn";
            EXPECT_EQ(drawn, pixels(lines[l]));
            EXPECT_FALSE(TransientGlyphs::holdsGlyphs(light[l]));
        }
        // More lines drawn than are kept for drawing: the next round shapes the lines again.
        for (std::size_t drawn = 0; drawn < 1200;) {
            // A pass makes its lines anew instead of using light again. The count is tested
            // between passes, so the total may run somewhat over 1200.
            for (const Line& other : withoutGlyphs(lines)) {
                pixels(other);
                ++drawn;
            }
        }
    }
}

// The lines a thread drew last keep the text they were drawn from after every other holder let it go;
// forgetting them lets it go too.
TEST_F(TypesetterTest, ForgettingTheDrawnLinesLetsTheirTextGo)
{
    Attributes body;
    body.font = Font::system(15);
    auto characters = std::make_shared<const std::u16string>(u"words that wrap onto more lines at a narrow width");
    const std::weak_ptr<const std::u16string> watched = characters;
    {
        // Moving hands over the test's one strong reference. After this block the test itself
        // holds nothing but the weak pointer, so what keeps the string alive is the store of drawn
        // lines.
        const AttributedString text(std::move(characters), body);
        const Typesetter typesetter(text);
        std::vector<Line> lines;
        for (std::size_t start = 0; start < text.length(); start = lines.back().range().end) {
            lines.push_back(typesetter.createLine({start, start + typesetter.suggestLineBreak(start, 120)}));
        }
        TMB::Graphics::CairoSurfaceHandle surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40));
        TMB::Graphics::CairoContextHandle context(cairo_create(surface.get()));
        for (const Line& line : withoutGlyphs(lines)) {
            line.draw(context.get(), {4, 28});
        }
    }
    // Just more than 0, as lines drawn by earlier tests on this thread may be counted as well; the
    // weak pointer ties the check to this text.
    EXPECT_GT(drawnLinesKept(), 0u);
    EXPECT_FALSE(watched.expired()) << "the drawn lines keep their text";
    forgetDrawnLines();
    EXPECT_EQ(drawnLinesKept(), 0u);
    EXPECT_TRUE(watched.expired());
}

TEST_F(TypesetterTest, SeparatorsAndTheirTrailingSpacesTakeTheirOwnParagraphsLevel)
{
    // The space before each line separator goes back to the level of the paragraph the separator ends,
    // paragraphs of both directions taking turns in one text. A paragraph without strong characters
    // takes the default direction, also right after a right-to-left one, and an embedding does not change
    // its paragraph's direction.
    Attributes body;
    body.font = Font::system(15);
    // Seven paragraphs, split at 4, 8, 14, 18, 21 and 24 by line feeds, a carriage return and
    // U+2029. The ranges below are counted from this string and have to change with it.
    const AttributedString text(u"ab \n\u05D0\u05D1 \n\u05D2 cd \nef \n\u05D3,\r? \u2029\u202Bgh \n", body);
    const Typesetter typesetter(text);
    struct Case {
        const char* name;
        TextRange paragraph;
        bool rightToLeft;
    };
    // "? " has no strong character and follows a Hebrew paragraph, so a direction carried over
    // would show up as right to left.
    const Case cases[] = {
        {"left to right", {0, 4}, false},
        {"right to left", {4, 8}, true},
        {"right to left ending in Latin", {8, 14}, true},
        {"left to right again", {14, 18}, false},
        {"right to left once more", {18, 21}, true},
        {"no strong characters after right to left", {21, 24}, false},
        {"an embedding", {24, 29}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Line line = typesetter.createLine(c.paragraph);
        // The unit just before the separator. In {0, 4} that is index 2, the space; in {18, 21} it
        // is index 19, a comma.
        const std::size_t space = c.paragraph.end - 2;
        const auto& runs = line.runs();
        // Runs stand in visual order, so the one holding this unit can be at either end and is
        // looked up by range.
        const auto run = std::find_if(runs.begin(), runs.end(), [&](const GlyphRun& each) {
            return each.range.begin <= space && space < each.range.end;
        });
        ASSERT_NE(run, runs.end());
        EXPECT_EQ(run->rightToLeft(), c.rightToLeft);
    }
}

// A tab advances to the next stop of four columns from the line's start, so tab-indented code keeps its
// columns; on a stop it advances a whole stop.
TEST_F(TypesetterTest, TabsAdvanceToTheNextStopOfFourColumns)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t after; // the text offset whose caret is checked
        double columns;    // where that caret stands, in columns
    };
    // A tab is as wide as what is left to the stop: 3 columns after "a", 1 after "abc", and 4
    // after "abcd", where the line already stands on a stop.
    const Case cases[] = {
        {"leading tab", u"\tx", 1, 4},   {"after one letter", u"a\tx", 2, 4}, {"after three letters", u"abc\tx", 4, 4},
        {"on a stop", u"abcd\tx", 5, 8}, {"two tabs", u"\t\tx", 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AttributedString text(c.text, monospaced());
        // The typesetter is a temporary, gone after this statement; the line stays usable without
        // it.
        const Line line = Typesetter(text).createLine({0, c.text.size()});
        EXPECT_NEAR(line.offsetForStringIndex(c.after).primary, c.columns * column(), 1e-6);
    }
}

// A typesetter measures only as far as the lines asked for reach: the lines of a text broken from its
// start are the lines broken from each of their starts asked last first (which measures the whole text at
// once), across line separators, tabs, mixed fonts and right-to-left runs.
TEST_F(TypesetterTest, LinesBrokenInOrderAreTheLinesBrokenFromAnyStart)
{
    Attributes body;
    body.font = Font::system(15);
    Attributes larger;
    larger.font = Font::system(22);
    std::u16string lines;
    // Lines of 16 to 22 units, since the run of w goes from 1 to 7, separated by U+2028. The
    // wrapped breaks thus vary from line to line.
    for (int k = 0; k < 40; ++k) {
        lines += u"line " + std::u16string(static_cast<std::size_t>(k % 7) + 1, u'w') + u" of words\u2028";
    }
    AttributedString mixed(lines, body);
    // The ranges cut across separators and start inside a line: the second line covers 16 to 33,
    // so the font changes within it, at 30.
    mixed.setAttributes({30, 90}, larger);
    mixed.setAttributes({200, 230}, monospaced());
    struct Case {
        const char* name;
        AttributedString text;
        double width;
    };
    const Case cases[] = {
        {"separated lines", AttributedString(lines, body), 400},
        {"separated lines, wrapped", AttributedString(lines, body), 60},
        {"mixed fonts", mixed, 70},
        {"tabs", AttributedString(u"a\tbb\tccc\u2028\tdd\te\u2028x\ty\tz words after tabs\n\tq", monospaced()), 90},
        {"CR LF and line feeds", AttributedString(u"one two\r\nthree four\nfive six seven\r\neight", body), 50},
        {"right to left", AttributedString(u"abc \u05D0\u05D1\u05D2 def\u2028\u05D3\u05D4 gh ij kl mn", body), 40},
        {"one long line", AttributedString(std::u16string(600, u'm') + u" tail", body), 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This call breaks in text order with a typesetter of its own. The one below is new and
        // gets the last start first, so nothing measured in order helps it.
        const std::vector<std::size_t> ends = lineEnds(c.text, c.width);
        ASSERT_GT(ends.size(), 2u);
        const Typesetter typesetter(c.text);
        for (std::size_t k = ends.size(); k-- > 0;) {
            const std::size_t start = k == 0 ? 0 : ends[k - 1];
            EXPECT_EQ(start + typesetter.suggestLineBreak(start, c.width), ends[k]) << "line " << k;
        }
    }
}

TEST_F(TypesetterTest, ALongLineMeasuredInPartsBreaksAsWhenShapedWhole)
{
    // Breaking in text order shapes a line of text thousands of units long a part at a time. A right-to-left
    // paragraph after it makes the typesetter shape every line whole before the first break: the reference.
    Attributes body;
    body.font = Font::system(15);
    const auto repeated = [](std::u16string_view piece, std::size_t count) {
        std::u16string text;
        for (std::size_t k = 0; k < count; ++k) {
            text += piece;
        }
        return text;
    };
    struct Case {
        const char* name;
        std::u16string line;
    };
    const Case cases[] = {
        {"kerning pairs and ligatures", repeated(u"AVAWAToffiflTyVa.", 700)},
        {"kerning pairs only", repeated(u"AV", 5000)},
        {"words with spaces", repeated(u"www.a_ [[a]] fine words, office affairs. ", 300)},
        {"combining marks", repeated(u"e\u0301a\u0308o\u0302\u0323", 1500)},
        {"devanagari clusters", repeated(u"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F", 1100)},
        {"emoji sequences", repeated(u"\U0001F469\u200D\U0001F4BB\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA", 700)},
        {"tabs", repeated(u"a\tbb\tccc\t", 900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the premise that the line is long enough to be measured in parts. The tab case is
        // the shortest, at 9 * 900 = 8100 units.
        ASSERT_GT(c.line.size(), 8000u);
        // Both texts begin with the same line, and just the character after the line feed differs,
        // x or alef. Breaks within the line must therefore agree.
        const Typesetter inParts(AttributedString(c.line + u"\nx", body));
        const Typesetter whole(AttributedString(c.line + u"\n\u05D0", body));
        // Every few starts, at widths from a glyph or two to many: the breaks show the widths measured.
        for (std::size_t start = 0; start < c.line.size(); start += 7) {
            // The step of 7 shares no factor with the 17 units of the first piece, so starts come
            // to fall at each place in it, inside ligatures too.
            for (const double width : {9.5, 11.0, 23.5, 47.0, 333.3}) {
                // Starts rise, so both typesetters are asked in text order. The assertion ends the
                // test at the first difference.
                ASSERT_EQ(inParts.suggestLineBreak(start, width), whole.suggestLineBreak(start, width))
                    << "from " << start << " at " << width;
            }
        }
    }
}

TEST_F(TypesetterTest, RefusesStartsAndRangesOutsideTheText)
{
    const Typesetter typesetter(AttributedString(u"abc", monospaced()));
    // 3 is the text's length, so a loop over lines has to stop there before it asks again.
    EXPECT_THROW(typesetter.suggestLineBreak(3, 100), std::out_of_range);
    EXPECT_THROW(typesetter.createLine({2, 4}), std::out_of_range);
    // An empty range inside the text is refused with another exception than a range that leaves
    // the text.
    EXPECT_THROW(typesetter.createLine({1, 1}), std::invalid_argument);
    // A line starting within the text keeps the text's own offsets.
    EXPECT_EQ(typesetter.createLine({1, 3}).range(), (TextRange{1, 3}));
}

} // namespace
