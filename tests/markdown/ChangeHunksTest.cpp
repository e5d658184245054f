/*
 * Checks the hunks that TMBReviewedMarkdownChanges computes between a base and a target, both
 * given as UTF-8. A hunk's range counts UTF-16 units of the base, while its replacement data is
 * UTF-8, so applyHunks converts both before it splices. Tables pin exact ranges and labels for
 * small texts and for the switch to one combined hunk on large ones; applying the hunks back to
 * the base then checks that the target results. The last test does the same with random texts,
 * where the expected hunks aren't known, and checks their order and line boundaries instead.
 */
#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;

namespace {

// Label expected on the single hunk that stands for all changes once the texts are too large for a
// line diff.
const std::u16string combined = u"Combined change \u00B7 large document";

std::u16string label(int number, int line)
{
    const std::string text = "Change " + std::to_string(number) + " \xC2\xB7 line " + std::to_string(line);
    return TMBFromUTF8(text);
}

// Applies the hunks from the last to the first, so that earlier ranges stay valid.
std::string applyHunks(std::string_view baseData, const std::vector<TMBChangeHunk>& hunks)
{
    // The replacing has to happen in UTF-16, since an emoji is four bytes in the UTF-8 base but
    // two units in a hunk's range.
    std::u16string text = TMBFromUTF8(baseData);
    for (auto hunk = hunks.rbegin(); hunk != hunks.rend(); ++hunk) {
        text.replace(hunk->range.location, hunk->range.length, TMBFromUTF8(hunk->data));
    }
    return TMBToUTF8(text);
}

// True where a hunk may begin or end: at either end of the text, or after a line terminator that is not
// the CR of a CR LF pair.
bool atLineBoundary(std::u16string_view text, std::size_t offset)
{
    // Returning here for both ends also keeps the reads of text[offset - 1] and text[offset] below
    // inside the text.
    if (offset == 0 || offset == text.size()) {
        return true;
    }
    const char16_t before = text[offset - 1];
    // In "a\r\nb" offset 2 lies between CR and LF and is refused, while offset 3, after the LF, is
    // accepted.
    if (before == u'\r') {
        return text[offset] != u'\n';
    }
    return before == u'\n' || before == 0x2028 || before == 0x2029;
}

std::string repeatedLines(const std::string& prefix, int count)
{
    std::string text;
    for (int index = 0; index < count; ++index) {
        text += prefix + std::to_string(index) + "\n";
    }
    return text;
}

} // namespace

TEST(ChangeHunksTest, LineDiffHunks)
{
    struct Case {
        const char* name;
        std::string base;
        std::string target;
        std::vector<TMBChangeHunk> expected;
    };
    // In "one changed line of five" the first two lines take four units, so the hunk starts at 4
    // and covers the two units of "3\n". In "range counted in UTF-16 units" the emoji takes two
    // units and its line feed one, which puts the change at 3. A line is compared with its
    // terminator, so CR LF against LF replaces everything. Some literals are split because a hex
    // escape would swallow a following c or d as another digit.
    const Case cases[] = {
        {"empty base", "", "a\nb\n", {{{0, 0}, "a\nb\n", label(1, 1)}}},
        {"empty target", "a\nb\nc\n", "", {{{0, 6}, "", label(1, 1)}}},
        {"one changed line of five", "1\n2\n3\n4\n5\n", "1\n2\nthree\n4\n5\n", {{{4, 2}, "three\n", label(1, 3)}}},
        {"two separate regions",
         "a\nb\nc\nd\ne\n",
         "A\nb\nc\nd\nE\n",
         {{{0, 2}, "A\n", label(1, 1)}, {{8, 2}, "E\n", label(2, 5)}}},
        {"append after final line feed", "a\nb\n", "a\nb\nc\n", {{{4, 0}, "c\n", label(1, 3)}}},
        {"append to unterminated last line", "a\nb", "a\nbc", {{{2, 1}, "bc", label(1, 2)}}},
        {"deletion in the middle", "a\nb\nc\n", "a\nc\n", {{{2, 2}, "", label(1, 2)}}},
        {"insertion in the middle", "a\nc\n", "a\nb\nc\n", {{{2, 0}, "b\n", label(1, 2)}}},
        {"terminators alone change every line", "a\nb\n", "a\r\nb\r\n", {{{0, 4}, "a\r\nb\r\n", label(1, 1)}}},
        {"lone CR, U+2028 and U+2029 end lines",
         "a\rb\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         "a\rB\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         {{{2, 2}, "B\xE2\x80\xA8", label(1, 2)}}},
        {"range counted in UTF-16 units",
         "\xF0\x9F\x98\x80\nx\n",
         "\xF0\x9F\x98\x80\ny\n",
         {{{3, 2}, "y\n", label(1, 2)}}},
        {"non-BMP change",
         "a\n\xF0\x9F\x98\x80\n",
         "a\n\xF0\x9F\x98\x81\n",
         {{{2, 3}, "\xF0\x9F\x98\x81\n", label(1, 2)}}},
        {"removal comes before insertion in one hunk", "a\nx\nc\n", "a\ny\nc\n", {{{2, 2}, "y\n", label(1, 2)}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto hunks = TMBReviewedMarkdownChanges(test.base, test.target);
        ASSERT_TRUE(hunks.has_value());
        EXPECT_EQ(*hunks, test.expected);
        EXPECT_EQ(applyHunks(test.base, *hunks), test.target);
    }
}

TEST(ChangeHunksTest, EqualTextsGiveNoHunks)
{
    // The 3000-line text is beyond the size that gives a combined hunk, so equal texts must give
    // an empty list there too.
    const std::vector<std::string> texts = {"", "a", "a\nb\r\nc", repeatedLines("line ", 3000)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        const auto hunks = TMBReviewedMarkdownChanges(text, text);
        ASSERT_TRUE(hunks.has_value());
        EXPECT_TRUE(hunks->empty());
    }
}

TEST(ChangeHunksTest, InvalidUTF8GivesNoResult)
{
    // The last entry begins with a validly encoded U+FFFD, so finding that character in decoded
    // text can't serve as the sign of bad input.
    const std::string invalid[] = {
        "\xFF", // never a UTF-8 byte
        "a\x80"
        "b",                // stray continuation byte
        "\xC3",             // truncated sequence
        "\xC0\xAF",         // overlong form
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\xEF\xBF\xBD\xFF", // a real U+FFFD followed by a stray byte
    };
    for (const std::string& bytes : invalid) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_FALSE(TMBReviewedMarkdownChanges(bytes, "a\n").has_value());
        EXPECT_FALSE(TMBReviewedMarkdownChanges("a\n", bytes).has_value());
        // Equal but invalid texts must still give no result, rather than the empty list that equal
        // valid texts give.
        EXPECT_FALSE(TMBReviewedMarkdownChanges(bytes, bytes).has_value());
    }
    const auto replacementCharacter = TMBReviewedMarkdownChanges("\xEF\xBF\xBD\n", "a\n");
    ASSERT_TRUE(replacementCharacter.has_value());
    EXPECT_EQ(replacementCharacter->size(), 1u);
}

TEST(ChangeHunksTest, LargeTextsGiveOneCombinedHunk)
{
    const std::string lines2049 = repeatedLines("line ", 2049);
    const std::string lines2048 = repeatedLines("line ", 2048);
    const std::string lines1000 = repeatedLines("line ", 1000);
    std::string lines1000Changed = lines1000;
    // Replaces one line by two, so the target has 1001 lines. Counted as in the cell comment
    // further down, that makes 1001 * 1002 = 1,003,002 cells, just over the million.
    lines1000Changed.replace(lines1000Changed.find("line 500\n"), 9, "LINE 500\nextra\n");
    std::string lines999Changed = repeatedLines("line ", 999);
    lines999Changed.replace(lines999Changed.find("line 500\n"), 9, "LINE 500\n");

    struct Case {
        const char* name;
        std::string base;
        std::string target;
        std::vector<TMBChangeHunk> expected;
    };
    const Case cases[] = {
        // Only the line that holds the first difference and the line that holds the last one are replaced.
        {"1000 lines each exceed the cell limit",
         lines1000,
         lines1000Changed,
         {{{lines1000.find("line 500\n"), 9}, "LINE 500\nextra\n", combined}}},
        {"2048 lines stay within the line limit", lines2048, "x\n", {{{0, lines2048.size()}, "x\n", label(1, 1)}}},
        {"2049 lines against a short text", lines2049, "x\n", {{{0, lines2049.size()}, "x\n", combined}}},
        {"short text against 2049 lines", "x\n", lines2049, {{{0, 2}, lines2049, combined}}},
        {"appending to 2049 lines",
         lines2049,
         lines2049 + "end\n",
         {{{lines2049.rfind("line 2048"), 10}, "line 2048\nend\n", combined}}},
        {"removing the last line of 2049", lines2049, lines2048, {{{lines2048.size(), 10}, "", combined}}},
        {"repeated suffix does not overlap the prefix",
         lines2049 + "a\na\n",
         lines2049 + "a\na\na\n",
         {{{lines2049.size() + 2, 2}, "a\na\n", combined}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto hunks = TMBReviewedMarkdownChanges(test.base, test.target);
        ASSERT_TRUE(hunks.has_value());
        EXPECT_EQ(*hunks, test.expected);
        EXPECT_EQ(applyHunks(test.base, *hunks), test.target);
    }

    // 999 + 1 lines on each side make exactly 1,000,000 cells: still the line diff.
    const auto withinLimit = TMBReviewedMarkdownChanges(repeatedLines("line ", 999), lines999Changed);
    ASSERT_TRUE(withinLimit.has_value());
    ASSERT_EQ(withinLimit->size(), 1u);
    EXPECT_EQ(withinLimit->front().label, label(1, 501));
}

TEST(ChangeHunksTest, CombinedHunkKeepsCRLFAndSurrogatePairsWhole)
{
    std::string base = repeatedLines("line ", 2100);
    // After the insertion the line feed sits at at + 1, so the search resumes at at + 2; starting
    // any earlier would find the same line feed again and never end.
    for (std::size_t at = base.find('\n'); at != std::string::npos; at = base.find('\n', at + 2)) {
        base.insert(at, "\r");
    }
    struct Case {
        const char* name;
        std::string target;
    };
    // Each edit works on a copy of the base at the first line end from offset 5000 on. Where CR LF
    // becomes LF, the texts agree again from the LF on, so a hunk cut at the bare difference would
    // end inside the base's pair.
    const Case cases[] = {
        {"LF loses its CR", std::string(base).replace(base.find("\r\n", 5000), 2, "\n")},
        {"CR loses its LF", std::string(base).replace(base.find("\r\n", 5000), 2, "\r")},
        {"line break joins", std::string(base).replace(base.find("\r\n", 5000), 2, "")},
        {"non-BMP character changes", std::string(base).insert(base.find("\r\n", 5000), "\xF0\x9F\x98\x80")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto hunks = TMBReviewedMarkdownChanges(base, test.target);
        ASSERT_TRUE(hunks.has_value());
        ASSERT_EQ(hunks->size(), 1u);
        const TMBChangeHunk& hunk = hunks->front();
        EXPECT_EQ(hunk.label, combined);
        const std::u16string baseText = TMBFromUTF8(base);
        const std::size_t location = hunk.range.location;
        const std::size_t end = location + hunk.range.length;
        EXPECT_TRUE(atLineBoundary(baseText, location));
        EXPECT_TRUE(atLineBoundary(baseText, end));
        EXPECT_EQ(applyHunks(base, *hunks), test.target);
    }
}

// Random pairs of related texts: applying all hunks to the base must give the target, and the hunks must be
// ordered, disjoint and made of whole base lines.
TEST(ChangeHunksTest, ApplyingAllHunksGivesTheTarget)
{
    const char* const pieces[] = {"a", "b", "c", "# h", "", "\xC3\xA9", "\xF0\x9F\x98\x80", "- x", "$$"};
    const char* const terminators[] = {"\n", "\n", "\n", "\r\n", "\r", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    // The seed is fixed so that a failing round can be run again. The standard fixes the
    // generator's numbers but not how the distribution maps them, so another standard library may
    // build other texts.
    const std::uint32_t seed = 20261214;
    std::mt19937 random(seed);
    // The count must be at least one, because zero would wrap around in count - 1.
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const auto line = [&] {
        return std::string(pieces[pick(std::size(pieces))]) + terminators[pick(std::size(terminators))];
    };

    // Ten of the 400 rounds are long; the others have 0 to 29 base lines, so empty texts occur as
    // well.
    for (int round = 0; round < 400; ++round) {
        // Long rounds exercise the combined hunk of large documents.
        const std::size_t lineCount = round % 40 == 0 ? 2000 + pick(200) : pick(30);
        std::vector<std::string> baseLines(lineCount);
        for (auto& baseLine : baseLines) {
            baseLine = line();
        }
        std::vector<std::string> targetLines;
        for (const auto& baseLine : baseLines) {
            // Of eight equally likely draws, 0 drops the line, 1 replaces it, 2 keeps it and adds
            // another after it, and the remaining five keep it as it is.
            switch (pick(8)) {
            case 0:
                break;
            case 1:
                targetLines.push_back(line());
                break;
            case 2:
                targetLines.push_back(baseLine), targetLines.push_back(line());
                break;
            default:
                targetLines.push_back(baseLine);
            }
        }
        // The lines are taken by value, so cutting the last terminator leaves the caller's list
        // alone, and base and target draw that cut separately. Joining can also merge list
        // entries: a line ended by a lone CR followed by an empty piece with LF reads as one CR
        // LF.
        const auto join = [&](std::vector<std::string> lines) {
            if (!lines.empty() && pick(4) == 0) {
                lines.back() = pieces[pick(std::size(pieces))]; // a last line without terminator
            }
            std::string text;
            for (const auto& each : lines) {
                text += each;
            }
            return text;
        };
        const std::string base = join(baseLines);
        const std::string target = join(targetLines);
        const auto hunks = TMBReviewedMarkdownChanges(base, target);
        ASSERT_TRUE(hunks.has_value());
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        ASSERT_EQ(applyHunks(base, *hunks), target);
        const std::u16string baseText = TMBFromUTF8(base);
        std::uint64_t previousEnd = 0;
        for (const TMBChangeHunk& hunk : *hunks) {
            // Comparing with the end of the hunk before it proves both order and disjointness;
            // hunks that touch would pass.
            ASSERT_GE(hunk.range.location, previousEnd);
            previousEnd = hunk.range.location + hunk.range.length;
            // This must stop the test before atLineBoundary runs, which would otherwise index past
            // the text.
            ASSERT_LE(previousEnd, baseText.size());
            EXPECT_TRUE(atLineBoundary(baseText, hunk.range.location));
            EXPECT_TRUE(atLineBoundary(baseText, previousEnd));
        }
        // Applying the hunks can't reveal one that replaces text with the same text, so equal
        // inputs are checked for an empty list.
        if (base == target) {
            EXPECT_TRUE(hunks->empty());
        }
    }
}
