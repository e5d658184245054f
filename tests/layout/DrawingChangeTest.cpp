// After an edit or a caret move the page repaints only the band where the new presentation may draw
// differently from the one it shows: every pixel that differs between pictures of the two must lie inside
// that band, and for a letter typed into a line that keeps its height the band must stay near that line.

#include "LayoutFixture.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"

#include <cmath>
#include <cstring>

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;
using Testing::typographyOf;

// The pictures are 80 wider than the page, and the origin's x of 40 leaves an equal margin on
// either side of it.
constexpr double pageWidth = 400;

// Prepares what the page would show for the session now. The previous presentation is handed on as
// a bare pointer to its frame, so the caller has to keep it alive during the call; null stands for
// a first presentation.
std::shared_ptr<const TMBWritingPresentation> presentationAfter(const TMBLoftraSession& session,
                                                                const TMBWritingTypography& typography,
                                                                const TMBWritingPresentation* previous)
{
    return TMBPrepareWritingPresentation(session, typography,
                                         {.width = pageWidth,
                                          .origin = {40, 20},
                                          .gap = 12,
                                          .previous = previous ? &previous->frame : nullptr,
                                          .environment = {.colors = Graphics::defaultSystemColors()}});
}

// The first and last pixel rows (inclusive) where two pictures of one size differ; nothing when alike.
std::optional<std::pair<int, int>> differingRows(const Graphics::Image& a, const Graphics::Image& b)
{
    // One stride serves both pictures, which holds only while they have the same size and pixel
    // format.
    const int stride = cairo_image_surface_get_stride(a.surface());
    const unsigned char* dataA = cairo_image_surface_get_data(a.surface());
    const unsigned char* dataB = cairo_image_surface_get_data(b.surface());
    std::optional<std::pair<int, int>> rows;
    for (int row = 0; row < a.height(); ++row) {
        // Compares four bytes for each pixel and leaves out any padding at the end of a row, whose
        // content means nothing.
        if (std::memcmp(dataA + static_cast<std::size_t>(row) * stride, dataB + static_cast<std::size_t>(row) * stride,
                        static_cast<std::size_t>(a.width()) * 4) != 0) {
            // The first row is kept once found and the last one moves on: if rows 7 and 9 differ
            // and 8 does not, the result is 7 to 9.
            rows = std::pair{rows ? rows->first : row, row};
        }
    }
    return rows;
}

class DrawingChangeTest : public Testing::LayoutTest {};

TEST_F(DrawingChangeTest, TheChangedBandHoldsEveryChangedPixel)
{
    // Stands before and after each case's text, so a band that needlessly covered the whole page
    // would take in paragraphs the edit leaves alone.
    const std::u16string filler = u"Filler paragraph.\n\nAnother filler.\n\n";
    struct Case {
        const char* name;
        std::u16string markdown;
        std::u16string editAfter; // the edit replaces `removed` units right after the first occurrence
        std::size_t removed;
        std::u16string inserted;
        bool nearTheLine; // the band must stay within a few lines
        // Cases that leave this out run in writing mode.
        TMBWritingMode mode = TMBWritingMode::writing;
    };
    // With nothing inserted a case only deletes, as where removing the two line breaks after
    // "One." joins two paragraphs. With nothing removed it only inserts. The checked task does
    // both, putting "x" in the place of the space.
    const Case cases[] = {
        {"a letter typed into a paragraph", u"Typing here.", u"Typ", 0, u"x", true},
        {"a letter that wraps its paragraph",
         u"A line that is almost as wide as the page is and then some more words here", u"more", 0,
         u" and a few words more that do not fit", false},
        {"a paragraph split", u"First half second half.", u"First half", 0, u"\n\n", false},
        {"a paragraph joined", u"One.\n\nTwo.", u"One.", 2, u"", false},
        {"a paragraph split above a list, a quote and code",
         u"First half second half.\n\n- one\n- two\n  - nested\n\n> quoted\n\n```\ncode\n```\n\n"
         u"Text with ~~struck~~ words.",
         u"First half", 0, u"\n\n", false},
        {"list items joined above a numbered list", u"- one\n- two\n\n1. first\n2. second", u"- one", 3, u"",
         false},
        {"a letter typed into code", u"```\nlet x = 1\nlet y = 2\n```", u"let x", 0, u"z", true},
        {"a letter typed into a table cell", u"| a | b |\n|---|---|\n| one | two |", u"| on", 0, u"e", true},
        {"a letter typed into a list item", u"- one\n- two\n- three", u"- tw", 0, u"w", true},
        {"a letter typed into a quote", u"> quoted text\n> more", u"> quo", 0, u"o", true},
        {"a letter typed into a link", u"See [the link](https://example.com) now.", u"[the", 0, u"e", true},
        {"a heading's level changed", u"## Heading\n\nText.", u"#", 1, u"", false},
        {"a task checked", u"- [ ] a task\n- [ ] another", u"- [", 1, u"x", true},
        {"emphasis closed", u"Some *emph text.", u"*emph", 0, u"*", true},
        {"a letter typed in focus mode", u"Focused line.\n\nOther line.", u"Focu", 0, u"u", true,
         TMBWritingMode::focus},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session = sessionOf(filler + test.markdown + u"\n\n" + filler);
        session.mode = test.mode;
        // The search runs over the filler too, so the marker must not occur there. The filler is
        // 36 units long, so "Typ" in the first case is found at 36 and the edit falls at 39.
        const std::uint64_t at = std::u16string_view(*session.buffer.text).find(test.editAfter);
        ASSERT_NE(at, std::u16string_view::npos);
        const std::uint64_t edit = at + test.editAfter.size();
        session.selectSourceSet(TMBPlainSelectionSet({edit, edit})); // the writer's caret is where they type
        // Typography and presentation must both be taken before replaceSource changes the session,
        // or there would be no earlier state to compare with.
        const TMBWritingTypography typographyBefore = typographyOf(session);
        const auto before = presentationAfter(session, typographyBefore, nullptr);
        session.replaceSource({edit, edit + test.removed}, test.inserted);
        // The new typography gets the earlier one and the new presentation the earlier
        // presentation, as in a running edit where each state is prepared from the last.
        const TMBWritingTypography typographyAfter = typographyOf(session, &typographyBefore);
        const auto after = presentationAfter(session, typographyAfter, before.get());

        const TMBDrawingChange change = TMBChangedDrawing(*before, *after);
        // The band's top and bottom are worth checking only when the change is known.
        ASSERT_TRUE(change.known);
        const TMBPresentationStyle style = TMBDefaultPresentationStyle(Graphics::defaultSystemColors());
        // The taller of the two contents sets the height of both pictures, so that neither is cut
        // short and their rows can be compared one to one.
        const double height = std::ceil(std::max(*before->frame.contentHeight, *after->frame.contentHeight)) + 60;
        // The band is in layout units and the rows are in pixels, so the band is multiplied by the
        // scale; the second scale also tests edges that fall between whole units.
        for (const int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            const auto rows = differingRows(TMBPresentationImage(*before, style, pageWidth + 80, height, scale),
                                            TMBPresentationImage(*after, style, pageWidth + 80, height, scale));
            ASSERT_TRUE(rows) << "the edit changes the picture";
            // Rounding outward admits pixels the band covers only in part. A band from 10.4 to
            // 30.2 at scale 2 becomes 20.8 to 60.4, so rows 20 to 60 may differ. The last row is
            // inclusive, hence the added one below.
            EXPECT_GE(rows->first, std::floor(change.top * scale)) << change.top;
            EXPECT_LE(rows->second + 1, std::ceil(change.bottom * scale)) << change.bottom;
        }
        if (test.nearTheLine) {
            EXPECT_LT(change.bottom - change.top, 100) << "only the edited line and its neighbours";
        }
    }
}

TEST_F(DrawingChangeTest, CaretAndSelectionChangesRepaintWhereTheyWereAndAre)
{
    struct Step {
        const char* name;
        TMBSelection selection;
    };
    // The steps build on each other: each is compared with the presentation the step before it
    // left, so their order matters.
    const Step steps[] = {
        {"the caret moves within a line", {2, 2}}, {"the caret moves to another paragraph", {200, 200}},
        {"a selection grows from it", {200, 240}}, {"the selection shrinks", {200, 220}},
        {"the caret comes back", {3, 3}},
    };
    const TMBPresentationStyle style = TMBDefaultPresentationStyle(Graphics::defaultSystemColors());
    // Paragraphs of three lines or so, 160 units each; in focus mode the paragraph the caret enters
    // brightens and the one it leaves dims, every line of them.
    std::u16string words;
    // Sixteen times ten units make the 160 of a paragraph, which puts offsets 2 and 3 in the first
    // paragraph and 200 to 240 in the second.
    for (int k = 0; k < 16; ++k) {
        words += u"wordy text";
    }
    for (const TMBWritingMode mode : {TMBWritingMode::writing, TMBWritingMode::focus}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TMBLoftraSession session = sessionOf(words + u"\n\n" + words + u"\n\n" + words + u"\n\n" + words + u"\n");
        session.mode = mode;
        // Prepared once for each mode, because the steps change only the selection and leave the
        // text alone.
        const TMBWritingTypography typography = typographyOf(session);
        session.selectVisualSet(TMBPlainSelectionSet({1, 1}));
        auto shown = presentationAfter(session, typography, nullptr);
        // One height serves all the steps, which keeps the compared pictures the same size.
        const double height = std::ceil(*shown->frame.contentHeight) + 60;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            session.selectVisualSet(TMBPlainSelectionSet(step.selection));
            const auto next = presentationAfter(session, typography, shown.get());
            const TMBDrawingChange change = TMBChangedDrawing(*shown, *next);
            ASSERT_TRUE(change.known);
            const auto rows = differingRows(TMBPresentationImage(*shown, style, pageWidth + 80, height, 1),
                                            TMBPresentationImage(*next, style, pageWidth + 80, height, 1));
            // Without a visible difference the two checks of the band would have nothing to test.
            ASSERT_TRUE(rows);
            EXPECT_GE(rows->first, std::floor(change.top));
            EXPECT_LE(rows->second + 1, std::ceil(change.bottom));
            EXPECT_LT(change.bottom - change.top, 250) << "the paragraphs the caret left and entered";
            // Becomes both the earlier picture and the previous frame of the next step.
            shown = next;
        }
        // A presentation compared with itself must give a known but empty band, which differs from
        // a change that is not known.
        const TMBDrawingChange same = TMBChangedDrawing(*shown, *shown);
        EXPECT_TRUE(same.known);
        EXPECT_EQ(same.top, same.bottom) << "nothing changes";
    }
}

} // namespace
} // namespace TMB::Loftra
