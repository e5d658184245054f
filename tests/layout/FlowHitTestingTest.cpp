/*
 * Checks hit testing, line geometry, the search for visible items and selection fragments on small
 * Markdown documents. The fixture turns Markdown into a session, a typography and a frame, in that
 * order, and keeps all three as members that the helpers read. A test therefore lays out a
 * document first, then asks for hits, carets or fragments. Two tests compare a narrowed search
 * with a plain pass over everything, so an answer is wrong as soon as the shortcut changes it.
 */
#include "LayoutFixture.h"

#include <cmath>
#include <random>

namespace TMB::Loftra {
namespace {

using Testing::allCells;
using Testing::frameOf;
using Testing::sessionOf;
using Testing::typographyOf;

// Holds one laid out document per test. The helpers dereference the session and read the frame, so
// they need a layout to have been made first.
class FlowHitTestingTest : public Testing::LayoutTest {
protected:
    // The returned reference is to the fixture's own frame, so the next call overwrites what it
    // refers to.
    const TMBFlowLayoutFrame& layOut(const std::u16string& markdown, double width = 600)
    {
        // The session must come first: the typography is built from it, and the frame from both.
        session.emplace(sessionOf(markdown));
        typography = typographyOf(*session);
        frame = frameOf(*session, typography, width);
        return frame;
    }

    // With no previous hit, a tie between two edges falls to the hit test's own rule; passing one
    // lets the tie repeat the earlier edge.
    std::optional<TMBFlowHitRecord> hit(double x, double y, const std::optional<TMBFlowHitRecord>& previous = {})
    {
        return TMBHitFlow(frame, *session, {x, y}, previous);
    }

    // The caret of an offset in the paragraph item i, in flow coordinates.
    TMBDirectionalCaret caretOf(std::size_t i, std::uint64_t offset, TMBSelectionEdge edge)
    {
        const auto& placed = frame.items.at(i);
        // The loop variable is a copy, so adding the item's origin below moves the caret into flow
        // coordinates without touching the geometry's own carets.
        for (auto caret : placed.paragraph->directional.geometry->caretsAt(offset, *frame.basis)) {
            if (caret.edge == edge) {
                caret.x += placed.origin->x;
                caret.top += placed.origin->y;
                return caret;
            }
        }
        // Marks the test as failed but does not stop it, so the caller goes on with a default
        // caret and its later expectations may fail too.
        ADD_FAILURE() << "no caret at " << offset;
        return {};
    }

    std::optional<TMBLoftraSession> session;
    TMBWritingTypography typography;
    TMBFlowLayoutFrame frame;
};

TEST_F(FlowHitTestingTest, CaretRectanglesHitTheirOffset)
{
    layOut(u"Hello world\n\nSecond paragraph\n");
    const std::uint64_t second = frame.items[1].item->projected.begin;
    struct Case {
        const char* name;
        std::size_t item;
        std::uint64_t offset;
        TMBSelectionEdge edge;
    };
    // Inside a word both edges of a boundary share one x, so the trailing edge is expected there;
    // only the start of a paragraph expects the leading one. The offsets count in the whole text,
    // which is why those of the second paragraph are added to its begin.
    const Case cases[] = {
        {"first character start", 0, 0, TMBSelectionEdge::leading},
        {"boundary inside a word", 0, 3, TMBSelectionEdge::trailing},
        {"end of the first paragraph", 0, 11, TMBSelectionEdge::trailing},
        {"second paragraph start", 1, second, TMBSelectionEdge::leading},
        {"second paragraph boundary", 1, second + 4, TMBSelectionEdge::trailing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caret = caretOf(c.item, c.offset, c.edge);
        // Half the height down keeps the point well inside the line, so only x decides.
        const auto record = hit(caret.x, caret.top + caret.height / 2);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->offset, c.offset);
        EXPECT_EQ(record->edge, c.edge) << "a tie on a boundary hits edge 1";
        EXPECT_EQ(record->item, c.item);
    }
    const auto boundary = caretOf(0, 3, TMBSelectionEdge::leading);
    auto previous = *hit(boundary.x, boundary.top + 1);
    // The plain hit on this boundary is trailing, as the table above shows for offset 3. Turning
    // the record to leading before passing it back proves that the previous hit, not the default,
    // settles the tie.
    previous.edge = TMBSelectionEdge::leading;
    const auto repeated = hit(boundary.x, boundary.top + 1, previous);
    EXPECT_EQ(repeated->edge, TMBSelectionEdge::leading) << "a tie repeats the previous hit";
}

TEST_F(FlowHitTestingTest, PointsOutsideLinesFindTheNearestLine)
{
    layOut(u"one\n\ntwo\n");
    const auto& first = frame.items[0];
    EXPECT_EQ(hit(-50, first.origin->y + 3)->offset, 0u) << "left of a line";
    EXPECT_EQ(hit(-50, -100)->offset, 0u) << "above everything";
    // Height picks the last line first, then x = 1000, far right of its text, picks that line's
    // end.
    EXPECT_EQ(hit(1000, 1e6)->offset, frame.items[1].item->projected.end)
        << "below everything: the end of the last line";
}

TEST_F(FlowHitTestingTest, EmptyDocumentHitsItsCaret)
{
    layOut(u"");
    const auto record = hit(30, 30);
    ASSERT_TRUE(record);
    // With no text there is no item to name, yet the hit must still give a caret position at
    // offset 0.
    EXPECT_FALSE(record->item);
    EXPECT_EQ(record->offset, 0u);
}

TEST_F(FlowHitTestingTest, RightToLeftLineStartsAtTheRight)
{
    layOut(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n");
    // x = 1000 lies right of the 600 wide page. In a left-to-right line that would find the end;
    // here the first character stands rightmost, so offset 0 is nearest.
    const auto record = hit(1000, frame.items[0].origin->y + 5);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->offset, 0u);
}

// Builds every caret candidate by hand, picks the nearest by a linear scan and expects the hit
// test to agree. The order in which candidates are collected is part of the expected answer, since
// it settles exact ties.
TEST_F(FlowHitTestingTest, NarrowedSearchPicksTheSameCaretAsAFullSearch)
{
    std::u16string markdown;
    for (int k = 0; k < 12; ++k) {
        markdown += u"Paragraph number " + std::u16string(1, static_cast<char16_t>(u'a' + k)) +
                    u" with words that wrap across lines at this width.\n\n";
        // True for k = 1, 5 and 9, so short list items stand between the wrapped paragraphs.
        if (k % 4 == 1) {
            markdown += u"- item\n- item\n\n";
        }
    }
    for (int k = 0; k < 12; ++k) {
        markdown += u"A paragraph of many lines, ";
    }
    layOut(markdown, 200);
    // Every caret candidate of the paragraph items, as the full search visits them.
    std::vector<TMBFlowHitRecord> all;
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
        const auto& placed = frame.items[i];
        // An empty item has no cells, so it offers a single caret at its origin.
        if (placed.kind == TMBPlacementKind::empty) {
            all.push_back({i,
                           {},
                           0,
                           placed.item->projected.begin,
                           TMBSelectionEdge::leading,
                           placed.origin->x,
                           placed.origin->y,
                           *placed.height});
            continue;
        }
        // Only paragraphs are read below; a table or code block added to the Markdown would stop
        // the test here.
        ASSERT_EQ(placed.kind, TMBPlacementKind::paragraph);
        const auto& geometry = *placed.paragraph->directional.geometry;
        const auto& lines = placed.paragraph->local->ctLines;
        for (const auto& cell : allCells(geometry)) {
            const TMBSlice visual = geometry.shifted(cell.visual);
            const double top = placed.origin->y + lines[cell.line].top;
            // Leading goes in before trailing. For two neighbouring cells visited left to right,
            // the left one's trailing edge then precedes the right one's leading edge at the same
            // x, so a tie goes to trailing.
            all.push_back({i,
                           {},
                           cell.line,
                           visual.begin,
                           TMBSelectionEdge::leading,
                           placed.origin->x + cell.leadingX,
                           top,
                           lines[cell.line].height});
            all.push_back({i,
                           {},
                           cell.line,
                           visual.end,
                           TMBSelectionEdge::trailing,
                           placed.origin->x + cell.trailingX,
                           top,
                           lines[cell.line].height});
        }
    }
    std::mt19937 random(18);
    std::uniform_real_distribution<double> xs(-40, 260);
    // The ranges reach past the 200 wide page and past its top and bottom, so points outside the
    // text are sampled too.
    std::uniform_real_distribution<double> ys(-40, *frame.contentHeight + 40);
    std::vector<TMBFlowPoint> points;
    for (int sample = 0; sample < 400; ++sample) {
        points.push_back({std::round(xs(random)), std::round(ys(random))});
    }
    // On the edges and the middle of every line, at a candidate's own x, where ties in height and in width
    // are decided by the order of the candidates.
    for (std::size_t k = 0; k < all.size(); k += 3) {
        const TMBFlowHitRecord& candidate = all[k];
        for (const double y :
             {candidate.top, candidate.top + candidate.height, candidate.top + candidate.height / 2}) {
            points.push_back({candidate.x, y});
        }
    }
    for (std::size_t sample = 0; sample < points.size(); ++sample) {
        const TMBFlowPoint point = points[sample];
        SCOPED_TRACE(testing::Message() << "seed 18 sample " << sample << " at " << point.x << "," << point.y);
        const TMBFlowHitRecord* best = nullptr;
        double bestV = INFINITY;
        double bestH = INFINITY;
        for (const auto& candidate : all) {
            // The vertical distance is zero on a line, both edges included. For a line from 20 to
            // 38, y = 45 gives min(25, 7) = 7, while y = 38 gives 0, as it does for a next line
            // starting at 38.
            const double v =
                point.y >= candidate.top && point.y <= candidate.top + candidate.height
                    ? 0
                    : std::min(std::abs(point.y - candidate.top), std::abs(point.y - candidate.top - candidate.height));
            const double h = std::abs(point.x - candidate.x);
            // Height outranks width, and the strict comparisons keep the earlier candidate on an
            // exact tie. Using <= here would turn ties to the later one.
            if (!best || v < bestV || (v == bestV && h < bestH)) {
                best = &candidate;
                bestV = v;
                bestH = h;
            }
        }
        const auto record = TMBHitFlow(frame, *session, point, std::nullopt);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->item, best->item);
        EXPECT_EQ(record->offset, best->offset);
        EXPECT_EQ(record->edge, best->edge);
    }
}

TEST_F(FlowHitTestingTest, LinesTileEachPiece)
{
    // The narrow width forces the paragraph to wrap, and the fenced code has an empty line in its
    // middle.
    layOut(u"A paragraph that wraps onto several lines at a narrow width for sure.\n\n```\nline one\n\nline "
           u"three\n```\n",
           150);
    for (const auto& placed : frame.items) {
        if (placed.paragraph) {
            const auto& lines = placed.paragraph->directional.geometry->lines();
            ASSERT_GT(lines.size(), 1u);
            EXPECT_EQ(lines.front().visual.begin, placed.item->projected.begin);
            EXPECT_EQ(lines.back().visual.end, placed.item->projected.end);
            for (std::size_t k = 1; k < lines.size(); ++k) {
                // Each line begins where the one before ends, in text and in height, so no offset
                // or y between the first and last line is left out or covered twice.
                EXPECT_EQ(lines[k].visual.begin, lines[k - 1].visual.end);
                EXPECT_DOUBLE_EQ(lines[k].top, lines[k - 1].top + lines[k - 1].height);
            }
        }
        if (placed.textBlock) {
            const auto& lines = placed.textBlock->textLines;
            // "line one", the empty line and "line three" make three lines with two breaks between
            // them.
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines.front().range.begin, placed.item->projected.begin);
            EXPECT_EQ(lines.back().range.end, placed.item->projected.end);
            EXPECT_EQ(placed.textBlock->breaks.size(), 2u);
        }
    }
}

TEST_F(FlowHitTestingTest, VisibleItemsMeetTheRectangle)
{
    std::u16string markdown;
    for (int k = 0; k < 30; ++k) {
        markdown += u"Paragraph.\n\n";
    }
    layOut(markdown);
    // The narrowed range depends on known ink; without it the search returns every item, as
    // checked at the end.
    ASSERT_TRUE(frame.inkKnown);
    const double y = frame.items[10].origin->y + 1;
    // The result is half open: first is included, last is not.
    const auto [first, last] = Detail::TMBVisibleParagraphItems(frame, {0, y, 100, 50});
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
        const auto& placed = frame.items[i];
        // Touching edges count as meeting. The range may hold further items, but the limit below
        // keeps it under eight of the thirty paragraphs.
        const bool meets = placed.origin->y <= y + 50 && placed.origin->y + *placed.height >= y;
        if (meets) {
            EXPECT_TRUE(i >= first && i < last) << i;
        }
    }
    EXPECT_LT(last - first, 8u);
    const auto below = Detail::TMBVisibleParagraphItems(frame, {0, 1e6, 100, 10});
    // Nothing visible below the end is an empty range at the item count, not at zero.
    EXPECT_EQ(below, (std::pair<std::size_t, std::size_t>{frame.items.size(), frame.items.size()}));
    // A copy, so the fixture's frame keeps its known ink.
    TMBFlowLayoutFrame unknown = frame;
    unknown.inkKnown = false;
    EXPECT_EQ(Detail::TMBVisibleParagraphItems(unknown, {0, y, 100, 50}),
              (std::pair<std::size_t, std::size_t>{0, frame.items.size()}));
}

TEST_F(FlowHitTestingTest, SelectionFragmentsCoverCharactersAndSeparators)
{
    layOut(u"ab\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n---\n\ncd\n");
    const std::u16string_view text = frame.basis->visual;
    TMBSelectionSet all = TMBPlainSelectionSet({0, text.size()});
    const TMBFlowSelectionPlan plan = TMBFlowFragments(frame, *session, all);
    std::size_t characters = 0;
    // Line feeds and tabs are reported as separators, so they are left out of the count. The text
    // is plain ASCII, so one unit is one character.
    for (char16_t unit : text) {
        characters += unit == u'\n' || unit == u'\t' ? 0 : 1;
    }
    EXPECT_EQ(plan.content.size(), characters);
    std::size_t tabs = 0;
    for (const auto& separator : plan.separators) {
        if (text[separator.visual.begin] == u'\t') {
            ++tabs;
            ASSERT_TRUE(separator.caret) << "a tab's caret sits at the end of the left cell";
            EXPECT_EQ(separator.caret->width, 0);
        }
    }
    // One tab for each row of two cells: the header and the body row.
    EXPECT_EQ(tabs, 2u);
    const auto& afterFirst = plan.separators.front();
    EXPECT_EQ(afterFirst.item, 0u);
    ASSERT_TRUE(afterFirst.caret) << "the line feed after a paragraph";
    // Offset 2 is the end of "ab", where the first line feed stands.
    const auto end = TMBFlowCaret(frame, 2, TMBSelectionEdge::trailing);
    EXPECT_EQ(afterFirst.caret, end);
    const std::size_t rule = 2;
    ASSERT_EQ(frame.items[rule].kind, TMBPlacementKind::rule);
    // The flag keeps the loop from passing unnoticed if the rule had no separator at all.
    bool ruleSeparator = false;
    for (const auto& separator : plan.separators) {
        if (separator.item == rule) {
            ruleSeparator = true;
            EXPECT_FALSE(separator.caret);
        }
    }
    EXPECT_TRUE(ruleSeparator);
}

// Only the items near a selection are read for its fragments: every selection's plan equals the plan of
// all items, in a document of every kind of item, laid out whole and laid out only in part.
TEST_F(FlowHitTestingTest, FragmentsOfItemsNearTheSelectionAreTheFragmentsOfAllItems)
{
    const std::u16string markdown = u"# Head\n\nab *cd* ef\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n---\n\n"
                                    u"```\ncode one\ncode two\n```\n\n- item\n- [ ] task\n\n> quoted\n\n"
                                    u"Last line\nwrapped\n";
    std::u16string longer;
    for (int k = 0; k < 6; ++k)
        longer += markdown + u"\n";
    for (const std::optional<double> layoutUntil : {std::optional<double>(), std::optional<double>(150)}) {
        SCOPED_TRACE(layoutUntil ? "laid out in part" : "laid out whole");
        // Built step by step because layOut has no way to stop the layout partway down.
        session.emplace(sessionOf(longer));
        typography = typographyOf(*session);
        frame = frameOf(*session, typography, 600, nullptr, layoutUntil);
        const std::uint64_t length = std::u16string_view(frame.basis->visual).size();
        // Compares the plan found by narrowing with one made from the full item range. A failed
        // size check leaves only this lambda, before any index could run past the shorter list,
        // and the next selection is still tried.
        const auto expectSame = [&](const TMBSelectionSet& selection) {
            const TMBFlowSelectionPlan near = TMBFlowFragments(frame, *session, selection);
            const TMBFlowSelectionPlan all = Detail::TMBFlowFragmentsOfItems(frame, selection, 0, frame.items.size());
            ASSERT_EQ(near.content.size(), all.content.size());
            for (std::size_t k = 0; k < all.content.size(); ++k) {
                EXPECT_EQ(near.content[k].item, all.content[k].item);
                EXPECT_EQ(near.content[k].span, all.content[k].span);
                EXPECT_EQ(near.content[k].visual, all.content[k].visual);
                EXPECT_EQ(near.content[k].rect, all.content[k].rect);
            }
            ASSERT_EQ(near.separators.size(), all.separators.size());
            for (std::size_t k = 0; k < all.separators.size(); ++k) {
                EXPECT_EQ(near.separators[k].item, all.separators[k].item);
                EXPECT_EQ(near.separators[k].span, all.separators[k].span);
                EXPECT_EQ(near.separators[k].visual, all.separators[k].visual);
                EXPECT_EQ(near.separators[k].caret, all.separators[k].caret);
            }
            // Pending fragments stand for text without a layout yet, so there is no rectangle or
            // caret to compare.
            ASSERT_EQ(near.pending.size(), all.pending.size());
            for (std::size_t k = 0; k < all.pending.size(); ++k) {
                EXPECT_EQ(near.pending[k].item, all.pending[k].item);
                EXPECT_EQ(near.pending[k].span, all.pending[k].span);
                EXPECT_EQ(near.pending[k].visual, all.pending[k].visual);
            }
        };
        // Seeded anew for each layout, so both draw the same sequence.
        std::mt19937 random(7);
        for (std::uint64_t at = 0; at <= length; ++at) {
            // Spans run 1 to 40 units and are cut at the end of the text: in 100 units, a start of
            // 90 and a draw of 25 give 90 to 100. The last start gives an empty selection.
            expectSame(TMBPlainSelectionSet({at, std::min(length, at + 1 + random() % 40)}));
        }
        for (int k = 0; k < 50; ++k) {
            std::uint64_t bounds[4];
            for (auto& bound : bounds)
                bound = random() % (length + 1);
            // Sorting makes two ordered spans that cannot overlap: draws of 40, 5, 90 and 12
            // become 5 to 12 and 40 to 90. They may touch, but a draw with an empty span is
            // skipped.
            std::sort(std::begin(bounds), std::end(bounds));
            if (bounds[0] == bounds[1] || bounds[2] == bounds[3])
                continue;
            TMBSelectionSet two = TMBPlainSelectionSet({bounds[2], bounds[3]});
            // The earlier span goes in front, which keeps the spans in text order.
            two.spans.insert(two.spans.begin(), {bounds[0], bounds[1]});
            expectSame(two);
        }
        expectSame(TMBPlainSelectionSet({0, length}));
    }
}

} // namespace
} // namespace TMB::Loftra
