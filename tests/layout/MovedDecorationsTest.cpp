// A key's frame takes whole chunks of the previous frame's items over, moved when first read; their text
// decorations are taken over a chunk at a time from the chunks as stored. They must be exactly those the
// item-by-item path gives (the same frames held item by item, each item's decorations found by its layout)
// and those measured on a frame laid out afresh, with the same ink, and leave the moved chunks unmade.

#include "LayoutFixture.h"

#include "TMBCore/layout/MovedDecorations.h"

#include <cmath>
#include <tuple>

namespace TMB::Loftra {
namespace {

using Testing::frameOf;
using Testing::heldItemByItem;
using Testing::madeMovedChunks;
using Testing::sessionOf;
using Testing::typographyOf;

// 900 blocks: links, strike-throughs and highlights in paragraphs, list items, headings and table cells all
// down the document, so that every chunk of items holds decorated items.
std::u16string document(const std::u16string& longParagraph)
{
    std::u16string markdown;
    for (std::size_t k = 0; k < 900; ++k) {
        const std::string number = std::to_string(k);
        const std::u16string word = u"word " + std::u16string(number.begin(), number.end());
        if (k == 20) {
            markdown += longParagraph + u"\n\n";
        } else if (k % 50 == 7) {
            markdown += u"- " + word + u" [item](https://example.com/" + word.substr(5) + u")\n- second\n\n";
        } else if (k % 50 == 17) {
            markdown += u"## " + word + u" ~~struck~~\n\n";
        } else if (k % 100 == 37) {
            markdown += u"| a | b |\n|---|---|\n| " + word + u" | [cell](https://example.com/c) |\n\n";
        } else if (k % 3 == 0) {
            markdown += word + u" [link](https://example.com/" + word.substr(5) + u") and ==marked==\n\n";
        } else {
            markdown += word + u"\n\n";
        }
    }
    return markdown;
}

// The decorations of two presentations, field by field; their places within `slack` points.
void expectSameDecorations(const TMBWritingPresentation& a, const TMBWritingPresentation& b, double slack)
{
    ASSERT_EQ(a.textDecorations.size(), b.textDecorations.size());
    const auto near = [slack](double x, double y) { return x == y || std::abs(x - y) <= slack; };
    for (std::size_t k = 0; k < a.textDecorations.size(); ++k) {
        const TMBTextDecoration& x = a.textDecorations[k];
        const TMBTextDecoration& y = b.textDecorations[k];
        EXPECT_TRUE(std::tie(x.range, x.itemIndex, x.lineIndex, x.runIndex, x.kind) ==
                        std::tie(y.range, y.itemIndex, y.lineIndex, y.runIndex, y.kind) &&
                    near(x.x, y.x) && near(x.y, y.y) && near(x.width, y.width) && near(x.height, y.height) &&
                    x.color == y.color)
            << "decoration " << k << " of item " << x.itemIndex << " at y " << x.y << ", " << y.y;
    }
    ASSERT_EQ(a.pendingDecorations.size(), b.pendingDecorations.size());
    for (std::size_t k = 0; k < a.pendingDecorations.size(); ++k) {
        EXPECT_EQ(a.pendingDecorations[k].range, b.pendingDecorations[k].range);
        EXPECT_EQ(a.pendingDecorations[k].reason, b.pendingDecorations[k].reason);
    }
    EXPECT_EQ(a.frame.inkKnown, b.frame.inkKnown);
    EXPECT_TRUE(near(a.frame.inkAbove, b.frame.inkAbove));
    EXPECT_TRUE(near(a.frame.inkBelow, b.frame.inkBelow));
}

TEST(MovedDecorationsTest, ChunksTakenOverDecorateAsItemByItemAndAfresh)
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
        {"a letter far below", u"word 601", 0, u"x", true},
        {"a letter in a link's text", u"word 603 [li", 0, u"x", true},
        {"a letter in a list item", u"- word 407", 0, u"x", true},
        {"a letter in a heading", u"## word 517", 0, u"x", true},
        {"a letter in a table cell", u"| word 537", 0, u"x", true},
        {"a letter deleted", u"wor", 1, u"", true},
        {"a link made", u"word 10", 0, u" [new](https://example.com/new)", true},
        {"a paragraph grows by lines", u"word 10", 0, u" " + wrapping, false},
        {"a paragraph shrinks by lines", u"long ", 250, u"", false},
        {"a paragraph split", u"word 601", 0, u"\n\n", false},
        {"a list item added", u"- word 407", 0, u"\n- new", false},
        {"a letter in a frame laid out in part", u"word 10", 0, u"x", true, 3000.0},
    };
    const Graphics::SystemColors colors = Graphics::defaultSystemColors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string markdown = document(u"long " + wrapping);
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        TMBWritingPresentation shown;
        shown.frame = frameOf(session, before, 600, nullptr, c.layoutUntil);
        TMBPrepareTextDecorations(shown, session, colors);
        ASSERT_FALSE(shown.textDecorations.empty());

        const std::uint64_t at = markdown.find(c.editAfter);
        ASSERT_NE(at, std::u16string::npos);
        const std::uint64_t edit = at + c.editAfter.size();
        session.replaceSource({edit, edit + c.removed}, c.inserted);
        const TMBWritingTypography after = typographyOf(session, &before);
        const TMBFlowLayoutFrame laid = frameOf(session, after, 600, &shown.frame, c.layoutUntil);
        TMBWritingPresentation edited;
        edited.frame = laid;
        if (!c.layoutUntil) {
            EXPECT_GT(detail::MovedDecorations(edited.frame, &shown, 0).taken().size(), 0u);
        }
        TMBPrepareTextDecorations(edited, session, colors, &shown);
        if (c.inPlace) {
            EXPECT_EQ(madeMovedChunks(edited.frame), 0u);
        }

        // Item by item: the frames held in chunks of their own, each item's decorations found by its layout.
        TMBWritingPresentation shownFlat = shown;
        shownFlat.frame = heldItemByItem(shown.frame);
        TMBWritingPresentation editedFlat;
        editedFlat.frame = heldItemByItem(laid);
        TMBPrepareTextDecorations(editedFlat, session, colors, &shownFlat);
        {
            SCOPED_TRACE("item by item");
            expectSameDecorations(edited, editedFlat, 0);
        }

        // Afresh: a frame laid out without the one before, every item measured. Decorations moved with their
        // items (either way) add the move to the measured place: they may differ from a measurement in the
        // last bit.
        TMBWritingPresentation fresh;
        fresh.frame = frameOf(session, after, 600, nullptr, c.layoutUntil);
        TMBPrepareTextDecorations(fresh, session, colors);
        SCOPED_TRACE("afresh");
        expectSameDecorations(edited, fresh, 1e-9);
    }
}

} // namespace
} // namespace TMB::Loftra
