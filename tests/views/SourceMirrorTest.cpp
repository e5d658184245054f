// The source pane's mirror: the pane's form of a source, offsets both ways, the one smallest source
// replacement for an edited pane text (also when only the edited window is read), following a change of the
// source in place, and the change between two texts, in every line-break style.

#include "TMBCore/views/TMBSourceMirror.h"

#include "TMBCore/session/TMBPieceText.h"

#include <gtest/gtest.h>

#include <random>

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

// Two mirrors read alike when their pane texts, lengths and offset maps agree and an edited pane text
// becomes the same replacement in both (so both write the same line breaks).
void expectSameMirror(const TMBSourceMirror& followed, const TMBSourceMirror& fresh)
{
    ASSERT_EQ(followed.paneText(), fresh.paneText());
    EXPECT_EQ(followed.sourceLength(), fresh.sourceLength());
    for (std::uint64_t offset = 0; offset <= fresh.paneText().size(); ++offset)
        EXPECT_EQ(followed.sourceOffset(offset), fresh.sourceOffset(offset)) << "pane offset " << offset;
    for (std::uint64_t offset = 0; offset <= fresh.sourceLength(); ++offset)
        EXPECT_EQ(followed.paneOffset(offset), fresh.paneOffset(offset)) << "source offset " << offset;
    const std::u16string edited = fresh.paneText() + TMBPaneLineBreak + u"x";
    EXPECT_EQ(followed.replacementFor(edited)->text, fresh.replacementFor(edited)->text);
}

TEST(SourceMirrorTest, AnEditedWindowGivesTheReplacementOfTheWholeEditedText)
{
    // Random edits of random texts made of letters, both line-break kinds, an emoji's halves and the pane's
    // break; the window handed over is the edit widened by a random margin, as the pane's record of its
    // changes may be wider than the last change.
    std::mt19937 random(4717);
    const std::u16string units[] = {u"a", u"b", u"\n", u"\r\n", u"\U0001F600", u"\u0301"};
    const auto text = [&](std::size_t pieces) {
        std::u16string made;
        for (std::size_t index = 0; index < pieces; ++index)
            made += units[random() % std::size(units)];
        return made;
    };
    int differing = 0;
    for (int round = 0; round < 2000; ++round) {
        const TMBSourceMirror mirror(text(random() % 12));
        const std::u16string& old = mirror.paneText();
        const std::size_t begin = random() % (old.size() + 1);
        const std::size_t end = begin + random() % (old.size() - begin + 1);
        std::u16string inserted = TMBSourceMirror(text(random() % 4)).paneText();
        const std::u16string edited = old.substr(0, begin) + inserted + old.substr(end);
        const std::size_t windowBegin = begin - random() % (begin + 1);
        const std::size_t windowEnd = end + random() % (old.size() - end + 1);
        const std::u16string middle = edited.substr(windowBegin, windowEnd - windowBegin + inserted.size() - (end - begin));
        SCOPED_TRACE(testing::Message() << "round " << round);
        const auto whole = mirror.replacementFor(edited);
        const auto windowed = mirror.replacementFor({windowBegin, windowEnd}, middle);
        ASSERT_EQ(whole.has_value(), windowed.has_value());
        if (!whole)
            continue;
        ++differing;
        EXPECT_EQ(windowed->source, whole->source);
        EXPECT_EQ(windowed->text, whole->text);
    }
    EXPECT_GT(differing, 1500);
}

TEST(SourceMirrorTest, FollowingAChangeInPlaceReadsAsAFreshMirror)
{
    struct Case {
        const char* name;
        std::u16string source;
        TMBSlice slice;
        std::u16string text;
        bool followed; // false: the mirror cannot follow it in place and stays as it was
    };
    const Case cases[] = {
        {"a letter typed", u"ab\ncd\n", {4, 4}, u"x", true},
        {"a letter typed on the first line", u"ab\ncd\n", {1, 1}, u"x", true},
        {"a letter typed after a CRLF break", u"ab\r\ncd\r\nef", {5, 5}, u"x", true},
        {"CRLF breaks written after the first", u"ab\r\ncd\r\nef", {5, 5}, u"x\r\ny\r\n", true},
        {"a CRLF break removed after the first", u"ab\r\ncd\r\nef", {6, 8}, u"", true},
        {"joined lines of a mixed file after its first break", u"a\r\nb\nc\r\nd", {3, 6}, u"", true},
        {"an emoji replaced", u"a\n\U0001F600b", {2, 4}, u"\U0001F601", true},
        {"everything after the first break deleted", u"a\r\nb\r\nc", {3, 7}, u"", true},
        {"the first break removed", u"ab\ncd\r\n", {2, 3}, u"", false},
        {"a break written before the first", u"ab\r\ncd", {1, 1}, u"\n", false},
        {"a break written into a text without one", u"abc", {3, 3}, u"\n", false},
        {"an end between CR and LF", u"ab\r\ncd\r\n", {3, 5}, u"", false},
        {"a file with a lone CR", u"a\nb\rc", {5, 5}, u"\n", false},
        {"a lone CR written", u"a\nbc", {3, 3}, u"\r", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBSourceMirror mirror(test.source);
        const TMBSourceMirror before = mirror;
        ASSERT_EQ(mirror.apply({.source = test.slice, .text = test.text}), test.followed);
        std::u16string result = test.source;
        result.replace(test.slice.begin, test.slice.end - test.slice.begin, test.text);
        expectSameMirror(mirror, test.followed ? TMBSourceMirror(result) : before);
    }
}

TEST(SourceMirrorTest, TheChangeBetweenTwoTextsSplitsNoPairAndNoBreak)
{
    struct Case {
        const char* name;
        std::u16string before;
        std::u16string after;
        TMBSlice slice;
        std::u16string text;
    };
    const Case cases[] = {
        {"a letter typed", u"abc", u"abxc", {2, 2}, u"x"},
        {"the second half of a pair changed", u"a\U0001F600b", u"a\U0001F601b", {1, 3}, u"\U0001F601"},
        {"a pair after a pair with the same first half", u"\U0001F600", u"\U0001F600\U0001F601", {2, 2},
         u"\U0001F601"},
        {"a CR made a CRLF", u"a\rb", u"a\r\nb", {1, 2}, u"\r\n"},
        {"a CRLF lost its CR", u"a\r\nb", u"a\nb", {1, 3}, u"\n"},
        {"a CRLF lost its LF", u"a\r\nb", u"a\rb", {1, 3}, u"\r"},
        {"a letter between CR and LF", u"a\r\nb", u"a\rx\nb", {1, 3}, u"\rx\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto before = std::make_shared<const TMBPieceText>(test.before);
        // The after text shares the before text's storage, as a session's next revision does.
        const std::size_t prefix = std::size_t(
            std::mismatch(test.before.begin(), test.before.end(), test.after.begin(), test.after.end()).first -
            test.before.begin());
        const std::size_t removed = test.before.size() - prefix;
        const auto after = before->replaced(prefix, removed, std::u16string_view(test.after).substr(prefix));
        const auto change = TMBSourceMirror::changeBetween(*before, *after);
        ASSERT_TRUE(change.has_value());
        EXPECT_EQ(change->source, test.slice);
        EXPECT_EQ(change->text, test.text);
    }
    const TMBPieceText same(u"same");
    EXPECT_FALSE(TMBSourceMirror::changeBetween(same, TMBPieceText(u"same")).has_value());
}

} // namespace
} // namespace TMB::Loftra
