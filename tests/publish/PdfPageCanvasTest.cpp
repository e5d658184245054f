// The publication page's primitives: titles cut with an ellipsis at the width of their rectangle, and
// the logo fitted into its box where the page layout puts it.

#include "TMBCore/publish/PdfPageCanvas.h"
#include "TMBCore/platform/graphics/CairoHandles.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

namespace TMB::Loftra {
namespace {

Text::Attributes titleAttributes()
{
    Text::Attributes attributes;
    attributes.font = Text::Font::system(12, Text::FontWeight::regular);
    return attributes;
}

double widthOf(const std::u16string& text)
{
    return Text::makeLine(Text::AttributedString(text, titleAttributes())).width();
}

TEST(PdfPageCanvasTest, ALongTitleIsCutWithAnEllipsisAtItsEnd)
{
    Testing::pinTestFonts();
    const std::u16string title = u"A chapter title far longer than the contents line has room for on the page";
    const double width = 150;
    const std::u16string cut = TMBTruncatedToWidth(title, titleAttributes(), width);
    ASSERT_LT(cut.size(), title.size());
    EXPECT_EQ(cut.back(), u'\u2026');
    EXPECT_EQ(title.substr(0, cut.size() - 1), cut.substr(0, cut.size() - 1)) << "the start of the title";
    EXPECT_LE(widthOf(cut), width);
    EXPECT_GT(widthOf(title.substr(0, cut.size()) + u"\u2026"), width) << "the longest start that fits";

    EXPECT_EQ(TMBTruncatedToWidth(u"Short", titleAttributes(), width), u"Short");
    // Never half of a surrogate pair before the ellipsis.
    const std::u16string emoji = u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600";
    for (double narrow : {10.0, 20.0, 30.0, 40.0}) {
        SCOPED_TRACE(narrow);
        const std::u16string part = TMBTruncatedToWidth(emoji, titleAttributes(), narrow);
        ASSERT_GE(part.size(), 1u);
        EXPECT_EQ((part.size() - 1) % 2, 0u);
    }
}

TEST(PdfPageCanvasTest, ALogoIsFittedAtTheLeftOfItsBoxAndCentredVertically)
{
    // The cover's logo box (m, 100, 120, 60) on an A4 page with margin 64: a 300 by 100 logo is drawn
    // 120 by 40, at x = m, from y = 110 up (the page layout counts y from the bottom).
    const cairo_rectangle_t page{0, 0, 595, 842};
    Graphics::CairoSurfaceHandle surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page));
    {
        const Graphics::CairoContextHandle context(cairo_create(surface.get()));
        TMBPDFPageCanvas canvas(context.get(), 842);
        const Graphics::Image logo = Graphics::Image::create(300, 100);
        {
            // An opaque logo: cairo leaves a fully transparent one out of the ink.
            const Graphics::CairoContextHandle painter(cairo_create(logo.surface()));
            cairo_set_source_rgb(painter.get(), 0.2, 0.4, 0.6);
            cairo_paint(painter.get());
        }
        cairo_surface_mark_dirty(logo.surface());
        canvas.logo(logo, {64, 100, 120, 60});
        canvas.logo(std::nullopt, {0, 0, 595, 842});
    }
    double x = 0, y = 0, width = 0, height = 0;
    cairo_recording_surface_ink_extents(surface.get(), &x, &y, &width, &height);
    // Ink extents are whole pixels, grown by the scaling filter's fringe.
    EXPECT_NEAR(x, 64, 1);
    EXPECT_NEAR(width, 120, 1);
    EXPECT_NEAR(height, 40, 1);
    EXPECT_NEAR(842 - y - height, 110, 1);
}

} // namespace
} // namespace TMB::Loftra
