#include "LayoutFixture.h"

#include "TMBCore/layout/FarParagraph.h"
#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/ParagraphBacking.h"
#include "TMBCore/session/TMBPieceText.h"

#include <memory>

namespace TMB::Loftra {
namespace {

using Testing::frameOf;
using Testing::sessionOf;
using Testing::typographyOf;

// Where the writing text holds a range in one piece, the units' place in that piece; null when the range
// spans pieces (and is read from a copy).
const char16_t* heldUnits(const TMBSharedText& writing, TMBSlice range)
{
    std::u16string scratch;
    const std::u16string_view units = writing.slice(range.begin, range.end, scratch);
    return units.data() == scratch.data() ? nullptr : units.data();
}

// 1100 a's, "beta", 1100 c's, with "beta" replaced by "BETA" and two stretches kerned: the writing text is
// held in three pieces, [0, 1100) and [1104, 2204) in the first storage, "BETA" in a second.
TEST(ParagraphBackingTest, EqualsTheSubstringAndKeepsNoCopyOfOnePiecesUnits)
{
    const std::u16string text = std::u16string(1100, u'a') + u"beta" + std::u16string(1100, u'c');
    const TMBSharedText writing(std::make_shared<const TMBPieceText>(text)->replaced(1100, 4, u"BETA"));
    ASSERT_EQ(writing.pieces()->pieceCount(), 3u);
    Text::Attributes kerned;
    kerned.kern = 2;
    Text::AttributedString full(std::u16string(writing.view()));
    full.setAttributes({1000, 1102}, kerned);
    full.setAttributes({1150, 1200}, kerned);
    Text::AttributedString otherCharacters(u"AAAAA" + std::u16string(writing.view()).substr(5));
    otherCharacters.setAttributes({1000, 1102}, kerned);

    struct Case {
        const char* name;
        const Text::AttributedString* full;
        Text::TextRange range;
        bool shared; // its characters are the writing text's own
    };
    const Case cases[] = {
        {"a range of one run", &full, {10, 20}, true},
        {"a range cutting two runs", &full, {990, 1010}, true},
        {"the whole first piece", &full, {0, 1100}, true},
        {"a piece an edit wrote", &full, {1100, 1104}, true},
        {"a range across pieces", &full, {1090, 1110}, false},
        {"the whole text", &full, {0, 2204}, false},
        {"an empty range", &full, {4, 4}, false},
        {"characters the writing text does not hold", &otherCharacters, {0, 8}, false},
        {"characters it holds beside ones it does not", &otherCharacters, {990, 1010}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text::AttributedString backing = detail::sharedParagraphBacking(*c.full, c.range, writing);
        EXPECT_TRUE(backing == c.full->substring(c.range));
        EXPECT_EQ(backing.runs().size(), c.full->substring(c.range).runs().size());
        const char16_t* held = heldUnits(writing, {c.range.begin, c.range.end});
        EXPECT_EQ(held != nullptr && backing.string().data() == held, c.shared);
        if (c.shared) {
            // Made again from its runs alone: the same text and runs, over the same units.
            const Text::AttributedString again =
                detail::paragraphBackingOf(writing, c.range, backing.runs().within({0, backing.length()}));
            EXPECT_TRUE(again == backing);
            EXPECT_EQ(again.runs().size(), backing.runs().size());
            EXPECT_EQ(again.string().data(), held);
        }
    }
}

TEST(ParagraphBackingTest, ChangingTheBackingLeavesTheWritingTextAlone)
{
    const TMBSharedText writing(u"alpha beta");
    const Text::AttributedString full(std::u16string(writing.view()));
    Text::AttributedString backing = detail::sharedParagraphBacking(full, {6, 10}, writing);
    backing.replaceCharacters({0, 1}, u"B");
    EXPECT_EQ(backing.string(), u"Beta");
    EXPECT_EQ(writing.view(), u"alpha beta");
    EXPECT_EQ(full.string(), u"alpha beta");
}

class ParagraphBackingFrameTest : public Testing::LayoutTest {};

// Every paragraph of a frame reads its characters where its basis' writing text holds them, before a key
// and after it (the edited paragraph, now in pieces, excepted), and the frame made from the previous one
// still equals a fresh one (the frame reuse tests prove that in depth).
TEST_F(ParagraphBackingFrameTest, ParagraphsHoldNoCopyOfTheirText)
{
    std::u16string markdown;
    for (int part = 0; part < 20; ++part) {
        markdown += u"## Part\n\nA paragraph of words that runs on for a while, then stops.\n\n- an item\n\n";
    }
    TMBLoftraSession session = sessionOf(markdown);
    const TMBWritingTypography before = typographyOf(session);
    const TMBFlowLayoutFrame previous = frameOf(session, before);
    session.replaceSource({30, 30}, u"x");
    const TMBWritingTypography after = typographyOf(session, &before);
    const TMBFlowLayoutFrame reused = frameOf(session, after, 600, &previous);

    for (const TMBFlowLayoutFrame* frame : {&previous, &reused}) {
        std::size_t shared = 0;
        std::size_t paragraphs = 0;
        for (std::size_t i = 0; i < frame->items.size(); ++i) {
            const TMBPlacedFlowItem& placed = frame->items[i];
            if (placed.kind != TMBPlacementKind::paragraph) {
                continue;
            }
            ++paragraphs;
            const TMBCTParagraphBinding& binding = placed.paragraph->binding;
            const char16_t* held = heldUnits(binding.basis->visual, binding.visual);
            if (held != nullptr) {
                EXPECT_EQ(placed.paragraph->local->backing.string().data(), held) << "item " << i;
                ++shared;
            }
        }
        EXPECT_EQ(paragraphs, 60u);
        EXPECT_GE(shared, frame == &previous ? paragraphs : paragraphs - 1);
    }
    const TMBFlowLayoutFrame fresh = frameOf(session, after);
    ASSERT_EQ(reused.items.size(), fresh.items.size());
    for (std::size_t i = 0; i < fresh.items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reused.items[i].origin, fresh.items[i].origin);
        EXPECT_EQ(reused.items[i].height, fresh.items[i].height);
    }
}

// A paragraph laid out below the screen keeps its attribute runs, not its attributed text: laid out again, it
// reads its characters where its basis' writing text holds them, with the runs and lines it was laid out with.
TEST_F(ParagraphBackingFrameTest, AFarParagraphKeepsItsRunsAndReadsItsCharactersFromItsBasis)
{
    const TMBLoftraSession session =
        sessionOf(u"## Part\n\nA paragraph of *words* that [runs](https://example.com) on for a while, then "
                  u"wraps onto a second line at this width.\n");
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowOwnerIndex& index = *typography.ownerIndex;
    const std::size_t item = Testing::itemOfKind(index, TMBBlockKind::paragraph);
    const TMBSlice range = index.items[item].projected;
    const TMBSharedText& writing = index.basis->visual;
    const Text::AttributedString backing =
        detail::sharedParagraphBacking(typography.fullBacking, {range.begin, range.end}, writing);
    ASSERT_GT(backing.runs().size(), 2u);
    const TMBCTParagraphLayout whole =
        Detail::TMBLayoutCTParagraphSnapshot(index, session.mode, item, backing, 300);
    const TMBCTParagraphLayout far = detail::layoutParagraphWithoutGlyphs(index, session.mode, item, backing, 300);
    ASSERT_TRUE(detail::unread(far.local));
    EXPECT_TRUE(far.local->backing == backing);
    EXPECT_EQ(far.local->backing.string().data(), heldUnits(writing, range));
    EXPECT_EQ(far.local->lineRanges(), whole.local->lineRanges());
    ASSERT_GT(whole.local->ctLines.size(), 1u);
}

} // namespace
} // namespace TMB::Loftra
