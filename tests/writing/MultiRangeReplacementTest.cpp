/*
 * Replaces several selected ranges at once through replaceVisualSelectionSet and checks that it
 * counts as one edit. Each case turns its marked patterns into spans of one selection, applies the
 * typed text, and then expects either a refusal with the session unchanged or the new Markdown
 * with a single history step. After a success the selection must have shrunk to a caret behind the
 * typed text, and one undo must bring the whole document back.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::lineEndings;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;

namespace {

struct MultiRangeCase {
    const char* name;
    std::u16string_view before;              // LF written; each case also runs with CR LF and lone CR
    std::vector<std::u16string_view> ranges; // each marks one range by [ and ] in the writing text
    std::u16string_view typed;
    std::u16string_view after; // empty when refused
    // Left empty when the edit must succeed; otherwise both the kind and the message are given.
    Refusal refusal;
};

// The entities in the results keep blanks and emphasis readable. Deleting "four" leaves a blank at
// the line's end, so it is written &#32;. In the bold case the X splits the strong text: the **
// that opens again before the blank needs &#32; after it, as a delimiter followed by a space can't
// open, and &#88; before it, as one between a letter and punctuation can't open either.
const MultiRangeCase multiRangeCases[] = {
    {"three ranges and one typed letter",
     u"alpha beta gamma",
     {u"[al]pha", u"[be]ta", u"[ga]mma"},
     u"x",
     u"xpha ta mma",
     {}},
    {"delete with several ranges", u"one two three", {u"[one ]two", u"two[ three]"}, u"", u"two", {}},
    {"ranges in two paragraphs",
     u"one two\n\nthree four",
     {u"one [two]", u"three [four]"},
     u"X",
     u"one X\n\nthree&#32;",
     {}},
    {"a letter typed into bold text is made plain",
     u"**bold text** tail",
     {u"bo[ld] text", u"[ta]il"},
     u"X",
     u"**bo**&#88;**&#32;text** il",
     {}},
    {"a single range with several lines goes through the single-range edit",
     u"abcdef\n\nnext",
     {u"abc[]def"},
     u"one\ntwo",
     u"abcone\n\ntwodef\n\nnext",
     {}},
    {"ranges beside inline HTML keep its tags",
     u"a <em>b</em> cd ef",
     {u"b c[d] ef", u"cd [e]f"},
     u"x",
     u"a <em>b</em> cx f",
     {}},
    {"a range inside inline HTML turns it into Markdown emphasis",
     u"a <em>bc</em> de f",
     {u"b[c] de", u"d[e] f"},
     u"x",
     u"a _b_&#120; d f",
     {}},
    {"lines typed at the start of a heading with inline HTML keep the heading",
     u"# ab <em>c</em> de\n\nnext",
     {u"[a]b c", u"c [d]e"},
     u"x\ny",
     u"# x\n\nyb <em>c</em> e\n\nnext",
     {}},
    {"ranges in two paragraphs, one holding inline HTML",
     u"a <em>b</em> c\n\nd e",
     {u"b [c]", u"[d] e"},
     u"x",
     u"",
     Refusal::invalidArgument("HTML writing spans require the same actual owner")},
    {"one range in a paragraph holding inline HTML goes through the HTML guard",
     u"a <em>b</em> c\n\nd",
     {u"b [c\nd]"},
     u"x",
     u"",
     Refusal::invalidArgument("Use Source to change inline HTML structure")},
};

TEST(MultiRangeReplacementTest, TheTextReplacesTheFirstRangeAndTheOthersAreDeletedInOneRevision)
{
    for (const MultiRangeCase& test : multiRangeCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            TMBSelectionSet selection;
            for (const std::u16string_view pattern : test.ranges) {
                // Patterns are all resolved before anything is edited, so the spans share the
                // offsets of the original writing text.
                const TMBSlice range = markedRange(session, pattern);
                // An empty range adds no span, so a case with just a caret reaches the call with
                // an empty span list.
                if (range.begin != range.end)
                    selection.spans.push_back(range);
                // Set again for each pattern, so it ends up reaching from the first span's start
                // to the last range's end: 0 to 13 for the three ranges in "alpha beta gamma".
                selection.active = {selection.spans.empty() ? range.begin : selection.spans.front().begin, range.end};
            }
            // Where the typed text will begin. It must be taken before the edit, while the offsets
            // still hold.
            const std::uint64_t p = selection.spans.empty() ? selection.active.caret : selection.spans.front().begin;
            const SessionSnapshot before(session);
            const Refusal refusal =
                refusalOf([&] { session.replaceVisualSelectionSet(selection, std::u16string(test.typed)); });
            EXPECT_EQ(refusal, test.refusal);
            if (refusal.kind != Refusal::Kind::none) {
                // Refused cases have no expected text, so they are done after this comparison.
                EXPECT_TRUE(SessionSnapshot(session) == before) << "a refusal changed the session";
                continue;
            }
            EXPECT_EQ(visible(*session.buffer.text), visible(withLineEnding(test.after, ending)));
            EXPECT_EQ(session.buffer.history.cursor(), before.cursor + 1) << "one undo step";
            const TMBSelectionSet caret = session.visualSelectionSet();
            EXPECT_TRUE(caret.spans.empty());
            // The other ranges lie after the first, so deleting them doesn't shift this offset. A
            // typed line break counts as one unit here although the Markdown gets a blank line: a
            // caret at 3 and "one\ntwo" give 10.
            EXPECT_EQ(caret.active.caret, p + test.typed.size());
            ASSERT_TRUE(session.undo());
            EXPECT_EQ(visible(*session.buffer.text), visible(before.text)) << "one undo restores every range";
        }
    }
}

} // namespace
