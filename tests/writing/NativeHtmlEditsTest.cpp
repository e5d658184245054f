/*
 * Edits, queries and splits paragraphs and headings whose emphasis is written as inline HTML tags.
 * One table drives edits that must keep the tags or be refused. Further tests compare the quick
 * lookups around a slice with known answers and with a walk of the document. The split tests cut a
 * block at a caret, ask for the Markdown of each half, and check by parsing it again or by
 * searching it that no face, whole span or invisible piece of markup is lost or doubled.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace TMB::Loftra;
using TMB::Testing::EditCase;
using TMB::Testing::expectWritingEdits;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;

namespace {

// Shared by the rows whose edit would cross a tag or bring a line break into a block with a span.
const Refusal useSource = Refusal::invalidArgument("Use Source to change inline HTML structure");

// The writing text shows "a bc d" for "a <em>bc</em> d", so the tags have no place in the marks. A
// caret right after "bc" still belongs to the span, and a span emptied by a deletion keeps its
// tags. In the last row the extra <b> means the paragraph has no editable spans at all, so its
// tags appear in the writing text as characters, as the mark "a[] <em>" shows.
const EditCase htmlEdits[] = {
    {"a letter typed inside emphasis HTML", u"a <em>bc</em> d", u"a b[]c d", u"x", u"a <em>bxc</em> d", {}},
    {"a star typed inside it stays literal", u"a <em>bc</em> d", u"a b[]c d", u"*", u"a <em>b\\*c</em> d", {}},
    {"typing inside strong HTML in a heading",
     u"# a <strong>bc</strong>",
     u"a b[]c",
     u"x",
     u"# a <strong>bxc</strong>",
     {}},
    {"typing far from the span is escaped too", u"a <em>bc</em> d", u"a bc [d]", u"_e_", u"a <em>bc</em> \\_e\\_", {}},
    {"typing right after the span's text stays inside", u"a <em>bc</em> d", u"a bc[] d", u"x", u"a <em>bcx</em> d", {}},
    {"deleting all of the span's text leaves an empty span",
     u"a <em>bc</em> d",
     u"a [bc] d",
     u"",
     u"a <em></em> d",
     {}},
    {"a range from a word into the span crosses a tag", u"a <em>bc</em> d", u"[a b]c d", u"x", u"", useSource},
    {"a range out of the span crosses a tag", u"a <em>bc</em> d", u"a b[c d]", u"", u"", useSource},
    {"two lines pasted into the paragraph", u"a <em>bc</em> d", u"a b[]c d", u"x\ny", u"", useSource},
    {"two lines typed at the start of a heading with a span keep the heading", u"# <em>a</em> b\n\nnext", u"[]a b",
     u"x\ny", u"", useSource},
    {"a range from another paragraph into the span", u"x\n\na <em>bc</em> d", u"[x\na b]c d", u"z", u"", useSource},
    {"a paragraph with other raw HTML has no spans",
     u"a <em>bc</em> <b>d</b>",
     u"a[] <em>",
     u"x",
     u"ax <em>bc</em> <b>d</b>",
     {}},
};

TEST(NativeHtmlEditsTest, TextInsideInlineHtmlEmphasisIsEditedWithItsTagsKept)
{
    expectWritingEdits(htmlEdits);
}

TEST(NativeHtmlEditsTest, QueriesSayWhereSpansAre)
{
    struct Case {
        const char* name;
        std::u16string_view range;
        // Whether the range touches a span's text.
        bool intersects;
        // Whether the range lies in a block that has a span somewhere, even if it doesn't touch
        // it.
        bool inBlock;
    };
    // In "a bc d\nnext" the span's text is [2, 4). The caret at 4 counts as touching it, but the
    // range [0, 2), which merely ends where the span starts, does not.
    const Case cases[] = {
        {"a caret inside the span", u"a b[]c d\nnext", true, true},
        {"a caret at the span's end", u"a bc[] d\nnext", true, true},
        {"a caret outside the span in its paragraph", u"a[] bc d\nnext", false, true},
        {"a range in the next paragraph", u"a bc d\nn[ex]t", false, false},
        {"a range that ends at the span's start", u"[a ]bc d\nnext", false, true},
    };
    const TMBLoftraSession session(u"a <em>bc</em> d\n\nnext");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBSlice range = markedRange(session, test.range);
        EXPECT_EQ(detail::nativeHtmlIntersects(session, range), test.intersects);
        EXPECT_EQ(detail::nativeHtmlWritingBlock(session, range), test.inBlock);
    }
    // Emphasis written with stars is no HTML span, so even a caret between the b and the c gives
    // false.
    const TMBLoftraSession plain(u"a *bc* d");
    EXPECT_FALSE(detail::nativeHtmlWritingBlock(plain, {3, 3}));
}

// The records around a slice must name a span-holding paragraph or heading exactly where the leaf found by
// walking the document holds one, at every slice of documents with spans in every kind of block, before
// and after edits that leave the records moved rather than rebuilt.
TEST(NativeHtmlEditsTest, TheRecordsAroundASliceFindTheLeafTheWalkFinds)
{
    // Besides spans in headings, nested items, quotes and table cells, these hold empty list
    // items, a soft line break, a document without a final line end and one with CR LF, where leaf
    // borders are easiest to miss.
    const std::u16string_view documents[] = {
        u"a <em>bc</em> d\n\nplain\n\n# h <strong>i</strong>\n\n## plain heading\n",
        u"- one\n- two <em>x</em>\n  - nested <strong>y</strong> z\n  - nested plain\n\n"
        u"> quote <em>q</em>\n>\n> more\n\n1. \n2. <em>e</em>\n",
        u"| a | <em>b</em> |\n|---|---|\n| c | d |\n\nafter <em>t</em>\nsoft line\n\n- \n\n<em>s</em>",
        u"x <em>a</em>\r\n\r\n- y <strong>b</strong>\r\n- z\r\n",
    };
    // The slow but plain answer used as the reference: find the leaf by walking, then look for a
    // span whose opening and closing tags both lie in its source. The comparison is in Markdown
    // offsets, since the tags have none in the writing text.
    const auto walked = [](const TMBLoftraSession& session, TMBSlice range) {
        const std::optional<detail::WritingLeaf> leaf = detail::writingLeaf(session, range);
        // A slice without a single leaf around it counts as holding no span, and the quick lookup
        // must agree.
        if (!leaf)
            return false;
        const TMBSlice source = leaf->block->source;
        const auto& spans = session.visualMap()->htmlSpans;
        return std::any_of(spans.begin(), spans.end(), [&](const TMBNativeHtmlSpan& span) {
            return source.begin <= span.opening.begin && span.closing.end <= source.end;
        });
    };
    // Counts the slices where the answer was true, so that the test can't pass on two functions
    // that both say false everywhere.
    std::size_t holding = 0;
    for (const std::u16string_view document : documents) {
        TMBLoftraSession session{std::u16string(document)};
        // The first round sees the records as parsed, the next two after one and two typed
        // letters.
        for (int edit = 0; edit < 3; ++edit) {
            // Read again in each round because the letter typed at the end of the last one made
            // the text longer.
            const std::uint64_t length = session.visualMap()->text->size();
            // Runs up to and including the length, so the caret at the very end is tried too.
            // Slices are zero to three units long, enough to cross from one block into the next.
            for (std::uint64_t begin = 0; begin <= length; ++begin)
                for (std::uint64_t end = begin; end <= std::min(length, begin + 3); ++end) {
                    SCOPED_TRACE(testing::Message() << TMB::Testing::visible(std::u16string(document)) << " edit "
                                                    << edit << " [" << begin << ", " << end << ")");
                    const bool expected = walked(session, {begin, end});
                    EXPECT_EQ(detail::nativeHtmlLeafAround(session, {begin, end}), expected);
                    holding += expected;
                }
            // A letter typed near the start moves every later record.
            session.replaceVisual({1, 1}, u"k");
        }
    }
    EXPECT_GT(holding, 100u);
}

// The Markdown of one half of a split must read back as the half's text with every face, the spans the
// half holds whole kept as HTML.
void expectHalf(const TMBLoftraSession& session, TMBSlice half, detail::CaretSide side, std::size_t spans)
{
    // The side tells which half this is, which matters for markup that takes no room in the
    // writing text right at the cut.
    const std::u16string survivor = detail::nativeHtmlSurvivor(session, half, side);
    SCOPED_TRACE(TMB::Testing::visible(survivor));
    const TMBLoftraSession parsed(survivor);
    const TMBVisualMap& map = *parsed.visualMap();
    // The parsed half is compared from end to end, so text added or lost at its edges fails as
    // well as a changed face.
    EXPECT_EQ(detail::facedText(map, {0, map.text->size()}), detail::facedText(*session.visualMap(), half));
    // A span cut by the caret comes back as Markdown emphasis and isn't counted here; its face is
    // covered by the comparison above.
    EXPECT_EQ(map.htmlSpans.size(), spans);
}

TEST(NativeHtmlEditsTest, EachHalfOfASplitKeepsTheSpansItHoldsWhole)
{
    struct Case {
        const char* name;
        std::u16string_view document;
        std::u16string_view caret; // the caret marked as an empty range
        // How many HTML spans must survive in each half. A span cut in two counts for neither, so
        // the numbers can add up to less than the document holds.
        std::size_t spansBefore;
        std::size_t spansAfter;
    };
    // With the caret at 2 in "a bc d" the span's text [2, 4) lies wholly in the second half,
    // giving 0 and 1; at 4 it gives 1 and 0; at 3 it is cut, giving 0 and 0.
    const Case cases[] = {
        {"caret after the span's text", u"a <em>bc</em> d", u"a bc[] d", 1, 0},
        {"caret before the span's text", u"a <em>bc</em> d", u"a []bc d", 0, 1},
        {"caret inside the span: both halves as emphasis", u"a <em>bc</em> d", u"a b[]c d", 0, 0},
        {"strong in a heading", u"# x <strong>yz</strong>", u"x yz[]", 1, 0},
        {"two spans around the caret", u"<em>a</em> b <strong>c</strong>", u"a b[] c", 1, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        const TMBSlice caret = markedRange(session, test.caret);
        // The range of the whole leaf in the writing text. Its two ends and the caret bound the
        // halves, which together cover the block with nothing between them.
        const TMBSlice block = detail::writingLeaf(session, caret)->visual;
        expectHalf(session, {block.begin, caret.begin}, detail::CaretSide::before, test.spansBefore);
        expectHalf(session, {caret.end, block.end}, detail::CaretSide::after, test.spansAfter);
    }
}

// Markup without any text has an empty range in the writing text, so at the cut it touches both
// halves and offsets alone can't place it. The side passed with each half has to decide.
TEST(NativeHtmlEditsTest, WhatHasNoGlyphAtTheSplitGoesToExactlyOneHalf)
{
    struct Case {
        const char* name;
        std::u16string_view document;
        std::u16string_view caret;
        // The exact Markdown to look for in the two halves; it must come through unchanged to be
        // found.
        std::u16string_view glyphless;
    };
    // The caret stands right at the empty markup: in the first two rows between b and c, in the
    // last at the block's start, where the first half is an empty slice.
    const Case cases[] = {
        {"an empty link", u"ab[](/u)cd <em>e</em>", u"ab[]cd", u"[](/u)"},
        {"an empty span", u"ab<em></em>cd <em>e</em>", u"ab[]cd", u"<em></em>"},
        {"an empty span at the block's start", u"<em></em>cd", u"[]cd", u"<em></em>"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        const TMBSlice caret = markedRange(session, test.caret);
        const TMBSlice block = detail::writingLeaf(session, caret)->visual;
        const std::u16string before =
            detail::nativeHtmlSurvivor(session, {block.begin, caret.begin}, detail::CaretSide::before);
        const std::u16string after =
            detail::nativeHtmlSurvivor(session, {caret.end, block.end}, detail::CaretSide::after);
        const auto holds = [&](const std::u16string& half) { return half.find(test.glyphless) != half.npos; };
        // Unequal answers mean that exactly one half has the markup. The check fails both when it
        // is lost from the two halves and when it is written into both, and it leaves open which
        // half gets it.
        EXPECT_NE(holds(before), holds(after))
            << TMB::Testing::visible(before) << " | " << TMB::Testing::visible(after);
    }
}

} // namespace
