/*
 * Types text at a marked caret and checks both the resulting Markdown and how much work the
 * session did to get it. A direct call to tryLiteralInsertion must either make the edit with one
 * paragraph re-parse and no full parse, or decline and leave the session as it was, after which
 * replaceVisual has to produce the expected Markdown. Other tests enter through replaceVisual
 * itself, to see that it takes the cheap route and that a typed star stays literal. The last test
 * holds on to earlier writing texts while further edits read them, and checks that they stay in
 * pieces.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::lineEndings;
using TMB::Testing::markedRange;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;

namespace {

// One insertion at one caret. The expected Markdown is the same whichever path makes the edit, so
// a case stays meaningful when only its path changes.
struct TypingCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view caret;  // the writing text around the caret, marked by []
    // Its length in UTF-16 units is how far the caret must move, so a surrogate pair counts as
    // two.
    std::u16string_view typed;
    // Whether tryLiteralInsertion must accept the edit. False means it must decline without a
    // trace, not that the text can't be typed.
    bool fast;
    std::u16string_view after;
};

// The pairs of neighbouring cases draw the border of the fast path. A letter inside "hello" is
// taken, but at either end of the line it is declined; a later line of a wrapped paragraph is
// taken, but not at its start. A link elsewhere in the same line doesn't prevent it, while a caret
// inside link text does, and so does an image or inline math in the paragraph. A tab and U+2028
// are declined even in the middle of a word.
const TypingCase typingCases[] = {
    {"a letter inside a word", u"one\n\nhello\n\nthree", u"hel[]lo", u"a", true, u"one\n\nhelalo\n\nthree"},
    {"inside emphasis", u"*hello*", u"hel[]lo", u"a", true, u"*helalo*"},
    {"a star between letters stays plain", u"hello", u"hel[]lo", u"*", true, u"hel*lo"},
    {"an underscore inside a word", u"hello", u"hel[]lo", u"_", true, u"hel_lo"},
    {"a surrogate pair", u"hello", u"hel[]lo", u"\xD83D\xDE00", true, u"hel\xD83D\xDE00lo"},
    {"at the start of the line", u"hello", u"[]hello", u"a", false, u"ahello"},
    {"at the end of the line", u"hello", u"hello[]", u"a", false, u"helloa"},
    {"inside link text", u"[hello](u)", u"hel[]lo", u"a", false, u"[helalo](u)"},
    {"inside inline code", u"`hello`", u"hel[]lo", u"a", false, u"`helalo`"},
    {"in a heading", u"# hello", u"hel[]lo", u"a", false, u"# helalo"},
    {"in a list item", u"- hello", u"hel[]lo", u"a", false, u"- helalo"},
    {"in a quote", u"> hello", u"hel[]lo", u"a", false, u"> helalo"},
    {"in a table cell", u"| hello |\n|---|", u"hel[]lo", u"a", false, u"| helalo |\n|---|"},
    {"in a paragraph with an image", u"hello ![i](p.png)", u"hel[]lo", u"a", false, u"helalo ![i](p.png)"},
    {"in a paragraph with inline math", u"hello $x$", u"hel[]lo", u"a", false, u"helalo $x$"},
    {"in the first line of a hard-wrapped paragraph", u"hello\nworld", u"hel[]lo", u"a", true, u"helalo\nworld"},
    {"in the last line of a hard-wrapped paragraph", u"one\n\nhello\nworld\n\nthree", u"wor[]ld", u"a", true,
     u"one\n\nhello\nworald\n\nthree"},
    {"in a middle line with a link", u"hello\nthe [w](u) world\nend", u"wo[]rld", u"a", true,
     u"hello\nthe [w](u) woarld\nend"},
    {"in an indented continuation line", u"hello\n   world", u"wor[]ld", u"a", true, u"hello\n   worald"},
    {"at the start of a continuation line", u"hello\nworld", u"[]world", u"a", false, u"hello\naworld"},
    {"at the end of a wrapped line", u"hello\nworld", u"hello[]", u"a", false, u"helloa\nworld"},
    {"a tab inside a line", u"hello", u"hel[]lo", u"\t", false, u"hel\tlo"},
    {"a line separator", u"hello", u"hel[]lo", u"\u2028", false, u"hel\u2028lo"},
};

// Both outcomes are checked in full: an accepted edit by its cost, text, undo step and caret, a
// declined one by the untouched session and then by the general path's result.
TEST(LiteralInsertionTest, PlainTypingInALineOfARootParagraphReReadsOnlyThatParagraph)
{
    for (const TypingCase& test : typingCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const TMBSlice caret = markedRange(session, test.caret);
            const SessionSnapshot before(session);
            // The counters are compared as differences from here, so whatever building the session
            // added to them doesn't matter.
            const std::uint64_t reparses = session.paragraphReparses();
            const std::uint64_t fullParses = session.fullParses();
            // This call is the edit itself when it returns true, which is why the snapshot and
            // both counters have to be taken before it.
            EXPECT_EQ(session.tryLiteralInsertion(caret, test.typed), test.fast);
            if (test.fast) {
                EXPECT_EQ(session.paragraphReparses(), reparses + 1) << "exactly one paragraph re-parse";
                EXPECT_EQ(session.fullParses(), fullParses);
                EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
                EXPECT_EQ(session.buffer.history.cursor(), before.cursor + 1);
                // With the caret at 3 in "hello", a letter leaves it at 4 and the surrogate pair
                // at 5, past both halves.
                EXPECT_EQ(session.visualSelectionSet().active.caret, caret.begin + test.typed.size());
            } else {
                EXPECT_TRUE(SessionSnapshot(session) == before) << "a declined fast path leaves no trace";
                // The slice found before the attempt can be used again because the line above has
                // just checked that declining changed nothing.
                session.replaceVisual(caret, std::u16string(test.typed));
                EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)))
                    << "the general path takes what the fast path declines";
            }
        }
    }
}

// Goes through replaceVisual, which returns no word on the path it took; the counters show it. One
// paragraph re-parse with no full parse is the mark of the fast path.
TEST(LiteralInsertionTest, ALetterTypedThroughTheEntryTakesTheFastPath)
{
    TMBLoftraSession session(u"first paragraph\n\nhello world\n\nlast");
    const std::uint64_t reparses = session.paragraphReparses();
    const std::uint64_t fullParses = session.fullParses();
    session.replaceVisual(markedRange(session, u"hel[]lo"), u"p");
    EXPECT_EQ(session.paragraphReparses(), reparses + 1);
    EXPECT_EQ(session.fullParses(), fullParses);
    // Here visible spells each line feed as a backslash and an n, hence the doubled backslashes in
    // the expected string.
    EXPECT_EQ(visible(session.buffer.text->view()), "first paragraph\\n\\nhelplo world\\n\\nlast");
}

TEST(LiteralInsertionTest, TypingThatWouldRestructureTheParagraphIsRestored)
{
    // "*" next to a word would read as an emphasis delimiter; the fast path writes it escaped and must
    // never let a typed character join markup that was already there.
    TMBLoftraSession session(u"a *b c");
    const SessionSnapshot before(session);
    const TMBSlice caret = markedRange(session, u"*b[] c");
    // Either answer is accepted. What matters is that a refusal leaves no trace here and that the
    // general entry below gives the right text.
    const bool fast = session.tryLiteralInsertion(caret, u"*");
    if (!fast) {
        EXPECT_TRUE(SessionSnapshot(session) == before);
    }
    // Starts again from the same document, since the attempt above may already have typed the
    // star. The caret found earlier still fits because the same Markdown gives the same writing
    // text.
    session = TMBLoftraSession(u"a *b c");
    session.replaceVisual(caret, u"*");
    // Compares the writing text, not the Markdown. If the typed star had paired with the one
    // before b, both would have become emphasis markup and vanished from this text; seeing both
    // shows they are literal.
    EXPECT_EQ(session.visualMap()->text->view(), u"a *b* c");
}

} // namespace

// A letter typed anywhere in a long document, or deleted again, reads the writing text it edits through its
// pieces: that text is never joined into one string, whichever way the edit goes.
TEST(LiteralInsertionTest, ALetterLeavesTheWritingTextItEditsInPieces)
{
    struct Place {
        const char* name;
        std::u16string_view block; // repeated to make the document; the letter goes into the middle one
        std::u16string_view word;  // typed after its second unit
    };
    const Place places[] = {
        {"a paragraph", u"Some plain prose of a paragraph.\n\n", u"plain"},
        {"a heading", u"## A heading\n\nThen prose.\n\n", u"heading"},
        {"a list item", u"- an item of a list\n\nThen prose.\n\n", u"item"},
        {"link text", u"Prose with [a link](https://example.com/) in it.\n\n", u"link"},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        std::u16string markdown;
        // Four hundred copies put the edited word far from both ends of the document.
        for (int count = 0; count < 400; ++count)
            markdown += place.block;
        TMBLoftraSession session(markdown);
        // This view is read only to find the place, before any edit. The texts checked at the end
        // are later ones, so looking here doesn't disturb them.
        const std::u16string_view writing = *session.visualMap()->text;
        // The search starts at the half-way point, and adding 2 puts the caret after the second
        // unit: "pl|ain" for "plain".
        const std::uint64_t at = writing.find(place.word, writing.size() / 2) + 2;
        session.replaceVisual({at, at}, u"x"); // the writing text is held in pieces from here on
        // Holding the pointer keeps this text alive after the next edit replaces it in the
        // session, so it can still be asked at the end whether it was joined.
        const std::shared_ptr<const TMBPieceText> edited = session.visualMap()->text;
        // A text in a single piece would make the final checks say little, so the test stops here
        // if the first edit didn't split it.
        ASSERT_GT(edited->pieceCount(), 1u);
        // Goes right after the x, so "plxain" becomes "plxyain".
        session.replaceVisual({at + 1, at + 1}, u"y");
        EXPECT_EQ(session.visualMap()->text->size(), edited->size() + 1);
        const std::shared_ptr<const TMBPieceText> typed = session.visualMap()->text;
        session.replaceVisual({at + 1, at + 2}, u""); // Backspace over the y
        EXPECT_EQ(session.visualMap()->text->size(), edited->size());
        // Asked only after both edits: typing the y had to read the first text and deleting it had
        // to read the second, so a join made by either edit would show.
        EXPECT_FALSE(edited->holdsView());
        EXPECT_FALSE(typed->holdsView());
    }
}
