// The list presentation: a marker for every list item with its depth, inset, width and label, and an
// indent record for every block inside a list or a quote.

#include "TMBCore/window/TMBListPresentation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace TMB {
namespace {

using namespace Loftra;

// Parses short Markdown texts into sessions, makes the list presentation of each and compares it
// with expectations written out by hand. Marker and Indent hold the expected values, and a Case
// joins a text with both lists in document order. The first test covers nesting, labels and
// insets; the other two cover the measured marker width and the ranges that lead from a marker
// back to the writing text and the source.
struct Marker {
    std::int32_t depth;
    double listInset;
    double markerWidth;
    std::u16string label;
    bool task;
    bool checked;
    // In the cases below this pair equals depth and listInset.
    std::int32_t writingDepth;
    double writingInset;
};

// One for each block in a list or quote. Depth counts lists only, so a block in a quote alone has
// depth 0 but still an inset.
struct Indent {
    std::int32_t depth;
    double inset;
    bool table;
};

struct Case {
    const char* name;
    std::u16string text;
    std::vector<Marker> markers;
    std::vector<Indent> indents;
};

TEST(ListPresentationTest, MarkersAndIndentsFollowTheNesting)
{
    // A list level takes a marker of 22 and a gap of 4, so 26, and a second level 52. A quote adds
    // 20, which puts a list inside it at 46. A task's label is empty, as its box is told by task
    // and checked. An item without text still gets a marker and an indent, while a table in an
    // item gets an indent of its own but no second marker.
    const Case cases[] = {
        {"nested tasks",
         u"- [ ] one\n- [x] two\n  - [ ] nested\n",
         {{1, 26, 22, u"", true, false, 1, 26},
          {1, 26, 22, u"", true, true, 1, 26},
          {2, 52, 22, u"", true, false, 2, 52}},
         {{1, 26, false}, {1, 26, false}, {2, 52, false}}},
        {"bullets and numbers",
         u"- a\n\n8. b\n9. c\n",
         {{1, 26, 22, u"\u2022", false, false, 1, 26},
          {1, 26, 22, u"8.", false, false, 1, 26},
          {1, 26, 22, u"9.", false, false, 1, 26}},
         {{1, 26, false}, {1, 26, false}, {1, 26, false}}},
        {"a list inside a quote", u"> - a\n", {{1, 46, 22, u"\u2022", false, false, 1, 46}}, {{1, 46, false}}},
        {"a quote alone", u"> quoted\n\nplain\n", {}, {{0, 20, false}}},
        {"an empty item shows its slot", u"- \n", {{1, 26, 22, u"\u2022", false, false, 1, 26}}, {{1, 26, false}}},
        {"a table in a list",
         u"- a\n\n  | x | y |\n  |---|---|\n  | 1 | 2 |\n",
         {{1, 26, 22, u"\u2022", false, false, 1, 26}},
         {{1, 26, false}, {1, 26, true}}},
        {"no lists", u"# Title\n\nText\n", {}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session(test.text);
        const TMBListPresentation presentation = TMBMakeListPresentation(session);
        // Fatal, because the loop indexes both lists by the expected count.
        ASSERT_EQ(presentation.markers.size(), test.markers.size());
        for (std::size_t i = 0; i < test.markers.size(); ++i) {
            SCOPED_TRACE(i);
            const TMBListMarker& marker = presentation.markers[i];
            const Marker& expected = test.markers[i];
            EXPECT_EQ(marker.depth, expected.depth);
            // Plain equality will do for these doubles: the values are small whole numbers, which
            // a double holds exactly.
            EXPECT_EQ(marker.listInset, expected.listInset);
            EXPECT_EQ(marker.markerWidth, expected.markerWidth);
            EXPECT_TRUE(marker.label == expected.label);
            EXPECT_EQ(marker.task, expected.task);
            EXPECT_EQ(marker.checked, expected.checked);
            EXPECT_EQ(marker.writingDepth, expected.writingDepth);
            EXPECT_EQ(marker.writingInset, expected.writingInset);
            // Each marker carries the revision of the text it was made from, so one made from an
            // earlier text can be told apart.
            EXPECT_EQ(marker.sourceRevision, session.buffer.revision);
            EXPECT_LE(marker.itemSource.begin, session.buffer.text->size());
        }
        ASSERT_EQ(presentation.indents.size(), test.indents.size());
        for (std::size_t i = 0; i < test.indents.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(presentation.indents[i].depth, test.indents[i].depth);
            EXPECT_EQ(presentation.indents[i].inset, test.indents[i].inset);
            EXPECT_EQ(presentation.indents[i].table, test.indents[i].table);
        }
    }
}

TEST(ListPresentationTest, AWideLastNumberWidensEveryMarkerOfItsList)
{
    // Eight digits and a dot need more than the usual 22. The exact width is measured, so the test
    // checks how the widths relate and names no figure for the wide one.
    const TMBLoftraSession session(u"99999998. a\n99999999. b\n\n- c\n");
    const TMBListPresentation presentation = TMBMakeListPresentation(session);
    ASSERT_EQ(presentation.markers.size(), 3u);
    const double wide = presentation.markers[0].markerWidth;
    EXPECT_GT(wide, 22);
    EXPECT_EQ(wide, std::ceil(wide)) << "rounded up to whole points";
    EXPECT_EQ(presentation.markers[1].markerWidth, wide);
    // The gap of 4 stays the same however wide the marker is, as in 22 + 4 = 26.
    EXPECT_EQ(presentation.markers[0].listInset, wide + 4);
    EXPECT_EQ(presentation.markers[2].markerWidth, 22) << "the next list measures its own";
}

TEST(ListPresentationTest, TheMarkerPointsAtTheWritingTextOfItsFirstBlock)
{
    const TMBLoftraSession session(u"- [ ] buy milk\n- [x] done\n");
    const TMBListPresentation presentation = TMBMakeListPresentation(session);
    ASSERT_EQ(presentation.markers.size(), 2u);
    const std::u16string& writing = session.visualMap()->text;
    // visualRange counts in the writing text, where neither the dash nor the task box appears,
    // while itemSource counts in the source and begins at the dash. The two must not be mixed.
    const TMBSlice first = presentation.markers[0].visualRange;
    EXPECT_TRUE(writing.substr(first.begin, first.end - first.begin) == u"buy milk");
    EXPECT_TRUE(session.buffer.text->substr(presentation.markers[1].itemSource.begin, 10) == u"- [x] done");
    EXPECT_TRUE(TMBHasTaskItem(session.parseResult()->root));
    // The unnamed session lives until the whole expression is evaluated, long enough for its tree
    // to be read.
    EXPECT_FALSE(TMBHasTaskItem(TMBLoftraSession(u"- plain\n").parseResult()->root));
}

} // namespace
} // namespace TMB
