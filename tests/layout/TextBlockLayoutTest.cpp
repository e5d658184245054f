/*
 * Checks the layout of text blocks, meaning fenced code and display formulas, as a stack of lines
 * with their heights, caret geometry, line feeds and ink bounds. The fixture's helper parses the
 * markdown, finds the fenced block and lays it out, keeping the session and typography for lookups
 * by offset. Failures come in two forms: a wrong kind of block or unprepared assets throw, while
 * an unusable width or a missing font returns an incomplete layout with an error text. Formulas
 * must be prepared first, and their backing and assets passed together.
 */
#include "LayoutFixture.h"

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;
using Testing::typographyOf;

class TextBlockLayoutTest : public Testing::LayoutTest {
protected:
    // Each call replaces the session and typography, so offsets of an earlier layout can no longer
    // be looked up through the members. Without the font, only blocks that have no empty line can
    // be completed.
    TMBCTTextBlockLayout layOut(const std::u16string& markdown, double width, bool withFont = true)
    {
        session.emplace(sessionOf(markdown));
        typography = typographyOf(*session);
        const auto item = Testing::itemOfKind(*typography.ownerIndex, TMBBlockKind::fencedCode);
        std::optional<Text::Font> font;
        if (withFont) {
            font = TMBWritingFont(TMBWritingBodyFont(TMBWritingMode::writing), TMBFace::code, 0);
        }
        return TMBLayoutCTTextBlock(*session, *typography.ownerIndex, item, typography.fullBacking, width, font, {});
    }

    std::optional<TMBLoftraSession> session;
    TMBWritingTypography typography;
};

TEST_F(TextBlockLayoutTest, EveryLineFeedStartsALine)
{
    const auto layout = layOut(u"```\none\ntwo\nthree\n```\n", 400);
    ASSERT_TRUE(layout.complete) << layout.error;
    ASSERT_EQ(layout.textLines.size(), 3u);
    // Only feeds between lines count as breaks: three lines have two, and the feed before the
    // closing fence adds neither a break nor an empty last line.
    ASSERT_EQ(layout.breaks.size(), 2u);
    const std::u16string_view writing = typography.fullBacking.string();
    for (std::size_t b = 0; b < layout.breaks.size(); ++b) {
        EXPECT_EQ(writing[layout.breaks[b].slice.begin], u'\n');
        EXPECT_EQ(layout.breaks[b].lineIndex, b);
        // A line's range stops before its feed, so the feed belongs to the break and not to the
        // line.
        EXPECT_EQ(layout.textLines[b].range.end, layout.breaks[b].slice.begin);
    }
    // Adds up the heights to show that lines are stacked from 0 without gaps and that the block's
    // height is exactly their sum.
    double top = 0;
    for (const auto& line : layout.textLines) {
        EXPECT_DOUBLE_EQ(line.top, top);
        EXPECT_TRUE(line.directional.geometry);
        top += line.height;
    }
    EXPECT_DOUBLE_EQ(layout.height, top);
}

TEST_F(TextBlockLayoutTest, InkIsMeasuredAtTheLinesBaselines)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        bool aboveFirstLine;
        bool belowLastLine;
    };
    // Box-drawing glyphs span a little more than the monospaced font's line, letters stay inside it.
    const Case cases[] = {
        {"letters", u"```\nabc\nxyz\n```\n", false, false},
        {"box drawing on the first line", u"```\n\u2502\u2588\nabc\n\nxyz\n```\n", true, false},
        {"box drawing on the last line", u"```\nabc\n\nxyz \u2502\u2588\n```\n", false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto layout = layOut(test.markdown, 400);
        ASSERT_TRUE(layout.complete) << layout.error;
        // Two conditions are told apart: ink that was not measured is absent, while measured ink
        // may be a null rectangle, as for the blank block at the end.
        ASSERT_TRUE(layout.ink && !layout.ink->isNull());
        // Ink is measured in the block's coordinates, with 0 at the top and y growing downwards,
        // so a negative minimum rises above the block and a maximum past the height hangs below
        // it.
        EXPECT_EQ(layout.ink->minY() < 0, test.aboveFirstLine) << layout.ink->minY();
        EXPECT_EQ(layout.ink->maxY() > layout.height, test.belowLastLine) << layout.ink->maxY();
        EXPECT_GT(layout.ink->maxY(), layout.textLines.back().top) << "reaches the last line";
        EXPECT_LT(layout.ink->minY(), layout.textLines.front().top + layout.textLines.front().height);
    }
    const auto empty = layOut(u"```\n\n```\n", 400);
    ASSERT_TRUE(empty.ink);
    EXPECT_TRUE(empty.ink->isNull()) << "an empty line leaves no ink";
}

TEST_F(TextBlockLayoutTest, LongLinesWrapWithoutCrossingTheLineFeed)
{
    const auto layout = layOut(u"```\naaaa bbbb cccc dddd eeee ffff\nx\n```\n", 60);
    ASSERT_TRUE(layout.complete) << layout.error;
    // At 60 points the first source line must wrap into at least three pieces, since the lone x
    // accounts for just one line.
    ASSERT_GT(layout.textLines.size(), 3u);
    for (std::size_t i = 1; i < layout.textLines.size(); ++i) {
        EXPECT_LE(layout.textLines[i - 1].range.end, layout.textLines[i].range.begin);
    }
    // Wrapping adds lines but no breaks. The one real feed refers to the last piece of the wrapped
    // line, whose range ends where the feed begins.
    EXPECT_EQ(layout.breaks.size(), 1u);
    EXPECT_EQ(layout.textLines[layout.breaks[0].lineIndex].range.end, layout.breaks[0].slice.begin);
}

TEST_F(TextBlockLayoutTest, EmptyLinesTakeTheExplicitFont)
{
    const auto layout = layOut(u"```\na\n\nb\n```\n", 400);
    ASSERT_TRUE(layout.complete) << layout.error;
    ASSERT_EQ(layout.textLines.size(), 3u);
    // An empty line has no typeset line, so code using it has to check for that; its height comes
    // from the font passed in, and its geometry still offers carets.
    EXPECT_FALSE(layout.textLines[1].line);
    const Text::Font font = TMBWritingFont(TMBWritingBodyFont(TMBWritingMode::writing), TMBFace::code, 0);
    EXPECT_DOUBLE_EQ(layout.textLines[1].height, font.ascent() + font.descent() + std::max(font.leading(), 0.0));
    const auto carets = layout.textLines[1].directional.geometry->caretsAt(layout.textLines[1].range.begin,
                                                                           *typography.ownerIndex->basis);
    EXPECT_EQ(carets.size(), 2u);

    // Without a font the first line still succeeds, because its characters carry their own; the
    // layout stops at the empty line and returns what it has.
    const auto fontless = layOut(u"```\na\n\nb\n```\n", 400, false);
    EXPECT_FALSE(fontless.complete);
    EXPECT_EQ(fontless.error, "text block empty line needs explicit CTFont");
    EXPECT_EQ(fontless.textLines.size(), 1u) << "keeps what was made before the refusal";
}

// A block with no content still gets a line of positive height.
TEST_F(TextBlockLayoutTest, EmptyBlockHasOneEmptyLine)
{
    const auto layout = layOut(u"```\n```\n", 400);
    ASSERT_TRUE(layout.complete) << layout.error;
    ASSERT_EQ(layout.textLines.size(), 1u);
    EXPECT_GT(layout.height, 0);
}

TEST_F(TextBlockLayoutTest, RefusalsOfOperands)
{
    // A width of 0 is reported in the result, whereas the calls below throw: item 0 is a
    // paragraph, not a text block, and item 5 does not exist.
    EXPECT_EQ(layOut(u"```\nx\n```\n", 0).error, "text block backing/width/index domain invalid");
    const auto session2 = sessionOf(u"Para\n");
    const auto typography2 = typographyOf(session2);
    try {
        TMBLayoutCTTextBlock(session2, *typography2.ownerIndex, 0, typography2.fullBacking, 100, std::nullopt, {});
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "text block requires genuine owner and resolved native assets");
    }
    EXPECT_THROW(
        TMBLayoutCTTextBlock(session2, *typography2.ownerIndex, 5, typography2.fullBacking, 100, std::nullopt, {}),
        std::invalid_argument);
}

TEST_F(TextBlockLayoutTest, MathBlockNeedsItsPreparedFormula)
{
    const auto session2 = sessionOf(u"$$\nx^2\n$$\n");
    const auto typography2 = typographyOf(session2);
    const auto item = Testing::itemOfKind(*typography2.ownerIndex, TMBBlockKind::mathBlock);
    try {
        TMBLayoutCTTextBlock(session2, *typography2.ownerIndex, item, typography2.fullBacking, 300, std::nullopt, {});
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "text block requires genuine owner and resolved native assets");
    }
    TMBAssetEnvironment environment{Graphics::defaultSystemColors(), std::make_shared<TMBLocalImageLoader>()};
    const auto prepared = TMBPrepareAssetFlowBacking(session2, *typography2.ownerIndex, typography2.fullBacking, 300,
                                                     std::nullopt, typography2.containerIndent, environment);
    ASSERT_EQ(prepared.assets.size(), 1u);
    ASSERT_TRUE(prepared.assets[0].reason.empty());
    // The prepared backing must be used here together with its assets; the plain backing was
    // refused above. No font is needed, as the block has no empty line.
    const auto layout = TMBLayoutCTTextBlock(session2, *typography2.ownerIndex, item, prepared.backing, 300,
                                             std::nullopt, prepared.assets);
    ASSERT_TRUE(layout.complete) << layout.error;
    EXPECT_GE(layout.height, prepared.assets[0].ascent + prepared.assets[0].descent);

    std::vector<TMBFlowAssetPlacement> placements;
    TMBPlaceTextBlockAssets(typography2.ownerIndex->items[item].owner, {10, 20}, layout, prepared.assets, placements);
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_DOUBLE_EQ(placements[0].width, prepared.assets[0].width);
    // The block's origin is added to the formula's place, so it cannot stand above y 20.
    EXPECT_GE(placements[0].y, 20);
}

} // namespace
} // namespace TMB::Loftra
