/*
 * Tests two checks that compare an old session with an edited candidate: selectionGlyphsPreserved,
 * which gets the edited ranges and a GlyphExpectation of what may change, and
 * writingZeroAtomsPreserved, which looks at links that show no text. Most cases parse the Markdown
 * before and after from scratch. One test instead edits and reparses a copy, so that the candidate
 * can carry a receipt, and wants the same verdict as for freshly parsed documents. The last covers
 * writingFormula, which lets formulas at different places compare equal.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::markedRange;

namespace {

// An expectation for a text edit: insertedLength units at insertAt, with an empty face mask and no
// allowance for heading or block changes. Survivors behind the range are expected shifted by
// insertedLength less the range's length.
detail::GlyphExpectation replacement(std::uint64_t insertAt, std::uint64_t insertedLength)
{
    return {.insertAt = insertAt,
            .insertedLength = insertedLength,
            .faceMask = 0,
            .set = true,
            .headingLoss = std::nullopt,
            .blockFree = std::nullopt};
}

detail::GlyphExpectation formatting(std::uint32_t faceMask, bool set)
{
    return {.insertAt = 0,
            .insertedLength = 0,
            .faceMask = faceMask,
            .set = set,
            .headingLoss = std::nullopt,
            .blockFree = std::nullopt};
}

struct GlyphCase {
    const char* name;
    std::u16string_view before;
    std::u16string_view after;
    std::vector<TMBSlice> ranges;
    detail::GlyphExpectation expectation;
    bool preserved;
};

TEST(SurvivorChecksTest, EveryGlyphOutsideTheEditKeepsItsCharacterFacesAndMetadata)
{
    // Ranges count units of the old writing text, not of the source: in the row that clears
    // strong, ab is {0, 2} although two stars stand before it. With three units typed at 5 in
    // hello world, the old blank moves from 5 to 8; claiming only two would place it at 7, where
    // the candidate shows c, so that row expects false.
    const GlyphCase cases[] = {
        {"an edit that changes nothing", u"a *b* [c](u)", u"a *b* [c](u)", {{2, 2}}, replacement(2, 0), true},
        {"deleting the first word", u"one *two*", u"*two*", {{0, 4}}, replacement(0, 0), true},
        {"typing three units at five", u"hello world", u"helloabc world", {{5, 5}}, replacement(5, 3), true},
        {"typing moves the glyphs after it", u"hello world", u"helloabc world", {{5, 5}}, replacement(5, 2), false},
        {"an unrelated word lost its emphasis", u"a *b* c", u"a b c", {{0, 1}}, replacement(0, 1), false},
        {"strong set inside the range", u"ab cd", u"**ab** cd", {{0, 2}}, formatting(TMBFace::strong, true), true},
        {"strong set outside the range too",
         u"ab cd",
         u"**ab cd**",
         {{0, 2}},
         formatting(TMBFace::strong, true),
         false},
        {"strong cleared inside the range", u"**ab** cd", u"ab cd", {{0, 2}}, formatting(TMBFace::strong, false), true},
        {"a link title changed", u"[a](u \"t\") b", u"[a](u \"s\") b", {{2, 3}}, replacement(2, 1), false},
        {"a link destination changed", u"[a](u) b", u"[a](v) b", {{2, 3}}, replacement(2, 1), false},
        {"a formula moved", u"x $a+b$ y", u"xx $a+b$ y", {{0, 1}}, replacement(0, 2), true},
        {"a formula with other source", u"x $a+b$ y", u"x $a+b $ y", {{4, 5}}, replacement(4, 1), false},
        {"an image changed", u"![a](p.png) b", u"![a](q.png) b", {{2, 3}}, replacement(2, 1), false},
        {"a lost line feed is no failure by itself", u"a\n\nb", u"a\n\nb", {{3, 3}}, replacement(3, 0), true},
    };
    for (const GlyphCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession before{std::u16string(test.before)};
        const TMBLoftraSession after{std::u16string(test.after)};
        EXPECT_EQ(detail::selectionGlyphsPreserved(before, after, test.ranges, test.expectation), test.preserved);
    }
}

TEST(SurvivorChecksTest, HeadingAndQuoteFlagsMayChangeOnlyWhereAllowed)
{
    const TMBLoftraSession heading(u"# ab");
    const TMBLoftraSession paragraph(u"ab");
    detail::GlyphExpectation expectation = replacement(0, 0);
    EXPECT_FALSE(detail::selectionGlyphsPreserved(heading, paragraph, {}, expectation));
    expectation.headingLoss = TMBSlice{0, 2};
    EXPECT_TRUE(detail::selectionGlyphsPreserved(heading, paragraph, {}, expectation));
    // Cleared first, so that blockFree alone has to permit the change.
    expectation.headingLoss.reset();
    expectation.blockFree = TMBSlice{0, 2};
    EXPECT_TRUE(detail::selectionGlyphsPreserved(heading, paragraph, {}, expectation));
}

struct AtomCase {
    const char* name;
    std::u16string_view before;
    std::u16string_view after;
    TMBSlice span; // writing offsets of the old session; empty for an insertion
    std::uint64_t insertAt;
    std::u16string_view inserted;
    bool floating;
    bool preserved;
};

TEST(SurvivorChecksTest, EmptyLinksOutsideTheEditSurviveWhereTheEditMovesThem)
{
    // In the first row, deleting {0, 4} moves the link from 4 to 0, where the candidate has it.
    // Typing x at 3 should push the link at 3 on to 4, but the candidate keeps it before the x, so
    // that row expects false. The two rows on ab cd show that a new link is accepted when the
    // inserted text brings it, and not otherwise.
    const AtomCase cases[] = {
        {"an empty link survives deleting the first word", u"one [](u) two", u"[](u) two", {0, 4}, 0, u"", false, true},
        {"an empty link inside the deleted source may go", u"one [](u) two", u"onetwo", {3, 5}, 3, u"", false, true},
        {"an empty link that moved the wrong way", u"ab [](u) cd", u"ab [](u)x cd", {}, 3, u"x", false, false},
        {"an empty link gained by the candidate", u"ab cd", u"ab [](u) cd", {}, 3, u"", false, false},
        {"an inserted session's empty link is expected", u"ab cd", u"ab [](v)cd", {}, 3, u"[](v)", false, true},
        {"a floating link may end before the text", u"ab[](u) cd", u"abxy[](u) cd", {}, 2, u"xy", true, true},
        {"a link losing its emphasis fails", u"*a [](u) b*", u"a [](u) b", {}, 0, u"", false, false},
        {"empty links in image text are no atoms", u"![[](u)](p.png) a", u"![x](p.png) a", {}, 2, u"", false, true},
    };
    for (const AtomCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession before{std::u16string(test.before)};
        const TMBLoftraSession after{std::u16string(test.after)};
        const TMBLoftraSession inserted{std::u16string(test.inserted)};
        TMBSelectionSet selection;
        // An insertion leaves selection.spans empty; its place is told by insertAt alone.
        if (test.span.end > test.span.begin)
            selection.spans = {test.span};
        EXPECT_EQ(detail::writingZeroAtomsPreserved(before, after, selection, test.insertAt, inserted, test.floating),
                  test.preserved);
    }
}

// A candidate parsed from the session with a receipt for the paragraph it re-read (which holds no empty
// link: one rules the receipt out) has the empty links around it proven by the receipt; the verdict is the
// one the whole documents give.
TEST(SurvivorChecksTest, EmptyLinksAroundAReceiptsParagraphGiveTheWholeDocumentsVerdict)
{
    // In this source the second paragraph starts at 18, so 22 lies before the n of Second, and
    // {24, 28} is the blank and the word two.
    const std::u16string document = u"First [](a) one.\n\nSecond two.\n\nThird [](c) end.\n";
    struct Case {
        const char* name;
        TMBSlice source; // replaced in the second paragraph
        std::u16string_view text;
        bool receipt;
        bool preserved;
    };
    const Case cases[] = {
        {"a letter typed", {22, 22}, u"x", true, true},
        {"a word deleted", {24, 28}, u"", true, true},
        {"an empty link added", {22, 22}, u"[](n)", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession before(document);
        TMBLoftraSession after = before;
        after.buffer.replace(c.source, std::u16string(c.text), TMBSelection{c.source.begin, c.source.begin});
        after.parse();
        // Without this the case could pass by way of the ordinary comparison and say nothing about
        // the receipt.
        ASSERT_EQ(after.receipt().has_value(), c.receipt);
        const std::uint64_t insertAt = before.visualMap()->visualOffset(c.source.begin);
        TMBSelectionSet selection;
        // Source 24 becomes writing offset 18, because the five source units of the first link
        // show nothing and the two line feeds show as one. The span may reuse the source length
        // only because the deleted text is plain.
        if (c.source.begin != c.source.end)
            selection.spans = {{insertAt, insertAt + (c.source.end - c.source.begin)}};
        // The added link is kept out of the inserted session, so the candidate has a link that
        // nothing accounts for and the verdict must be false.
        const std::u16string_view typed = c.text.starts_with(u"[") ? u"" : c.text;
        const TMBLoftraSession inserted{std::u16string(typed)};
        const TMBLoftraSession wholeBefore(document);
        const TMBLoftraSession wholeAfter(std::u16string(after.buffer.text->view()));
        EXPECT_EQ(detail::writingZeroAtomsPreserved(before, after, selection, insertAt, inserted, false), c.preserved);
        EXPECT_EQ(detail::writingZeroAtomsPreserved(wholeBefore, wholeAfter, selection, insertAt, inserted, false),
                  c.preserved);
    }
}

TEST(SurvivorChecksTest, FormulasCompareWithoutTheirPosition)
{
    const TMBLoftraSession near(u"$a$");
    const TMBLoftraSession far(u"text $a$");
    const auto formulaOf = [](const TMBLoftraSession& session) {
        for (const TMBVisualRun& run : session.visualMap()->runs)
            if (run.formula())
                return *run.formula();
        // Throwing fails the test when no run holds a formula, where two empty results would
        // compare equal.
        throw std::logic_error("no formula");
    };
    // Shows that the plain comparison does see the position; otherwise the next line could pass
    // with nothing left out.
    EXPECT_FALSE(formulaOf(near) == formulaOf(far));
    EXPECT_TRUE(detail::writingFormula(formulaOf(near)) == detail::writingFormula(formulaOf(far)));
}

} // namespace
