/*
 * Pins down what replaceVisual makes of chosen edits: a table pairs Markdown and a marked range
 * with the exact new source or the refusal expected. Three further tests open their own sessions,
 * for typing at a table cell the source lacks, for a deletion that would bring two surrogate
 * halves together, and for the side the caret belongs to after an edit. Ranges are offsets in the
 * writing text, where Markdown's marks take no room, so a marked range is resolved against the
 * session before the edit.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::EditCase;
using TMB::Testing::expectWritingEdits;
using TMB::Testing::lineEndings;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;

namespace {

// A row holds its name, the source, the writing text around the bracketed range, the typed text,
// the new source, and a refusal, empty where the edit is taken; a refused row leaves the new
// source empty. Some results follow from Markdown's own rules: a backtick typed into a code span
// needs a fence of two, since a single one would close the span early; a pipe is escaped even in
// code, since it would end the table cell; a paragraph's leading blank becomes a numeric
// reference, since a plain one would be dropped.
const EditCase editCases[] = {
    {"a letter typed inside a word", u"hello", u"hel[]lo", u"x", u"helxlo", {}},
    {"a star between letters stays plain", u"ab", u"a[]b", u"*", u"a*b", {}},
    {"typing over a whole emphasised word keeps the emphasis", u"*word*", u"[word]", u"new", u"*new*", {}},
    {"a range out of strong text closes it after the typed text",
     u"**bold** tail",
     u"bo[ld ta]il",
     u"X",
     u"**boX**il",
     {}},
    {"a blank left at the end of emphasis becomes a reference", u"*ab c*", u"ab [c]", u"", u"*ab&#32;*", {}},
    {"a blank left at the start of a paragraph becomes a reference",
     u"hello world",
     u"[hello] world",
     u"",
     u"&#32;world",
     {}},
    {"emptying a code span leaves no backticks", u"a `code` b", u"a [code] b", u"", u"a  b", {}},
    {"typing in a code span stays in it", u"a `code` b", u"a co[]de b", u"`", u"a ``co`de`` b", {}},
    {"typing from a code span onwards stays code", u"`ab` cd", u"a[b c]d", u"X", u"`aX`d", {}},
    {"a pipe typed in a code span of a table cell is escaped",
     u"| a `co` b |\n|---|\n",
     u"a c[]o b",
     u"|",
     u"| a `c\\|o` b |\n|---|\n",
     {}},
    {"emptying a setext heading leaves an ATX heading",
     u"Title\n---\n\nNext",
     u"[Title]\nNext",
     u"",
     u"## \n\nNext",
     {}},
    {"typing at the end of a paragraph", u"hello\n\nworld", u"hello[]\nworld", u"!", u"hello!\n\nworld", {}},
    {"typing inside link text",
     u"see [the site](http://x.org) now",
     u"the[] site",
     u"ir",
     u"see [their site](http://x.org) now",
     {}},
    {"typing in a heading", u"# Title", u"Ti[]tle", u"#", u"# Ti#tle", {}},
    {"typing in a list item", u"- one\n- two", u"o[]ne", u"x", u"- oxne\n- two", {}},
    {"a range across two paragraphs joins them", u"abc\n\ndef", u"ab[c\nd]ef", u"X", u"abXef", {}},
    {"two pasted lines split a paragraph", u"abcdef\n", u"abc[]def", u"one\ntwo", u"abcone\n\ntwodef\n", {}},
    {"pasted CR LF lines read as LF lines",
     u"abcdef\n\nnext",
     u"abc[]def",
     u"one\r\ntwo",
     u"abcone\n\ntwodef\n\nnext",
     {}},
    {"a pasted heading marker stays text", u"abc\n", u"abc[]", u"\n# x", u"abc\n\n\\# x\n", {}},
    {"pasting at the end of the last paragraph keeps the final line ending",
     u"abc\n",
     u"abc[]",
     u"\nx",
     u"abc\n\nx\n",
     {}},
    {"pasting into a heading continues the heading",
     u"# Head\n\nnext",
     u"He[]ad",
     u"1\n2",
     u"# He1\n\n2ad\n\nnext",
     {}},
    {"typing inside a wiki link would change its target", u"a [[Wiki]] b", u"W[]iki", u"x", u"",
     Refusal::invalidArgument("Writing edit would change a surviving glyph or its formatting")},
    {"a range from a wiki link into the next paragraph", u"a [[Wiki]]\n\nc", u"W[iki\n]c", u"x", u"",
     Refusal::invalidArgument("This inline extension cannot be transferred as a writing fragment")},
    {"a paste that would leave a setext underline is refused", u"abc\n---x\n", u"---[]x", u"1\n2", u"",
     Refusal::invalidArgument("Writing edit would change a surviving glyph or its formatting")},
    {"pasting into a list item frames the lines in it",
     u"- item\n\nnext",
     u"it[]em",
     u"a\nb",
     u"- ita\n  \n  bem\n\nnext",
     {}},
    {"a pasted blank line stays an empty paragraph", u"abc\n", u"a[]bc", u"x\n\ny", u"ax\n\n\n\nybc\n", {}},
    // The same edits in a cell in the middle of a table, whose other cells hold the same markup.
    {"typing over an emphasised word in a table cell keeps the emphasis",
     u"| *w* | b |\n|---|---|\n| *w* | *word* |\n| *w* | d |\n",
     u"[word]",
     u"new",
     u"| *w* | b |\n|---|---|\n| *w* | *new* |\n| *w* | d |\n",
     {}},
    {"a range out of strong text in a table cell closes it after the typed text",
     u"| **x** | y |\n|---|---|\n| **bold** tail | **z** |\n",
     u"bo[ld ta]il",
     u"X",
     u"| **x** | y |\n|---|---|\n| **boX**il | **z** |\n",
     {}},
    {"a blank left at the end of emphasis in a table cell becomes a reference",
     u"| *p q* | r |\n|---|---|\n| s | *ab c* |\n| *t u* | v |\n",
     u"ab [c]",
     u"",
     u"| *p q* | r |\n|---|---|\n| s | *ab&#32;* |\n| *t u* | v |\n",
     {}},
    {"typing in a code span in a table cell stays in it",
     u"| `k` | `m` |\n|---|---|\n| `n` | `code` |\n",
     u"co[]de",
     u"`",
     u"| `k` | `m` |\n|---|---|\n| `n` | ``co`de`` |\n",
     {}},
    {"typing from a code span onwards in a table cell stays code",
     u"| a | b |\n|---|---|\n| `ab` cd | e |\n",
     u"a[b c]d",
     u"X",
     u"| a | b |\n|---|---|\n| `aX`d | e |\n",
     {}},
};

TEST(WritingReplacementTest, WriterEditsBecomeTheSmallestMarkdownChange)
{
    expectWritingEdits(editCases);
}

TEST(WritingReplacementTest, TypingAtAMissingTableCellIsSentToTheTableWorkspace)
{
    for (const std::u16string_view ending : lineEndings) {
        SCOPED_TRACE(visible(ending));
        TMBLoftraSession session(withLineEnding(u"| a | b |\n|---|---|\n| 1 |\n", ending));
        const auto& blocks = session.visualMap()->blocks;
        // The last row has one cell under a header of two, and the map shows the absent one as a
        // generated block.
        const auto missing =
            std::find_if(blocks.begin(), blocks.end(), [](const TMBVisualBlock& block) { return block.generated; });
        // The iterator is read next, so the test has to stop here if no such block was found.
        ASSERT_NE(missing, blocks.end());
        const std::uint64_t start = missing->visual.begin;
        const SessionSnapshot before(session);
        EXPECT_EQ(refusalOf([&] {
                      session.replaceVisual({start, start}, u"x");
                  }),
                  Refusal::invalidArgument("Use Table Workspace to edit a missing table cell"));
        // Only the message is compared, so this holds whether the longer range is taken or refused
        // for another reason.
        EXPECT_NE(refusalOf([&] {
                      session.replaceVisual({start - 1, start}, u"x");
                  }).message,
                  "Use Table Workspace to edit a missing table cell")
            << "a range that ends at the missing cell is not sent there";
    }
}

TEST(WritingReplacementTest, ADeletionMayNotJoinTheHalvesOfASurrogatePair)
{
    // The literal is split because b and c are hexadecimal digits and would otherwise be read into
    // the escapes before them.
    TMBLoftraSession session(u"a\xD83D"
                             u"b\xDE00"
                             u"c");
    const SessionSnapshot before(session);
    // Offset 2 is the b between D83D and DE00; without it the halves would meet and read as one
    // character, U+1F600. The refusal is of kind outOfRange, unlike the invalidArgument ones in
    // the table above.
    EXPECT_EQ(refusalOf([&] { session.replaceVisual({2, 3}, u""); }).kind, Refusal::Kind::outOfRange);
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

TEST(WritingReplacementTest, ACaretLeftAtTheEndOfABlockBelongsToTheCharacterBeforeIt)
{
    struct Case {
        const char* name;
        std::u16string_view before;
        std::u16string_view range;
        std::u16string_view typed;
        TMBSelectionEdge edge;
    };
    // What decides the edge is whether a character of the same block follows the new caret. After
    // hello! the caret at 6 has only the line break before world behind it, so it is trailing; in
    // he!llo an l follows the caret at 3, so it is leading.
    const Case cases[] = {
        {"end of the last paragraph", u"hello", u"hello[]", u"!", TMBSelectionEdge::trailing},
        {"end of a paragraph before another", u"hello\n\nworld", u"hello[]\nworld", u"!", TMBSelectionEdge::trailing},
        {"deleting the end of a heading", u"# Title", u"Tit[le]", u"", TMBSelectionEdge::trailing},
        {"inside a paragraph", u"hello", u"he[]llo", u"!", TMBSelectionEdge::leading},
        {"start of a paragraph", u"hello", u"[]hello", u"!", TMBSelectionEdge::leading},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.before)};
        const TMBSlice range = markedRange(session, test.range);
        session.replaceVisual(range, std::u16string(test.typed));
        const TMBSelectionSet caret = session.visualSelectionSet();
        // The caret lands behind the typed text: 5 + 1 = 6 after hello!, and 3 for Tit[le], where
        // nothing is typed. Adding typed.size() is right only while no row types CR LF, which
        // becomes a single line feed in the writing text.
        EXPECT_EQ(caret.active.caret, range.begin + test.typed.size());
        EXPECT_EQ(caret.caretEdge, test.edge);
        // The selection left by the edit is a bare caret, so its anchor must sit on the same side.
        EXPECT_EQ(caret.anchorEdge, test.edge);
    }
}

} // namespace
