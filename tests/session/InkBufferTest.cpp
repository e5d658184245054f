/*
 * Checks how a text buffer turns replacements into undoable revisions, and what it keeps when it
 * refuses a call. The tests drive one buffer through replace, select, undo, redo, finalize and
 * reset, then read its public fields: the shared text pointers, the selection, the history with
 * its cursor, and two counters. The revision counter grows with each change of text, while
 * freshRevision names an edit whose selection may still be finalized and is 0 when there is none.
 * Order matters in most tests, because a selection, an undo or a further edit between a commit and
 * its finalization ends that freshness. Refusals are checked by comparing a BufferState taken
 * before the call with one taken after it.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/Refusal.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;

namespace {

TMBSelectionSet caretAt(std::uint64_t offset)
{
    return TMBPlainSelectionSet({offset, offset});
}

// Everything a refused operation must leave as it was.
struct BufferState {
    // The pointers are compared by address, so a refused call that put an equal but newly built
    // text in place would still be noticed. Holding them here also keeps the old text alive, so a
    // new text cannot turn up at the same address.
    std::shared_ptr<const TMBPieceText> text;
    std::shared_ptr<const TMBPieceText> savedText;
    TMBSelectionSet selection;
    std::vector<std::u16string> removed;
    std::uint64_t cursor;
    std::uint64_t revision;
    std::uint64_t freshRevision;

    explicit BufferState(const TMBInkBuffer& buffer)
        : text(buffer.text),
          savedText(buffer.savedText),
          selection(buffer.selection),
          cursor(buffer.history.cursor()),
          revision(buffer.revision),
          freshRevision(buffer.freshRevision)
    {
        // size() counts the entries ahead of the cursor too, so the redo tail is part of the
        // snapshot. An edit of "d" to "D" is kept as "d|D".
        for (std::uint64_t i = 0; i < buffer.history.size(); ++i)
            removed.push_back(buffer.history.at(i).removed + u"|" + buffer.history.at(i).inserted);
    }
    bool operator==(const BufferState&) const = default;
};

// A selection with every field away from its default, so that restoring it is visible.
TMBSelectionSet richSelection()
{
    // The highest offset used is 3, so the text it is applied to needs at least three units. The
    // active selection runs backwards, from 3 to 2, over the second span, which shows whether
    // direction survives a round trip.
    TMBSelectionSet set;
    set.spans = {{0, 1}, {2, 3}};
    set.active = {3, 2};
    set.anchorEdge = TMBSelectionEdge::trailing;
    set.navigation.valid = true;
    set.navigation.granularity = 1;
    set.navigation.secondary = 1;
    set.navigation.anchorPositionOffset = 12.5;
    set.navigation.verticalGoal = TMBNavigationBoundary{3, TMBSelectionEdge::trailing};
    return set;
}

} // namespace

TEST(InkBufferTest, ConstructionSharesOneStringAndPlacesTheCaretAtZero)
{
    const TMBInkBuffer buffer(u"abc");
    EXPECT_EQ(*buffer.text, u"abc");
    // This compares the two pointers, where the line above compares characters: a new buffer holds
    // one text object under both names until the first edit.
    EXPECT_EQ(buffer.text, buffer.savedText);
    EXPECT_EQ(buffer.selection, caretAt(0));
    EXPECT_EQ(buffer.history.size(), 0u);
    EXPECT_EQ(buffer.history.cursor(), 0u);
    EXPECT_EQ(buffer.revision, 0u);
    EXPECT_EQ(buffer.freshRevision, 0u);
}

// The slice {6, 11} covers "world", and savedText has to stay on the old text while text moves on.
// The earlier selectSet does not count as a revision, so one edit gives revision 1.
TEST(InkBufferTest, ReplaceRecordsOneExactRevision)
{
    TMBInkBuffer buffer(u"hello world");
    const TMBSelectionSet before = richSelection();
    buffer.selectSet(before);
    buffer.replace({6, 11}, u"there", before, caretAt(11));
    EXPECT_EQ(*buffer.text, u"hello there");
    EXPECT_EQ(*buffer.savedText, u"hello world");
    EXPECT_EQ(buffer.selection, caretAt(11));
    EXPECT_EQ(buffer.revision, 1u);
    EXPECT_EQ(buffer.freshRevision, 1u);
    ASSERT_EQ(buffer.history.size(), 1u);
    const TMBRevision& entry = buffer.history.at(0);
    EXPECT_EQ(entry.slice, (TMBSlice{6, 11}));
    EXPECT_EQ(entry.removed, u"world");
    EXPECT_EQ(entry.inserted, u"there");
    EXPECT_EQ(entry.before, before);
    EXPECT_EQ(entry.after, caretAt(11));
}

// Even when no text changes, the call still takes over the "after" selection and ends the
// freshness of the earlier edit. That is why selection and freshRevision change here while text,
// revision and history do not.
TEST(InkBufferTest, ReplacementThatKeepsTheTextRecordsNothing)
{
    struct Case {
        const char* name;
        TMBSlice slice;
        std::u16string text;
    };
    const Case cases[] = {
        {"empty by empty", {3, 3}, u""},
        {"slice by same text", {1, 4}, u"bcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBInkBuffer buffer(u"abcdef");
        buffer.replace({0, 1}, u"a", TMBSelection{1, 1}); // same letter: nothing recorded either
        // This is the one edit that counts: "abcdef" becomes "abcdeF", revision and freshRevision
        // become 1. Starting from a fresh revision makes the later drop to 0 visible. Units 1 to 4
        // still read "bcd", as the second case needs.
        buffer.replace({5, 6}, u"F", TMBSelection{6, 6});
        // Keeping the pointer lets the check below show that the same text object stays in place,
        // not just equal characters.
        const auto text = buffer.text;
        buffer.replace(c.slice, c.text, caretAt(0), TMBPlainSelectionSet({2, 4}));
        EXPECT_EQ(buffer.text, text);
        EXPECT_EQ(buffer.revision, 1u);
        EXPECT_EQ(buffer.history.size(), 1u);
        EXPECT_EQ(buffer.history.cursor(), 1u);
        EXPECT_EQ(buffer.selection, TMBPlainSelectionSet({2, 4}));
        EXPECT_EQ(buffer.freshRevision, 0u);
    }
}

// The cases also fix the order and the basis of the checks. A bad slice is reported ahead of a bad
// replacement text, as {4, 9} with a lone surrogate shows. The "after" selection is measured
// against the resulting text: replacing {0, 6} with "x" leaves one unit, so a caret at 6 is
// refused although the old text had room for it.
TEST(InkBufferTest, RefusedReplacementLeavesTheBufferAsItWas)
{
    // The pair stands in its own string because a hex escape takes in all hex digits that follow
    // it: with "cd" written directly behind it, the c and d would become part of the escape. In
    // the joined text the pair fills units 2 and 3, so offset 3 is the one that splits it.
    const std::u16string pair = u"\xD83D\xDE00";
    const std::string editMessage = "edit splits a UTF-16 scalar or exceeds source";
    struct Case {
        const char* name;
        TMBSlice slice;
        std::u16string text;
        TMBSelectionSet before;
        TMBSelectionSet after;
        Refusal expected;
    };
    // The text is "ab", U+1F600, "cd" (six units).
    const Case cases[] = {
        {"reversed slice", {5, 3}, u"x", caretAt(0), caretAt(0), Refusal::outOfRange(editMessage)},
        {"slice past end", {5, 7}, u"x", caretAt(0), caretAt(0), Refusal::outOfRange(editMessage)},
        {"slice ends inside pair", {0, 3}, u"x", caretAt(0), caretAt(0), Refusal::outOfRange(editMessage)},
        {"slice begins inside pair", {3, 4}, u"x", caretAt(0), caretAt(0), Refusal::outOfRange(editMessage)},
        {"lone high surrogate",
         {0, 1},
         std::u16string(1, char16_t(0xD83D)),
         caretAt(0),
         caretAt(0),
         Refusal::invalidArgument("replacement contains an unpaired UTF-16 surrogate")},
        {"lone low surrogate",
         {0, 1},
         std::u16string{u'x', char16_t(0xDE00)},
         caretAt(0),
         caretAt(0),
         Refusal::invalidArgument("replacement contains an unpaired UTF-16 surrogate")},
        {"slice checked before text",
         {4, 9},
         std::u16string(1, char16_t(0xD83D)),
         caretAt(0),
         caretAt(0),
         Refusal::outOfRange(editMessage)},
        {"before splits pair",
         {0, 1},
         u"x",
         caretAt(3),
         caretAt(0),
         Refusal::outOfRange("selection splits a UTF-16 scalar or exceeds source")},
        {"after valid only in the old text",
         {0, 6},
         u"x",
         caretAt(0),
         caretAt(6),
         Refusal::outOfRange("selection splits a UTF-16 scalar or exceeds source")},
        {"after with empty span",
         {0, 1},
         u"x",
         caretAt(0),
         TMBSelectionSet{{{1, 1}}, {}, {}, {}, {}, {}},
         Refusal::invalidArgument("selection spans must be nonempty")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBInkBuffer buffer(u"ab" + pair + u"cd");
        buffer.replace({6, 6}, u"", TMBSelection{2, 4});
        buffer.replace({0, 0}, u"", caretAt(0), TMBPlainSelectionSet({0, 0}));
        // The two calls before this one keep the text and record nothing; this one turns "d" into
        // "D". The snapshot therefore holds a history entry, a nonzero fresh revision and a caret
        // away from 0, and losing any of them would show.
        buffer.replace({5, 6}, u"D", TMBSelection{1, 1});
        const BufferState state(buffer);
        EXPECT_EQ(refusalOf([&] { buffer.replace(c.slice, c.text, c.before, c.after); }), c.expected);
        EXPECT_EQ(BufferState(buffer), state);
    }
}

// After three insertions and two undos the text is "a" with the cursor at 1 and two entries still
// ahead of it. Inserting "x" there replaces both, so the history ends with two entries, not four,
// and redo has nothing left.
TEST(InkBufferTest, NewEditAfterUndoDropsTheRedoTail)
{
    TMBInkBuffer buffer(u"");
    buffer.replace({0, 0}, u"a", TMBSelection{1, 1});
    buffer.replace({1, 1}, u"b", TMBSelection{2, 2});
    buffer.replace({2, 2}, u"c", TMBSelection{3, 3});
    ASSERT_TRUE(buffer.undo());
    ASSERT_TRUE(buffer.undo());
    EXPECT_EQ(*buffer.text, u"a");
    buffer.replace({1, 1}, u"x", TMBSelection{2, 2});
    EXPECT_EQ(*buffer.text, u"ax");
    EXPECT_EQ(buffer.history.cursor(), 2u);
    EXPECT_EQ(buffer.history.size(), 2u);
    EXPECT_EQ(buffer.history.at(0).inserted, u"a");
    EXPECT_EQ(buffer.history.at(1).inserted, u"x");
    EXPECT_FALSE(buffer.redo());
}

TEST(InkBufferTest, UndoAndRedoRestoreTextAndSelectionsExactly)
{
    TMBInkBuffer buffer(u"abcd");
    const TMBSelectionSet before = richSelection();
    TMBSelectionSet after = TMBPlainSelectionSet({1, 5});
    after.caretEdge = TMBSelectionEdge::trailing;
    buffer.replace({1, 3}, u"WXY", before, after);
    // Moving the caret away first proves that undo takes its selection from the history entry, not
    // from whatever the buffer holds at that moment.
    buffer.select({0, 0});

    // Undo and redo count as changes of their own: the edit gives 1, the undo 2, the redo 3. A
    // call that finds nothing to undo or redo returns false and leaves the count alone.
    const std::uint64_t revision = buffer.revision;
    ASSERT_TRUE(buffer.undo());
    EXPECT_EQ(*buffer.text, u"abcd");
    EXPECT_EQ(buffer.selection, before);
    EXPECT_EQ(buffer.revision, revision + 1);
    EXPECT_EQ(buffer.freshRevision, 0u);
    EXPECT_EQ(buffer.history.cursor(), 0u);
    EXPECT_FALSE(buffer.undo());
    EXPECT_EQ(buffer.revision, revision + 1);

    ASSERT_TRUE(buffer.redo());
    EXPECT_EQ(*buffer.text, u"aWXYd");
    EXPECT_EQ(buffer.selection, after);
    EXPECT_EQ(buffer.revision, revision + 2);
    EXPECT_FALSE(buffer.redo());
    EXPECT_EQ(buffer.revision, revision + 2);
}

TEST(InkBufferTest, UndoWalksBackThroughManyRevisions)
{
    TMBInkBuffer buffer(u"");
    std::vector<std::u16string> texts{u""};
    for (int i = 0; i < 50; ++i) {
        // The text has i units at step i, so taking the remainder by size + 1 allows an insertion
        // at the very end and avoids dividing by zero on the empty text. The first positions are
        // 0, 1, 2 and 1, which spreads the edits over the text and does more than append.
        const std::uint64_t at = (i * 7) % (buffer.text->size() + 1);
        buffer.replace({at, at}, std::u16string(1, char16_t(u'a' + i % 26)), TMBSelection{at + 1, at + 1});
        texts.emplace_back(*buffer.text);
    }
    // texts[0] is the empty start and texts[i] the text after i edits, so the first undo has to
    // give texts[49] and the last one texts[0].
    for (int i = 50; i > 0; --i) {
        ASSERT_TRUE(buffer.undo());
        ASSERT_EQ(*buffer.text, texts[i - 1]) << i;
    }
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(buffer.redo());
        ASSERT_EQ(*buffer.text, texts[i]) << i;
    }
}

// Finalizing rewrites the "after" selection of the newest history entry, so it must be tied to the
// edit that made that entry. Each case commits revision 1 and then does one more thing. Some leave
// revision at 1 but clear freshRevision, as a selection does; a second edit makes revision 2 the
// fresh one. In both situations finalizing revision 1 is refused.
TEST(InkBufferTest, FinalizationRewritesOnlyTheFreshRevisionOnce)
{
    const std::string message = "selection finalization requires the fresh committed revision";
    struct Case {
        const char* name;
        void (*prepare)(TMBInkBuffer&);
        bool allowed;
    };
    const Case cases[] = {
        {"right after the edit", [](TMBInkBuffer&) {}, true},
        {"after select",
         [](TMBInkBuffer& b) {
             b.select({1, 1});
         },
         false},
        {"after select set",
         [](TMBInkBuffer& b) {
             b.selectSet(TMBPlainSelectionSet({0, 1}));
         },
         false},
        {"after undo and redo", [](TMBInkBuffer& b) { b.undo(), b.redo(); }, false},
        {"after an edit that kept the text",
         [](TMBInkBuffer& b) {
             b.replace({0, 0}, u"", TMBSelection{0, 0});
         },
         false},
        {"after a second edit",
         [](TMBInkBuffer& b) {
             b.replace({0, 0}, u"z", TMBSelection{1, 1});
         },
         false},
        {"after a finalization",
         [](TMBInkBuffer& b) {
             b.finalizeSelection(b.revision, {0, 0});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBInkBuffer buffer(u"abc");
        buffer.replace({3, 3}, u"d", TMBSelection{4, 4});
        const std::uint64_t committed = buffer.revision;
        c.prepare(buffer);
        // Taken after prepare, so the comparison covers just the refused finalization and not the
        // changes the case made itself.
        const BufferState state(buffer);
        const Refusal refusal = refusalOf([&] {
            buffer.finalizeSelectionSet(committed, TMBPlainSelectionSet({1, 2}));
        });
        if (c.allowed) {
            EXPECT_EQ(refusal, Refusal{});
            EXPECT_EQ(buffer.selection, TMBPlainSelectionSet({1, 2}));
            EXPECT_EQ(buffer.history.at(buffer.history.size() - 1).after, TMBPlainSelectionSet({1, 2}));
            EXPECT_EQ(buffer.freshRevision, 0u);
            // An undo followed by a redo reads the selection back out of the history, which shows
            // that the entry was rewritten and not merely the buffer's current selection.
            ASSERT_TRUE(buffer.undo());
            ASSERT_TRUE(buffer.redo());
            EXPECT_EQ(buffer.selection, TMBPlainSelectionSet({1, 2})) << "redo restores the finalized selection";
        } else {
            EXPECT_EQ(refusal, Refusal::invalidArgument(message));
            EXPECT_EQ(BufferState(buffer), state);
        }
    }
}

TEST(InkBufferTest, FinalizationValidatesTheSelectionAfterTheRevision)
{
    TMBInkBuffer buffer(u"abc");
    buffer.replace({3, 3}, u"d", TMBSelection{4, 4});
    EXPECT_EQ(refusalOf([&] { buffer.finalizeSelectionSet(buffer.revision - 1, caretAt(0)); }),
              Refusal::invalidArgument("selection finalization requires the fresh committed revision"));
    const BufferState state(buffer);
    EXPECT_EQ(refusalOf([&] {
                  buffer.finalizeSelection(buffer.revision, {9, 9});
              }),
              Refusal::outOfRange("selection splits a UTF-16 scalar or exceeds source"));
    EXPECT_EQ(BufferState(buffer), state);
    // This succeeds because the refused call before it did not use up the fresh revision; a caller
    // may try again with a valid selection.
    buffer.finalizeSelection(buffer.revision, {0, 4});
    EXPECT_EQ(buffer.selection, TMBPlainSelectionSet({0, 4}));
}

TEST(InkBufferTest, ResetEmptiesTheHistory)
{
    TMBInkBuffer buffer(u"abc");
    buffer.replace({0, 1}, u"x", TMBSelection{1, 1});
    buffer.replace({1, 2}, u"y", TMBSelection{2, 2});
    buffer.undo();
    buffer.reset(u"new");
    EXPECT_EQ(*buffer.text, u"new");
    EXPECT_EQ(buffer.savedText, buffer.text);
    EXPECT_EQ(buffer.selection, caretAt(0));
    EXPECT_EQ(buffer.history.size(), 0u);
    // Two edits, one undo and the reset itself make 4. The count carries on across a reset and
    // does not start again at 0, unlike the history.
    EXPECT_EQ(buffer.revision, 4u);
    EXPECT_EQ(buffer.freshRevision, 0u);
    EXPECT_FALSE(buffer.undo());
    EXPECT_FALSE(buffer.redo());
}

TEST(InkBufferTest, SelectValidatesAndClearsTheFreshRevision)
{
    // After "b" is inserted the text is "b", "a" and a pair in units 2 and 3, four units in all.
    // Offset 3 falls inside the pair, while {4, 2} covers it whole and backwards and is accepted.
    TMBInkBuffer buffer(u"a\xD83D\xDE00");
    buffer.replace({0, 0}, u"b", TMBSelection{1, 1});
    const BufferState state(buffer);
    EXPECT_EQ(refusalOf([&] {
                  buffer.select({0, 3});
              }),
              Refusal::outOfRange("selection splits a UTF-16 scalar or exceeds source"));
    EXPECT_EQ(refusalOf([&] {
                  buffer.selectSet(TMBSelectionSet{{}, {0, 1}, {}, {}, {}, {}});
              }),
              Refusal::invalidArgument("an empty selection set requires a collapsed active caret"));
    EXPECT_EQ(BufferState(buffer), state);
    buffer.select({4, 2});
    EXPECT_EQ(buffer.selection, TMBPlainSelectionSet({4, 2}));
    EXPECT_EQ(buffer.freshRevision, 0u);
    EXPECT_EQ(buffer.revision, 1u);
}

// Calls apply directly with a hand-made entry, so the range check under test is the one in apply,
// which has its own message. The text has two units and the slice begins at 3.
TEST(InkBufferTest, ApplyBeyondTheTextIsRefused)
{
    TMBInkBuffer buffer(u"ab");
    TMBRevision entry;
    entry.slice = {3, 3};
    entry.inserted = u"x";
    const BufferState state(buffer);
    EXPECT_EQ(refusalOf([&] { buffer.apply(entry, TMBInkBuffer::Direction::forwards); }),
              Refusal::outOfRange("source replacement exceeds source"));
    EXPECT_EQ(BufferState(buffer), state);
}

TEST(InkBufferTest, CopiesShareTextsUntilOneChanges)
{
    TMBInkBuffer original(u"abc");
    original.replace({0, 1}, u"x", TMBSelection{1, 1});
    TMBInkBuffer copy = original;
    EXPECT_EQ(copy.text, original.text);
    // Equal addresses show that both buffers read the same stored entry, while the cursor belongs
    // to each buffer.
    EXPECT_EQ(&copy.history.at(0), &original.history.at(0)) << "the history is shared, not copied";

    // The copy goes to "xbc!" and back to "abc", with two entries and its cursor at 0. The
    // original must still have one entry and its cursor at 1, so adding to or walking a shared
    // history may not disturb the other holder.
    copy.replace({3, 3}, u"!", TMBSelection{4, 4});
    copy.undo();
    copy.undo();
    EXPECT_EQ(*original.text, u"xbc");
    EXPECT_EQ(original.selection, caretAt(1));
    EXPECT_EQ(original.history.size(), 1u);
    EXPECT_EQ(original.history.cursor(), 1u);
    ASSERT_TRUE(original.undo());
    EXPECT_EQ(*original.text, u"abc");
    EXPECT_EQ(*copy.text, u"abc");
    EXPECT_EQ(copy.history.size(), 2u);
    ASSERT_TRUE(copy.redo());
    ASSERT_TRUE(copy.redo());
    EXPECT_EQ(*copy.text, u"xbc!");
}

TEST(InkBufferTest, MovedFromBufferHasNoHistory)
{
    TMBInkBuffer original(u"abc");
    original.replace({0, 1}, u"x", TMBSelection{1, 1});
    TMBInkBuffer moved = std::move(original);
    EXPECT_EQ(original.history.size(), 0u); // NOLINT(bugprone-use-after-move): a moved-from value is checked on purpose
    // The cursor has to drop to 0 together with the size, or it would point past the end of an
    // empty history.
    EXPECT_EQ(original.history.cursor(), 0u);
    EXPECT_EQ(moved.history.size(), 1u);
}

TEST(InkBufferTest, LongHistoryIsDestroyedWithoutDeepRecursion)
{
    // Each revision is one link of the shared history; dropping them all must not recurse per link.
    TMBInkBuffer buffer(u"x");
    // The letters alternate between "a" and "b" so that each replacement differs from the text
    // before it; an equal one would record nothing and the history would stay short.
    for (int i = 0; i < 200000; ++i)
        buffer.replace({0, 1}, std::u16string(1, char16_t(u'a' + i % 2)), TMBSelection{0, 0});
    for (int i = 0; i < 1000; ++i)
        buffer.undo();
    // The second holder keeps the links alive through the first reset, so its size still reads
    // 200000. The chain is let go at the second reset, with the 1000 undone entries still in it.
    TMBInkBuffer copy = buffer;
    buffer.reset(u"");
    EXPECT_EQ(copy.history.size(), 200000u);
    copy.reset(u"");
    EXPECT_EQ(copy.history.size(), 0u);
}
