// A paint limited to a band of the page must give, inside the band, exactly the pixels of a paint of the
// whole page: the drawing leaves out what lies outside its clip, and nothing it leaves out may reach into
// the band (code backgrounds, glyphs taller than their lines, list marks, quote bars, decorations, the
// selection, pictures and formulas, proposal boxes). Each document sits between filler paragraphs, so a
// band in its middle must also visit only a few of the items.

#include "LayoutFixture.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/text/DrawnLines.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;
using Testing::typographyOf;

// It stands on both sides of the content, so a case 400 wide is painted on a page 480 wide.
constexpr double pageMargin = 40; // the presentation's origin is (40, 20)

// Stacked combining marks: glyph ink far above and below the line.
const std::u16string towering = [] {
    // Each of the 14 rounds adds one mark above the letter and one below it, so the a carries 28
    // marks and its ink grows in both directions.
    std::u16string text = u"a";
    for (int k = 0; k < 14; ++k) {
        text += u"\u0301\u0316";
    }
    return text + u"z";
}();

// Four paragraphs go before the body and four after it. The blank lines around the body keep it
// from running together with its neighbours, which would change the kind of block under test.
std::u16string withFiller(const std::u16string& body)
{
    std::u16string filler;
    for (int k = 0; k < 4; ++k) {
        filler += u"Filler paragraph.\n\n";
    }
    return filler + body + u"\n\n" + filler;
}

// The defaults give a plain writing page 400 wide with no selection and no proposal. A case that
// sets selectFrom must set selectTo as well, since present() reads both. The selection texts are
// looked up in the visual text and proposalOver in the Markdown source, each at its first
// occurrence, so they must not occur in the filler.
struct Case {
    const char* name;
    std::u16string body;
    double width = 400;
    TMBWritingMode mode = TMBWritingMode::writing;
    const char16_t* selectFrom = nullptr; // selects from this text to the end of `selectTo`
    const char16_t* selectTo = nullptr;
    const char16_t* proposalOver = nullptr; // a proposal replaces this text
};

// Gives the tests a small picture on disk and present(), which turns a case into a finished
// presentation. The session and the typography are members that each call of present() replaces,
// so they stay alive while a test draws what it got back.
class ClippedDrawingTest : public Testing::LayoutTest {
protected:
    void SetUp() override
    {
        Testing::LayoutTest::SetUp();
        picture = std::filesystem::temp_directory_path() / ("tmb-clip-" + std::to_string(::getpid()) + ".png");
        Graphics::Image image = Graphics::Image::create(40, 24);
        auto context = image.drawingContext();
        // The picture is one solid colour, so any part of it that a band leaves out shows up as a
        // clear difference in pixels.
        cairo_set_source_rgb(context.get(), 0.8, 0.2, 0.1);
        cairo_paint(context.get());
        cairo_surface_flush(image.surface());
        // A failed ASSERT here ends SetUp, and the test's body is then not run without its
        // picture.
        ASSERT_TRUE(image.writePNG(picture.string()));
    }

    void TearDown() override { std::filesystem::remove(picture); }

    // Builds the document between fillers, sets the mode, then the proposal overlay and the
    // selection, and only then makes the typography and the presentation from the session. Keep
    // that order: the typography is made from the session as it stands at that moment. The checks
    // inside are EXPECT, because ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<const TMBWritingPresentation> present(const Case& test)
    {
        session.emplace(sessionOf(withFiller(test.body)));
        session->mode = test.mode;
        const std::u16string_view source = session->buffer.text->view();
        std::shared_ptr<const TMBProposalOverlay> overlay;
        if (test.proposalOver) {
            // The position and length count UTF-16 units of the source, although the base text and
            // the replacement are handed over as UTF-8.
            const std::uint64_t at = source.find(test.proposalOver);
            EXPECT_NE(at, std::u16string_view::npos);
            const std::uint64_t length = std::u16string_view(test.proposalOver).size();
            overlay = TMBMakeProposalOverlay(*session,
                                             {{.uuid = "P1",
                                               .sourceKind = TMBProposalSource::assistant,
                                               .sourceName = "Helper",
                                               .receivedAt = std::chrono::system_clock::now(),
                                               .baseData = TMBToUTF8(source),
                                               .parts = {{.index = 0,
                                                          .state = TMBPartState::pending,
                                                          .range = {at, length},
                                                          .data = "a longer replacement " + TMBToUTF8(towering)}}}},
                                             nullptr);
            EXPECT_TRUE(overlay);
        }
        if (test.selectFrom) {
            // Positions are those of the visual text, which can differ from the Markdown source.
            // The end is the position after selectTo's last character: for a text of 5 units found
            // at 90, the selection ends at 95.
            const std::u16string_view writing = session->visualMap()->text->view();
            const std::uint64_t from = writing.find(test.selectFrom);
            const std::uint64_t to = writing.find(test.selectTo) + std::u16string_view(test.selectTo).size();
            EXPECT_LT(from, to);
            session->selectVisualSet(TMBPlainSelectionSet({from, to}));
        } else {
            // Without a selection to make, an empty one is set, whose two ends are the same
            // position in the middle of the text.
            const std::uint64_t caret = session->visualMap()->text->size() / 2;
            session->selectVisualSet(TMBPlainSelectionSet({caret, caret}));
        }
        typography = typographyOf(*session);
        return TMBPrepareWritingPresentation(*session, typography,
                                             {.width = test.width,
                                              .origin = {pageMargin, 20},
                                              .gap = 12,
                                              .overlay = overlay,
                                              .environment = {.colors = Graphics::defaultSystemColors(),
                                                              .images = std::make_shared<TMBLocalImageLoader>()}});
    }

    std::filesystem::path picture;
    std::optional<TMBLoftraSession> session;
    TMBWritingTypography typography;
};

// Draws a rectangle of the page (whole points) into its own image, as the page paints a dirty rectangle.
Graphics::Image area(const TMBWritingPresentation& presentation, const TMBPresentationStyle& style,
                     const TMBFlowRect& rect, int scale)
{
    // The sizes are cut to whole points before scaling, so a caller that compares pixels must pass
    // whole numbers.
    Graphics::Image image =
        Graphics::Image::create(static_cast<int>(rect.width) * scale, static_cast<int>(rect.height) * scale);
    auto context = image.drawingContext();
    // The page's background is painted first over the whole image, so that spots where nothing is
    // drawn have the same colour as in the whole page's picture.
    cairo_set_source_rgba(context.get(), style.background.red, style.background.green, style.background.blue,
                          style.background.alpha);
    cairo_paint(context.get());
    // Scaling has to come before the translation, so that the shift is counted in page points. At
    // scale 2 a rectangle starting at x = 10 then begins at pixel (10 - 10) * 2 = 0; the other way
    // round it would begin at 10 * 2 - 10 = 10.
    cairo_scale(context.get(), scale, scale);
    cairo_translate(context.get(), -rect.x, -rect.y);
    TMBDrawWritingPresentation(context.get(), presentation, style, rect);
    // Cairo may hold back drawing until a flush, and firstDifferingRow reads the bytes directly.
    cairo_surface_flush(image.surface());
    return image;
}

// The band [top, top + height) across the page.
Graphics::Image band(const TMBWritingPresentation& presentation, const TMBPresentationStyle& style, double width,
                     double top, double height, int scale)
{
    return area(presentation, style, {0, top, width, height}, scale);
}

// Cairo may composite a clipped shape through another path than an unclipped one, which can round a
// channel differently; anything left out of the band differs by far more (the faintest fill, the section
// card, is 9 levels).
constexpr int roundingLevels = 2;

// The first row of a part of the page (in the part's pixels, its top left corner at `firstRow` and
// `firstColumn` of the whole page's picture) that differs from the whole page's picture, or -1.
int firstDifferingRow(const Graphics::Image& whole, const Graphics::Image& part, int firstRow, int firstColumn = 0)
{
    // Rows are stepped by each image's own stride, as it may be longer than the pixels of a row
    // and differs between images of different widths.
    const int stride = cairo_image_surface_get_stride(whole.surface());
    const unsigned char* wholeData = cairo_image_surface_get_data(whole.surface());
    const unsigned char* partData = cairo_image_surface_get_data(part.surface());
    const int partStride = cairo_image_surface_get_stride(part.surface());
    const std::size_t rowBytes = static_cast<std::size_t>(part.width()) * 4;
    // Rows of the part that lie below the whole picture are not compared. Columns have no such
    // check, so the caller must keep the part within the whole picture's width.
    for (int row = 0; row < part.height() && firstRow + row < whole.height(); ++row) {
        const unsigned char* expected = wholeData + static_cast<std::size_t>(firstRow + row) * stride +
                                        static_cast<std::size_t>(firstColumn) * 4;
        const unsigned char* actual = partData + static_cast<std::size_t>(row) * partStride;
        for (std::size_t k = 0; k < rowBytes; ++k) {
            if (std::abs(int(expected[k]) - int(actual[k])) > roundingLevels) {
                // The row counts from the part's top: at scale 2, row 3 of a band that starts at
                // point 10 is row 23 of the whole picture.
                return row;
            }
        }
    }
    return -1;
}

TEST_F(ClippedDrawingTest, ABandOfThePageHasThePixelsOfTheWholePage)
{
    const std::u16string path = picture.u16string();
    // Each body brings a kind of ink that may reach beyond its own lines or box, or a mode that
    // draws the page differently. The picture case also names a file that does not exist, to cover
    // what is drawn in its place.
    const Case cases[] = {
        {"code block", u"Before.\n\n```\nlet x = 1\n\nlet y = 2\n```\n\nAfter."},
        {"indented code and an HTML block", u"Text.\n\n    indented code\n    more\n\n<div>\nhtml\n</div>"},
        {"table", u"| Name | Value |\n|---|--:|\n| one | 1 |\n| a cell long enough to wrap onto a second line | "
                  u"22 |\n| | empty |"},
        {"rule", u"Above.\n\n---\n\nBelow.\n\n***"},
        {"math block and inline formula", u"$$\nx^2 + y^2 = z^2\n$$\n\nInline $\\frac{a}{b}$ formula."},
        {"picture and a missing picture", u"A picture ![p](" + path + u") inline.\n\n![gone](no-such-file.png)"},
        {"nested list and quote",
         u"- one\n  - two\n    > quoted\n    > more quoted\n- three\n\n1. first\n2. second\n\n> outer\n>\n> > inner"},
        {"tasks and footnotes", u"- [ ] open task\n- [x] done task\n\nNote[^n] here.\n\n[^n]: The footnote."},
        {"headings", u"# Title\n\n## Section\n\nText.\n\n### Smaller\n\nSetext\n======"},
        {"long wrapping paragraph",
         u"This paragraph is long enough to wrap over many lines when the page is narrow, so that a band can "
         u"cut through the middle of it and still find every line it has to draw there and nothing else.",
         160},
        {"right-to-left line", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, \u05D6\u05D5\u05D4\u05D9 "
                               u"\u05E9\u05D5\u05E8\u05D4 \u05D1\u05E2\u05D1\u05E8\u05D9\u05EA."},
        {"decorations", u"A [link](https://example.com) and ==highlighted== and ~~struck~~ words."},
        // Each alone, so that no other item's ink covers it.
        {"glyphs taller than a paragraph's lines", u"Para " + towering + u" graph."},
        {"glyphs taller than a table cell", u"| h |\n|---|\n| " + towering + u" |"},
        {"glyphs taller than a table's rows", u"| h |\n|---|\n| a |\n| b |\n| " + towering + u" |\n| c |\n| d |"},
        {"glyphs taller than a list item's line", u"- " + towering + u" item\n- plain"},
        {"footnote label taller than its line", u"[^" + towering + u"]: x"},
        {"selection across kinds", u"alpha paragraph.\n\n- list item\n\n```\ncode\n```\n\n| a |\n|---|\n| b |\n\nomega",
         400, TMBWritingMode::writing, u"alpha", u"omega"},
        {"proposal", u"One.\n\nThe changed words here.\n\nThree.", 400, TMBWritingMode::writing, nullptr, nullptr,
         u"changed words"},
        {"cards mode", u"# One\n\nText.\n\n## Two\n\n```\ncode\n```\n\n# Three\n\nMore.", 400, TMBWritingMode::cards},
        {"focus mode", u"Dimmed.\n\n```\ncode\n```\n\n- item", 400, TMBWritingMode::focus},
    };
    const TMBPresentationStyle style = TMBDefaultPresentationStyle(Graphics::defaultSystemColors());
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto presentation = present(test);
        const TMBFlowLayoutFrame& frame = presentation->frame;
        ASSERT_TRUE(frame.inkKnown) << "every item's ink is known";
        ASSERT_TRUE(frame.contentHeight);
        // Without these two checks a proposal or selection that never reached the presentation
        // would let its case pass while testing nothing of it.
        if (test.proposalOver) {
            ASSERT_FALSE(presentation->proposalMarks.empty());
        }
        if (test.selectFrom) {
            ASSERT_FALSE(presentation->selectionPlan.content.empty());
        }
        // Rounded up to whole points, since area() cuts off fractions. The case 160 wide gives a
        // page of 240.
        const double width = std::ceil(test.width + 2 * pageMargin);
        const double height = std::ceil(*frame.contentHeight + 60);
        // Scale 2 draws the same page with four times the pixels, so edges that fall on half
        // points are compared as well.
        for (const int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            const Graphics::Image whole = TMBPresentationImage(*presentation, style, width, height, scale);
            const double bandHeight = 3;
            // Bands 3 points high start every 2 points (0 to 3, 2 to 5, 4 to 7), so neighbours
            // overlap by one point and leave no gap, and a band's edge cuts through each item at
            // many heights.
            for (double top = 0; top + bandHeight <= height; top += 2) {
                const Graphics::Image part = band(*presentation, style, width, top, bandHeight, scale);
                const int row = firstDifferingRow(whole, part, static_cast<int>(top) * scale);
                ASSERT_EQ(row, -1) << "band at " << top << " differs from the whole page";
            }
        }
        // The band lies at the top of the item in the middle of the list, with filler on both
        // sides. In a frame of 9 items the limit is 9 / 2 = 4, so at most 3 may be visited.
        const double middle = frame.items[frame.items.size() / 2].origin->y;
        const auto [first, last] = Detail::TMBVisibleParagraphItems(frame, {0, middle, width, 3});
        EXPECT_LT(last - first, frame.items.size() / 2) << "a band visits only the items near it";
    }
}

// Tables wider than the page, left to right and right to left, painted in narrow strips down the page and in
// small squares: the rules a strip leaves out must not reach into it.
TEST_F(ClippedDrawingTest, AStripOfAWideTableHasThePixelsOfTheWholePage)
{
    // Builds a table of nine columns, numbered 1 to 9, whose alignment goes round from default to
    // centred to right. In both full rows the fifth column, a centred one, holds the towering
    // text. The last row gives just two cells: slanted text, whose glyphs may lean over the cell's
    // edge, and a text that has to wrap.
    const auto table = [](std::u16string_view header, std::u16string_view body) {
        std::u16string text = u"|";
        std::u16string rule = u"|";
        std::u16string row = u"|";
        for (int column = 0; column < 9; ++column) {
            const std::u16string number(1, char16_t(u'1' + column));
            text += std::u16string(header) + number + u" |";
            rule += column % 3 == 0 ? u"---|" : column % 3 == 1 ? u":-:|" : u"--:|";
            row += column == 4 ? u" " + towering + u" |" : u" " + std::u16string(body) + number + u" |";
        }
        return text + u"\n" + rule + u"\n" + row + u"\n" + row +
               u"\n| *italic overhang f* | a cell long enough to wrap onto a second line and a third one |\n";
    };
    const Case cases[] = {
        {"wide table", table(u"Column ", u"value ")},
        {"right-to-left wide table", table(u"\u05E2\u05DE\u05D5\u05D3\u05D4 ", u"\u05E2\u05E8\u05DA ")},
    };
    const TMBPresentationStyle style = TMBDefaultPresentationStyle(Graphics::defaultSystemColors());
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto presentation = present(test);
        const TMBFlowLayoutFrame& frame = presentation->frame;
        ASSERT_TRUE(frame.inkKnown) << "every item's ink is known";
        ASSERT_TRUE(frame.contentHeight);
        const TMBPlacedFlowItem* placedTable = nullptr;
        for (const TMBPlacedFlowItem& placed : frame.items) {
            if (placed.kind == TMBPlacementKind::table) {
                placedTable = &placed;
            }
        }
        ASSERT_TRUE(placedTable && placedTable->table->width);
        // A table that fitted the page would leave the part beyond the page's width untested.
        EXPECT_GT(*placedTable->table->overflow, 0) << "the table is wider than the page";
        // The picture has to reach past the table's right edge, not just the page's. A table 900
        // wide at x = 40 needs 940 + 80 = 1020 points, where the page alone would have 480.
        const double width = std::ceil(std::max(test.width, placedTable->origin->x + *placedTable->table->width) +
                                       2 * pageMargin);
        const double height = std::ceil(*frame.contentHeight + 60);
        // The strips start about 20 points above the table and end about 20 below it, to catch ink
        // that leaves it. For a table at y = 150.5 and 90.2 high they run from 130 to 130 + 131 =
        // 261, while the table ends at 240.7.
        const double top = std::floor(placedTable->origin->y) - 20;
        const double tableHeight = std::ceil(*placedTable->height) + 40;
        for (const int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            const Graphics::Image whole = TMBPresentationImage(*presentation, style, width, height, scale);
            // Strips 3 points wide start every 2 points, so they overlap and cut each column and
            // rule at many places.
            for (double left = 0; left + 3 <= width; left += 2) {
                const Graphics::Image strip = area(*presentation, style, {left, top, 3, tableHeight}, scale);
                const int row = firstDifferingRow(whole, strip, static_cast<int>(top) * scale,
                                                  static_cast<int>(left) * scale);
                ASSERT_EQ(row, -1) << "strip at " << left << " differs from the whole page";
            }
            // The squares limit the drawing on all four sides at once, which the strips do not.
            // Down the table they overlap by 2 points; across it they are samples, 7 points wide
            // in every 23.
            for (double left = 0; left + 7 <= width; left += 23) {
                for (double y = top; y + 7 <= top + tableHeight; y += 5) {
                    const Graphics::Image square = area(*presentation, style, {left, y, 7, 7}, scale);
                    const int row = firstDifferingRow(whole, square, static_cast<int>(y) * scale,
                                                      static_cast<int>(left) * scale);
                    ASSERT_EQ(row, -1) << "square at " << left << ", " << y << " differs from the whole page";
                }
            }
        }
    }
}

// A band across a table of thousands of rows draws the lines of the rows it meets, not every cell's.
TEST_F(ClippedDrawingTest, ABandOfALongTableDrawsOnlyItsOwnRows)
{
    std::u16string body = u"| a | b |\n|---|---|\n";
    for (int k = 0; k < 2000; ++k) {
        body += u"| r | s |\n";
    }
    const auto presentation = present({"long table", body});
    const TMBPlacedFlowItem* placedTable = nullptr;
    for (const TMBPlacedFlowItem& placed : presentation->frame.items) {
        if (placed.kind == TMBPlacementKind::table) {
            placedTable = &placed;
        }
    }
    ASSERT_TRUE(placedTable && placedTable->origin && placedTable->table->ink);
    // A row far from both ends of the table has neighbours above and below, and at() throws if the
    // table has fewer rows than expected. The row's top counts from the table's origin, which is
    // added next.
    const TMBCTTableRowLayout& row = placedTable->table->rows.at(1500);
    const double top = placedTable->origin->y + *row.top;
    const TMBPresentationStyle style = TMBDefaultPresentationStyle(Graphics::defaultSystemColors());
    // linesDrawn() is a running count, so it is read right before the band and subtracted after
    // it; lines drawn earlier do not count.
    const std::size_t drawnBefore = Text::linesDrawn();
    // The width is the default 400 with both margins. The row's top and height may be fractions
    // here, because lines are counted and no pixels are compared.
    band(*presentation, style, 480, top, *row.height, 1);
    const std::size_t drawn = Text::linesDrawn() - drawnBefore;
    // A row has two cells of one line each, so drawing the row itself gives 2 lines, and with the
    // rows touching it above and below 3 * 2 = 6.
    EXPECT_GE(drawn, 2u) << "the band's row is drawn";
    EXPECT_LE(drawn, 6u) << "only the rows the band meets, and the two it touches, are drawn";
}

// A paragraph of thousands of lines keeps most of them without glyphs: a band in its middle draws only its
// own lines, shaping those again, and none of the others.
TEST_F(ClippedDrawingTest, ABandOfAParagraphOfManyLinesDrawsOnlyItsOwnLines)
{
    std::u16string body;
    for (int k = 0; k < 2000; ++k) {
        // The breaks are single, with no blank line between, so all 2000 lines belong to one
        // paragraph, and each is short enough not to wrap.
        body += u"line\n";
    }
    const auto presentation = present({"many lines", body});
    const TMBPlacedFlowItem* longest = nullptr;
    // The paragraph is found by its number of lines, as the fillers around it are paragraphs too.
    // Items without a paragraph or without its local layout are passed over.
    for (const TMBPlacedFlowItem& placed : presentation->frame.items) {
        if (placed.paragraph && placed.paragraph->local &&
            (!longest || placed.paragraph->local->ctLines.size() > longest->paragraph->local->ctLines.size())) {
            longest = &placed;
        }
    }
    ASSERT_TRUE(longest && longest->origin);
    const auto& lines = longest->paragraph->local->ctLines;
    ASSERT_EQ(lines.size(), 2000u);
    const TMBCTDirectionalLine& middle = lines[1500];
    const TMBPresentationStyle style = TMBDefaultPresentationStyle(Graphics::defaultSystemColors());
    // drawnLinesKept() gives what is kept at the moment, not a difference, so the lines kept from
    // earlier drawing are dropped before the band is painted.
    Text::forgetDrawnLines();
    band(*presentation, style, 480, longest->origin->y + middle.top, middle.height, 1);
    EXPECT_GE(Text::drawnLinesKept(), 1u) << "the band's line is drawn";
    // Three are the middle line and the ones touching it above and below.
    EXPECT_LE(Text::drawnLinesKept(), 3u) << "only the lines the band meets are drawn";
    // Dropped again, so that this test's lines do not stay behind for tests that run later in the
    // same process.
    Text::forgetDrawnLines();
}

} // namespace
} // namespace TMB::Loftra
