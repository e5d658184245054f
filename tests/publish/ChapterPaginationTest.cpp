// Chapter pages: a table set as a grid with its cells side by side, rows kept whole across page
// breaks, and long chapters cut between lines.

#include "TMBCore/publish/ChapterPagination.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

namespace TMB::Loftra {
namespace {

const TMBPrintPage a4{.width = 595, .height = 842, .margin = 64, .imageFolder = {}};

std::vector<TMBRecordedPage> paginate(const std::string& markdown, const TMBPrintPage& page = a4)
{
    Testing::pinTestFonts();
    const TMBLoftraSession session(TMBFromUTF8(markdown));
    return TMBPaginateChapter(session, TMBPublishPreset("Report"), page);
}

struct Extents {
    double x = 0, y = 0, width = 0, height = 0;
};

Extents inkOf(const TMBRecordedPage& page)
{
    Extents extents;
    cairo_recording_surface_ink_extents(page.get(), &extents.x, &extents.y, &extents.width, &extents.height);
    return extents;
}

TEST(ChapterPaginationTest, ATableIsAGridInsideThePrintableWidth)
{
    const auto table = paginate("| Name | Role |\n|---|---|\n| Ada | Author |\n| Brook | Editor |\n");
    const auto stacked = paginate("Name\n\nRole\n\nAda\n\nAuthor\n\nBrook\n\nEditor\n");
    ASSERT_EQ(table.size(), 1u);
    const Extents grid = inkOf(table[0]);
    EXPECT_NEAR(grid.x, 64 + 8, 1) << "the flow starts 8 points inside the margin";
    EXPECT_LE(grid.x + grid.width, 595 - 64 + 1) << "columns sized from their cells, inside the printable width";
    EXPECT_LT(grid.height, inkOf(stacked[0]).height) << "cells side by side: three rows, not six paragraphs";
}

TEST(ChapterPaginationTest, RowsAndLinesAreNeverCutByAPageBreak)
{
    std::string rows = "| Column |\n|---|\n";
    for (int index = 0; index < 80; ++index)
        rows += "| Row " + std::to_string(index) + " |\n";
    const auto pages = paginate(rows);
    ASSERT_GT(pages.size(), 1u);
    for (std::size_t index = 0; index < pages.size(); ++index) {
        SCOPED_TRACE(index);
        const Extents ink = inkOf(pages[index]);
        EXPECT_GE(ink.y, 64 - 1) << "nothing above the top margin";
        EXPECT_LE(ink.y + ink.height, 842 - 64 + 1) << "nothing below the bottom margin";
    }
}

} // namespace
} // namespace TMB::Loftra
