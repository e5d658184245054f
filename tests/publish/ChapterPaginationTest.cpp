// Chapter pages: a table set as a grid with its cells side by side, rows kept whole across page
// breaks, long chapters cut between lines, and a block too wide for the page printed smaller on its
// own, never refused and never leaving pages without text.

#include "TMBCore/publish/ChapterPagination.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/PrintScaling.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

namespace TMB::Loftra {
namespace {

// Paginates small Markdown chapters and judges the recorded cairo pages by the box around their
// ink, or by their pixels where colour matters. Most tests go through `paginate` and `inkOf`; the
// others call the layout or the output functions directly to compare two ways of printing one
// text. The literal bounds in the checks come from this page: ink may run from 64 to 595 - 64 =
// 531 across and from 64 to 842 - 64 = 778 down, with a point of slack.
const TMBPrintPage a4{
    .width = 595, .height = 842, .margin = 64, .imageFolder = std::nullopt, .documentURL = std::nullopt, .pictures = nullptr};

// The fonts are pinned before the session is made, because page counts and ink extents depend on
// the widths of the glyphs. Tests that don't come through here pin them themselves.
std::vector<TMBRecordedPage> paginate(const std::string& markdown, const TMBPrintPage& page = a4)
{
    Testing::pinTestFonts();
    const TMBLoftraSession session(TMBFromUTF8(markdown));
    return TMBPaginateChapter(session, TMBPublishPreset("Report"), page);
}

struct Extents {
    double x = 0, y = 0, width = 0, height = 0;
};

// The box around everything drawn on the page, in points from its top left corner. A page with
// nothing drawn gives a width and height of 0, which the check for pages without text relies on.
Extents inkOf(const TMBRecordedPage& page)
{
    Extents extents;
    cairo_recording_surface_ink_extents(page.get(), &extents.x, &extents.y, &extents.width, &extents.height);
    return extents;
}

TEST(ChapterPaginationTest, ATableIsAGridInsideThePrintableWidth)
{
    const auto table = paginate("| Name | Role |\n|---|---|\n| Ada | Author |\n| Brook | Editor |\n");
    // The same six words as separate paragraphs, to give a height that the grid must stay under.
    const auto stacked = paginate("Name\n\nRole\n\nAda\n\nAuthor\n\nBrook\n\nEditor\n");
    ASSERT_EQ(table.size(), 1u);
    const Extents grid = inkOf(table[0]);
    EXPECT_NEAR(grid.x, 64 + 8, 1) << "the flow starts 8 points inside the margin";
    EXPECT_LE(grid.x + grid.width, 595 - 64 + 1) << "columns sized from their cells, inside the printable width";
    EXPECT_LT(grid.height, inkOf(stacked[0]).height) << "cells side by side: three rows, not six paragraphs";
}

// A printed footnote's label stands in the page's left margin, beside its note, as the page shows it left
// of the text. A publication's note begins with its own number instead (its chapter source puts it there).
TEST(ChapterPaginationTest, FootnoteLabelsPrintInTheLeftMargin)
{
    Testing::pinTestFonts();
    const TMBLoftraSession session(TMBFromUTF8("Text.[^1]\n\n[^1]: The note.\n"));
    // No publish style is passed, so this prints the document itself; the call further down
    // publishes the same session with a preset.
    const auto printed = TMBPaginateOutput(session, std::nullopt, a4);
    ASSERT_EQ(printed.size(), 1u);
    const Extents ink = inkOf(printed[0]);
    // With the next check, the label must begin between 34 and 64 points from the page's left
    // edge.
    EXPECT_LT(ink.x, 64) << "the label stands left of the printable width";
    EXPECT_GT(ink.x, 64 - 30) << "close beside the note";
    const auto published = TMBPaginateChapter(session, TMBPublishPreset("Report"), a4);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_GE(inkOf(published[0]).x, 64) << "no label in a publication's margin";
}

TEST(ChapterPaginationTest, RowsAndLinesAreNeverCutByAPageBreak)
{
    // The printable height is 842 - 128 = 714 points, so eighty rows would fit on one page only if
    // each were under 9 points high.
    std::string rows = "| Column |\n|---|\n";
    for (int index = 0; index < 80; ++index)
        rows += "| Row " + std::to_string(index) + " |\n";
    const auto pages = paginate(rows);
    ASSERT_GT(pages.size(), 1u);
    for (std::size_t index = 0; index < pages.size(); ++index) {
        SCOPED_TRACE(index);
        const Extents ink = inkOf(pages[index]);
        // Ink of a row cut in two would run past one of these bounds, 63 at the top or 779 at the
        // bottom.
        EXPECT_GE(ink.y, 64 - 1) << "nothing above the top margin";
        EXPECT_LE(ink.y + ink.height, 842 - 64 + 1) << "nothing below the bottom margin";
    }
}

// A pipe table of `columns` columns whose cells hold a few words each, as in a reference manual's tables.
std::string wideTable(int columns, int rows)
{
    std::string table = "|";
    // The delimiter row grows in the same loop as the headings, so both have the same number of
    // cells, as a pipe table requires. Two columns give "| Column heading 0 | Column heading 1 |"
    // over "|---|---|".
    std::string rule = "|";
    for (int column = 0; column < columns; ++column) {
        table += " Column heading " + std::to_string(column) + " |";
        rule += "---|";
    }
    table += "\n" + rule + "\n";
    for (int row = 0; row < rows; ++row) {
        table += "|";
        for (int column = 0; column < columns; ++column)
            table += " `value_" + std::to_string(row) + "_" + std::to_string(column) + "` and some words |";
        table += "\n";
    }
    return table;
}

// Each paragraph ends with a blank line, so another block can be appended directly and still start
// on its own.
std::string prose(int paragraphs)
{
    std::string text;
    for (int index = 0; index < paragraphs; ++index)
        text += "Paragraph " + std::to_string(index) +
                " of plain prose that runs over a line or two of the page, so that pages fill with text. "
                "It goes on a little longer to wrap.\n\n";
    return text;
}

TEST(ChapterPaginationTest, AWideBlockShrinksAloneAndEveryPageCarriesText)
{
    struct Case {
        const char* name;
        std::string markdown;
        // An upper bound only; the loop below separately requires at least one page.
        std::size_t maximumPages;
    };
    // The limit for the prose row is measured rather than fixed: the pages that the same forty
    // paragraphs take without a table, plus one for the table between them.
    const Case cases[] = {
        {"a six-column table", wideTable(6, 3), 1},
        {"a twelve-column table", wideTable(12, 2), 1},
        {"prose around a wide table", prose(20) + wideTable(6, 4) + "\n" + prose(20), paginate(prose(40)).size() + 1},
        {"a wide table of many rows", wideTable(6, 120), 12},
        {"a wide table in a quote",
         "> Quoted.\n>\n" +
             [] {
                 // Puts "> " before every line of the table, so that the whole table stays inside
                 // the quote opened above it.
                 std::string quoted;
                 const std::string table = wideTable(6, 3);
                 for (std::size_t at = 0; at < table.size();) {
                     // `wideTable` ends every line with a newline, so the search succeeds each
                     // time and `at` finally equals the table's size, which ends the loop.
                     const std::size_t end = table.find('\n', at);
                     quoted += "> " + table.substr(at, end - at + 1);
                     at = end + 1;
                 }
                 return quoted;
             }(),
         1},
        {"a long code line", "```\n" + std::string(400, 'x') + "\n```\n", 1},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        // Declared outside the macro, so the pages assigned inside it can still be examined
        // afterwards.
        std::vector<TMBRecordedPage> pages;
        ASSERT_NO_THROW(pages = paginate(example.markdown));
        ASSERT_GE(pages.size(), 1u);
        EXPECT_LE(pages.size(), example.maximumPages);
        for (std::size_t index = 0; index < pages.size(); ++index) {
            SCOPED_TRACE(index);
            const Extents ink = inkOf(pages[index]);
            // The area is zero as soon as either side is, so this fails for a blank page that
            // shrinking or moving a block may leave behind.
            EXPECT_GT(ink.width * ink.height, 0) << "a page without text";
            EXPECT_GE(ink.x, 64 - 1);
            EXPECT_LE(ink.x + ink.width, 595 - 64 + 1) << "nothing beyond the right margin";
            EXPECT_GE(ink.y, 64 - 1);
            EXPECT_LE(ink.y + ink.height, 842 - 64 + 1);
        }
    }
}

TEST(ChapterPaginationTest, OnlyTheWideBlockIsScaledAndTheFlowBelowMovesUp)
{
    Testing::pinTestFonts();
    const TMBLoftraSession session(TMBFromUTF8("Before the table.\n\n" + wideTable(6, 2) + "\nAfter the table.\n"));
    const double width = 400;
    // Laid out for a width of 400, but `layout.width` reports the width the content really takes,
    // which the table pushes beyond that.
    const TMBOutputLayout layout = TMBPrepareOutputLayout(
        session, std::nullopt, std::nullopt, width, {.colors = Graphics::defaultSystemColors(), .images = nullptr});
    const auto& items = layout.presentation->frame.items;
    const auto table = std::find_if(items.begin(), items.end(), [](const auto& item) { return item.table != nullptr; });
    ASSERT_NE(table, items.end());
    // Without this the table would already fit, and the test would have nothing to scale.
    ASSERT_GT(layout.width, width) << "the table is wider than the page";

    const std::vector<TMBScaledBlock> blocks = TMBBlocksToScale(layout, width, 600);
    ASSERT_EQ(blocks.size(), 1u) << "the paragraphs keep their size";
    EXPECT_NEAR(blocks[0].top, table->origin->y, 1) << "the table and its outline";
    EXPECT_NEAR(blocks[0].bottom, table->origin->y + *table->height, 1);
    // The scale is applied from the block's left edge, so the left edge plus the scaled table
    // width must land on the right end of the text, `originX` short of the full width.
    EXPECT_NEAR(blocks[0].left + (*table->table->width) * blocks[0].scale, width - TMBOutputFlow::originX, 1)
        << "the table fills the text width";

    const TMBPrintedFlow flow(blocks, layout.height);
    // The height that scaling takes out of the flow: a block 100 points high at a scale of 0.8
    // gives up 20. What stands above the block keeps its place, what stands below moves up by this
    // much, and the whole flow is shorter by the same amount.
    const double lost = (blocks[0].bottom - blocks[0].top) * (1 - blocks[0].scale);
    EXPECT_EQ(flow.printedY(blocks[0].top - 1), blocks[0].top - 1);
    EXPECT_NEAR(flow.printedY(blocks[0].bottom + 5), blocks[0].bottom + 5 - lost, 1e-9);
    EXPECT_NEAR(flow.printedLength(), layout.height - lost, 1e-9);
    // A band inside the block shrinks with it, and its distance from the block's left edge shrinks
    // too. At a scale of 0.5, a band 100 points in and 200 by 10 in size would print 50 points in
    // and 100 by 5 in size.
    const TMBPrintBand inside = flow.printedBand({blocks[0].left + 100, blocks[0].top + 10, 200, 10});
    EXPECT_NEAR(inside.x, blocks[0].left + 100 * blocks[0].scale, 1e-9);
    EXPECT_NEAR(inside.width, 200 * blocks[0].scale, 1e-9);
    EXPECT_NEAR(inside.height, 10 * blocks[0].scale, 1e-9);
}

// A chapter of a few hundred kilobytes is laid out in stretches, one after another, and printed as the
// whole chapter laid out at once prints: the same pages, the same ink on each, the same links, and the same
// headings named as the whole chapter names them (a heading repeated in a later stretch takes its counter).
TEST(ChapterPaginationTest, ALongChapterPrintsAsTheWholeChapterLaidOutAtOnce)
{
    Testing::pinTestFonts();
    // Grows to at least 200 KiB. The heading numbers start again after forty parts, so later
    // headings repeat earlier ones and need counters in their slugs; parts 3, 10, 17 and so on
    // also carry a table.
    std::string markdown;
    for (int part = 0; markdown.size() < 200 * 1024; ++part)
        markdown += "## Part " + std::to_string(part % 40) + "\n\nSee [the site](https://example.com/" +
                    std::to_string(part) + ") first.\n\n" + prose(12) + (part % 7 == 3 ? wideTable(3, 4) + "\n" : "");
    const TMBLoftraSession session(TMBFromUTF8(markdown));
    const TMBPublishSettings settings = TMBPublishPreset("Report");

    // What is kept of a page for the comparison; the recorded surface itself is released when the
    // callback returns.
    struct Printed {
        Extents ink;
        std::size_t links = 0;
        std::vector<std::u16string> headings;
    };
    // Makes a page callback that appends to the given vector, so the three runs below are recorded
    // in the same way. The callback holds a reference, so the vector must outlive the pagination.
    const auto record = [](std::vector<Printed>& pages) {
        return [&pages](const TMBPageDrawing& draw, const TMBPageMarks& marks) {
            const cairo_rectangle_t extents{0, 0, a4.width, a4.height};
            const TMBRecordedPage surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents),
                                          Graphics::CairoReleaser{});
            {
                // The inner scope releases the context, and so ends the drawing, before the ink is
                // measured.
                const Graphics::CairoContextHandle context(cairo_create(surface.get()));
                draw(context.get());
            }
            Printed page{inkOf(surface), marks.links.size(), {}};
            for (const TMBPrintHeading& heading : marks.headings)
                page.headings.push_back(heading.slug);
            pages.push_back(std::move(page));
        };
    };
    std::vector<Printed> fromSession;
    TMBPaginateChapter(session, settings, a4, record(fromSession));
    std::vector<Printed> fromText; // the chapter's parse let go before the stretches are laid out
    TMBPaginateChapter(TMBFromUTF8(markdown), settings, a4, record(fromText));
    std::vector<Printed> whole;
    // The reference for both other runs: the same session and the same style, but laid out in one
    // piece.
    TMBPaginateOutput(session, TMBPublishStyleOf(settings), a4, record(whole));

    // Guards the comparison itself: with only a few pages it would say little about the joins
    // between stretches.
    ASSERT_GT(whole.size(), 60u);
    for (const std::vector<Printed>* stretched : {&fromSession, &fromText}) {
        SCOPED_TRACE(stretched == &fromText ? "from the chapter's text" : "from its session");
        // Must stop here on a mismatch, since the loop indexes both lists with the same number.
        ASSERT_EQ(stretched->size(), whole.size());
        for (std::size_t index = 0; index < whole.size(); ++index) {
            SCOPED_TRACE(index);
            const Printed& page = (*stretched)[index];
            // Positions may differ by half a point, but link counts and heading slugs must match
            // exactly.
            EXPECT_NEAR(page.ink.y, whole[index].ink.y, 0.5);
            EXPECT_NEAR(page.ink.height, whole[index].ink.height, 0.5);
            EXPECT_NEAR(page.ink.width, whole[index].ink.width, 0.5);
            EXPECT_EQ(page.links, whole[index].links);
            EXPECT_EQ(page.headings, whole[index].headings);
        }
    }
}

// Whether the lowest ink of a recorded page is in the Report preset's heading colour (blue) rather than
// the body's black.
bool endsInHeadingColour(const TMBRecordedPage& page, double width, double height)
{
    // The recorded page is replayed into pixels, because its ink extents tell nothing about
    // colour.
    Graphics::CairoSurfaceHandle image(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height)));
    {
        Graphics::CairoContextHandle context(cairo_create(image.get()));
        // A white ground gives every pixel without ink the sum 765, so ink shows up as a lower
        // sum.
        cairo_set_source_rgb(context.get(), 1, 1, 1);
        cairo_paint(context.get());
        cairo_set_source_surface(context.get(), page.get(), 0, 0);
        cairo_paint(context.get());
    }
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(image.get());
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    // Rows may be padded, so the step from row to row is the stride and not four times the width.
    const int stride = cairo_image_surface_get_stride(image.get());
    // Goes from the bottom row up and decides at the first row with dark enough ink.
    for (int y = int(height) - 1; y >= 0; --y) {
        int darkest = 255 * 3;
        int blueOverRed = 0;
        for (int x = 0; x < int(width); ++x) {
            const unsigned char* pixel = data + y * stride + x * 4; // B, G, R in memory
            const int sum = pixel[0] + pixel[1] + pixel[2];
            if (sum < darkest) {
                darkest = sum;
                // Taken from the darkest pixel of the row, since the blended edges of glyphs are
                // paler than their colour. Black gives 0 - 0 = 0, while a blue of red 50 and blue
                // 200 gives 150.
                blueOverRed = pixel[0] - pixel[2];
            }
        }
        // A sum under 480 is a mean under 160 per channel; rows that hold only faint edges are
        // passed over, and the search goes on upwards.
        if (darkest < 3 * 160)
            return blueOverRed > 30;
    }
    return false;
}

// A heading is never the last line of a page: wherever the prose before it ends, the heading moves to
// the next page with the first line after it.
TEST(ChapterPaginationTest, AHeadingStaysWithTheLineAfterIt)
{
    // Leaves 260 - 60 = 200 points of height for text, so that a few paragraphs already reach a
    // page break.
    const TMBPrintPage small{.width = 400,
                             .height = 260,
                             .margin = 30,
                             .imageFolder = std::nullopt,
                             .documentURL = std::nullopt,
                             .pictures = nullptr};
    // Sixteen lengths, from 0 to 45 added phrases, lengthen the first paragraph step by step, so
    // the heading meets the page break at different heights.
    for (int words = 0; words < 48; words += 3) {
        SCOPED_TRACE(words);
        std::string text = "Opening words";
        for (int index = 0; index < words; ++index)
            text += " and more";
        const auto pages = paginate(text + ".\n\n" + prose(1) + "## A heading\n\n" + prose(2), small);
        for (std::size_t index = 0; index < pages.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_FALSE(endsInHeadingColour(pages[index], small.width, small.height));
        }
    }
}

} // namespace
} // namespace TMB::Loftra
