// The source pane's mirror: the pane's form of a source, offsets both ways, and the one smallest
// source replacement for an edited pane text, in every line-break style.

#include "TMBCore/views/TMBSourceMirror.h"

#include <gtest/gtest.h>

namespace TMB::Loftra {
namespace {

// The pane's line break written visibly in the cases below.
std::u16string pane(std::u16string text)
{
    for (char16_t& unit : text)
        if (unit == u'|')
            unit = TMBPaneLineBreak;
    return text;
}

TEST(SourceMirrorTest, EditedPaneTextBecomesTheSmallestSourceReplacement)
{
    struct Case {
        const char* name;
        std::u16string source;
        std::u16string edited; // pane form, '|' for a line break
        TMBSlice slice;
        std::u16string text;
    };
    const Case cases[] = {
        {"typed letter", u"ab\ncd\n", u"ab|cxd|", {4, 4}, u"x"},
        {"deleted letter", u"ab\ncd\n", u"ab|c|", {4, 5}, u""},
        {"Return in a LF document", u"ab\ncd\n", u"a|b|cd|", {1, 1}, u"\n"},
        {"Return in a CRLF document", u"ab\r\ncd\r\n", u"a|b|cd|", {1, 1}, u"\r\n"},
        {"typed after a CRLF break", u"ab\r\ncd\r\n", u"ab|cxd|", {5, 5}, u"x"},
        {"joined CRLF lines", u"ab\r\ncd\r\n", u"abcd|", {2, 4}, u""},
        {"lone CR document", u"ab\rcd\r", u"ab|c|d|", {4, 4}, u"\r"},
        {"mixed breaks keep their own kind", u"a\r\nb\nc\r\n", u"a|bx|c|", {4, 4}, u"x"},
        {"typed before an emoji keeps the pair whole", u"a\U0001F600b", u"a\U0001F601b", {1, 3}, u"\U0001F601"},
        {"emoji after an emoji", u"\U0001F600", u"\U0001F600\U0001F600", {2, 2}, u"\U0001F600"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBSourceMirror mirror(test.source);
        const auto replacement = mirror.replacementFor(pane(test.edited));
        ASSERT_TRUE(replacement.has_value());
        EXPECT_EQ(replacement->source, test.slice);
        EXPECT_EQ(replacement->text, test.text);
        std::u16string result = test.source;
        result.replace(test.slice.begin, test.slice.end - test.slice.begin, replacement->text);
        EXPECT_EQ(TMBSourceMirror(result).paneText(), pane(test.edited));
    }
}

TEST(SourceMirrorTest, UnchangedPaneTextNeedsNoReplacement)
{
    const TMBSourceMirror mirror(u"a\r\nb\rc\n");
    EXPECT_EQ(mirror.paneText(), pane(u"a|b|c|"));
    EXPECT_FALSE(mirror.replacementFor(mirror.paneText()).has_value());
}

TEST(SourceMirrorTest, OffsetsMapBothWaysAroundTwoUnitBreaks)
{
    const TMBSourceMirror mirror(u"ab\r\ncd\r\nef");
    // source: a0 b1 \r2 \n3 c4 d5 \r6 \n7 e8 f9 (10); pane: a0 b1 |2 c3 d4 |5 e6 f7 (8)
    const std::pair<std::uint64_t, std::uint64_t> paneToSource[] = {{0, 0}, {2, 2}, {3, 4}, {5, 6}, {6, 8}, {8, 10}};
    for (const auto& [paneOffset, sourceOffset] : paneToSource) {
        SCOPED_TRACE(paneOffset);
        EXPECT_EQ(mirror.sourceOffset(paneOffset), sourceOffset);
        EXPECT_EQ(mirror.paneOffset(sourceOffset), paneOffset);
    }
    // An offset between '\r' and '\n' lands on the break.
    EXPECT_EQ(mirror.paneOffset(3), 2u);
    EXPECT_EQ(mirror.paneOffset(7), 5u);
}

} // namespace
} // namespace TMB::Loftra
