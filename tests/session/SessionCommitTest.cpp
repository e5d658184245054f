/*
 * Drives sessions through commit, source replacement, undo, redo, reset, copy and move, and checks
 * the text, history, selection and parse that result. A commit brings the text of a candidate,
 * either a changed copy of the live session or a session opened on other text, into the live one
 * and records a changed text as one revision. Editing a buffer directly doesn't parse, so parse()
 * has to follow. Whichever path a parse took, expectSameAsFullParse compares it with a session
 * opened afresh, and refusals are checked by comparing SessionState snapshots.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/ParseResultDifference.h"
#include "support/Refusal.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TMB::Loftra;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;

namespace {

TMBSelectionSet caretAt(std::uint64_t offset)
{
    return TMBPlainSelectionSet({offset, offset});
}

// Everything a refused operation must leave as it was.
struct SessionState {
    // Shared pointers compare by address, so a text or parse rebuilt with equal content counts as
    // a change. Holding them also keeps the old objects alive, so a new one can't turn up at the
    // same address and pass for the old.
    std::shared_ptr<const TMBPieceText> text;
    TMBSelectionSet selection;
    std::uint64_t historySize;
    std::uint64_t cursor;
    std::uint64_t revision;
    std::uint64_t freshRevision;
    std::shared_ptr<const TMBParseResult> parseResult;
    std::shared_ptr<const TMBVisualMap> visualMap;
    std::shared_ptr<const TMBParseGeneration> generation;
    // The counters reveal a parse that ran and was then thrown away, which the pointers alone
    // wouldn't show.
    std::uint64_t fullParses;
    std::uint64_t paragraphReparses;
    std::uint64_t parsedRevision;

    explicit SessionState(const TMBLoftraSession& s)
        : text(s.buffer.text),
          selection(s.buffer.selection),
          historySize(s.buffer.history.size()),
          cursor(s.buffer.history.cursor()),
          revision(s.buffer.revision),
          freshRevision(s.buffer.freshRevision),
          parseResult(s.parseResult()),
          visualMap(s.visualMap()),
          generation(s.generation()),
          fullParses(s.fullParses()),
          paragraphReparses(s.paragraphReparses()),
          parsedRevision(s.parsedRevision())
    {
    }
    bool operator==(const SessionState&) const = default;
};

// A candidate copy of `live` whose text was changed by one replacement and parsed.
TMBLoftraSession candidateOf(const TMBLoftraSession& live, TMBSlice slice, std::u16string text)
{
    // The copy starts out with the live session's parse, so the single parse() below goes from
    // that parse to the new text, which is what lets a commit take it over.
    TMBLoftraSession candidate = live;
    // Computed before the text is moved away in the next statement. Inserting "s" at {14, 14} puts
    // the caret at 14 + 1 = 15.
    const std::uint64_t caret = slice.begin + text.size();
    candidate.buffer.replace(slice, std::move(text), TMBSelection{caret, caret});
    candidate.parse();
    return candidate;
}

// A candidate holding any text, unrelated to the live session's history.
TMBLoftraSession candidateWithText(std::u16string text)
{
    // Its parse doesn't start from the live one, so committing it makes the live session parse for
    // itself.
    return TMBLoftraSession(std::move(text));
}

// Opens a new session on a copy of the text and compares both parse results; an empty string from
// firstDifference means that they agree.
void expectSameAsFullParse(const TMBLoftraSession& session)
{
    EXPECT_EQ(TMB::Testing::firstDifference(
                  *TMBLoftraSession(std::u16string(session.buffer.text->view())).parseResult(), *session.parseResult()),
              "");
}

} // namespace

// The slice counts units of the live text before the commit. The common front is taken first:
// "aaa" and "aaaa" share 3 units there, so the slice is {3, 3} with "a" inserted. Separate changes
// join into one range, as "abc" to "aXbYc" replaces "b" by "XbY".
TEST(SessionCommitTest, CommitRecordsTheRangeBetweenCommonPrefixAndSuffix)
{
    // This pair and the next share the high surrogate and differ only in the low one. A prefix
    // counted by units would end inside the pair, so the range takes in the whole pair, {1, 3}
    // after one letter.
    const std::u16string grin = u"\xD83D\xDE00";
    const std::u16string grinning = u"\xD83D\xDE01";
    const std::u16string hearts = u"\xD83E\xDD70";
    struct Case {
        const char* name;
        std::u16string live;
        std::u16string candidate;
        TMBSlice slice;
        std::u16string removed;
        std::u16string inserted;
    };
    // In the pair run the texts share 3 units at the front. The range steps back to 2 so as not to
    // split a pair, and the last 2 units match from the back, which leaves a pure insertion at {2,
    // 2}.
    const Case cases[] = {
        {"two separate insertions", u"abc", u"aXbYc", {1, 2}, u"b", u"XbY"},
        {"letter into a run", u"aaa", u"aaaa", {3, 3}, u"", u"a"},
        {"letter out of a run", u"aaa", u"aa", {2, 3}, u"a", u""},
        {"low surrogate changed", u"x" + grin + u"y", u"x" + grinning + u"y", {1, 3}, grin, grinning},
        {"pair replaced before a letter", grin + u"y", hearts + u"y", {0, 2}, grin, hearts},
        {"pair appended after a pair", grin, grin + grinning, {2, 2}, u"", grinning},
        {"pair inserted into a pair run", grin + grin, grin + grinning + grin, {2, 2}, u"", grinning},
        // A low surrogate alone finishes no pair: the range stops before it, on both sides.
        {"letter before an unpaired low surrogate", u"a\xDC00", u"b\xDC00", {0, 1}, u"a", u"b"},
        {"letter after an unpaired low surrogate",
         u"\xDC00"
         u"a",
         u"\xDC00"
         u"b",
         {1, 2},
         u"a",
         u"b"},
        {"letter between unpaired surrogates",
         u"\xDC00"
         u"a\xDC00",
         u"\xDC00"
         u"b\xDC00",
         {1, 2},
         u"a",
         u"b"},
        {"everything replaced", u"abc", u"xyz", {0, 3}, u"abc", u"xyz"},
        {"emptied", u"abc", u"", {0, 3}, u"abc", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession live(c.live);
        live.commitSelectionCandidate(candidateWithText(c.candidate), caretAt(0), caretAt(0));
        EXPECT_EQ(live.buffer.text->view(), c.candidate);
        ASSERT_EQ(live.buffer.history.size(), 1u);
        const TMBRevision& revision = live.buffer.history.at(0);
        EXPECT_EQ(revision.slice, c.slice);
        EXPECT_EQ(revision.removed, c.removed);
        EXPECT_EQ(revision.inserted, c.inserted);
        EXPECT_EQ(live.buffer.freshRevision, live.buffer.revision);
        expectSameAsFullParse(live);
    }
}

TEST(SessionCommitTest, CommitOfAnEqualTextOnlyMovesTheSelection)
{
    TMBLoftraSession live(u"Intro.\n\nBody.\n");
    live.commitSelectionCandidate(candidateOf(live, {9, 9}, u"x"), caretAt(9), caretAt(10));
    const auto generation = live.generation();
    const auto receipt = live.receipt();
    const std::uint64_t revision = live.buffer.revision;

    // The live session is its own candidate, so the texts are equal: no revision is added and the
    // generation stays. The after selection is still taken, and {8, 10} covers "Bx" of the changed
    // "Bxody.".
    live.commitSelectionCandidate(live, caretAt(10), TMBPlainSelectionSet({8, 10}));
    EXPECT_EQ(live.buffer.history.size(), 1u);
    EXPECT_EQ(live.buffer.revision, revision);
    EXPECT_EQ(live.buffer.selection, TMBPlainSelectionSet({8, 10}));
    EXPECT_EQ(live.buffer.freshRevision, 0u);
    EXPECT_EQ(live.generation(), generation);
    EXPECT_EQ(live.receipt().has_value(), receipt.has_value());
}

// Offset 14 is the end of "Second", so the letter makes "Seconds" and touches one paragraph. The
// changed range {14, 15} counts units of the new text and holds just the inserted letter.
TEST(SessionCommitTest, TypedLetterCommitsThroughTheOneParagraphPath)
{
    TMBLoftraSession live(u"First.\n\nSecond paragraph.\n\nThird.\n");
    TMBSelectionSet before = caretAt(14);
    live.buffer.selectSet(before);
    const TMBLoftraSession candidate = candidateOf(live, {14, 14}, u"s");
    live.commitSelectionCandidate(candidate, before, candidate.buffer.selection);

    EXPECT_EQ(live.buffer.text->view(), candidate.buffer.text->view());
    EXPECT_EQ(live.paragraphReparses(), 1u);
    ASSERT_TRUE(live.receipt());
    EXPECT_EQ(live.receipt()->newGeneration, live.generation());
    EXPECT_NE(live.generation(), candidate.generation()) << "the live session parses with its own token";
    EXPECT_EQ(live.receipt()->newRevision, live.buffer.revision);
    EXPECT_EQ(live.receipt()->newChanged, (TMBSlice{14, 15}));
    expectSameAsFullParse(live);
}

// A typed letter reads the texts only around the change: neither the candidate's text nor the live one
// is gathered into one string on the way, also in a paragraph that holds a link.
TEST(SessionCommitTest, TypedLetterNeverGathersTheWholeText)
{
    const std::u16string paragraph = u"Some prose with a [link](https://example.com/) in it.\n\n";
    std::u16string text;
    for (int count = 0; count < 200; ++count)
        text += paragraph;
    TMBLoftraSession live(text);
    // Lands before "prose" with 100 whole paragraphs ahead of it and 99 behind, so work spreading
    // beyond one paragraph would show in the counters.
    const std::uint64_t caret = 100 * paragraph.size() + 5;
    const TMBSelectionSet before = caretAt(caret);
    live.buffer.selectSet(before);
    const TMBLoftraSession candidate = candidateOf(live, {caret, caret}, u"s");
    live.commitSelectionCandidate(candidate, before, candidate.buffer.selection);

    // Has to come before expectSameAsFullParse, which asks the live text for its whole view.
    EXPECT_FALSE(live.buffer.text->holdsView());
    EXPECT_EQ(live.paragraphReparses(), 1u);
    EXPECT_EQ(live.paragraphProjections(), 1u);
    expectSameAsFullParse(live);
}

// A commit takes over the candidate's text, parse and projection when the candidate's last parse went
// from the live parse to exactly the committed text; otherwise the live session parses itself. Either
// way the result is that of a full parse and the receipt is the live session's own.
TEST(SessionCommitTest, CommitTakesOverTheCandidateParseOnlyWhenItStartedFromTheLiveParse)
{
    const std::u16string text = u"First.\n\nSecond [link](u) paragraph.\n\nThird.\n";
    struct Case {
        const char* name;
        std::function<TMBLoftraSession(const TMBLoftraSession&)> candidate;
        bool takenOver;
    };
    const Case cases[] = {
        {"parsed once from the live parse",
         [](const TMBLoftraSession& live) {
             return candidateOf(live, {2, 2}, u"x");
         },
         true},
        {"a link paragraph parsed once",
         [](const TMBLoftraSession& live) {
             return candidateOf(live, {15, 15}, u"x");
         },
         true},
        {"parsed twice",
         [](const TMBLoftraSession& live) {
             // The inner parse starts from the live one, but the outer parse starts from the inner
             // one, so nothing is taken over.
             return candidateOf(candidateOf(live, {2, 2}, u"x"), {3, 3}, u"y");
         },
         false},
        {"edited but not parsed",
         [](const TMBLoftraSession& live) {
             TMBLoftraSession candidate = live;
             // The buffer has moved on while the parse still belongs to the old text. Taking it
             // over would give the live session a parse that doesn't match its text.
             candidate.buffer.replace({2, 2}, u"x", TMBSelection{3, 3});
             return candidate;
         },
         false},
        {"made from another text",
         [](const TMBLoftraSession& live) {
             return candidateWithText(std::u16string(live.buffer.text->view()) + u"x");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession live(text);
        const auto oldGeneration = live.generation();
        const TMBLoftraSession candidate = c.candidate(live);
        live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
        EXPECT_EQ(live.buffer.text->view(), candidate.buffer.text->view());
        EXPECT_EQ(live.parsedText(), live.buffer.text);
        // Compares addresses: after a takeover both sessions share one object, otherwise the live
        // session has its own with equal content.
        EXPECT_EQ(live.parseResult() == candidate.parseResult(), c.takenOver);
        EXPECT_EQ(live.visualMap() == candidate.visualMap(), c.takenOver);
        EXPECT_NE(live.generation(), candidate.generation());
        EXPECT_EQ(live.parsedRevision(), live.buffer.revision);
        if (live.receipt()) {
            EXPECT_EQ(live.receipt()->oldGeneration, oldGeneration);
            EXPECT_EQ(live.receipt()->newGeneration, live.generation());
            EXPECT_EQ(live.receipt()->newRevision, live.buffer.revision);
        }
        expectSameAsFullParse(live);
        EXPECT_EQ(live.visualMap()->text->view(),
                  TMBLoftraSession(std::u16string(live.buffer.text->view())).visualMap()->text->view());
        // One undo returns to the opening text even for the candidate edited twice, since a commit
        // records one range and not the candidate's own steps.
        ASSERT_TRUE(live.undo());
        EXPECT_EQ(live.buffer.text->view(), text);
        expectSameAsFullParse(live);
    }
}

TEST(SessionCommitTest, UndoAndRedoRestoreTextsAndSelectionsOfACommit)
{
    TMBLoftraSession live(u"One.\n\nTwo words.\n");
    // {6, 9} covers "Two" and, after the commit, {6, 11} covers "Three". The navigation context
    // here and the trailing edge below make the test fail if undo or redo restored the offsets
    // alone.
    TMBSelectionSet before = TMBPlainSelectionSet({6, 9});
    before.navigation.valid = true;
    before.navigation.anchorPositionOffset = 3.0;
    live.buffer.selectSet(before);
    TMBSelectionSet after = TMBPlainSelectionSet({6, 11});
    after.anchorEdge = TMBSelectionEdge::trailing;
    live.commitSelectionCandidate(candidateWithText(u"One.\n\nThree words.\n"), before, after);

    const std::u16string committed(live.buffer.text->view());
    ASSERT_TRUE(live.undo());
    EXPECT_EQ(live.buffer.text->view(), u"One.\n\nTwo words.\n");
    EXPECT_EQ(live.buffer.selection, before);
    EXPECT_EQ(live.parsedText(), live.buffer.text);
    expectSameAsFullParse(live);
    ASSERT_TRUE(live.redo());
    EXPECT_EQ(live.buffer.text->view(), committed);
    EXPECT_EQ(live.buffer.selection, after);
    expectSameAsFullParse(live);
    EXPECT_FALSE(live.redo());
}

// The before selection is measured against the live text and the after selection against the new
// one: 11 is the end of the live text but lies past the 6 units of "Some.\n". Equal texts don't
// spare the after selection its check.
TEST(SessionCommitTest, RefusedCommitLeavesTheSessionAsItWas)
{
    struct Case {
        const char* name;
        std::u16string candidate;
        TMBSelectionSet before;
        TMBSelectionSet after;
        Refusal expected;
    };
    const std::string outside = "selection splits a UTF-16 scalar or exceeds source";
    // The live text is "Some text.\n" (11 units).
    const Case cases[] = {
        {"before outside the live text", u"Some text!\n", caretAt(12), caretAt(0), Refusal::outOfRange(outside)},
        {"before checked first", u"Some text!\n", caretAt(12), caretAt(99), Refusal::outOfRange(outside)},
        {"after outside the new text", u"Some.\n", caretAt(0), caretAt(11), Refusal::outOfRange(outside)},
        {"after with unordered spans", u"Some text!\n", caretAt(0),
         TMBSelectionSet{{{4, 6}, {1, 2}}, {}, {}, {}, {}, {}},
         Refusal::invalidArgument("selection spans must be ordered and nonoverlapping")},
        {"equal text with invalid after", u"Some text.\n", caretAt(0), caretAt(40), Refusal::outOfRange(outside)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession live(u"Some text.\n");
        // These steps leave an undone edit that can be redone, with the text back where it began.
        // A refused commit that dropped that edit from the history would show in the snapshot.
        live.replaceSource({4, 4}, u"");
        live.replaceSource({0, 0}, u"x");
        live.undo();
        const SessionState state(live);
        EXPECT_EQ(refusalOf([&] { live.commitSelectionCandidate(candidateWithText(c.candidate), c.before, c.after); }),
                  c.expected);
        EXPECT_EQ(SessionState(live), state);
    }
}

// The caret goes to the start of the slice plus the new length, 6 + 5 = 11. Undo brings back the
// selection held before the edit, not the slice that was replaced.
TEST(SessionCommitTest, ReplaceSourcePlacesTheCaretAfterTheText)
{
    TMBLoftraSession live(u"Hello world.\n");
    live.buffer.select({0, 5});
    live.replaceSource({6, 11}, u"there");
    EXPECT_EQ(live.buffer.text->view(), u"Hello there.\n");
    EXPECT_EQ(live.buffer.selection, caretAt(11));
    EXPECT_EQ(live.parsedText(), live.buffer.text);
    ASSERT_TRUE(live.undo());
    EXPECT_EQ(live.buffer.selection, TMBPlainSelectionSet({0, 5}));
}

// The pair takes up units 1 and 2 of 6, so a slice ending at 2 cuts it and one ending at 9 runs
// past the end. The snapshot includes the parse counters, so a refusal that came after a parse
// would fail.
TEST(SessionCommitTest, RefusedReplaceSourceNeitherChangesNorParses)
{
    struct Case {
        const char* name;
        TMBSlice slice;
        std::u16string text;
        Refusal expected;
    };
    const Case cases[] = {
        {"slice ends inside a pair",
         {0, 2},
         u"x",
         Refusal::outOfRange("edit splits a UTF-16 scalar or exceeds source")},
        {"slice past the end", {0, 9}, u"x", Refusal::outOfRange("edit splits a UTF-16 scalar or exceeds source")},
        {"unpaired replacement",
         {0, 0},
         std::u16string(1, char16_t(0xDBFF)),
         Refusal::invalidArgument("replacement contains an unpaired UTF-16 surrogate")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession live(u"a\xD83D\xDE00 b\n");
        const SessionState state(live);
        EXPECT_EQ(refusalOf([&] { live.replaceSource(c.slice, c.text); }), c.expected);
        EXPECT_EQ(SessionState(live), state);
    }
}

// The new text takes the place of the first span and the other spans are just removed, leaving
// "0", "X", "34", "78" and "ab". The caret lands at 1 + 1 = 2. One undo restores the text and all
// three spans.
TEST(SessionCommitTest, ReplacingSeveralSpansIsOneRevision)
{
    TMBLoftraSession live(u"0123456789ab\n");
    TMBSelectionSet set;
    set.spans = {{1, 3}, {5, 7}, {9, 10}};
    set.active = {9, 10};
    live.replaceSourceSelectionSet(set, u"X");
    EXPECT_EQ(live.buffer.text->view(), u"0X3478ab\n");
    EXPECT_EQ(live.buffer.history.size(), 1u);
    EXPECT_EQ(live.buffer.selection, caretAt(2));
    expectSameAsFullParse(live);
    ASSERT_TRUE(live.undo());
    EXPECT_EQ(live.buffer.text->view(), u"0123456789ab\n");
    EXPECT_EQ(live.buffer.selection, set);
    EXPECT_FALSE(live.undo());
}

// Without spans nothing is removed: the text goes in at the active caret, which moves to 4 + 2 =
// 6.
TEST(SessionCommitTest, ReplacingACaretInsertsAtIt)
{
    TMBLoftraSession live(u"abcdef\n");
    TMBSelectionSet caret = caretAt(4);
    live.replaceSourceSelectionSet(caret, u"XY");
    EXPECT_EQ(live.buffer.text->view(), u"abcdXYef\n");
    EXPECT_EQ(live.buffer.selection, caretAt(6));
}

// Unit 3 belongs to both spans, so they overlap. One snapshot serves both refusals, so neither may
// leave a trace.
TEST(SessionCommitTest, RefusedSpanReplacementLeavesTheSessionAsItWas)
{
    TMBLoftraSession live(u"abcdef\n");
    const SessionState state(live);
    TMBSelectionSet overlapping;
    overlapping.spans = {{1, 4}, {3, 5}};
    EXPECT_EQ(refusalOf([&] { live.replaceSourceSelectionSet(overlapping, u"x"); }),
              Refusal::invalidArgument("selection spans must be ordered and nonoverlapping"));
    EXPECT_EQ(refusalOf([&] { live.replaceSourceSelectionSet(caretAt(2), std::u16string(1, char16_t(0xDC00))); }),
              Refusal::invalidArgument("replacement contains an unpaired UTF-16 surrogate"));
    EXPECT_EQ(SessionState(live), state);
}

TEST(SessionCommitTest, ResetLeavesNothingToUndo)
{
    TMBLoftraSession live(u"abc\n");
    live.replaceSource({0, 0}, u"x");
    live.reset(u"new text\n");
    EXPECT_FALSE(live.undo());
    EXPECT_FALSE(live.redo());
    EXPECT_EQ(live.buffer.savedText, live.buffer.text);
    // Reset doesn't clear the counter: the parse at opening and the one in reset make 2, and the
    // letter typed between them adds no full parse.
    EXPECT_EQ(live.fullParses(), 2u);
    expectSameAsFullParse(live);
}

TEST(SessionCommitTest, CopiesAreIsolated)
{
    TMBLoftraSession original(u"Alpha.\n\nBeta.\n");
    original.replaceSource({0, 0}, u"1");
    TMBLoftraSession copy = original;
    copy.replaceSource({9, 9}, u"2");
    copy.undo();
    // The second undo goes past the copy's own edit and takes back the "1" made before copying.
    // The next edit then replaces what could be redone, so the copy ends with one entry while the
    // original keeps its own.
    copy.undo();
    copy.replaceSource({0, 0}, u"3");

    EXPECT_EQ(original.buffer.text->view(), u"1Alpha.\n\nBeta.\n");
    EXPECT_EQ(original.buffer.history.size(), 1u);
    ASSERT_TRUE(original.undo());
    EXPECT_EQ(original.buffer.text->view(), u"Alpha.\n\nBeta.\n");
    expectSameAsFullParse(original);
    EXPECT_EQ(copy.buffer.text->view(), u"3Alpha.\n\nBeta.\n");
    EXPECT_EQ(copy.buffer.history.size(), 1u);
    expectSameAsFullParse(copy);
}

TEST(SessionCommitTest, CopyingIgnoresTheLengthOfTheHistory)
{
    TMBLoftraSession live(u"x\n");
    // The letters alternate, so each step changes the text. Editing the buffer directly leaves one
    // parse after the loop in place of 100000.
    for (int i = 0; i < 100000; ++i)
        live.buffer.replace({0, 1}, std::u16string(1, char16_t(u'a' + i % 2)), TMBSelection{1, 1});
    live.parse();
    const TMBLoftraSession copy = live;
    // The same address in both sessions shows that the entry is shared, not copied, so changing a
    // recorded entry in place would alter both histories.
    EXPECT_EQ(&copy.buffer.history.at(99999), &live.buffer.history.at(99999));
}

// Moving leaves null pointers and an empty history behind, so reading the old session's text would
// go through a null pointer.
TEST(SessionCommitTest, MovedFromSessionIsEmpty)
{
    TMBLoftraSession original(u"abc\n");
    original.replaceSource({0, 0}, u"x");
    TMBLoftraSession moved = std::move(original);
    EXPECT_FALSE(original.parseResult()); // NOLINT(bugprone-use-after-move): a moved-from value is checked on purpose
    EXPECT_FALSE(original.visualMap());
    EXPECT_FALSE(original.buffer.text);
    EXPECT_EQ(original.buffer.history.size(), 0u);
    EXPECT_EQ(moved.buffer.text->view(), u"xabc\n");
}
