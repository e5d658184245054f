// A key's frame takes the chunks of items below the edit over from the frame before, moved when first read.
// The readers that compare the two frames (the band the page repaints, the container marks and bars) tell
// the chunks an edit left in place by their storage instead of reading them, and the band reads the items an
// edit moved as their chunks store them: they must answer exactly what they answer for the same frames held
// item by item (no shared or moved chunk), and the band leaves every moved chunk unmade.

#include "LayoutFixture.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"

namespace TMB::Loftra {
namespace {

using Testing::frameOf;
using Testing::heldItemByItem;
using Testing::madeMovedChunks;
using Testing::movedChunks;
using Testing::sessionOf;
using Testing::typographyOf;

// 800 blocks: numbered paragraphs, a code block and a list near the top, and a list and a quote every 40
// blocks below the first chunk of items (so that the chunks an edit above leaves alone hold every container
// item below it). The chunk holding the code block is placed again on every edit: the chunks between it and
// an edit far below are taken over past it.
std::u16string document(const std::u16string& longParagraph)
{
    std::u16string markdown;
    for (std::size_t k = 0; k < 800; ++k) {
        const std::string number = std::to_string(k);
        const std::u16string word = u"word " + std::u16string(number.begin(), number.end());
        if (k == 20) {
            markdown += longParagraph + u"\n\n";
        } else if (k == 3) {
            markdown += u"```\ncode\n```\n\n";
        } else if (k == 7 || (k >= 300 && k % 40 == 7)) {
            markdown += u"- " + word + u"\n- second\n\n";
        } else if (k >= 300 && k % 40 == 27) {
            markdown += u"> " + word + u"\n\n";
        } else {
            markdown += word + u"\n\n";
        }
    }
    return markdown;
}

void expectSameMarks(const TMBWritingPresentation& a, const TMBWritingPresentation& b)
{
    ASSERT_EQ(a.listMarks.size(), b.listMarks.size());
    for (std::size_t k = 0; k < a.listMarks.size(); ++k) {
        const TMBListMark& markA = a.listMarks[k];
        const TMBListMark& markB = b.listMarks[k];
        EXPECT_TRUE(markA.itemIndex == markB.itemIndex && markA.x == markB.x && markA.y == markB.y &&
                    markA.ink == markB.ink && markA.marker == markB.marker && markA.task == markB.task)
            << "mark " << k;
    }
    EXPECT_TRUE(a.quoteBars == b.quoteBars);
    EXPECT_EQ(a.containerItems.barItems, b.containerItems.barItems);
    EXPECT_EQ(a.frame.inkKnown, b.frame.inkKnown);
    EXPECT_EQ(a.frame.inkAbove, b.frame.inkAbove);
    EXPECT_EQ(a.frame.inkBelow, b.frame.inkBelow);
}

void expectSameChange(const TMBDrawingChange& a, const TMBDrawingChange& b)
{
    EXPECT_EQ(a.known, b.known);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.bottom, b.bottom);
}

class UnmovedChunksTest : public Testing::LayoutTest {};

TEST_F(UnmovedChunksTest, ReadersAnswerAsForTheFramesHeldItemByItem)
{
    const std::u16string wrapping(300, u'w');
    struct Case {
        const char* name;
        std::u16string editAfter; // the edit replaces `removed` units right after the first of this text
        std::size_t removed;
        std::u16string inserted;
        bool inPlace;                        // the items below stay where they were
        std::optional<double> layoutUntil{}; // both frames lay out only this far, the rest left for later
    };
    const Case cases[] = {
        {"a letter on the first screen", u"word 10", 0, u"x", true},
        {"a letter far below", u"word 600", 0, u"x", true},
        {"a letter in a list item", u"- word 7", 0, u"x", true},
        {"a letter in a quote", u"> word 347", 0, u"x", true},
        {"a letter deleted", u"wor", 1, u"", true},
        {"a paragraph grows by lines", u"word 10", 0, u" " + wrapping, false},
        {"a paragraph shrinks by lines", u"long ", 250, u"", false},
        {"a paragraph split", u"word 60", 0, u"\n\n", false},
        {"a list item added", u"- word 7", 0, u"\n- new", false},
        {"a letter in a frame laid out in part", u"word 10", 0, u"x", true, 3000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string markdown = document(u"long " + wrapping);
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        const double indent = TMBWritingContainerIndent(session, before);
        const Graphics::SystemColors colors = Graphics::defaultSystemColors();
        TMBWritingPresentation shown;
        shown.frame = frameOf(session, before, 600, nullptr, c.layoutUntil);
        TMBPrepareContainerDecorations(shown, before, indent, 0, colors, nullptr, &session);

        const std::uint64_t at = markdown.find(c.editAfter) + c.editAfter.size();
        session.replaceSource({at, at + c.removed}, c.inserted);
        const TMBWritingTypography after = typographyOf(session, &before);
        TMBWritingPresentation edited;
        edited.frame = frameOf(session, after, 600, &shown.frame, c.layoutUntil);
        if (c.inPlace && !c.layoutUntil) {
            EXPECT_GT(movedChunks(edited.frame), 0u);
        }

        // The band between the frames alone, then with the marks and bars.
        TMBWritingPresentation shownFrame;
        shownFrame.frame = shown.frame;
        TMBWritingPresentation editedFrame;
        editedFrame.frame = edited.frame;
        const TMBDrawingChange frameChange = TMBChangedDrawing(shownFrame, editedFrame);
        EXPECT_EQ(madeMovedChunks(edited.frame), 0u);
        TMBPrepareContainerDecorations(edited, after, indent, 0, colors, &shown, &session);
        const TMBDrawingChange change = TMBChangedDrawing(shown, edited);

        // The same from frames held item by item.
        TMBWritingPresentation shownFlat = shown;
        shownFlat.frame = heldItemByItem(shown.frame);
        TMBWritingPresentation editedFlat;
        editedFlat.frame = heldItemByItem(editedFrame.frame);
        TMBWritingPresentation shownFlatFrame;
        shownFlatFrame.frame = shownFlat.frame;
        TMBWritingPresentation editedFlatFrame;
        editedFlatFrame.frame = editedFlat.frame;
        expectSameChange(frameChange, TMBChangedDrawing(shownFlatFrame, editedFlatFrame));
        TMBPrepareContainerDecorations(editedFlat, after, indent, 0, colors, &shownFlat, &session);
        expectSameMarks(edited, editedFlat);
        expectSameChange(change, TMBChangedDrawing(shownFlat, editedFlat));
    }
}

} // namespace
} // namespace TMB::Loftra
