// Offsets between source and writing text, and the indexes that make them fast.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/TMBSession.h"
#include "support/CommonMarkExamples.h"
#include "support/TestData.h"
#include "support/VisualMapDump.h"

namespace TMB::Loftra {
namespace {

TEST(OffsetMapping, WritingCaretsLandInsideTheirPieces)
{
    struct Case {
        const char* name;
        std::u16string source;
        std::uint64_t writing;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"after an emphasized word, before its closing delimiter", u"*a* b", 1, 2},
        {"before a link's text, after its opening bracket", u"x [t](u)", 2, 3},
        {"between two plain words", u"one two", 4, 4},
        {"between plain text and a reference keeps the plain end", u"a&amp;", 1, 1},
        {"after a reference", u"&amp;b", 1, 5},
        {"at the start of a table cell", u"| a | b |\n|---|---|", 2, 6},
        {"at an image", u"x ![i](p)", 2, 2},
        {"after the last piece", u"a **b**", 3, 5},
        {"in an empty source", u"", 0, 0},
        {"in a source that shows nothing", u"[x]: /u\n", 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession session(c.source);
        EXPECT_EQ(session.visualMap()->sourceRange({c.writing, c.writing}), (TMBSlice{c.expected, c.expected}));
    }
}

TEST(OffsetMapping, SourceOffsetsInsideMarkupMoveToTheNextPiece)
{
    const TMBLoftraSession session(u"[t](uvw) z"); // writing "t z"
    const TMBVisualMap& map = *session.visualMap();
    EXPECT_EQ(map.visualOffset(0), 0u); // the opening bracket
    EXPECT_EQ(map.visualOffset(2), 1u); // the closing bracket: the end of the link text
    EXPECT_EQ(map.visualOffset(5), 1u); // inside the destination: the start of what follows
    EXPECT_EQ(map.visualOffset(9), 2u);
    EXPECT_EQ(map.visualOffset(10), 3u);
    EXPECT_EQ(map.visualOffset(99), 3u);

    const TMBLoftraSession reference(u"a &amp; b");        // writing "a & b"
    EXPECT_EQ(reference.visualMap()->visualOffset(4), 2u); // inside the reference: its start
    EXPECT_EQ(reference.visualMap()->visualOffset(7), 3u); // its end
}

TEST(OffsetMapping, RangesCoverWholePiecesAndTheirMarkup)
{
    struct Case {
        const char* name;
        std::u16string source;
        TMBSlice writing;
        TMBSlice expected;
    };
    const Case cases[] = {
        {"a reference is covered whole", u"a &amp; b", {2, 3}, {2, 7}},
        {"markup inside the range is included", u"a **b** c", {0, 5}, {0, 9}},
        {"a formula is covered whole", u"a $x$ b", {2, 3}, {2, 5}},
        {"the line feed between paragraphs covers the blank lines", u"a\n\n\nb", {1, 2}, {1, 4}},
        {"a part of a literal piece maps unit for unit", u"hello world", {2, 7}, {2, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession session(c.source);
        EXPECT_EQ(session.visualMap()->sourceRange(c.writing), c.expected);
    }
}

TEST(OffsetMapping, RangesBeyondTheWritingTextAreRefused)
{
    const TMBLoftraSession session(u"ab");
    for (const TMBSlice slice : {TMBSlice{0, 3}, TMBSlice{2, 1}, TMBSlice{3, 3}}) {
        try {
            session.visualMap()->sourceRange(slice);
            ADD_FAILURE() << "accepted [" << slice.begin << "," << slice.end << ")";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "visual range exceeds projection");
        }
    }
    const TMBLoftraSession empty(u"");
    EXPECT_EQ(empty.visualMap()->sourceRange({0, 0}), (TMBSlice{0, 0}));
}

TEST(OffsetMapping, RunSourceEndsAreARunningMaximum)
{
    const TMBLoftraSession session(u"a\n\nb *c* [d](e)\n\n| x |\n|---|\n| y |\n");
    const TMBVisualMap& map = *session.visualMap();
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i < map.runs.size(); ++i) {
        highest = std::max<std::uint64_t>(highest, map.runs[i].source.end);
        EXPECT_EQ(map.runSourceEnds[i], highest);
    }
}

// Paragraphs of one to thirteen runs, so that the line feeds between them fall at every place of the
// list's chunks of runs and of block records; each line feed stands for the blank line after its paragraph.
struct SeparatedParagraphs {
    std::u16string source;
    std::vector<std::uint64_t> separators; // writing offset of each line feed between two paragraphs
    std::vector<TMBSlice> blankLines;      // the source each stands for

    explicit SeparatedParagraphs(std::size_t count)
    {
        std::uint64_t writing = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                separators.push_back(writing++);
                blankLines.push_back({source.size(), source.size() + 2});
                source += u"\n\n";
            }
            std::u16string shown = u"p" + TMBFromUTF8(std::to_string(i));
            source += shown;
            for (std::size_t emphasis = 0; emphasis < i % 7; ++emphasis) {
                source += u" *e*";
                shown += u" e";
            }
            writing += shown.size();
        }
    }
};

TEST(OffsetMapping, LineFeedsBetweenParagraphsStandForTheirBlankLinesAcrossChunks)
{
    const SeparatedParagraphs document(1200);
    const TMBLoftraSession session(document.source);
    ASSERT_GT(session.visualMap()->runs.chunkCount(), 8u);
    ASSERT_GT(session.visualMap()->blocks.chunkCount(), 4u);

    // The re-projection of one paragraph far into the list links the line feeds around it again.
    const std::size_t typedInto = 1000;
    const std::uint64_t typedAt = document.blankLines[typedInto - 1].end + 1;
    std::u16string typed = document.source;
    typed.insert(typedAt, u"x");
    const TMBLoftraSession fresh(typed);
    TMBVisualMap reprojected;
    ASSERT_TRUE(reprojected.projectParagraph(
        *fresh.buffer.text, *session.buffer.text, fresh.parseResult()->root.children[typedInto],
        session.parseResult()->root.children[typedInto].source, session.visualMap().get()));

    struct Case {
        const char* name;
        const TMBVisualMap* map;
        std::uint64_t added;
    };
    for (const auto& [name, map, added] :
         {Case{"opened", session.visualMap().get(), 0}, Case{"re-projected", &reprojected, 1}}) {
        SCOPED_TRACE(name);
        for (std::size_t i = 0; i < document.separators.size(); ++i) {
            // The line feeds after the typed paragraph and the blank lines they stand for moved by its letter.
            const std::uint64_t by = i >= typedInto ? added : 0;
            const std::uint64_t at = document.separators[i] + by;
            const TMBSlice blank{document.blankLines[i].begin + by, document.blankLines[i].end + by};
            ASSERT_EQ(map->sourceRange({at, at + 1}), blank) << "line feed " << i;
        }
        std::uint64_t highest = 0;
        for (std::size_t i = 0; i < map->runs.size(); ++i) {
            highest = std::max<std::uint64_t>(highest, map->runs[i].source.end);
            ASSERT_EQ(map->runSourceEnds[i], highest) << "run " << i;
        }
    }
}

// Every example of the CommonMark suite projects into a well-formed map.
TEST(OffsetMapping, CommonMarkExamplesProjectWellFormed)
{
    const auto examples = Testing::loadCommonMarkExamples(Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    ASSERT_GT(examples.size(), 600u);
    for (const auto& example : examples) {
        SCOPED_TRACE(testing::Message() << "example " << example.number);
        const std::u16string source = TMBFromUTF8(example.markdown);
        const TMBLoftraSession session(source);
        Testing::expectWellFormedMap(*session.visualMap(), source);
        if (testing::Test::HasFailure())
            return;
    }
}

} // namespace
} // namespace TMB::Loftra
