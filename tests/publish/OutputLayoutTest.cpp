// The output layout: refusals of its width and style, the flow inset, print bands that cover every
// line, a wide table widening the page, and decorated text in table cells.

#include "TMBCore/layout/TMBTableLayout.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/TMBOutputLayout.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace TMB::Loftra {
namespace {

// Lays out one Markdown text at the given width for the tests below. Fonts are pinned on each
// call, before anything is measured, so the sizes do not depend on which fonts a machine has or on
// which test runs first. The session ends with the call, so the tests use the returned layout
// without it.
TMBOutputLayout prepare(const std::string& markdown, double width, const std::optional<TMBPublishStyle>& style = {})
{
    Testing::pinTestFonts();
    const TMBLoftraSession session(TMBFromUTF8(markdown));
    return TMBPrepareOutputLayout(session, std::nullopt, style, width,
                                  {.colors = Graphics::defaultSystemColors(), .images = nullptr});
}

// Turns a refusal into text that a table of cases can hold: the message of a
// std::invalid_argument, or "" when the step succeeds. Other exceptions pass through and fail the
// test.
std::string refusal(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

TEST(OutputLayoutTest, RefusesWidthsAndStylesOutsideTheirBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double width;
        std::optional<TMBPublishStyle> style;
        std::string expected;
    };
    const std::string width = "Output width is not positive and finite";
    const std::string bounds = "Publish typography is outside supported bounds";
    // The body sizes 7 and 29 are just outside the range, and 28 shows that its upper end is
    // included. The rows with NaN matter because it makes every ordered comparison false: a plain
    // "less than or equal to zero" check would let it through.
    const Case cases[] = {
        {"zero", 0, {}, width},
        {"negative", -5, {}, width},
        {"infinite", infinity, {}, width},
        {"not a number", nan, {}, width},
        {"body 7", 400, TMBPublishStyle{.bodySize = 7}, bounds},
        {"body 29", 400, TMBPublishStyle{.bodySize = 29}, bounds},
        {"heading scale 0.5", 400, TMBPublishStyle{.headingScale = 0.5}, bounds},
        {"spacing 21", 400, TMBPublishStyle{.lineSpacing = 21}, bounds},
        {"spacing not a number", 400, TMBPublishStyle{.lineSpacing = nan}, bounds},
        {"body 28 is fine", 400, TMBPublishStyle{.bodySize = 28}, ""},
        {"no style is fine", 400, {}, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The layout is made inside the lambda, so that its exception is thrown where refusal can
        // catch it.
        EXPECT_EQ(refusal([&] { prepare("# Title\n\nBody text.\n", test.width, test.style); }), test.expected);
    }
}

// The 16 points are 8 on each side, which is why the first item starts at x = 8. Width 400 gives
// 384, while 16 and 3 would give 0 and -13 and are raised to 1.
TEST(OutputLayoutTest, TheFlowIsSixteenPointsNarrowerAndNeverBelowOnePoint)
{
    EXPECT_EQ(prepare("Text\n", 400).flowWidth, 384);
    EXPECT_EQ(prepare("Text\n", 16).flowWidth, 1);
    EXPECT_EQ(prepare("Text\n", 3).flowWidth, 1);
    const TMBOutputLayout layout = prepare("Text\n", 400);
    ASSERT_FALSE(layout.presentation->frame.items.empty());
    EXPECT_EQ(layout.presentation->frame.items.front().origin->x, 8) << "the flow starts at (8, 0)";
}

// Bands are the strips of the page that must not be cut when it is printed, so a line without one,
// or a band outside the layout's size, could lose text on paper.
TEST(OutputLayoutTest, EveryLineHasABandAndTheSizeCoversThem)
{
    // One long paragraph supplies many wrapped lines, and the heading, list and code block add
    // lines of other kinds.
    std::string text = "# Heading\n\n";
    for (int i = 0; i < 30; ++i)
        text += "A sentence that wraps across the narrow page again and again. ";
    text += "\n\n- item\n- item\n\n```\ncode\nmore code\n```\n";
    const TMBOutputLayout layout = prepare(text, 300);
    EXPECT_GT(layout.printLines.size(), 10u);
    EXPECT_GE(layout.printBands.size(), layout.printLines.size());
    // Holds the lowest edge of all the bands, since the last band in the list need not be the
    // lowest.
    double bottom = 0;
    for (const TMBPrintBand& band : layout.printBands) {
        EXPECT_GT(band.width, 0);
        EXPECT_GT(band.height, 0);
        EXPECT_LE(band.x + band.width, layout.width);
        bottom = std::max(bottom, band.y + band.height);
    }
    EXPECT_LE(bottom, layout.height);
    EXPECT_EQ(layout.width, std::ceil(layout.width));
    EXPECT_EQ(layout.width, 300) << "nothing wider than the page";
    // Every line's band holds its baseline.
    for (const auto& [key, band] : layout.printLines) {
        EXPECT_GE(key.baseline, band.y);
        EXPECT_LE(key.baseline, band.y + band.height);
    }
    // The height here is that of one sheet, not of the whole layout: what has to fit is the
    // tallest piece that cannot be split. A sheet of no width is refused too.
    EXPECT_TRUE(TMBPrintSizeFits(layout, 300, 200));
    EXPECT_FALSE(TMBPrintSizeFits(layout, 300, 5)) << "a line is taller than 5 points";
    EXPECT_FALSE(TMBPrintSizeFits(layout, 0, 200));
}

TEST(OutputLayoutTest, AWideTableWidensThePageAndAStyleSetsTheBody)
{
    // Builds a table with eight headed columns, too many for the 284 points that a width of 300
    // leaves for the flow. The page must grow, or the last columns would be cut off.
    std::string header = "|";
    std::string rule = "|";
    std::string row = "|";
    for (int column = 0; column < 8; ++column) {
        header += " Column heading " + std::to_string(column) + " |";
        rule += "---|";
        row += " value |";
    }
    const TMBOutputLayout wide = prepare(header + "\n" + rule + "\n" + row + "\n", 300);
    EXPECT_GT(wide.width, 300) << "the table reaches past the width asked for";

    // Spacing is zero in both, so only the body size affects the height. The ratio is 24/10 = 2.4,
    // which leaves room for rounding above the factor of 2 tested below.
    const TMBOutputLayout small = prepare("Body text.\n", 400, TMBPublishStyle{.bodySize = 10, .lineSpacing = 0});
    const TMBOutputLayout large = prepare("Body text.\n", 400, TMBPublishStyle{.bodySize = 24, .lineSpacing = 0});
    ASSERT_EQ(small.printBands.size(), 1u);
    ASSERT_EQ(large.printBands.size(), 1u);
    EXPECT_GT(large.printBands[0].height, 2 * small.printBands[0].height);
    const TMBOutputLayout spaced = prepare("Body text.\n", 400, TMBPublishStyle{.bodySize = 10, .lineSpacing = 12});
    // The tolerance of 1 allows for rounding of the line height.
    EXPECT_NEAR(spaced.printBands[0].height, small.printBands[0].height + 12, 1) << "line spacing adds to the line";
}

// A table cell's struck, linked and highlighted text prints with its decorations, on whichever line of the
// cell it falls, as a paragraph's does: no decoration is left pending, which would refuse the whole page.
TEST(OutputLayoutTest, DecoratedTextInATableCellPrintsDecorated)
{
    struct Case {
        const char* name;
        const char* decorated;
        TMBTextDecorationKind kind;
    };
    const Case cases[] = {
        {"struck", "~~gone~~", TMBTextDecorationKind::strikethrough},
        {"linked", "[web](https://example.com)", TMBTextDecorationKind::underline},
        {"highlighted", "==mark==", TMBTextDecorationKind::highlight},
    };
    // Used twice before the decorated text, this pushes it off the cell's first line.
    const std::string words = "Words that wrap the narrow cell onto more lines and then ";
    for (const Case& test : cases) {
        for (const std::string& cell : {std::string(test.decorated), words + words + test.decorated}) {
            SCOPED_TRACE(std::string(test.name) + (cell == test.decorated ? " alone" : " after wrapped words"));
            // Declared outside the assertion because the macro runs its statement in a scope of
            // its own.
            TMBOutputLayout page;
            ASSERT_NO_THROW(page = prepare("| a | b |\n|---|---|\n| " + cell + " | x |\n", 300));
            const TMBWritingPresentation& shown = *page.presentation;
            EXPECT_TRUE(shown.pendingDecorations.empty());
            ASSERT_EQ(shown.frame.items.size(), 1u);
            const TMBCTTableLayout& table = *shown.frame.items[0].table;
            // Row 0 is the header, so row 1 is the first row with the text under test, and cell 0
            // is its left column.
            const TMBCTTableCellLayout& laid = table.rows.at(1).cells.at(0);
            const std::size_t lines = laid.directionalLines.size();
            // Checks the test's own setup: the short cell must stay on one line and the long one
            // must wrap, or the two cases would test the same thing.
            EXPECT_EQ(lines > 1, cell != test.decorated);
            std::size_t found = 0;
            for (const TMBTextDecoration& decoration : shown.textDecorations) {
                if (decoration.kind != test.kind)
                    continue;
                ++found;
                // The decorated text ends the cell, so its line is the last one: index 0 when
                // alone, a higher one after the wrapped words.
                EXPECT_EQ(decoration.lineIndex, lines - 1) << "on the cell's last line";
                EXPECT_GT(decoration.width, 5);
                // The cell's x is measured from the table, so the table's origin is added before
                // comparing with the decoration's place on the page. The decoration must then lie
                // within the first column, give or take 0.01 for rounding.
                const double left = shown.frame.items[0].origin->x + *laid.x;
                EXPECT_GE(decoration.x, left - 0.01);
                EXPECT_LE(decoration.x + decoration.width, left + table.columnWidths.at(0) + 0.01);
            }
            // Without this count the loop would pass when no decoration of the wanted kind was
            // placed at all.
            EXPECT_GE(found, 1u);
        }
    }
}

// Formulas stand where their text is on paper too: a display formula's block and an inline formula.
TEST(OutputLayoutTest, FormulasArePlacedOnPaper)
{
    TMBOutputLayout page;
    ASSERT_NO_THROW(page = prepare("$$\nx^2\n$$\n\nTerm and $y$.\n", 300));
    // One placement is for the display formula and one for the formula inside the sentence.
    EXPECT_EQ(page.presentation->frame.assetPlacements.size(), 2u);
}

// Containers nested deeper than the page can indent print as the deepest indented one's content: no
// refusal, and no quote bar or list mark over the text.
TEST(OutputLayoutTest, DeepNestingPrintsWithItsBarsBesideTheText)
{
    // Two hundred nested quotes are far more than a 300-point page can indent. The plain paragraph
    // after them shows that the text returns to normal flow.
    const std::string deep = std::string(200, '>') + " deep quote\n\nafter\n";
    std::string list;
    // Two more spaces per level nest each item in the one before, so the last, "- item 29", starts
    // after 58 spaces.
    for (int level = 0; level < 30; ++level)
        list += std::string(std::size_t(level) * 2, ' ') + "- item " + std::to_string(level) + "\n";
    for (const std::string& markdown : {deep, list}) {
        SCOPED_TRACE(markdown.substr(0, 40));
        TMBOutputLayout page;
        ASSERT_NO_THROW(page = prepare(markdown, 300));
        const TMBWritingPresentation& shown = *page.presentation;
        for (std::size_t index = 0; index < shown.frame.items.size(); ++index) {
            const TMBPlacedFlowItem& item = shown.frame.items[index];
            for (const TMBFlowRect& bar : shown.quoteBars) {
                // Only a bar that shares some height with the item can cross its text. The
                // comparisons are strict, so a bar that ends exactly where the item begins is not
                // counted.
                if (bar.y < item.origin->y + *item.height && bar.y + bar.height > item.origin->y) {
                    EXPECT_LE(bar.x + bar.width, item.origin->x) << "a bar beside the text, not across it";
                }
            }
            for (const TMBListMark& mark : shown.listMarks) {
                // A mark names the item it belongs to, so it is matched by index and needs no
                // comparison of heights.
                if (mark.itemIndex == index) {
                    EXPECT_LE(mark.x + mark.width, item.origin->x + 0.01);
                }
            }
        }
    }
}

} // namespace
} // namespace TMB::Loftra
