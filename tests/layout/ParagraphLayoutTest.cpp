/*
 * Checks how single paragraphs are typeset: line heights and baselines, alignment by direction,
 * caret geometry, error texts, and the reuse of earlier layouts. Most tests turn markdown into a
 * session, derive a typography from it, cut one item's attributed text out of the full backing and
 * lay that out at a given width. Two routes are exercised, the snapshot one, which keeps no run
 * evidence, and the one that starts from a binding and does keep it, and their geometry is
 * compared. Later tests change the session, then check that an old binding is refused and that an
 * old snapshot is moved to its new offsets.
 */
#include "LayoutFixture.h"

#include "TMBCore/platform/text/TransientGlyphs.h"

#include <cmath>
#include <limits>

namespace TMB::Loftra {
namespace {

using Testing::allCells;
using Testing::sessionOf;
using Testing::typographyOf;

// Lays out one item through the snapshot route and leaves the typography it used in the fixture,
// so a test can look up the same item's offsets and basis afterwards.
class ParagraphLayoutTest : public Testing::LayoutTest {
protected:
    // The snapshot layout of one item of a session at a width, with the typography's attributes.
    TMBCTParagraphLayout snapshot(const TMBLoftraSession& session, std::size_t item, double width)
    {
        // Stored before use because the owner index and the backing below must come from one
        // typography; each call replaces the previous one, so references taken into it earlier
        // must not be used after another call.
        typography = typographyOf(session);
        const TMBSlice slice = typography.ownerIndex->items[item].projected;
        return Detail::TMBLayoutCTParagraphSnapshot(*typography.ownerIndex, session.mode, item,
                                                    typography.fullBacking.substring({slice.begin, slice.end}), width);
    }

    // Holds the index and basis that the last layout was made from. Caret queries take offsets and
    // a basis from here, so it must belong to the same session state as the layout being asked.
    TMBWritingTypography typography;
};

// If the font's natural height were 18, the line would still be 24 high, and its baseline would
// sit 3 below the place the ascent alone gives, as half of the 6 extra goes above the text.
TEST_F(ParagraphLayoutTest, MinimumLineHeightLowersTheBaselineByHalfTheExtra)
{
    const auto session = sessionOf(u"Some words that wrap onto a second line at a narrow width\n");
    const auto layout = snapshot(session, 0, 120);
    ASSERT_TRUE(layout.good()) << layout.error();
    ASSERT_GE(layout.local->ctLines.size(), 2u);
    const Text::Font body = TMBWritingBodyFont(TMBWritingMode::writing);
    // A negative leading counts as zero, so it cannot make the expected natural height smaller
    // than ascent plus descent.
    const double natural = body.ascent() + body.descent() + std::max(body.leading(), 0.0);
    // The expectations below hold only while the font is shorter than the minimum; with a taller
    // body font there would be no extra to halve.
    ASSERT_LT(natural, 24);
    for (std::size_t i = 0; i < layout.local->ctLines.size(); ++i) {
        EXPECT_DOUBLE_EQ(layout.local->ctLines[i].height, 24);
        EXPECT_DOUBLE_EQ(layout.local->ctLines[i].top, 24.0 * static_cast<double>(i));
        // The same baseline is expected for every line whatever its top, so it is measured from
        // the line's own top, not from the paragraph's.
        EXPECT_NEAR(layout.local->lineMetrics[i].baseline, body.ascent() + (24 - natural) / 2, 1e-9);
    }
    EXPECT_DOUBLE_EQ(layout.height(), 24.0 * static_cast<double>(layout.local->ctLines.size()));
    EXPECT_TRUE(layout.local->inkValid);
    EXPECT_FALSE(layout.local->inkBounds.isNull());
    // Nor any storage for it: a frame holds thousands of snapshots, and their evidence's room was once most
    // of a long document's layout memory.
    EXPECT_EQ(layout.evidence, nullptr) << "snapshots keep no run evidence";
    // One entry more than there are lines: a paragraph of 3 lines has 4 run starts.
    EXPECT_EQ(layout.local->runStarts.size(), layout.local->ctLines.size() + 1);
}

// A paragraph is aligned by the direction of its first strong character: right to left starts every line,
// wrapped or not, at the right edge (the space a line breaks after stands at its left end).
TEST_F(ParagraphLayoutTest, LinesAlignByTheParagraphsDirection)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        bool rightAligned;
    };
    // Quotation marks have no strong direction, so the quoted Hebrew case is still decided by its
    // first Hebrew letter, while the last case starts with a Latin letter and stays left aligned
    // despite the Hebrew inside.
    const Case cases[] = {
        {"hebrew", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05D6\u05D4 \u05D8\u05E7\u05E1\u05D8 "
                   u"\u05D0\u05E8\u05D5\u05DA \u05E9\u05E0\u05E9\u05D1\u05E8 \u05DC\u05E9\u05D5\u05E8\u05D5\u05EA\n",
         true},
        {"arabic heading", u"# \u0645\u0631\u062D\u0628\u0627\n", true},
        {"hebrew after punctuation", u"\"\u05E9\u05DC\u05D5\u05DD\" \u05E2\u05D5\u05DC\u05DD\n", true},
        {"latin with hebrew inside", u"Hello \u05E9\u05DC\u05D5\u05DD world and more words that wrap\n", false},
    };
    constexpr double width = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = sessionOf(c.markdown);
        const auto layout = snapshot(session, 0, width);
        ASSERT_TRUE(layout.good()) << layout.error();
        for (const auto& line : layout.local->ctLines) {
            if (c.rightAligned) {
                EXPECT_NEAR(line.originX + line.line->width(), width, 1e-9);
                EXPECT_GE(line.originX + line.line->trailingWhitespaceWidth(), 0) << "the text itself fits";
            } else {
                EXPECT_EQ(line.originX, 0);
            }
        }
        // Carets are asked for at the item's begin in the writing text, not at zero, and the first
        // one returned must lie on the edge where reading starts.
        const auto carets = layout.directional.geometry->caretsAt(
            typography.ownerIndex->items[0].projected.begin, *typography.ownerIndex->basis);
        ASSERT_FALSE(carets.empty());
        EXPECT_NEAR(carets.front().x, c.rightAligned ? width : 0, 1e-9) << "the first caret stands at the line's start";
    }
}

// The second item is used because its offsets do not start at zero; with the first item, offsets
// local to the paragraph would pass unnoticed.
TEST_F(ParagraphLayoutTest, GeometryIsInWritingOffsets)
{
    const auto session = sessionOf(u"First\n\nSecond paragraph\n");
    const auto layout = snapshot(session, 1, 400);
    ASSERT_TRUE(layout.good()) << layout.error();
    const TMBSlice visual = typography.ownerIndex->items[1].projected;
    EXPECT_EQ(layout.directional.geometry->visual(), visual);
    // One past the begin is the place between the first two letters of the paragraph, an inner
    // boundary, which answers with two carets.
    const auto carets = layout.directional.geometry->caretsAt(visual.begin + 1, *typography.ownerIndex->basis);
    EXPECT_EQ(carets.size(), 2u);
}

// A snapshot proves its carets without keeping the evidence: its geometry must be the very one the layout
// that keeps the evidence proves, in every direction and cluster shape, and wrapped. The lines of a paragraph
// of many lines past its first screens are kept without glyphs, which they shape again when read.
TEST_F(ParagraphLayoutTest, SnapshotGeometryEqualsTheOneProvedWithEvidence)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::size_t item;
        bool lastLineWithoutGlyphs = false;
    };
    // Repeats a piece of text to build one long paragraph: the short lines break at their own
    // newlines, while the Hebrew text has none and breaks only by width.
    const auto lines = [](std::u16string_view line, int count) {
        std::u16string text;
        for (int k = 0; k < count; ++k) {
            text += line;
        }
        return text;
    };
    const Case cases[] = {
        {"latin, wrapped", u"Some words that wrap onto a second line at a narrow width\n", 0},
        {"hebrew inside latin", u"Hello \u05E9\u05DC\u05D5\u05DD world and more words that wrap\n", 0},
        {"arabic heading", u"# \u0645\u0631\u062D\u0628\u0627 and latin\n", 0},
        {"emoji and combining marks", u"Go e\u0301 \U0001F469\u200D\U0001F4BB and \U0001F1E9\U0001F1EA flags\n", 0},
        {"second paragraph with emphasis", u"First\n\nSecond *paragraph* with `code` here\n", 1},
        {"many short lines", lines(u"b\n", 600), 0, true},
        {"many wrapped hebrew lines", lines(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ", 600), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = sessionOf(c.markdown);
        const auto lean = snapshot(session, c.item, 120);
        ASSERT_TRUE(lean.good()) << lean.error();
        EXPECT_EQ(!Text::TransientGlyphs::holdsGlyphs(*lean.local->ctLines.back().line), c.lastLineWithoutGlyphs);
        EXPECT_TRUE(Text::TransientGlyphs::holdsGlyphs(*lean.local->ctLines.front().line));
        // Taken after the snapshot call, which replaces the fixture's typography; a reference made
        // before it would point into the old one.
        const TMBFlowOwnerIndex& index = *typography.ownerIndex;
        const TMBSlice slice = index.items[c.item].projected;
        const auto binding = TMBBindCTParagraph(session, index, c.item);
        // Uses the same text, width and item as the snapshot, so any difference found below comes
        // from the route taken and not from the input.
        const auto proved = TMBLayoutCTParagraph(
            session, binding, typography.fullBacking.substring({slice.begin, slice.end}), 120, index, c.item);
        ASSERT_TRUE(proved.good()) << proved.error();
        ASSERT_NE(proved.evidence, nullptr);
        EXPECT_FALSE(proved.evidence->edges.empty()) << "the full layout keeps its evidence";
        EXPECT_EQ(lean.evidence, nullptr);
        EXPECT_EQ(lean.directional.geometry->lines(), proved.directional.geometry->lines());
        EXPECT_EQ(allCells(*lean.directional.geometry), allCells(*proved.directional.geometry));
        EXPECT_EQ(allCells(*lean.directional.geometry), proved.evidence->cells)
            << "each line's cells proven alone equal those of the proof of all the lines";
        EXPECT_EQ(lean.local->runStarts, proved.local->runStarts);
        // The end is included so that the caret after the last character is compared too.
        for (std::uint64_t offset = slice.begin; offset <= slice.end; ++offset) {
            // Offsets that split a character are skipped: an emoji outside the basic plane takes
            // two UTF-16 units, and the offset between them is no caret position.
            if (!lean.directional.geometry->scalarBoundary(offset)) {
                continue;
            }
            EXPECT_EQ(lean.directional.geometry->caretsAt(offset, *index.basis),
                      proved.directional.geometry->caretsAt(offset, *index.basis));
        }
    }
}

TEST_F(ParagraphLayoutTest, RefusalsComeBackAsTheErrorText)
{
    const auto session = sessionOf(u"Text here\n");
    typography = typographyOf(session);
    const TMBFlowOwnerIndex& index = *typography.ownerIndex;
    // Nine units are the whole of "Text here", so this backing matches the bound paragraph and the
    // width cases can fail only on their width.
    const auto backing = typography.fullBacking.substring({0, 9});
    struct Case {
        const char* name;
        double width;
        Text::AttributedString backing;
        const char* error;
    };
    // Not a number needs its own case because every ordered comparison with it is false, so a
    // plain test for zero or less would let it through. The wrong text has the same length as the
    // right one and differs in its last letter, so comparing lengths would not be enough.
    const Case cases[] = {
        {"zero width", 0, backing, "absent backing or invalid viewport width"},
        {"negative width", -5, backing, "absent backing or invalid viewport width"},
        {"infinite width", std::numeric_limits<double>::infinity(), backing,
         "absent backing or invalid viewport width"},
        {"not a number", std::nan(""), backing, "absent backing or invalid viewport width"},
        {"other text", 100, Text::AttributedString(u"Text hers"), "local backing differs from bound paragraph literal"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto binding = TMBBindCTParagraph(session, index, 0);
        const auto layout = TMBLayoutCTParagraph(session, binding, test.backing, test.width, index, 0);
        EXPECT_FALSE(layout.good());
        EXPECT_EQ(layout.error(), test.error);
    }
}

TEST_F(ParagraphLayoutTest, EmptyHeadingNeedsExplicitMetrics)
{
    const auto session = sessionOf(u"#\n\nText\n");
    typography = typographyOf(session);
    const auto& index = *typography.ownerIndex;
    ASSERT_EQ(index.items[0].owner.kind, TMBBlockKind::heading);
    // The empty backing agrees with the heading's empty text, so the refusal is about metrics:
    // with no characters there is no font to take a line height from.
    const auto layout = Detail::TMBLayoutCTParagraphSnapshot(index, session.mode, 0, Text::AttributedString(), 100);
    EXPECT_FALSE(layout.good());
    EXPECT_EQ(layout.error(), "empty owner needs separately supplied terminal font metrics");
}

TEST_F(ParagraphLayoutTest, BindingsAreProvedAgainstTheSession)
{
    auto session = sessionOf(u"One\n\nTwo\n");
    // A copy, not a reference, since the block is used again after the session's source has been
    // replaced.
    const TMBVisualBlock block = session.visualMap()->blocks[1];
    const auto binding = TMBBindCTParagraph(session, block);
    EXPECT_EQ(binding.path, TMBFlowPath({1}));
    const auto same = TMBBindCTParagraph(session, block);
    EXPECT_NE(same.basis, binding.basis);
    EXPECT_TRUE(same == binding) << "bases with equal texts are equal";

    const auto backing = Text::AttributedString(u"Two");
    // The plain string has none of the typography's attributes and is still accepted: this route
    // compares the characters with the bound paragraph.
    EXPECT_TRUE(TMBLayoutCTParagraph(session, binding, backing, 200).good());
    TMBCTParagraphBinding focused = binding;
    focused.mode = TMBWritingMode::focus;
    EXPECT_EQ(TMBLayoutCTParagraph(session, focused, backing, 200).error(),
              "stale source/projection/revision/mode/owner binding");
    // Inserting a letter and deleting it again restores the same source, yet the old binding is
    // refused, so equal text alone does not keep a binding current.
    session.replaceSource({0, 0}, u"x");
    session.replaceSource({0, 1}, u"");
    EXPECT_EQ(TMBLayoutCTParagraph(session, binding, backing, 200).error(),
              "stale source/projection/revision/mode/owner binding");

    // A block marked as generated cannot be bound at all, and this is reported by an exception
    // rather than by a layout with an error text.
    TMBVisualBlock generated = block;
    generated.generated = true;
    EXPECT_THROW(TMBBindCTParagraph(session, generated), std::invalid_argument);
}

TEST_F(ParagraphLayoutTest, UnchangedParagraphIsReboundNotTypesetAgain)
{
    auto session = sessionOf(u"First\n\nSecond paragraph\n");
    // Kept in a local variable rather than in the fixture, because the typography from before the
    // edit is needed beside the one made after it.
    auto before = typographyOf(session);
    const TMBSlice slice = before.ownerIndex->items[1].projected;
    const auto previous = std::make_shared<const TMBCTParagraphLayout>(Detail::TMBLayoutCTParagraphSnapshot(
        *before.ownerIndex, session.mode, 1, before.fullBacking.substring({slice.begin, slice.end}), 300));
    ASSERT_TRUE(previous->good());

    // Unchanged state: the same layout comes back.
    const auto again = Detail::TMBReuseCTParagraphSnapshot(
        *before.ownerIndex, session.mode, 1, before.fullBacking.substring({slice.begin, slice.end}), previous, nullptr);
    EXPECT_EQ(again, previous);

    // Four units go in ahead of the first paragraph, so the second keeps its text and attributes
    // while its offsets all move up by four.
    session.replaceSource({0, 0}, u"New ");
    const auto after = typographyOf(session, &before);
    const TMBSlice moved = after.ownerIndex->items[1].projected;
    const auto local = after.fullBacking.substring({moved.begin, moved.end});
    EXPECT_TRUE(Detail::TMBParagraphBackingRangeMatches(after.fullBacking, {moved.begin, moved.end}, local));
    auto pool = std::make_shared<std::vector<TMBCTParagraphLayout>>();
    // Room for exactly one layout, so the first reuse fills the pool and the second meets a full
    // one. Results point into the pool's storage, which growing would reallocate.
    pool->reserve(1);
    const auto reused = Detail::TMBReuseCTParagraphSnapshot(*after.ownerIndex, session.mode, 1, local, previous, pool);
    ASSERT_TRUE(reused);
    // The typeset lines are the same object as before; only the geometry around them is new,
    // giving offsets in the edited text.
    EXPECT_EQ(reused->local, previous->local);
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(reused.get(), &pool->front());
    EXPECT_EQ(reused->directional.geometry->visual(), moved);
    // With no room left the call still succeeds, and its layout is held outside the pool.
    const auto beyondPool =
        Detail::TMBReuseCTParagraphSnapshot(*after.ownerIndex, session.mode, 1, local, previous, pool);
    ASSERT_TRUE(beyondPool);
    EXPECT_EQ(pool->size(), 1u) << "a full pool is never grown: its layouts must not move";
    EXPECT_EQ(beyondPool->directional.geometry->visual(), moved);
    const auto carets = reused->directional.geometry->caretsAt(moved.begin + 2, *after.ownerIndex->basis);
    EXPECT_EQ(carets.size(), 2u);
    EXPECT_FALSE(Detail::TMBParagraphBackingRangeMatches(after.fullBacking, {moved.begin, moved.end},
                                                         Text::AttributedString(u"Second paragraph")))
        << "same characters, other attributes";

    // A layout that still holds its run evidence is not a snapshot and is not reused.
    const auto full = std::make_shared<const TMBCTParagraphLayout>(
        TMBLayoutCTParagraph(session, TMBBindCTParagraph(session, *after.ownerIndex, 1), local, 300));
    ASSERT_TRUE(full->good());
    EXPECT_FALSE(Detail::TMBReuseCTParagraphSnapshot(*after.ownerIndex, session.mode, 1, local, full, nullptr));
}

} // namespace
} // namespace TMB::Loftra
