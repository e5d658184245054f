/*
 * Checks the geometry that turns typeset lines into caret positions and selection fragments, for
 * left-to-right, right-to-left and mixed text. The fixture's adapt breaks a text into lines, keeps
 * the projection basis of that text and passes both to TMBAdaptDirectionalLines, whose result
 * carries a geometry, or a note when it refuses. The tests then question the geometry with that
 * same basis, since a basis of another text is refused. The later tests build geometries directly,
 * to reach the empty line and the construction checks.
 */
#include "LayoutFixture.h"

#include "TMBCore/platform/text/Typesetter.h"

namespace TMB::Loftra {
namespace {

class DirectionalGeometryTest : public Testing::LayoutTest {
protected:
    // Lays a text out at a width in the system font and adapts its lines.
    TMBCTDirectionalResult adapt(const std::u16string& text, double width = 1000)
    {
        Text::Attributes attributes;
        attributes.font = Text::Font::system(15);
        const Text::Typesetter typesetter(Text::AttributedString(text, attributes));
        std::vector<TMBCTDirectionalLine> lines;
        double top = 0;
        // An empty text yields no lines at all. The loop ends because each round moves start on by
        // the suggested count, which therefore has to be at least one unit.
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t count = typesetter.suggestLineBreak(start, width);
            const Text::Line line = typesetter.createLine({start, start + count});
            // Each line is 20 high and the next one starts 20 lower, so lines touch but do not
            // overlap; overlapping lines are refused, as ConstructionChecksInvariants shows.
            lines.push_back({line, 0, 0, width, top, 20});
            top += 20;
            start += count;
        }
        // Kept in the fixture because the tests must hand the same basis back with their
        // questions. A second call replaces it, so a result has to be questioned before the next
        // adapt.
        basis = Testing::basisOf(u"", text);
        return TMBAdaptDirectionalLines(basis, {0, text.size()}, lines);
    }

    TMBProjectionBasis basis;
};

TEST_F(DirectionalGeometryTest, MixedScriptsGetFullGeometry)
{
    struct Case {
        const char* name;
        std::u16string text;
    };
    const Case cases[] = {
        {"latin", u"plain text"},
        {"hebrew", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"},
        {"arabic", u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645"},
        {"latin, hebrew, arabic", u"abc \u05D0\u05D1\u05D2 def \u0645\u0631\u062D\u0628\u0627 ghi"},
        {"combining marks", u"e\u0301te\u0301 n\u0303o \u05E9\u05B8\u05DC\u05D5\u05B9\u05DD"},
        {"zwj emoji", u"a \U0001F469\u200D\U0001F4BB b \U0001F1EB\U0001F1F7 c"},
        {"marks at a direction change", u"abc\u0301\u05E9\u05B8\u05DC def"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto result = adapt(test.text);
        ASSERT_TRUE(result.geometry) << result.note;
        EXPECT_TRUE(result.note.empty());
        // Every boundary between composed characters has both carets.
        for (const auto& cell : result.cells) {
            EXPECT_EQ(result.geometry->caretsAt(cell.visual.begin, basis).size(), 2u);
        }
    }
}

TEST_F(DirectionalGeometryTest, RightToLeftLineStartsAtItsRightEnd)
{
    const auto result = adapt(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD");
    ASSERT_TRUE(result.geometry) << result.note;
    const auto carets = result.geometry->caretsAt(0, basis);
    ASSERT_EQ(carets.size(), 2u);
    // In a right-to-left cell the leading edge lies to the right of the trailing one, so both are
    // taken into the maximum.
    double right = 0;
    for (const auto& cell : result.cells) {
        right = std::max({right, cell.leadingX, cell.trailingX});
    }
    EXPECT_DOUBLE_EQ(carets[0].x, right);
    EXPECT_EQ(carets[0].edge, TMBSelectionEdge::leading);
    EXPECT_EQ(carets[1].edge, TMBSelectionEdge::trailing) << "the first offset's single caret is doubled";
}

TEST_F(DirectionalGeometryTest, DirectionChangeGivesTwoDifferentEdgesOneOnTheOwningRun)
{
    const std::u16string text = u"abc \u05D0\u05D1\u05D2";
    const auto result = adapt(text);
    ASSERT_TRUE(result.geometry) << result.note;
    // "abc " fills offsets 0 to 3.
    const std::size_t boundary = 4; // where the Hebrew run begins
    const auto carets = result.geometry->caretsAt(boundary, basis);
    ASSERT_EQ(carets.size(), 2u);
    EXPECT_EQ(carets[0].edge, TMBSelectionEdge::trailing);
    EXPECT_EQ(carets[1].edge, TMBSelectionEdge::leading);
    EXPECT_NE(carets[0].x, carets[1].x);
    // The edge-0 caret of the right-to-left run stands on that run's right edge, the edge-1 caret of the
    // space on the left-to-right run's right edge; exactly one caret lies on the Hebrew run's own edge.
    const TMBCTRunEvidence* hebrew = nullptr;
    // Runs are matched by where they begin in the text and not by their index, which would depend
    // on the order the runs are listed in.
    for (const auto& run : result.runs) {
        if (run.visual.begin == boundary) {
            hebrew = &run;
        }
    }
    ASSERT_NE(hebrew, nullptr);
    double high = 0;
    // The run's right edge is the largest glyph position plus its advance; taking the maximum
    // makes the order of the glyphs irrelevant.
    for (std::size_t g = 0; g < hebrew->positions.size(); ++g) {
        high = std::max(high, hebrew->positions[g].x + hebrew->advances[g]);
    }
    EXPECT_DOUBLE_EQ(carets[1].x, high);
    EXPECT_NE(carets[0].x, high);
    // The boundary must also be recorded as split among the result's edges, besides giving two
    // different x positions.
    bool split = false;
    for (const auto& edge : result.edges) {
        split = split || (edge.offset == boundary && edge.split);
    }
    EXPECT_TRUE(split);
}

TEST_F(DirectionalGeometryTest, WrapPutsTheTwoEdgesOnTwoLines)
{
    const auto result = adapt(u"alpha beta gamma delta", 60);
    ASSERT_TRUE(result.geometry) << result.note;
    const auto& lines = result.geometry->lines();
    ASSERT_GE(lines.size(), 2u);
    const auto carets = result.geometry->caretsAt(lines[1].visual.begin, basis);
    ASSERT_EQ(carets.size(), 2u);
    EXPECT_EQ(carets[0].line, 0u);
    EXPECT_EQ(carets[1].line, 1u);
    EXPECT_DOUBLE_EQ(carets[1].x, 0);
}

TEST_F(DirectionalGeometryTest, PlainTextBoundaryCaretsShareX)
{
    const auto result = adapt(u"abc");
    ASSERT_TRUE(result.geometry);
    // Offset 1 lies between two letters of one direction on one line: the trailing edge of "a" and
    // the leading edge of "b" are the same place, yet both carets are listed, trailing first.
    const auto carets = result.geometry->caretsAt(1, basis);
    ASSERT_EQ(carets.size(), 2u);
    EXPECT_EQ(carets[0].edge, TMBSelectionEdge::trailing);
    EXPECT_EQ(carets[1].edge, TMBSelectionEdge::leading);
    EXPECT_DOUBLE_EQ(carets[0].x, carets[1].x);
}

TEST_F(DirectionalGeometryTest, RefusalsOfQuestions)
{
    // The emoji takes two units, so "a" is at 0, the pair at 1 and 2, "b" at 3, and the text ends
    // at 4. Offset 2 cuts the pair and 9 is past the end.
    const std::u16string text = u"a\U0001F600b";
    const auto result = adapt(text);
    ASSERT_TRUE(result.geometry) << result.note;
    const TMBDirectionalGeometry& geometry = *result.geometry;
    EXPECT_THROW(geometry.caretsAt(2, basis), std::invalid_argument) << "inside a surrogate pair";
    EXPECT_THROW(geometry.caretsAt(9, basis), std::invalid_argument);
    EXPECT_THROW(geometry.caretsAt(1, Testing::basisOf(u"", u"other")), std::invalid_argument);

    TMBSelectionSet projected;
    // A set that carries a projected selection is refused by each of the three calls that take a
    // selection, even with default values inside.
    projected.projection = TMBProjectedSelection{};
    EXPECT_THROW(geometry.checkSelection(projected), std::invalid_argument);
    EXPECT_THROW(geometry.fragments(projected, basis), std::invalid_argument);
    EXPECT_THROW(geometry.activeCaret(projected, basis), std::invalid_argument);

    TMBSelectionSet inside;
    inside.spans = {{0, 2}};
    EXPECT_THROW(geometry.fragments(inside, basis), std::invalid_argument);
}

TEST_F(DirectionalGeometryTest, SelectionMustCoverWholeComposedCharacters)
{
    // The accent at offset 2 belongs to the "e" at 1. A span ending at 2 would cut them apart,
    // while one ending at 3 covers "x" and the accented letter whole and gives one fragment for
    // each.
    const std::u16string text = u"xe\u0301y";
    const auto result = adapt(text);
    ASSERT_TRUE(result.geometry);
    TMBSelectionSet split;
    split.spans = {{0, 2}};
    split.active = {0, 2};
    EXPECT_THROW(result.geometry->fragments(split, basis), std::invalid_argument);
    TMBSelectionSet whole;
    whole.spans = {{0, 3}};
    whole.active = {0, 3};
    const auto fragments = result.geometry->fragments(whole, basis);
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_LT(fragments[0].maxX, fragments[1].maxX);
}

TEST_F(DirectionalGeometryTest, ActiveCaretFollowsTheCaretEdge)
{
    const auto result = adapt(u"abc");
    ASSERT_TRUE(result.geometry);
    TMBSelectionSet set;
    // Offset 2 has a trailing and a leading caret at the same x, so only the edge in the answer
    // shows that caretEdge chose between them.
    set.active = {2, 2};
    set.caretEdge = TMBSelectionEdge::trailing;
    const auto caret = result.geometry->activeCaret(set, basis);
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->edge, TMBSelectionEdge::trailing);
    EXPECT_EQ(caret->offset, 2u);
}

TEST_F(DirectionalGeometryTest, EmptyLineHasTwoCaretsAtItsLeftEdge)
{
    const auto shared = std::make_shared<const TMBProjectionBasis>(Testing::basisOf(u"", u"ab\n\ncd"));
    // Offset 3 lies between the two line breaks, so the slice and its line are empty and there are
    // no cells. The carets can then come only from the line itself, whose left edge is 5.
    const TMBDirectionalGeometry geometry(shared, {3, 3}, {{{3, 3}, 5, 100, 0, 20}}, {});
    const auto carets = geometry.caretsAt(3, *shared);
    ASSERT_EQ(carets.size(), 2u);
    EXPECT_EQ(carets[0].edge, TMBSelectionEdge::leading);
    EXPECT_EQ(carets[1].edge, TMBSelectionEdge::trailing);
    EXPECT_DOUBLE_EQ(carets[0].x, 5);
    // Offset 0 is a valid boundary of the text, so the answer is an empty list and not the
    // exception that an offset past the text's end gets.
    EXPECT_TRUE(geometry.caretsAt(0, *shared).empty()) << "outside the slice, on a boundary";
}

TEST_F(DirectionalGeometryTest, ConstructionChecksInvariants)
{
    const TMBProjectionBasis text = Testing::basisOf(u"", u"abcd");
    struct Case {
        const char* name;
        TMBSlice visual;
        std::vector<TMBDirectionalLine> lines;
        std::vector<TMBDirectionalCell> cells;
    };
    // Each case breaks a rule of construction: at least one line even for an empty slice, lines
    // that start where the slice starts, a height above zero, cells without gaps, and lines that
    // do not overlap. In the last case the first line reaches down to 10 and the second starts at
    // 5.
    const Case cases[] = {
        {"no lines", {0, 0}, {}, {}},
        {"line misses the slice start", {0, 2}, {{{1, 2}, 0, 10, 0, 10}}, {{{1, 2}, 0, 0, 5, 0}}},
        {"zero height", {0, 1}, {{{0, 1}, 0, 10, 0, 0}}, {{{0, 1}, 0, 0, 5, 0}}},
        {"cells leave a gap", {0, 2}, {{{0, 2}, 0, 10, 0, 10}}, {{{0, 1}, 0, 0, 5, 0}}},
        {"lines overlap vertically",
         {0, 2},
         {{{0, 1}, 0, 10, 0, 10}, {{1, 2}, 0, 10, 5, 10}},
         {{{0, 1}, 0, 0, 5, 0}, {{1, 2}, 1, 0, 5, 0}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        try {
            TMBDirectionalGeometry(text, test.visual, test.lines, test.cells);
            // Reached only when the constructor accepts the broken input.
            ADD_FAILURE();
        } catch (const std::invalid_argument& refusal) {
            // The refusals share one text, so the trace name is what tells which case failed.
            EXPECT_STREQ(refusal.what(), "Invalid directional geometry or selection");
        }
    }
}

TEST_F(DirectionalGeometryTest, ReboundMovesOffsetsAndChecksText)
{
    const auto result = adapt(u"hello");
    ASSERT_TRUE(result.geometry);
    auto moved = std::make_shared<const TMBProjectionBasis>(Testing::basisOf(u"", u"xx\nhello"));
    // "hello" now starts at 3, after "xx" and the line break, so offset 4 here is offset 1 of the
    // original. The storage is shared, which is why the caret's x must be equal.
    const TMBDirectionalGeometry rebound = result.geometry->rebound(moved, {3, 8});
    EXPECT_EQ(rebound.storage(), result.geometry->storage());
    const auto carets = rebound.caretsAt(4, *moved);
    ASSERT_EQ(carets.size(), 2u);
    EXPECT_DOUBLE_EQ(carets[1].x, result.geometry->caretsAt(1, basis)[1].x);
    // Same length and range with one letter changed: the text itself is compared, not just its
    // extent.
    auto changed = std::make_shared<const TMBProjectionBasis>(Testing::basisOf(u"", u"xx\nhellO"));
    EXPECT_THROW(result.geometry->rebound(changed, {3, 8}), std::invalid_argument);
}

TEST_F(DirectionalGeometryTest, RefusalsComeBackInTheNote)
{
    // A supplied scope that the lines do not cover is a refusal in the note.
    const auto partial = TMBAdaptDirectionalLines(Testing::basisOf(u"", u"ab c"), {0, 4}, {});
    // Unlike the geometry's own methods, which throw, the adapter reports a refusal by leaving the
    // geometry empty and filling the note.
    EXPECT_FALSE(partial.geometry);
    EXPECT_EQ(partial.note, "invalid supplied scope");
}

} // namespace
} // namespace TMB::Loftra
