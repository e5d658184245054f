/*
 * Checks a typeset line against its text with GoogleTest expectations. expectRunRules looks at the
 * runs themselves: their arrays, their ranges and their summed advances. expectCaretsAtGlyphEdges
 * goes cluster by cluster, finds the owning run with runHolding and asks provenCaret for both
 * edges. Both need the text that the line's offsets count in, and a failed ASSERT leaves only the
 * function it stands in.
 */
#include "LineChecks.h"

#include "TMBCore/platform/text/TextBoundaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace TMB::Testing {

using namespace TMB::Text;

namespace {

const GlyphRun& runHolding(const Line& line, std::size_t offset)
{
    for (const auto& run : line.runs()) {
        if (run.range.contains(offset)) {
            return run;
        }
    }
    throw std::logic_error("no run holds the offset");
}

// The caret of one cluster edge: where the two caret offsets of the index differ, the one that is exactly the
// owning run's own glyph edge.
double provenCaret(const Line& line, const GlyphRun& owner, std::size_t offset, int edge)
{
    const CaretOffsets caret = line.offsetForStringIndex(offset);
    if (caret.primary == caret.secondary) {
        return caret.primary;
    }
    // Two different carets at one index are accepted only at the matching end of the owner: its
    // begin for a leading edge (0), its end for a trailing edge (1).
    EXPECT_TRUE(edge == 0 ? offset == owner.range.begin : offset == owner.range.end) << "split caret at " << offset;
    // The run's extent goes from the least glyph position to the greatest position plus advance,
    // so the order of the glyphs does not matter.
    double lowest = owner.positions[0].x;
    double highest = lowest;
    for (std::size_t i = 0; i < owner.glyphCount(); ++i) {
        lowest = std::min(lowest, owner.positions[i].x);
        highest = std::max(highest, owner.positions[i].x + owner.advances[i]);
    }
    // In a left-to-right run the leading edge 0 equals the cleared flag and lies left; in a
    // right-to-left run the trailing edge 1 has to match the flag, which works because the flag is
    // compared as the value 1.
    const bool ownEdgeIsLeft = edge == static_cast<int>(owner.status & runRightToLeft);
    const double own = ownEdgeIsLeft ? lowest : highest;
    // The two comparisons differ only when exactly one caret equals the edge.
    EXPECT_NE(caret.primary == own, caret.secondary == own) << "caret at " << offset << " misses the run edge";
    return caret.primary == own ? caret.primary : caret.secondary;
}

} // namespace

void expectRunRules(const Line& line, std::u16string_view text)
{
    const auto graphemes = graphemeBoundaries(text);
    // The line's own ends count as boundaries even if the line was cut inside a cluster;
    // binary_search needs the list in ascending order.
    auto isBoundary = [&](std::size_t offset) {
        return offset == line.range().begin || offset == line.range().end ||
               std::binary_search(graphemes.begin(), graphemes.end(), offset);
    };
    std::vector<TextRange> ranges;
    double pen = 0;
    for (const auto& run : line.runs()) {
        SCOPED_TRACE(testing::Message() << "run [" << run.range.begin << "," << run.range.end << ")");
        ranges.push_back(run.range);
        ASSERT_GT(run.glyphCount(), 0u);
        ASSERT_EQ(run.stringIndices.size(), run.glyphCount());
        ASSERT_EQ(run.positions.size(), run.glyphCount());
        ASSERT_EQ(run.advances.size(), run.glyphCount());
        EXPECT_TRUE(run.textMatrix.isIdentity());
        EXPECT_EQ(run.status & runNonMonotonic, 0u);
        EXPECT_TRUE(run.attributes && run.attributes->font);
        for (std::size_t glyph = 0; glyph < run.stringIndices.size(); ++glyph) {
            EXPECT_GE(run.stringIndices[glyph], static_cast<std::int64_t>(run.range.begin));
            EXPECT_LT(run.stringIndices[glyph], static_cast<std::int64_t>(run.range.end));
        }
        EXPECT_TRUE(isBoundary(run.range.begin));
        EXPECT_TRUE(isBoundary(run.range.end));
        if (run.isRunDelegate()) {
            EXPECT_EQ(run.range.length(), 1u);
            EXPECT_EQ(run.glyphCount(), 1u);
            EXPECT_EQ(run.advances[0], run.attributes->runDelegate->width);
        }
        for (const double advance : run.advances) {
            pen += advance;
        }
    }
    EXPECT_DOUBLE_EQ(pen, line.width());
    // The check does not depend on the order of the runs. With [3,5) before [0,3), sorting lets
    // the cursor go 0, 3, 5; a gap or overlap shows as a begin that differs from it.
    std::sort(ranges.begin(), ranges.end(), [](auto a, auto b) { return a.begin < b.begin; });
    std::size_t cursor = line.range().begin;
    for (const auto& range : ranges) {
        EXPECT_EQ(range.begin, cursor);
        cursor = range.end;
    }
    EXPECT_EQ(cursor, line.range().end);
}

void expectCaretsAtGlyphEdges(const Line& line, std::u16string_view text)
{
    const auto graphemes = graphemeBoundaries(text);
    double covered = 0;
    for (std::size_t g = 0; g + 1 < graphemes.size(); ++g) {
        const std::size_t begin = std::max(graphemes[g], line.range().begin);
        const std::size_t end = std::min(graphemes[g + 1], line.range().end);
        if (begin >= end) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "cluster [" << begin << "," << end << ")");
        const GlyphRun& owner = runHolding(line, begin);
        EXPECT_TRUE(owner.range.contains(end - 1));
        const double leading = provenCaret(line, owner, begin, 0);
        const double trailing = provenCaret(line, owner, end, 1);
        // Left to right demands trailing >= leading. Right to left demands trailing < leading,
        // except that equal carets, a cluster of no width, also pass.
        EXPECT_EQ(trailing >= leading, !owner.rightToLeft() || trailing == leading);
        covered += std::abs(trailing - leading);
    }
    EXPECT_NEAR(covered, line.width(), 1e-9);
}

} // namespace TMB::Testing
