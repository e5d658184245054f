/*
 * Checks table layout end to end: markdown is parsed into a session, styled into a typography with
 * an owner index and a full backing text, and laid out into columns, rows and cells whose numbers
 * are compared with hand-worked or independently recomputed ones. Most tests go through the
 * fixture's helper, which leaves the session and typography in members for later lookups. Tests
 * with pictures or formulas prepare the assets first and pass the prepared backing and assets on
 * together. Cell places use offsets into the full backing, while line ranges start at 0 in each
 * cell, so many checks convert between the two.
 */
#include "LayoutFixture.h"
#include "support/RepeatedText.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <unistd.h>

#include <filesystem>
#include <limits>

namespace TMB::Loftra {
namespace {

using Testing::allCells;
using Testing::sessionOf;
using Testing::typographyOf;

// The layout result alone is not enough for these tests: carets, bindings and text slices are
// looked up through the index and backing it was made from, so both stay here beside it.
class TableLayoutTest : public Testing::LayoutTest {
protected:
    // Replaces the session and typography on each call, so anything read from the members belongs
    // to the latest markdown. No assets are passed, which suits text cells only; a picture cell
    // would leave the widths unknown.
    TMBCTTableLayout layOut(const std::u16string& markdown, double width = 600)
    {
        session.emplace(sessionOf(markdown));
        typography = typographyOf(*session);
        const auto item = Testing::itemOfKind(*typography.ownerIndex, TMBBlockKind::table);
        return TMBLayoutCTTable(*session, *typography.ownerIndex, item, typography.fullBacking, width,
                                TMBWritingBodyFont(TMBWritingMode::writing), nullptr);
    }

    // A cell text that is `width` points wide in the table's 13.5-point body font.
    static std::u16string textOfWidth(double width)
    {
        Text::Attributes attributes;
        attributes.font = Text::Font::system(13.5);
        std::u16string text;
        // Tries the text with one more x and stops when that would pass the limit, so the result
        // is never wider than asked and falls short by less than about one x. It holds no spaces,
        // so a typesetter has no word boundary to break it at.
        while (Text::makeLine(Text::AttributedString(text + u"x", attributes)).width() <= width) {
            text += u"x";
        }
        return text;
    }

    std::optional<TMBLoftraSession> session;
    TMBWritingTypography typography;
};

// Column widths are the natural content plus 24 points of padding, held between 80 and 240. The
// lone x falls under the minimum and gives 80, the 100-point picture gives 100 + 24 = 124, and the
// 500-point picture is first fitted to 216 and gives 216 + 24 = 240.
TEST_F(TableLayoutTest, ColumnsFollowTheirNaturalWidth)
{
    // Pictures give cells exact natural widths of 100 and 500 points.
    const auto folder = std::filesystem::temp_directory_path();
    // The process id in the names keeps test processes running at the same time from overwriting
    // or deleting each other's pictures.
    const auto medium = (folder / ("tmb-table-100-" + std::to_string(::getpid()) + ".png")).string();
    const auto wide = (folder / ("tmb-table-500-" + std::to_string(::getpid()) + ".png")).string();
    ASSERT_TRUE(Graphics::Image::create(100, 10).writePNG(medium));
    ASSERT_TRUE(Graphics::Image::create(500, 10).writePNG(wide));
    session.emplace(sessionOf(u"| a | b | c |\n|---|---|---|\n| x | ![m](" + TMBFromUTF8(medium) + u") | ![w](" +
                              TMBFromUTF8(wide) + u") |\n"));
    typography = typographyOf(*session);
    TMBAssetEnvironment environment{Graphics::defaultSystemColors(), std::make_shared<TMBLocalImageLoader>()};
    auto prepared = TMBPrepareAssetFlowBacking(*session, *typography.ownerIndex, typography.fullBacking, 600,
                                               std::nullopt, typography.containerIndent, environment);
    // The files can go once the assets are prepared; the layout below has to work from the
    // prepared sizes alone.
    std::filesystem::remove(medium);
    std::filesystem::remove(wide);
    const auto layout = TMBLayoutCTTable(*session, *typography.ownerIndex, 0, prepared.backing, 600,
                                         TMBWritingBodyFont(TMBWritingMode::writing), &prepared.assets);
    ASSERT_TRUE(layout.note.empty()) << layout.note;
    ASSERT_EQ(layout.columnWidths.size(), 3u);
    EXPECT_DOUBLE_EQ(layout.columnWidths[0], 80);
    EXPECT_DOUBLE_EQ(layout.columnWidths[1], 124);
    EXPECT_DOUBLE_EQ(layout.columnWidths[2], 240);
    EXPECT_DOUBLE_EQ(prepared.assets[1].width, 216) << "the wide picture is fitted to the content width";
    // The sum is 444, which fits in the 600 points offered, so nothing overflows and the columns
    // are not stretched to fill the rest.
    EXPECT_DOUBLE_EQ(*layout.width, 80 + 124 + 240);
    EXPECT_DOUBLE_EQ(*layout.overflow, 0);
    // A cell's x is its content's left edge: the 80 points of the first column plus 12, half of
    // the 24 points of padding.
    EXPECT_DOUBLE_EQ(*layout.rows[1].cells[1].x, 80 + 12);
    // The cell whose first line rises highest starts 8 points down; the others share its baseline.
    const auto baseline = [](const TMBCTTableCellLayout& cell) {
        // Adds up the cell's top, its first line's top within the cell and that line's ascent. A
        // tall picture raises the ascent, so cells on a common baseline can have different y
        // values.
        return *cell.y + cell.directionalLines.front().top + cell.directionalLines.front().line->ascent();
    };
    // Starts at infinity so that the first cell always replaces it; y grows downwards, so the
    // smallest value is the highest cell.
    double highest = std::numeric_limits<double>::infinity();
    for (const auto& cell : layout.rows[1].cells) {
        highest = std::min(highest, *cell.y);
        EXPECT_DOUBLE_EQ(baseline(cell), baseline(layout.rows[1].cells[0]));
    }
    EXPECT_DOUBLE_EQ(highest, *layout.rows[1].top + 8);
    EXPECT_DOUBLE_EQ(*layout.height, *layout.rows[0].height + *layout.rows[1].height);
}

// Each one-cell row lacks 1024 cells, so filling 64 of them adds 64 × 1024 = 65536 cells. Row 0 is
// the header, which makes row 64 the last filled one and row 65 the first left with its single
// cell.
TEST_F(TableLayoutTest, RowsPastTheFillingBoundKeepTheirOwnCells)
{
    // 1025 columns over one-cell rows: 64 rows are filled up to the scanner's bound, the rows after them
    // hold their own cell alone, and every one of them is laid out.
    using Testing::repeated;
    // The delimiter line is not a row, so the header and 66 body lines make 67. A body line needs
    // no pipes to continue the table.
    const std::string markdown = "|" + repeated("a|", 1025) + "\n|" + repeated("-|", 1025) + "\n" + repeated("x\n", 66);
    const auto layout = layOut(TMBFromUTF8(markdown));
    ASSERT_TRUE(layout.height.has_value()) << layout.note;
    ASSERT_EQ(layout.rows.size(), 67u);
    EXPECT_EQ(layout.columnWidths.size(), 1025u);
    EXPECT_EQ(layout.rows[64].cells.size(), 1025u);
    EXPECT_EQ(layout.rows[65].cells.size(), 1u);
    EXPECT_EQ(layout.rows[66].cells.size(), 1u);
    EXPECT_GT(*layout.rows[66].top, *layout.rows[65].top);
}

// A laid-out cell keeps only its place; the binding the frame gives from it must be the one bound alone.
TEST_F(TableLayoutTest, EveryCellsPlaceIsWhereItsBindingIs)
{
    // The source mixes the ways a cell can come about: written text, a written blank in the
    // middle, blanks at the start of a row, and the three cells that fill up the row holding only
    // one.
    const auto layout = layOut(u"| a | b | c | d |\n|:--|:-:|--:|---|\n| x | yy | | z |\n| short |\n| | | é | w |\n");
    ASSERT_TRUE(layout.height.has_value()) << layout.note;
    const auto& index = *typography.ownerIndex;
    const auto item = Testing::itemOfKind(index, TMBBlockKind::table);
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        for (std::size_t c = 0; c < layout.rows[r].cells.size(); ++c) {
            SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
            const TMBCTTableCellLayout& cell = layout.rows[r].cells[c];
            // Binds the same row and column afresh from the session and index, without using the
            // layout, so the two paths check each other. Rows count from the header as 0.
            const TMBCTTableCellBinding binding = TMBBindCTTableCell(*session, index, item, r, c);
            EXPECT_EQ(cell.place.visual, binding.visual);
            EXPECT_EQ(cell.place.rowIndex, binding.rowIndex);
            EXPECT_EQ(cell.place.columnIndex, binding.columnIndex);
            EXPECT_EQ(cell.place.alignment, binding.cell.alignment);
            ASSERT_TRUE(cell.geometry);
            EXPECT_EQ(cell.geometry->basis(), binding.basis);
            EXPECT_EQ(cell.geometry->visual(), binding.visual);
        }
    }
}

// Empty cells, written or filling up short rows, are laid out alike: each one as wide as its column's
// content, as high as the cells' empty font makes it, and with its caret geometry at its own place.
TEST_F(TableLayoutTest, EmptyCellsTakeTheirColumnsWidthAtTheirOwnPlace)
{
    // Nine cells are empty: two fill up the x row, two blanks stand around the long text, two
    // follow y, and the last row has two written blanks and one filler. The 150-point text makes
    // the middle column wider than the others, so a width taken from the wrong column would show.
    const auto layout = layOut(u"| a | bb | c |\n|:--|:--|--:|\n| x |\n|  | " + textOfWidth(150) +
                               u" | |\n| y | | |\n| | |\n");
    ASSERT_TRUE(layout.height.has_value()) << layout.note;
    const Text::Font body = TMBWritingBodyFont(TMBWritingMode::writing);
    // Repeats the layout's choice of font: a body font at or above the threshold is reduced, a
    // smaller one is used as it is. An empty cell has no glyphs to measure, so its height comes
    // from this font's metrics, with negative leading counted as zero.
    const Text::Font font =
        body.size() >= TMBTableMetrics::reductionThreshold ? body.withSize(body.size() - TMBTableMetrics::fontReduction)
                                                           : body;
    const double height = font.ascent() + font.descent() + std::max(font.leading(), 0.0);
    const auto& basis = typography.ownerIndex->basis;
    std::size_t empty = 0;
    for (const auto& row : layout.rows) {
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const auto& cell = row.cells[c];
            if (cell.backing.length() > 0) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "cell " << cell.place.rowIndex << "," << c);
            ++empty;
            const double contentWidth = layout.columnWidths[c] - TMBTableMetrics::horizontalPadding;
            ASSERT_EQ(cell.directionalLines.size(), 1u);
            EXPECT_DOUBLE_EQ(cell.directionalLines.front().maxX, contentWidth);
            EXPECT_EQ(cell.height, std::optional<double>(height));
            ASSERT_TRUE(cell.geometry);
            const TMBDirectionalGeometry& geometry = *cell.geometry;
            EXPECT_EQ(geometry.visual(), cell.place.visual);
            // A geometry built by hand for this one cell, with a single line of the content's
            // width and height. Equal carets show that an empty cell did not keep the offset or
            // width of another empty cell.
            const TMBDirectionalGeometry alone(basis, cell.place.visual,
                                               {{cell.place.visual, 0, contentWidth, 0, height}}, {});
            EXPECT_EQ(geometry.caretsAt(cell.place.visual.begin, *basis),
                      alone.caretsAt(cell.place.visual.begin, *basis));
        }
    }
    // Without the count the test would also pass if the filler cells were missing and the loop had
    // skipped everything.
    EXPECT_EQ(empty, 9u);
}

// The unbroken 500-point word is wider than the widest content, 240 − 24 = 216 points, so it has
// to be broken inside the word as well as at the spaces after it.
TEST_F(TableLayoutTest, LongTextWrapsAtTheContentWidth)
{
    const auto layout = layOut(u"| a |\n|---|\n| " + textOfWidth(500) + u" and more words to wrap |\n");
    ASSERT_EQ(layout.columnWidths.size(), 1u);
    EXPECT_DOUBLE_EQ(layout.columnWidths[0], 240);
    const auto& cell = layout.rows[1].cells[0];
    EXPECT_GT(cell.lineRanges.size(), 1u);
    for (const auto& line : cell.directionalLines) {
        // Spaces at a line's end may hang past the edge, so they are taken off before comparing;
        // the tiny allowance absorbs rounding. The line's maxX is the cell's content width, not
        // the end of its text.
        EXPECT_LE(line.line->width() - line.line->trailingWhitespaceWidth(), 216 + 1e-9);
        EXPECT_DOUBLE_EQ(line.maxX, 216);
    }
}

// A cell keeps neither its caret cells nor the run and edge evidence that proved them, and proves a line's
// cells when they are asked for: they must be the cells the full proof gives.
TEST_F(TableLayoutTest, CellGeometryEqualsTheOneProvedWithEvidence)
{
    std::u16string mixed; // wraps into lines of several glyph runs each
    for (int words = 0; words < 12; ++words) {
        mixed += u"abc \u05D0\u05D1\u05D2 def ";
    }
    // The header covers text that starts right to left, and an emoji followed by a combining
    // accent: four UTF-16 units that form two visible characters, so caret cells cannot simply
    // step one unit at a time.
    const auto layout = layOut(u"| Latin | \u05E9\u05DC\u05D5\u05DD and more | \U0001F600e\u0301 |\n|---|:-:|--:|\n| " +
                               textOfWidth(300) + u" wraps here | " +
                               mixed + u"| `code` x |\n");
    ASSERT_TRUE(layout.note.empty()) << layout.note;
    std::size_t cells = 0;
    for (const auto& row : layout.rows) {
        for (const auto& cell : row.cells) {
            SCOPED_TRACE(testing::Message() << "cell " << cell.place.rowIndex << "," << cell.place.columnIndex);
            ASSERT_TRUE(cell.geometry);
            EXPECT_TRUE(cell.geometry->storage()->cells.empty());
            const std::u16string literal(cell.backing.string());
            // The proof runs on the cell's text alone with offsets from 0, then moves to the
            // cell's place: with a cell starting at 40, local offset 3 becomes 43. The shift has
            // to come before the comparison, because the laid-out geometry uses full offsets.
            TMBCTDirectionalResult proved =
                TMBAdaptDirectionalLines(*TMBLocalBasis(literal), {0, literal.size()}, cell.directionalLines);
            ASSERT_TRUE(proved.geometry) << proved.note;
            proved.shiftOffsets(cell.place.visual.begin);
            // Makes sure the reference really is the full proof with its edge evidence, not
            // another reduced result that would agree trivially.
            EXPECT_FALSE(proved.edges.empty());
            EXPECT_EQ(allCells(*cell.geometry), proved.cells);
            ++cells;
        }
    }
    // Two rows of three columns, so the loop is known to have reached each cell.
    EXPECT_EQ(cells, 6u);
    EXPECT_GT(layout.rows[1].cells[0].lineRanges.size(), 1u) << "the long cell wraps";
    EXPECT_GT(layout.rows[1].cells[1].lineRanges.size(), 1u) << "so do lines of several runs";
}

// A table repeats its values down and across its columns: every cell, repeated or not, has the lines of its
// own text at its column's width and alignment, and caret geometry at its own offsets.
TEST_F(TableLayoutTest, RepeatedCellsHaveTheirOwnPlaceAndTheirColumnsLines)
{
    // The same texts return under different conditions: the wrapping text in the centred middle
    // column and, in the last row, in the first column; x in all three columns; and a bold x among
    // plain ones. Reusing a result on the characters alone would give some cell the wrong font or
    // alignment.
    const std::u16string wraps = textOfWidth(300) + u" wraps";
    const auto layout = layOut(u"| x | " + wraps + u" | \u05D0\u05D1 |\n|---|:-:|--:|\n| x | x | x |\n| **x** | " + wraps +
                               u" | \u05D0\u05D1 |\n| x | " + wraps + u" | x |\n| " + wraps + u" | x | \u05D0\u05D1 |\n");
    ASSERT_TRUE(layout.note.empty()) << layout.note;
    for (const auto& row : layout.rows) {
        for (const auto& cell : row.cells) {
            SCOPED_TRACE(testing::Message() << "cell " << cell.place.rowIndex << "," << cell.place.columnIndex);
            const auto visual = cell.place.visual;
            // The slice of the full backing at the cell's own place must be its text, which
            // catches a repeated cell that kept the place of its first occurrence.
            EXPECT_EQ(cell.backing.string(), typography.fullBacking.string().substr(visual.begin, visual.end - visual.begin));
            ASSERT_TRUE(cell.geometry);
            EXPECT_EQ(cell.geometry->visual(), visual);
            const std::u16string literal(cell.backing.string());
            TMBCTDirectionalResult proved =
                TMBAdaptDirectionalLines(*TMBLocalBasis(literal), {0, literal.size()}, cell.directionalLines);
            ASSERT_TRUE(proved.geometry) << proved.note;
            proved.shiftOffsets(visual.begin);
            // A geometry taken over from another cell keeps that cell's offsets and reads them moved.
            std::vector<TMBDirectionalCell> cells = allCells(*cell.geometry);
            for (auto& caretCell : cells) {
                caretCell.visual = cell.geometry->shifted(caretCell.visual);
            }
            EXPECT_EQ(cells, proved.cells);
            // Laid out again alone at its column's width, the cell breaks and aligns its lines the same way.
            const double contentWidth = layout.columnWidths[cell.place.columnIndex] - 24;
            Text::Typesetter typesetter(cell.backing);
            std::size_t start = 0;
            // Breaks the text again greedily: each line starts where the previous one ended, so
            // the ranges must follow on without gaps, including trailing spaces. The 24 taken off
            // above is the padding of both sides.
            for (std::size_t k = 0; k < cell.lineRanges.size(); ++k) {
                const std::size_t count = typesetter.suggestLineBreak(start, contentWidth);
                EXPECT_EQ(cell.lineRanges[k], (TMBSlice{start, start + count}));
                const double width = typesetter.createLine({start, start + count}).width();
                EXPECT_DOUBLE_EQ(cell.directionalLines[k].line->width(), width);
                const TMBCellAlignment alignment = cell.place.alignment;
                // The free space beside the line, never negative, since trailing spaces can make a
                // line wider than the content. With 56 points of content and a 10-point line it is
                // 46: a right-aligned line starts at 46, a centred one at 23, others at 0.
                const double room = std::max(0.0, contentWidth - width);
                EXPECT_DOUBLE_EQ(cell.directionalLines[k].originX, alignment == TMBCellAlignment::right    ? room
                                                                   : alignment == TMBCellAlignment::center ? room / 2
                                                                                                          : 0);
                start += count;
            }
            // Ending at the text's length proves that the lines cover the whole cell; otherwise a
            // missing last line would go unnoticed.
            EXPECT_EQ(start, literal.size());
        }
    }
    // The header's x is semibold, the body's x not; the wrapped text wraps in the wide column only.
    EXPECT_FALSE(layout.rows[0].cells[0].backing.attributesAt(0).font ==
                 layout.rows[1].cells[0].backing.attributesAt(0).font);
    EXPECT_GT(layout.rows[2].cells[1].lineRanges.size(), 1u);
    // Both cells hold the same text at the same content width, so they wrap into as many lines
    // although their alignments differ.
    EXPECT_EQ(layout.rows[4].cells[0].lineRanges.size(), layout.rows[2].cells[1].lineRanges.size());
    // The body's bold x is set apart from its plain x, whose characters it shares; the plain ones share one text.
    EXPECT_FALSE(layout.rows[1].cells[0].backing.attributesAt(0).font ==
                 layout.rows[2].cells[0].backing.attributesAt(0).font);
    // Tests identity, not equal content: the two plain cells must refer to one text object.
    EXPECT_TRUE(layout.rows[1].cells[0].backing.sameObject(layout.rows[3].cells[0].backing));
}

// Past the texts a table layout keeps to find repeats, every cell is still laid out at its own place.
TEST_F(TableLayoutTest, CellsPastTheKeptTextsAreLaidOutToo)
{
    std::u16string markdown = u"| n |\n|---|\n";
    // Each number is a new text, which uses up the store of kept texts. The two rows added
    // afterwards repeat one number from near the start and one from near the end.
    for (int row = 0; row < 4200; ++row) {
        markdown += u"| " + TMBFromUTF8(std::to_string(row)) + u" |\n";
    }
    markdown += u"| 7 |\n| 4150 |\n";
    const auto layout = layOut(markdown);
    ASSERT_TRUE(layout.note.empty()) << layout.note;
    ASSERT_EQ(layout.rows.size(), 4203u);
    for (const auto& row : layout.rows) {
        const auto& cell = row.cells.front();
        const auto visual = cell.place.visual;
        ASSERT_EQ(cell.backing.string(), typography.fullBacking.string().substr(visual.begin, visual.end - visual.begin));
        ASSERT_TRUE(cell.geometry && cell.height);
        ASSERT_EQ(cell.geometry->visual(), visual);
        ASSERT_EQ(cell.lineRanges.size(), 1u);
        // Line ranges count from the start of the cell, so a single line is 0 to the cell's length
        // however far down the document the row stands.
        ASSERT_EQ(cell.lineRanges.front(), (TMBSlice{0, visual.end - visual.begin}));
    }
}

// Three columns at the 80-point minimum need 240 points. Columns are not squeezed below the
// minimum to fit 200, so the remaining 40 are reported as overflow.
TEST_F(TableLayoutTest, WideTableOverflows)
{
    const auto layout = layOut(u"| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n", 200);
    EXPECT_DOUBLE_EQ(*layout.width, 240);
    EXPECT_DOUBLE_EQ(*layout.overflow, 40);
}

TEST_F(TableLayoutTest, HeaderRowIsSemiboldAndDimmed)
{
    const auto layout = layOut(u"| Head | **Bold** |\n|---|---|\n| body | text |\n");
    const auto& header = layout.rows[0].cells[0].backing.attributesAt(0);
    EXPECT_NE(header.font->traits() & Text::boldTrait, 0u);
    EXPECT_DOUBLE_EQ(header.font->size(), 13.5);
    const Graphics::Color label = Graphics::defaultSystemColor(Graphics::SystemColor::label);
    // The dimming multiplies the label colour's own alpha, so it also holds when that colour is
    // not fully opaque; body text keeps the plain label alpha.
    EXPECT_DOUBLE_EQ(header.foreground->alpha, label.alpha * 0.62);
    const auto& body = layout.rows[1].cells[0].backing.attributesAt(0);
    EXPECT_EQ(body.font->traits() & Text::boldTrait, 0u);
    EXPECT_DOUBLE_EQ(body.font->size(), 13.5);
    EXPECT_DOUBLE_EQ(body.foreground->alpha, label.alpha);
    const auto& bold = layout.rows[0].cells[1].backing.attributesAt(0);
    EXPECT_NE(bold.font->traits() & Text::boldTrait, 0u) << "a bold header font keeps its weight";
}

TEST_F(TableLayoutTest, AlignmentsPlaceEachLine)
{
    const auto layout = layOut(u"| l | c | r |\n|:--|:-:|--:|\n| a | b | c |\n");
    const auto& row = layout.rows[1];
    // Single letters leave each column at its 80-point minimum, so 56 points remain between the
    // paddings for the line to be placed in.
    const double content = 80 - 24;
    const double width = row.cells[1].directionalLines[0].line->width();
    EXPECT_DOUBLE_EQ(row.cells[0].directionalLines[0].originX, 0);
    EXPECT_DOUBLE_EQ(row.cells[1].directionalLines[0].originX, (content - width) / 2);
    EXPECT_DOUBLE_EQ(row.cells[2].directionalLines[0].originX,
                     content - row.cells[2].directionalLines[0].line->width());
    // The caret of a right-aligned cell stands where its line begins.
    const auto& cell = row.cells[2];
    // Carets are asked for by offset in the full text, not in the cell, and need the basis the
    // index was made from.
    const auto carets = cell.geometry->caretsAt(cell.place.visual.begin, *typography.ownerIndex->basis);
    ASSERT_FALSE(carets.empty());
    EXPECT_DOUBLE_EQ(carets.back().x, cell.directionalLines[0].originX);
}

TEST_F(TableLayoutTest, EmptyCellTakesTheFontHeightAndAnEmptyLine)
{
    const auto layout = layOut(u"| a | b |\n|---|---|\n| x |  |\n");
    const auto& cell = layout.rows[1].cells[1];
    ASSERT_TRUE(cell.height);
    const Text::Font font = Text::Font::system(13.5);
    EXPECT_DOUBLE_EQ(*cell.height, font.ascent() + font.descent() + std::max(font.leading(), 0.0));
    ASSERT_TRUE(cell.geometry);
    const auto carets = cell.geometry->caretsAt(cell.place.visual.begin, *typography.ownerIndex->basis);
    // One offset yields two carets even though the cell has no characters; the first stands at the
    // left edge of the content.
    ASSERT_EQ(carets.size(), 2u);
    EXPECT_DOUBLE_EQ(carets[0].x, 0);
}

// The missing font is reported in notes rather than thrown. The rows are still returned, with the
// cause on the empty cell and a general note and no height on the table.
TEST_F(TableLayoutTest, EmptyCellWithoutAFontIsReported)
{
    session.emplace(sessionOf(u"| a | b |\n|---|---|\n| x |  |\n"));
    typography = typographyOf(*session);
    const auto layout =
        TMBLayoutCTTable(*session, *typography.ownerIndex, 0, typography.fullBacking, 600, std::nullopt, nullptr);
    EXPECT_EQ(layout.rows[1].cells[1].note, "explicit empty cell font absent");
    EXPECT_EQ(layout.note, "cell intrinsic height unknown");
    EXPECT_FALSE(layout.height);
}

// With no assets passed, the picture's size cannot be known, so no column gets a width. The
// table's note says what is unknown, and the cell's note tells which content caused it.
TEST_F(TableLayoutTest, UnresolvedAssetLeavesWidthsUnknown)
{
    session.emplace(sessionOf(u"| a |\n|---|\n| ![x](missing.png) |\n"));
    typography = typographyOf(*session);
    const auto layout = TMBLayoutCTTable(*session, *typography.ownerIndex, 0, typography.fullBacking, 600,
                                         TMBWritingBodyFont(TMBWritingMode::writing), nullptr);
    EXPECT_TRUE(layout.columnWidths.empty());
    EXPECT_EQ(layout.note, "asset intrinsic width/height unknown");
    EXPECT_EQ(layout.rows[1].cells[0].note, "inline asset native proof missing");
}

TEST_F(TableLayoutTest, BindingRefusals)
{
    // Called for the session and index it leaves in the members; its result is not needed.
    layOut(u"| a |\n|---|\n| b |\n");
    EXPECT_EQ(TMBBindCTTableCell(*session, *typography.ownerIndex, 0, 1, 0).rowIndex, 1u);
    try {
        // Row 0 is the header and row 1 the only body row, so row 2 is the first position past the
        // end.
        TMBBindCTTableCell(*session, *typography.ownerIndex, 0, 2, 0);
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "actual table cell position absent");
    }
    // Editing the source leaves the index describing an older text. This has to come last, as the
    // index cannot be used for binding afterwards; cell 0,0 existed before, so the refusal below
    // is due to staleness alone.
    session->replaceSource({0, 0}, u"x");
    try {
        TMBBindCTTableCell(*session, *typography.ownerIndex, 0, 0, 0);
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "stale table index");
    }
}

TEST_F(TableLayoutTest, CellAssetIsPlacedRelativeToItsCell)
{
    session.emplace(sessionOf(u"| a | b |\n|---|---|\n| x | $y^2$ |\n"));
    typography = typographyOf(*session);
    TMBAssetEnvironment environment{Graphics::defaultSystemColors(), std::make_shared<TMBLocalImageLoader>()};
    auto prepared = TMBPrepareAssetFlowBacking(*session, *typography.ownerIndex, typography.fullBacking, 600,
                                               std::nullopt, typography.containerIndent, environment);
    ASSERT_EQ(prepared.assets.size(), 1u);
    const auto layout = TMBLayoutCTTable(*session, *typography.ownerIndex, 0, prepared.backing, 600,
                                         TMBWritingBodyFont(TMBWritingMode::writing), &prepared.assets);
    ASSERT_TRUE(layout.note.empty()) << layout.note;
    std::vector<TMBFlowAssetPlacement> placements;
    TMBPlaceTableAssets(typography.ownerIndex->items[0], {5, 7}, layout, prepared.assets, placements);
    ASSERT_EQ(placements.size(), 1u);
    // The table's origin is added to the cell's place: with a first column of 80 points the cell's
    // content starts at 92, so the formula stands at 97 or further right. These are lower bounds
    // because the formula may be set further in or down within its cell.
    EXPECT_GE(placements[0].x, 5 + *layout.rows[1].cells[1].x);
    EXPECT_GE(placements[0].y, 7 + *layout.rows[1].top);
}

} // namespace
} // namespace TMB::Loftra
