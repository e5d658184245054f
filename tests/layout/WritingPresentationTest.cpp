/*
 * Lays out short Markdown texts and compares the presentation's geometry with positions worked out
 * from the frame, the fonts and a few fixed distances. Most tests go through the fixture, where a
 * session gives a typography and the two together give a presentation; moving the caret selects in
 * that same session and lays it out again. Others call the preparing functions themselves, to hand
 * in a margin, a proposal overlay or a frame laid out in slices. Horizontal positions mostly count
 * from the flow's left edge at x 40.
 */
#include "LayoutFixture.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/text/TransientGlyphs.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <chrono>

namespace TMB::Loftra {
namespace {

using Testing::presentationOf;
using Testing::sessionOf;
using Testing::typographyOf;

std::u16string markerText(const TMBListMark& mark)
{
    return std::u16string(mark.marker.string());
}

// The three members belong together: the typography is made from the session's text and mode, and
// the presentation from both. A test that changes the text or the mode itself has to rebuild the
// typography before it lays out again.
class WritingPresentationTest : public Testing::LayoutTest {
protected:
    // The reference returned leads into the presentation the fixture holds. The next call of this
    // method or of placeCaret replaces that presentation, so references taken from it must not be
    // used afterwards; tests copy what they still need.
    const TMBWritingPresentation& present(const std::u16string& markdown, double width = 600,
                                          TMBWritingMode mode = TMBWritingMode::writing)
    {
        session.emplace(sessionOf(markdown));
        // The mode is set before the typography is built, because the typography is made from the
        // session as it stands at that moment.
        session->mode = mode;
        typography = typographyOf(*session);
        presentation = presentationOf(*session, typography, width);
        return *presentation;
    }

    // Keeps the typography, since selecting leaves the text alone. The layout is made at the
    // helper's default width, not at a width given to present(), so a test that needs another
    // width can't place its caret this way.
    void placeCaret(std::uint64_t offset, TMBSelectionEdge edge)
    {
        TMBSelectionSet caret = TMBPlainSelectionSet({offset, offset});
        caret.anchorEdge = edge;
        caret.caretEdge = edge;
        session->selectVisualSet(caret);
        presentation = presentationOf(*session, typography);
    }

    // Empty until the first present(), which builds a new session in place for every text.
    std::optional<TMBLoftraSession> session;
    TMBWritingTypography typography;
    std::shared_ptr<const TMBWritingPresentation> presentation;
};

// For an empty text the caret has to be the one the frame itself keeps for this case, standing at
// the flow's left edge.
TEST_F(WritingPresentationTest, EmptyDocumentShowsTheEmptyCaret)
{
    const auto& shown = present(u"");
    ASSERT_TRUE(shown.caret);
    EXPECT_EQ(shown.caret, shown.frame.emptyCaret);
    EXPECT_EQ(shown.caret->x, 40);
}

TEST_F(WritingPresentationTest, CaretAtTheEndOfAParagraphFallsBackToItsOnlyEdge)
{
    present(u"Hello\n\nWorld\n");
    // After typing at the very end the committed caret has edge 0, but the end of a paragraph has only the
    // caret at the end of its last character.
    const auto carets =
        presentation->frame.items[0].paragraph->directional.geometry->caretsAt(5, *presentation->frame.basis);
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_EQ(carets[0].edge, TMBSelectionEdge::trailing);
    placeCaret(5, TMBSelectionEdge::leading);
    ASSERT_TRUE(presentation->caret) << "the writer must see a caret";
    // The geometry's x counts from the paragraph's own left edge, so the flow's 40 is added.
    // Equality shows that the trailing caret was taken although the leading one was asked for.
    EXPECT_DOUBLE_EQ(presentation->caret->x, 40 + carets[0].x);
    EXPECT_EQ(presentation->caret->width, 0);
    placeCaret(2, TMBSelectionEdge::leading);
    ASSERT_TRUE(presentation->caret);
}

TEST_F(WritingPresentationTest, EmptyListSlotCaretSpansTheItem)
{
    const auto& shown = present(u"- \n- b\n");
    const auto slot = shown.frame.items[0]; // a copy: placing the caret replaces the presentation
    ASSERT_EQ(slot.kind, TMBPlacementKind::empty);
    placeCaret(slot.item->projected.begin, TMBSelectionEdge::leading);
    ASSERT_TRUE(presentation->caret);
    // The slot has no text to measure, so the caret takes its place and height from the item
    // itself; its width is zero like that of other carets.
    EXPECT_EQ(*presentation->caret, (TMBFlowRect{slot.origin->x, slot.origin->y, 0, *slot.height}));
}

// Beside a tall formula or picture the caret is as high as the text of its line and stands on its
// baseline; the line itself stays as tall as the formula.
TEST_F(WritingPresentationTest, TheCaretByATallFormulaIsAsHighAsTheText)
{
    present(u"Text $\\frac{1}{\\frac{2}{\\frac{3}{\\frac{4}{5}}}}$ after.\n");
    const std::u16string writing(*session->visualMap()->text);
    // In the writing text the formula is the single character U+FFFC. The offsets tried below are
    // one inside the word before it, one directly before the formula and one directly after it.
    const std::size_t capsule = writing.find(u'\uFFFC');
    ASSERT_NE(capsule, std::u16string::npos);
    const TMBPlacedFlowItem& placed = presentation->frame.items[0];
    ASSERT_TRUE(placed.origin && placed.paragraph && placed.paragraph->local);
    const TMBCTParagraphLocalStorage& storage = *placed.paragraph->local;
    ASSERT_EQ(storage.ctLines.size(), 1u);
    // A line's top counts from its paragraph and its baseline from the line's top, so both are
    // added to the item's origin to compare them with the caret, which is in page coordinates.
    const double lineTop = placed.origin->y + storage.ctLines[0].top;
    const double lineHeight = storage.ctLines[0].height;
    const double baseline = lineTop + storage.lineMetrics[0].baseline;
    for (const std::uint64_t offset : {std::uint64_t(2), std::uint64_t(capsule), std::uint64_t(capsule + 1)}) {
        SCOPED_TRACE(offset);
        placeCaret(offset, TMBSelectionEdge::leading);
        ASSERT_TRUE(presentation->caret);
        const TMBFlowRect caret = *presentation->caret;
        // The nested fractions make the line more than twice as high as its text, so half the
        // line's height tells a caret of text height from one that took over the formula's.
        EXPECT_LT(caret.height, lineHeight / 2) << "not the formula's height";
        EXPECT_LT(caret.y, baseline);
        EXPECT_GT(caret.y + caret.height, baseline) << "it reaches below the baseline by the text's descent";
        EXPECT_LE(caret.y + caret.height, lineTop + lineHeight + 0.01);
    }
}

TEST_F(WritingPresentationTest, ListMarksSitBeforeTheirItems)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::vector<std::u16string> markers;
        bool task;
    };
    const Case cases[] = {
        {"bullets", u"- a\n- b\n- c\n", {u"\u2022", u"\u2022", u"\u2022"}, false},
        {"nested", u"- a\n  - b\n    - c\n", {u"\u2022", u"\u25E6", u"\u25AA"}, false},
        {"ordered from 9", u"9. a\n10. b\n11. c\n", {u"9.", u"10.", u"11."}, false},
        {"tasks", u"- [x] done\n- [ ] open\n", {u"\u2611", u"\u2610"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& shown = present(c.markdown);
        // Each item in these texts holds one short paragraph, nested ones too, so there are as
        // many marks as frame items and mark k belongs to item k.
        ASSERT_EQ(shown.listMarks.size(), c.markers.size());
        for (std::size_t k = 0; k < c.markers.size(); ++k) {
            const auto& mark = shown.listMarks[k];
            EXPECT_EQ(markerText(mark), c.markers[k]);
            EXPECT_EQ(mark.task, c.task);
            const auto& item = shown.frame.items[k];
            EXPECT_NEAR(mark.x + mark.width, item.origin->x - 6, 1e-9) << "ends 6 points before the text";
        }
    }
}

// A right-to-left item in a list or quote is indented from the right: its lines end one step before the
// flow's right edge, its marker stands 6 points right of them and its quote bar right of the marker's step.
TEST_F(WritingPresentationTest, RightToLeftItemsHaveTheirMarksAndBarsOnTheRight)
{
    const double width = 400;
    const auto& shown = present(u"- \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n- left to right\n\n"
                                u"> \u05E6\u05D9\u05D8\u05D5\u05D8\n",
                                width);
    // With a flow from 40 to 440 and a step s, the Hebrew line has to end at 440 - s and its
    // marker has to begin at 446 - s, inside the strip the indent leaves free.
    const double step = typography.containerIndent;
    const double flowRight = 40 + width;
    ASSERT_EQ(shown.listMarks.size(), 2u);
    const TMBPlacedFlowItem& hebrew = shown.frame.items[0];
    ASSERT_TRUE(hebrew.origin && hebrew.paragraph && hebrew.paragraph->local);
    // The indent doesn't show in the origin of a right-to-left item, which stays at the flow's
    // left edge. It shows in where the line ends, so the line's own offset and width are added
    // below.
    EXPECT_DOUBLE_EQ(hebrew.origin->x, 40) << "indented from the right";
    const auto& line = hebrew.paragraph->local->ctLines.front();
    const double lineRight = hebrew.origin->x + line.originX + line.line->width();
    EXPECT_NEAR(lineRight, flowRight - step, 0.5) << "the line ends one step before the right edge";
    EXPECT_NEAR(shown.listMarks[0].x, flowRight - step + 6, 1e-9) << "the marker 6 points right of the text";
    const TMBPlacedFlowItem& english = shown.frame.items[1];
    EXPECT_NEAR(shown.listMarks[1].x + shown.listMarks[1].width, english.origin->x - 6, 1e-9)
        << "a left-to-right item keeps its marker on the left";
    ASSERT_EQ(shown.quoteBars.size(), 1u);
    EXPECT_GT(shown.quoteBars[0].x, flowRight - step) << "the bar right of the quote's text";
    EXPECT_LT(shown.quoteBars[0].x + shown.quoteBars[0].width, flowRight);
}

// An item reads right to left when its first letter does, whatever digits, spaces and marks come before it.
TEST_F(WritingPresentationTest, AnItemIsIndentedFromTheRightWhenItsFirstLetterIsRightToLeft)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        bool fromRight;
    };
    // Digits, spaces and punctuation don't decide the direction. When nothing else follows, as in
    // the item that is just 42, the item is indented from the left like a Latin one.
    const Case cases[] = {
        {"a Hebrew word", u"- \u05E9\u05DC\u05D5\u05DD\n", true},
        {"digits, then Hebrew", u"- 42 \u05E9\u05DC\u05D5\u05DD\n", true},
        {"quote marks, then Arabic", u"> \"\u0639\u0631\u0628\u064A\"\n", true},
        {"punctuation, then Latin", u"- (42) left\n", false},
        {"Latin, then Hebrew", u"- a \u05E9\u05DC\u05D5\u05DD\n", false},
        {"an accented Latin letter, then Hebrew", u"- \u00E9 \u05E9\u05DC\u05D5\u05DD\n", false},
        {"digits only", u"- 42\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& shown = present(c.markdown);
        const TMBPlacedFlowItem& item = shown.frame.items[0];
        ASSERT_TRUE(item.origin);
        // The origin alone tells the side: an item indented from the left moves one step in from
        // 40, while one indented from the right stays at 40 and gives up the room at its other
        // end.
        EXPECT_DOUBLE_EQ(item.origin->x, c.fromRight ? 40 : 40 + typography.containerIndent);
    }
}

// A table whose header reads right to left has its first column on the right; the first lines of a row's
// cells share one baseline whatever their fonts; wrapped cell lines are as far apart as the body's.
TEST_F(WritingPresentationTest, TableColumnsFollowTheReadingOrderAndRowsShareABaseline)
{
    // Adds up the cell's place, the line's top within the cell and the ascent of the line. Fonts
    // of different ascent give equal sums only if their lines were moved against each other.
    const auto cellBaseline = [](const TMBCTTableCellLayout& cell) {
        const auto& line = cell.directionalLines.front();
        return *cell.y + line.top + line.line->ascent();
    };
    {
        const auto& shown = present(u"| \u05E9\u05DD | \u05EA\u05E4\u05E7\u05D9\u05D3 |\n|---|---|\n| a | b |\n");
        const auto& table = *shown.frame.items[0].table;
        // Cells keep their source order in the row and only their x is mirrored. The second row
        // holds Latin letters and still has to follow the header, as columns would not line up
        // otherwise.
        EXPECT_GT(*table.rows[0].cells[0].x, *table.rows[0].cells[1].x) << "the first column on the right";
        EXPECT_GT(*table.rows[1].cells[0].x, *table.rows[1].cells[1].x);
    }
    {
        const auto& shown = present(u"| a | b |\n|---|---|\n| a | b |\n");
        const auto& table = *shown.frame.items[0].table;
        EXPECT_LT(*table.rows[0].cells[0].x, *table.rows[0].cells[1].x);
    }
    {
        const auto& shown = present(u"| Name | Code | Word |\n|---|---|---|\n| plain | `code` | \u0639\u0631\u0628\u064A |\n");
        // Row 0 is the header, so row 1 is the one that mixes the body font, the code font and
        // Arabic text. Its first cell serves as the measure for the others.
        const auto& row = shown.frame.items[0].table->rows[1];
        for (std::size_t c = 1; c < row.cells.size(); ++c) {
            SCOPED_TRACE(c);
            EXPECT_NEAR(cellBaseline(row.cells[c]), cellBaseline(row.cells[0]), 0.01);
        }
    }
    {
        // Two words of 40 letters don't fit side by side in a flow 300 wide, so the cell has at
        // least two lines whose distance can be measured.
        const auto& shown = present(u"| Words |\n|---|\n| " + std::u16string(40, u'w') + u" " +
                                        std::u16string(40, u'w') + u" |\n",
                                    300);
        const auto& cell = shown.frame.items[0].table->rows[1].cells[0];
        ASSERT_GE(cell.directionalLines.size(), 2u);
        const double spacing = cell.directionalLines[1].top - cell.directionalLines[0].top;
        // The spacing is compared with the body's paragraph style and not with a number, so the
        // check still holds when the body's line height changes.
        const auto& body = typography.defaultSnapshot->defaultAttributes.paragraphStyle;
        ASSERT_TRUE(body);
        EXPECT_GE(spacing, body->minimumLineHeight - 0.01) << "the body's line spacing";
    }
}

TEST_F(WritingPresentationTest, DisplayFormulasAreCentredAndRightToLeftTablesStandAtTheRight)
{
    const double flowLeft = 40;
    const double flowRight = 40 + 600;
    {
        const auto& shown = present(u"$$\n\\frac{a}{b} = c\n$$\n");
        ASSERT_EQ(shown.frame.assetPlacements.size(), 1u);
        const auto& placement = shown.frame.assetPlacements[0];
        // The flow runs from 40 to 640, so the middle of the formula has to lie at 340, give or
        // take a point.
        EXPECT_NEAR(placement.x + placement.width / 2, (flowLeft + flowRight) / 2, 1) << "centred in the flow";
        const auto caret = TMBFlowCaret(shown.frame, shown.frame.assets[0].asset.visual.begin, TMBSelectionEdge::leading);
        ASSERT_TRUE(caret);
        EXPECT_NEAR(caret->x, placement.x, 1) << "the caret before the formula stands at its left edge";
    }
    {
        const auto& shown = present(u"$$\na + b + c + d + e + f = g + h + i + j + k + l = m + n\n$$\n", 200);
        ASSERT_EQ(shown.frame.assets.size(), 1u);
        const auto& asset = shown.frame.assets[0];
        // A formula can meet the width by being broken or by being scaled down. The intrinsic
        // width within 200 shows the break, and a drawn width equal to it shows that no scaling
        // was added.
        EXPECT_LE(asset.intrinsicWidth, 200) << "a formula too wide goes on below at a relation";
        EXPECT_EQ(asset.width, asset.intrinsicWidth) << "at its own size, not shrunk";
    }
    {
        const auto& shown = present(u"Text $x$ here.\n");
        ASSERT_EQ(shown.frame.assetPlacements.size(), 1u);
        EXPECT_LT(shown.frame.assetPlacements[0].x, flowLeft + 100) << "an inline formula stays in its line";
    }
    {
        const auto& shown = present(u"| \u05E9\u05DD | \u05EA\u05E4\u05E7\u05D9\u05D3 |\n|---|---|\n| a | b |\n");
        const auto& placed = shown.frame.items[0];
        ASSERT_TRUE(placed.origin && placed.table && placed.table->width);
        // The table is narrower than the flow, so its place shows in the right edge: origin plus
        // width has to reach 640. The left-to-right table below has to start at 40 instead.
        EXPECT_NEAR(placed.origin->x + *placed.table->width, flowRight, 0.01) << "a right-to-left table ends at the right";
    }
    {
        const auto& shown = present(u"| a | b |\n|---|---|\n| a | b |\n");
        EXPECT_DOUBLE_EQ(shown.frame.items[0].origin->x, flowLeft);
    }
}

// How dark a pixel is: 1 for black, 0 for white.
double darkness(const Graphics::Image& picture, double x, double y)
{
    // Coordinates are cut down to whole pixels. Multiplying by alpha makes a fully transparent
    // pixel count as white, whatever colour it holds.
    const Graphics::Color pixel = picture.pixel(static_cast<int>(x), static_cast<int>(y));
    return pixel.alpha * (1 - (pixel.red + pixel.green + pixel.blue) / 3);
}

TEST_F(WritingPresentationTest, CodeBoxesAreOutlinedAndTablesHaveRoundedCorners)
{
    const auto& shown = present(u"```\ncode\n```\n\n| a | b |\n|---|---|\n| c | d |\n");
    // The checks below use layout positions directly as pixel positions, so one point of the
    // layout has to be one pixel of the picture.
    const auto picture = TMBPresentationImage(shown, TMBDefaultPresentationStyle(Graphics::defaultSystemColors()), 700,
                                              *shown.frame.contentHeight + 60, 1);
    const auto& code = shown.frame.items[0];
    ASSERT_TRUE(code.origin && code.height && code.codeInset);
    // The item's origin is where the code text starts, and the box begins further left by the
    // inset. The pixel 4 points further in lies in the fill, which the outline is compared with.
    const double boxLeft = code.origin->x - TMBCodeInset::left;
    const double middle = code.origin->y + *code.height / 2;
    EXPECT_GT(darkness(picture, boxLeft, middle), darkness(picture, boxLeft + 4, middle) + 0.05)
        << "the box's edge is outlined, darker than its fill";
    const auto& table = shown.frame.items[1];
    ASSERT_TRUE(table.origin && table.height);
    // A square corner would put a rule on the origin itself. The same left edge is looked at again
    // halfway down, so that a table drawn without any edge doesn't pass.
    EXPECT_LT(darkness(picture, table.origin->x, table.origin->y), 0.02) << "no rule in the rounded corner";
    EXPECT_GT(darkness(picture, table.origin->x, table.origin->y + *table.height / 2), 0.08) << "the table's edge";
}

TEST_F(WritingPresentationTest, WideListNumbersWidenTheIndent)
{
    const auto& narrow = present(u"1. a\n2. b\n");
    // The step is taken out as a number here, because the next present() replaces the presentation
    // this reference leads into.
    const double step = narrow.frame.items[0].origin->x - 40;
    EXPECT_DOUBLE_EQ(step, typography.containerIndent);
    const auto& wide = present(u"1000. a\n1001. b\n\n- bullet\n");
    const double widened = wide.frame.items[0].origin->x - 40;
    Text::Attributes attributes;
    attributes.font = TMBWritingBodyFont(TMBWritingMode::writing);
    const double number = Text::makeLine(Text::AttributedString(u"1001.", attributes)).width();
    // A marker ends 6 points before its text, so a step of the number's width plus 8 leaves 2
    // points free at its left. The usual indent remains the least step, for numbers narrow enough
    // to fit it.
    EXPECT_DOUBLE_EQ(widened, std::max(typography.containerIndent, number + 8));
    // The bullet stands in a list of its own, without any number, and still takes the widened
    // step.
    EXPECT_DOUBLE_EQ(wide.frame.items[2].origin->x - 40, widened) << "for the whole document";
}

TEST_F(WritingPresentationTest, QuoteBarsSpanTheirParagraphs)
{
    const auto& shown = present(u"> one\n>\n> two\n>\n> three\n>\n> > nested\n");
    // Four paragraphs give two bars: one for the outer quote, running through the gaps between its
    // paragraphs, and one for the quote nested in it.
    ASSERT_EQ(shown.quoteBars.size(), 2u);
    const auto& first = shown.frame.items[0];
    const auto& last = shown.frame.items.back();
    const auto& bar = shown.quoteBars[0];
    EXPECT_DOUBLE_EQ(bar.y, first.origin->y);
    EXPECT_DOUBLE_EQ(bar.y + bar.height, last.origin->y + *last.height) << "down to the nested quote's end";
    EXPECT_DOUBLE_EQ(bar.width, 3);
    EXPECT_DOUBLE_EQ(shown.quoteBars[1].x - bar.x, typography.containerIndent) << "one step further right";
    EXPECT_EQ(shown.quoteColor, typography.quoteColor);
}

TEST_F(WritingPresentationTest, FootnoteLabelsShowOnlyWhenTheyFit)
{
    const auto& shown = present(u"Text[^n].\n\n[^n]: Note.\n");
    // Footnote labels are kept among the list marks, so with no list in the text the one mark
    // found is the label.
    ASSERT_EQ(shown.listMarks.size(), 1u);
    EXPECT_EQ(markerText(shown.listMarks[0]), u"n");
    EXPECT_FALSE(shown.listMarks[0].task);
    session.emplace(sessionOf(u"Text[^a-very-long-footnote-label].\n\n[^a-very-long-footnote-label]: Note.\n"));
    typography = typographyOf(*session);
    // Only 20 points are free at the left here, in place of the usual 40. A label too long for the
    // margin is left out altogether, not cut short.
    const auto narrowMargin = TMBPrepareWritingPresentation(*session, typography, {.width = 400, .origin = {20, 0}});
    EXPECT_TRUE(narrowMargin->listMarks.empty());
}

TEST_F(WritingPresentationTest, TextDecorationsFollowTheRunsFaces)
{
    // Emphasis and strong text change the font of a run but draw nothing beside the glyphs, so
    // they give no decoration, not even a pending one.
    EXPECT_TRUE(present(u"Plain *text* and **more**.\n").textDecorations.empty());
    EXPECT_TRUE(presentation->pendingDecorations.empty());

    const auto& highlighted = present(u"a ==hey== b\n");
    ASSERT_EQ(highlighted.textDecorations.size(), 1u) << "one for the span of the line";
    // The range counts in the writing text, where the equals signs are gone: 3 is the length of
    // the word alone.
    EXPECT_EQ(highlighted.textDecorations[0].range.end - highlighted.textDecorations[0].range.begin, 3u);
    const auto font = *typography.defaultSnapshot->defaultAttributes.font; // outlives the next present()
    for (const auto& decoration : highlighted.textDecorations) {
        EXPECT_EQ(decoration.kind, TMBTextDecorationKind::highlight);
        EXPECT_NEAR(decoration.height, font.ascent() + font.descent(), 1e-9);
        EXPECT_EQ(decoration.color.alpha, 0.22);
    }

    const auto& linked = present(u"[go](https://example.org)\n");
    ASSERT_EQ(linked.textDecorations.size(), 1u);
    const auto& underline = linked.textDecorations[0];
    EXPECT_EQ(underline.kind, TMBTextDecorationKind::underline);
    const auto& item = linked.frame.items[0];
    const double baseline = item.origin->y + item.paragraph->local->lineMetrics[0].baseline;
    // Font metrics count upwards from the baseline and page positions downwards, hence the minus.
    // The font's position is met by the middle of the line drawn, so half its height is added to
    // its top.
    EXPECT_NEAR(underline.y + underline.height / 2, baseline - font.underlinePosition(), 1e-9);
    EXPECT_NEAR(underline.color.alpha, 0.45, 1e-9);

    const auto& both = present(u"==~~x~~==\n");
    ASSERT_EQ(both.textDecorations.size(), 2u);
    EXPECT_EQ(both.textDecorations[0].kind, TMBTextDecorationKind::highlight);
    EXPECT_EQ(both.textDecorations[1].kind, TMBTextDecorationKind::strikethrough);
}

// A link wrapped across lines is underlined up to the last glyph of each line, never under the space the
// line breaks after; spaces inside a line stay underlined.
TEST_F(WritingPresentationTest, DecorationsStopAtTheLastGlyphOfALine)
{
    const auto& shown = present(u"[one two three four five six seven eight nine ten](https://example.org)\n", 120);
    const auto& item = shown.frame.items[0];
    const std::vector<TMBSlice> ranges = item.paragraph->local->lineRanges();
    ASSERT_GE(ranges.size(), 3u);
    const std::u16string_view writing = *session->visualMap()->text;
    EXPECT_EQ(shown.textDecorations.size(), ranges.size()) << "one underline per line";
    std::ptrdiff_t insideSpaces = 0;
    for (const TMBTextDecoration& decoration : shown.textDecorations) {
        // Line ranges count from the start of the paragraph and decorations from the start of the
        // writing text, so the item's begin is added before the two are compared.
        const std::uint64_t lineEnd = item.item->projected.begin + ranges[decoration.lineIndex].end;
        ASSERT_LT(decoration.range.begin, decoration.range.end);
        EXPECT_LE(decoration.range.end, lineEnd);
        EXPECT_NE(writing[decoration.range.end - 1], u' ') << "a space the line breaks after is not underlined";
        insideSpaces += std::count(writing.begin() + std::ptrdiff_t(decoration.range.begin),
                                   writing.begin() + std::ptrdiff_t(decoration.range.end), u' ');
    }
    // Shows that the lines hold several words, so that the spaces between them really were under
    // the line. With one word on each line the checks above would say nothing about them.
    EXPECT_GT(insideSpaces, 0);
}

// Writes the decorations as text, so that two presentations can be compared at once and a failure
// shows which entry differs. Colours are not part of it, so a difference in colour alone goes
// unnoticed.
std::string decorationDump(const TMBWritingPresentation& presentation)
{
    std::string dump;
    for (const TMBTextDecoration& d : presentation.textDecorations) {
        dump += std::to_string(d.range.begin) + "-" + std::to_string(d.range.end) + " item " +
                std::to_string(d.itemIndex) + " line " + std::to_string(d.lineIndex) + " kind " +
                std::to_string(static_cast<int>(d.kind)) + " at " + std::to_string(d.x) + "," + std::to_string(d.y) +
                " " + std::to_string(d.width) + "x" + std::to_string(d.height) + "\n";
    }
    for (const TMBTextDecorationPending& d : presentation.pendingDecorations) {
        dump += "pending " + std::to_string(d.range.begin) + "-" + std::to_string(d.range.end) + " faces " +
                std::to_string(d.faces) + " " + d.reason + "\n";
    }
    return dump;
}

// The typography records the decorated runs so that only the items they meet are looked at; the
// decorations must be those found by looking at every item's runs, also after typing (the record then
// spliced around the paragraph) and for runs without text.
TEST_F(WritingPresentationTest, DecorationsOfTheRecordedRunsAreThoseOfEveryItem)
{
    struct Case {
        const char* name;
        std::u16string markdown;
    };
    const Case cases[] = {
        {"paragraphs", u"A [link](x) here.\n\nPlain.\n\nSome ==mark== and ~~gone~~.\n"},
        {"containers", u"> quoted [a](x)\n\n- item ~~b~~\n- two\n\n# Head ==c==\n"},
        {"table", u"| a | [b](x) |\n|---|---|\n| ~~c~~ | d |\n"},
        {"a link without text", u"Before [](x) after.\n\nNext [y](z).\n"},
        {"nothing decorated", u"Plain *text* and `code`.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = sessionOf(c.markdown);
        auto built = typographyOf(edited);
        for (int step = 0; step < 3; ++step) {
            const auto shown = presentationOf(edited, built);
            TMBWritingPresentation everyItem = *shown;
            // Without the snapshot the recorded runs can't be used, so this copy gets its
            // decorations from the runs of all items. The copy starts with the decorations of the
            // first result, which the call has to replace: added ones would appear twice in the
            // dump.
            everyItem.frame.snapshot = nullptr;
            TMBPrepareTextDecorations(everyItem, edited, Graphics::defaultSystemColors());
            EXPECT_EQ(decorationDump(*shown), decorationDump(everyItem)) << "after " << step << " letters";
            // A letter typed at the start of the last block.
            const std::u16string text(*edited.buffer.text);
            const std::size_t blank = text.rfind(u"\n\n", text.size() - 2);
            // Without a blank line, as in the table case, the letter goes to the very start of the
            // text. In the containers case it goes before the number sign, so the first letter
            // typed turns the heading into a paragraph and the comparison also covers a block that
            // changes its kind.
            const std::size_t at = blank == std::u16string::npos ? 0 : blank + 2;
            edited.replaceSource({at, at}, u"w");
            built = typographyOf(edited, &built);
        }
    }
}

// Paragraphs a page lays out below the screen keep their lines without glyphs. Their decorations are the
// same as those of a frame laid out at once, and measuring them leaves those lines without glyphs: a long
// document's links, marks and struck text would otherwise bring every glyph of their lines back.
TEST_F(WritingPresentationTest, DecoratingLinesLaidOutBelowTheScreenLeavesThemWithoutGlyphs)
{
    std::u16string markdown;
    for (int k = 0; k < 8; ++k) {
        markdown += u"# Part ==marked==\n\nA [link that runs on](https://example.org) over words long enough to "
                    u"wrap onto the next line, then ~~struck~~ and plain words.\n\n- item [two](x)\n\n"
                    u"| a | [b](x) |\n|---|---|\n| c | d |\n\n";
    }
    const TMBLoftraSession shown = sessionOf(markdown);
    const TMBWritingTypography built = typographyOf(shown);
    // The first frame lays out only as far as 20 and leaves the rest for later; the loop then goes
    // on from it slice by slice until nothing is deferred.
    TMBFlowLayoutFrame sliced = Testing::frameOf(shown, built, 300, nullptr, 20);
    while (sliced.deferredFrom) {
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(built);
        // Width, gap and indent have to be those the helper uses for the frame laid out at once,
        // or the two dumps would differ in their positions.
        operands.width = 300;
        operands.gap = 12;
        operands.indentStep = TMBWritingContainerIndent(shown, built);
        // The operands point at the frame that the result is assigned to. That works because the
        // new frame is complete before the assignment replaces the old one; the operands are built
        // anew for each slice.
        operands.previous = &sliced;
        operands.layoutBudget = 200;
        sliced = TMBPrepareFlowFrame(shown, operands);
    }
    // These pointers lead into the lines held by the sliced frame, so that frame must not be
    // changed or replaced before the last loop has read them.
    std::vector<const Text::Line*> without;
    for (const TMBPlacedFlowItem& placed : sliced.items) {
        if (placed.paragraph && placed.paragraph->local) {
            for (const TMBCTDirectionalLine& line : placed.paragraph->local->ctLines) {
                if (line.line && !Text::TransientGlyphs::holdsGlyphs(*line.line)) {
                    without.push_back(&*line.line);
                }
            }
        }
    }
    ASSERT_GT(without.size(), 20u) << "the slices laid out most lines without glyphs";

    TMBWritingPresentation late{.frame = sliced};
    TMBPrepareTextDecorations(late, shown, Graphics::defaultSystemColors());
    TMBWritingPresentation atOnce{.frame = Testing::frameOf(shown, built, 300)};
    TMBPrepareTextDecorations(atOnce, shown, Graphics::defaultSystemColors());
    // Each part has five decorated spans: the mark in the heading, the long link, the struck word,
    // and the links in the list and in the table. Eight parts make 40, and a link that wraps adds
    // one for each further line.
    EXPECT_GE(late.textDecorations.size(), 8u * 5) << "one or more per decorated span";
    EXPECT_TRUE(late.pendingDecorations.empty());
    EXPECT_EQ(decorationDump(late), decorationDump(atOnce));
    for (const Text::Line* line : without) {
        EXPECT_FALSE(Text::TransientGlyphs::holdsGlyphs(*line)) << "line at " << line->range().begin;
    }
}

TEST_F(WritingPresentationTest, CardsFollowTopLevelSections)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        TMBWritingMode mode;
        std::size_t cards;
    };
    // A card begins at a first-level heading, and the text before the first one has a card of its
    // own; the second-level heading stays in the card of its section. Without any headings each of
    // the three paragraphs gets a card.
    const Case cases[] = {
        {"two sections and a preface", u"preface\n\n# One\n\ntext\n\n## Inner\n\nmore\n\n# Two\n\nend\n",
         TMBWritingMode::cards, 3},
        {"no headings", u"a\n\nb\n\nc\n", TMBWritingMode::cards, 3},
        {"writing mode", u"# One\n\ntext\n", TMBWritingMode::writing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& shown = present(c.markdown, 600, c.mode);
        EXPECT_EQ(shown.sectionCards.size(), c.cards);
        for (const auto& card : shown.sectionCards) {
            EXPECT_GT(card.height, 0);
            // Cards are 20 points wider than the flow of 600 they hold.
            EXPECT_DOUBLE_EQ(card.width, 620);
        }
    }
}

TEST_F(WritingPresentationTest, StalePresentationIsRefused)
{
    present(u"one\n");
    // A copy of the typography made for the text before the edit. Its ranges don't fit the longer
    // text, so laying out with it has to throw instead of giving wrong positions.
    const TMBWritingTypography old = typography;
    session->replaceSource({0, 0}, u"x");
    EXPECT_THROW(presentationOf(*session, old), std::invalid_argument);
}

// Proposals

TMBOverlayProposal proposalOf(const TMBLoftraSession& session, TMBHunkRange range, std::string data,
                              std::string name = "Claude")
{
    // The base is the session's text at the time of the call, so a proposal has to be made after
    // the last edit to count as one for this text. The range is a location and a length, not a
    // begin and an end. The uuid is the same on each call; a second proposal in one overlay needs
    // another.
    return {.uuid = "P1",
            .sourceKind = TMBProposalSource::assistant,
            .sourceName = std::move(name),
            .receivedAt = std::chrono::system_clock::now(),
            .baseData = TMBToUTF8(*session.buffer.text),
            .parts = {{.index = 0, .state = TMBPartState::pending, .range = range, .data = std::move(data)}}};
}

TEST_F(WritingPresentationTest, ProposalBoxesReserveTheirSpace)
{
    present(u"one\n\ntwo\n\nthree words\n");
    const auto source = std::u16string_view(*session->buffer.text);
    const std::uint64_t word = source.find(u"words");
    const auto overlay = TMBMakeProposalOverlay(*session, {proposalOf(*session, {word, 5}, "lines")}, nullptr);
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->parts.size(), 1u);
    const std::uint64_t writingWord = std::u16string_view(presentation->frame.basis->visual).find(u"words");
    // The word has five letters, so its last one is 4 after its first. The offset is looked up in
    // the writing text, because the proposal's range counts in the source.
    EXPECT_EQ(overlay->parts[0].anchor, writingWord + 4) << "the changed word's last writing offset";
    EXPECT_EQ(overlay->parts[0].tag, "AI");
    const auto shown = presentationOf(*session, typography, 600, overlay);
    ASSERT_EQ(shown->proposalMarks.size(), 1u);
    const auto& mark = shown->proposalMarks[0];
    EXPECT_DOUBLE_EQ(mark.box.height, mark.textRect.height + 38);
    EXPECT_GT(mark.textRect.height, 0);
    const auto& third = shown->frame.items[2];
    EXPECT_DOUBLE_EQ(mark.box.y, third.origin->y + *third.height + 12) << "below the third paragraph";
    // The room for the box is reserved as space after the item: the gap of 12 and then the box
    // itself, so that what follows starts below it.
    EXPECT_DOUBLE_EQ(third.trailingSpace, 12 + mark.box.height);
    ASSERT_EQ(mark.rects.size(), 1u) << "the changed word is outlined as one box";
    EXPECT_GT(mark.rects[0].width, 5 * 4.0) << "wide enough for the five letters";
    EXPECT_EQ(mark.tag.marker.string(), u"AI");

    const auto deletion = TMBMakeProposalOverlay(*session, {proposalOf(*session, {word, 5}, "")}, nullptr);
    const auto shownDeletion = presentationOf(*session, typography, 600, deletion);
    // With nothing to insert the box keeps only its fixed part. That is 34 here and 38 with a
    // preview, so 4 of those points come only with the text.
    EXPECT_DOUBLE_EQ(shownDeletion->proposalMarks.at(0).box.height, 34) << "no preview text";

    const auto atStart = TMBMakeProposalOverlay(*session, {proposalOf(*session, {0, 0}, "new first")}, nullptr);
    // Nothing stands before an insertion at offset 0 that the box could hang on. It therefore gets
    // no anchor, goes to the top of the page and pushes the first item down.
    EXPECT_FALSE(atStart->parts[0].anchor);
    const auto shownAtStart = presentationOf(*session, typography, 600, atStart);
    EXPECT_DOUBLE_EQ(shownAtStart->proposalMarks[0].box.y, 20) << "above the first item";
    EXPECT_GT(shownAtStart->frame.items[0].origin->y, 20 + shownAtStart->proposalMarks[0].box.height);

    // The same overlay is handed in again in focus mode, where it must neither show a mark nor
    // reserve any room.
    session->mode = TMBWritingMode::focus;
    typography = typographyOf(*session);
    const auto focused = presentationOf(*session, typography, 600, overlay);
    EXPECT_TRUE(focused->proposalMarks.empty());
    EXPECT_EQ(focused->frame.items[2].trailingSpace, 0);
}

TEST_F(WritingPresentationTest, AChangeAcrossLinesIsOutlinedLineByLine)
{
    std::u16string words;
    for (int i = 0; i < 40; ++i)
        words += u"word ";
    present(u"first\n\n" + words + u"\n", 300);
    const std::uint64_t start = std::u16string_view(*session->buffer.text).find(u"word");
    // The text ends in a space after the last word, so one unit less than its length makes the
    // range end at the last letter.
    const auto overlay =
        TMBMakeProposalOverlay(*session, {proposalOf(*session, {start, words.size() - 1}, "replaced")}, nullptr);
    const auto shown = presentationOf(*session, typography, 300, overlay);
    ASSERT_EQ(shown->proposalMarks.size(), 1u);
    const auto& rects = shown->proposalMarks[0].rects;
    const auto& paragraph = *shown->frame.items[1].paragraph->local;
    EXPECT_EQ(rects.size(), paragraph.ctLines.size()) << "one box per line of the changed paragraph";
    for (std::size_t i = 1; i < rects.size(); ++i)
        EXPECT_GT(rects[i].y, rects[i - 1].y);
}

TEST_F(WritingPresentationTest, ProposalsFromOtherTextsAreNotShown)
{
    present(u"one\n");
    TMBOverlayProposal other = proposalOf(*session, {0, 3}, "two");
    other.baseData = "something else\n";
    // A proposal made for another text gives no overlay at all, not one without parts, since its
    // range would point at unrelated words.
    EXPECT_EQ(TMBMakeProposalOverlay(*session, {other}, nullptr), nullptr);
}

TEST_F(WritingPresentationTest, ProposalPreviewsAreCappedAndNamesAreText)
{
    present(u"one\n");
    std::string twenty;
    for (int k = 1; k <= 20; ++k) {
        twenty += "line " + std::to_string(k) + "\n";
    }
    std::string huge(8u << 20, 'x');
    // A line break at every thousandth place makes lines of about a thousand letters, so this text
    // goes beyond both limits, the number of lines and the length of a line.
    for (std::size_t k = 1000; k < huge.size(); k += 1000) {
        huge[k] = '\n';
    }
    // The name holds format specifiers on purpose: it has to appear in the label letter for letter
    // and must not be used as a format.
    TMBOverlayProposal first = proposalOf(*session, {0, 3}, twenty, "%@ %s %n");
    TMBOverlayProposal second = proposalOf(*session, {0, 3}, huge, "");
    second.uuid = "P2";
    TMBProposalAnchors anchors;
    const auto overlay = TMBMakeProposalOverlay(*session, {first, second}, &anchors);
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->parts.size(), 2u);
    std::string expected;
    for (int k = 1; k <= 12; ++k) {
        expected += "line " + std::to_string(k) + "\n";
    }
    EXPECT_EQ(overlay->parts[0].preview, expected + "\u2026");
    EXPECT_EQ(overlay->parts[0].label.rfind("Proposed by %@ %s %n \u00B7 ", 0), 0u) << overlay->parts[0].label;
    const std::string& capped = overlay->parts[1].preview;
    // Twelve lines of 300 letters, each with 4 bytes for an ellipsis of 3 and a line break of 1,
    // and 8 bytes to spare make 3656 bytes as the bound, for an input of 8 MiB.
    EXPECT_LT(capped.size(), 12 * (300 + 4) + 8);
    EXPECT_EQ(capped.substr(capped.size() - 4), "\n\u2026");
    EXPECT_EQ(overlay->parts[1].tag, "AI");
    // Anchors are remembered under the proposal's uuid and the index of its part, so that a later
    // overlay built with the same map can find them.
    EXPECT_EQ(anchors.at("P1:0"), 0u);

    first.parts[0].state = TMBPartState::conflicted;
    // A conflicted part no longer has a place in the text. The map filled by the first overlay is
    // passed in again, as it is what still tells where the box belongs.
    first.parts[0].range.location = TMBOverlayLocationNotFound;
    const auto outdated = TMBMakeProposalOverlay(*session, {first}, &anchors);
    ASSERT_TRUE(outdated);
    EXPECT_TRUE(outdated->parts[0].outdated);
    EXPECT_EQ(outdated->parts[0].anchor, 0u) << "the anchor remembered while it was pending";
    EXPECT_NE(outdated->parts[0].label.find(" \u00B7 Outdated"), std::string::npos);
    const auto shown = presentationOf(*session, typography, 600, outdated);
    // The box is still shown, but with its range gone there are no words left to outline.
    EXPECT_TRUE(shown->proposalMarks.at(0).rects.empty());
}

} // namespace
} // namespace TMB::Loftra
