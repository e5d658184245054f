// Word count and reading time: ICU word boundaries on prose, apostrophes, hyphens, digits, CJK and
// mixed text; the minutes; the words of each heading's section; the outline's summary line.

#include "TMBCore/window/TMBWordCount.h"

#include <gtest/gtest.h>

namespace TMB {
namespace {

TEST(WordCount, CountsWordsByTheirBoundaries)
{
    struct Case {
        const char* name;
        std::u16string_view text;
        std::uint64_t words;
    };
    const Case cases[] = {
        {"empty", u"", 0},
        {"prose", u"The quick brown fox jumps.", 5},
        {"an apostrophe inside a word", u"don't stop", 2},
        {"a typographic apostrophe inside a word", u"don\u2019t stop", 2},
        {"a hyphen separates", u"well-known", 2},
        {"a run of digits is a word", u"In 2026 we wrote 12,000 lines", 6},
        {"punctuation and spaces alone", u" ... -- !? ", 0},
        {"CJK counts by its words, not as one run", u"\u6211\u559c\u6b22\u5199\u4f5c", 3},
        {"mixed scripts", u"Tambrel \u3067\u66f8\u304f text", 4},
        {"a line feed between blocks", u"Title\nBody text", 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBCountWords(test.text, {}).total, test.words);
    }
}

TEST(WordCount, FooterShowsWordsAndReadingMinutes)
{
    struct Case {
        std::uint64_t words;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {1, "1 word · 1 min read"},
        {230, "230 words · 1 min read"},
        {231, "231 words · 2 min read"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.words);
        EXPECT_EQ(TMBWordCountText(test.words), QString::fromUtf8(test.text));
    }
}

TEST(WordCount, SectionsHoldTheirSubsectionsAndEndAtTheNextSibling)
{
    // ## A (2 words) ### B (3 words) ## C (1 word)
    const std::u16string text = u"A one two\nB three four five\nC six";
    const std::vector<std::uint64_t> offsets = {0, 10, 28};
    const TMBWordCounts counts = TMBCountWords(text, offsets);
    EXPECT_EQ(counts.total, 9u);
    EXPECT_EQ(counts.before, (std::vector<std::uint64_t>{0, 3, 7}));
    EXPECT_EQ(TMBSectionWords({2, 3, 2}, counts), (std::vector<std::uint64_t>{7, 4, 2}));
    // A heading offset at the end of the text counts everything before it.
    EXPECT_EQ(TMBCountWords(text, {text.size()}).before, (std::vector<std::uint64_t>{9}));
}

TEST(WordCount, SummaryLeavesOutWhatTheDocumentHasNoneOf)
{
    EXPECT_EQ(TMBOutlineSummaryText(1, 0, 2), QStringLiteral("1 heading · 2 code blocks"));
    EXPECT_EQ(TMBOutlineSummaryText(3, 1, 0), QStringLiteral("3 headings · 1 table"));
    EXPECT_EQ(TMBOutlineSummaryText(0, 0, 0), QString());
}

} // namespace
} // namespace TMB
