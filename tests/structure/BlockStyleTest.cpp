/*
 * Drives three session commands that rewrite Markdown around a block while its words stay put:
 * setting a heading level, setting a container, and setting a task box. The table tests build a
 * session for a row and a line ending, take a snapshot, run the command through refusalOf and pass
 * the result to expectOutcome. The snapshot has to come before the command, since the outcome is
 * measured against it. Two further tests place the block among other blocks, compare the parse and
 * projection left behind with those of a new session, and use the fullParses counter to see
 * whether the whole text was parsed again.
 */
#include "TMBCore/session/TMBSession.h"

#include "structure/StructureCases.h"
#include "support/ParseResultDifference.h"
#include "support/VisualMapDump.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

// Level 0 asks for a plain paragraph and 1 to 6 for a heading. A row that expects success leaves
// refusal as {}, and a refused row leaves after empty.
struct StyleCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    // The brackets mark a place in the writing text, where markup is absent, so the row for "#
    // hello" says "[hello]". An empty pair is a caret.
    std::u16string_view range;
    // A plain int, so rows can also ask for -1 and 7, just outside the accepted range.
    int level;
    std::u16string_view after;
    Refusal refusal;
};

// Removing or adding markup can change how the remaining text parses, and several rows pin the
// repair. Without its "# ", "1. x" would read as an ordered item, so the dot gets a backslash; "#
// a #" would lose its last hash as a closing sequence, so that hash is escaped. "a" directly above
// "b" would join into one paragraph, so a blank line goes between. An ATX heading is one line, so
// two lines need the setext underline, which exists only for levels 1 and 2; level 3 is therefore
// refused.
const StyleCase styleCases[] = {
    {"a paragraph becomes a level 2 heading", u"hello\n", u"hel[]lo", 2, u"## hello\n", {}},
    {"a heading becomes a paragraph", u"# hello\n", u"[hello]", 0, u"hello\n", {}},
    {"a heading whose text starts like an ordered item is escaped", u"# 1. x\n", u"1. []x", 0, u"1\\. x\n", {}},
    {"a heading whose text starts with a quote marker is escaped", u"# > x\n", u"> []x", 0, u"\\> x\n", {}},
    {"a trailing hash is escaped so it stays text", u"a #\n", u"[]a #", 1, u"# a \\#\n", {}},
    {"a setext heading becomes the ATX form", u"Title\n===\n", u"Ti[]tle", 2, u"## Title\n", {}},
    {"a two-line paragraph becomes a setext heading", u"two\nlines\n", u"t[]wo", 1, u"two\nlines\n===\n", {}},
    {"a two-line paragraph cannot be a level 3 heading", u"two\nlines\n", u"t[]wo", 3, u"",
     Refusal::invalidArgument("Heading 3–6 cannot retain a multi-line writing block")},
    {"a two-line quote paragraph gets its underline inside the quote",
     u"> two\n> lines\n",
     u"t[]wo",
     1,
     u"> two\n> lines\n> ===\n",
     {}},
    {"the style it already has records nothing", u"## hello\n", u"hel[]lo", 2, u"## hello\n", {}},
    {"a paragraph asked for paragraph records nothing", u"hello\n", u"hel[]lo", 0, u"hello\n", {}},
    {"level 7 is refused", u"hello\n", u"hel[]lo", 7, u"",
     Refusal::invalidArgument("Block Style level must be Paragraph or Heading 1–6")},
    {"level -1 is refused", u"hello\n", u"hel[]lo", -1, u"",
     Refusal::invalidArgument("Block Style level must be Paragraph or Heading 1–6")},
    {"a range across two paragraphs is refused", u"one\n\ntwo\n", u"o[ne\nt]wo", 1, u"",
     Refusal::invalidArgument("Block Style requires one writing block")},
    {"a heading that would merge with the next paragraph gets a blank line", u"# a\nb\n", u"[]a", 0, u"a\n\nb\n", {}},
    {"the last block without a line break", u"x\n\n# a", u"[]a", 0, u"x\n\na", {}},
};

// A style change may touch markup only, so a successful row must leave the writing text exactly as
// it was, in addition to producing the expected source.
TEST(BlockStyleTest, StylesRewriteOnlyTheBlocksMarkup)
{
    for (const StyleCase& test : styleCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            // Before and after are converted with the same ending, so a line the command adds,
            // such as the "===" underline, must use the document's own line ending to match.
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const TMBSelectionSet selection = writingSelection(markedRange(session, test.range));
            const SessionSnapshot before(session);
            // An owned copy, because the command may replace the projection, and a view into the
            // old text could then dangle.
            const std::u16string writing(session.visualMap()->text->view());
            const Refusal refusal = refusalOf([&] { session.setBlockStyle(selection, test.level); });
            // A refused row has no new writing text to compare; its outcome is left to
            // expectOutcome and the snapshot.
            if (refusal.kind == Refusal::Kind::none) {
                EXPECT_EQ(session.visualMap()->text->view(), writing);
            }
            expectOutcome(session, before, refusal, test.refusal, withLineEnding(test.after, ending));
        }
    }
}

// The container is the one the block should end in, so none takes it out and a kind it already has
// changes nothing.
struct ContainerCase {
    const char* name;
    std::u16string_view before;
    // An empty string, unlike "[]", carries no marks at all and stands for a caret at the end of
    // the writing text.
    std::u16string_view range;
    TMBBlockContainer container;
    std::u16string_view after;
    Refusal refusal;
};

// Changing a marker's width moves the lines under it: "- " takes two columns and "1. " three, so
// the continuation of "one" goes from two spaces to three. The link row keeps its second line
// without "> ", which still belongs to the quote as a lazy continuation of the paragraph.
// Restructuring is refused for an item with a sibling, as in "- a" and "- b". The value 5 is cast
// in to reach the refusal of an unknown container.
const ContainerCase containerCases[] = {
    {"two lines go into a quote", u"two\nlines\n", u"t[]wo", TMBBlockContainer::quote, u"> two\n> lines\n", {}},
    {"a quote is taken out", u"> two\n> lines\n", u"t[]wo", TMBBlockContainer::none, u"two\nlines\n", {}},
    {"a paragraph becomes a bullet item", u"word\n", u"w[]ord", TMBBlockContainer::bulletList, u"- word\n", {}},
    {"a bullet item becomes an ordered item with its continuation",
     u"- one\n  two\n",
     u"o[]ne",
     TMBBlockContainer::orderedList,
     u"1. one\n   two\n",
     {}},
    {"a checked task becomes a bullet item",
     u"- [x] done\n",
     u"do[]ne",
     TMBBlockContainer::bulletList,
     u"- done\n",
     {}},
    {"a bullet item becomes an unchecked task",
     u"- done\n",
     u"do[]ne",
     TMBBlockContainer::taskList,
     u"- [ ] done\n",
     {}},
    {"an ordered list from 3 goes into a quote", u"3. x\n", u"[]x", TMBBlockContainer::quote, u"> x\n", {}},
    {"the container it already has records nothing", u"> x\n", u"[]x", TMBBlockContainer::quote, u"> x\n", {}},
    {"a second line that starts inside a link stays a lazy line",
     u"[a\nb](/u)\n",
     u"[]a",
     TMBBlockContainer::quote,
     u"> [a\nb](/u)\n",
     {}},
    {"an empty item becomes an empty quote", u"- \n", u"", TMBBlockContainer::quote, u"> \n", {}},
    {"a paragraph in a list of two items is refused", u"- a\n- b\n", u"[]a", TMBBlockContainer::quote, u"",
     Refusal::invalidArgument("Block Container cannot restructure this owner")},
    {"an unknown container is refused", u"x\n", u"[]x", static_cast<TMBBlockContainer>(5), u"",
     Refusal::invalidArgument("Unknown Block Container")},
};

// List and quote markers are not part of the writing text, so swapping them must leave it equal,
// even where a task box appears or goes.
TEST(BlockContainerTest, ContainersRebuildTheUnitAroundItsBody)
{
    for (const ContainerCase& test : containerCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            // Measured before the command, for a row that has no letter to put marks around, such
            // as the empty item "- ".
            const std::uint64_t end = session.visualMap()->text->size();
            const TMBSelectionSet selection =
                writingSelection(test.range.empty() ? TMBSlice{end, end} : markedRange(session, test.range));
            const SessionSnapshot before(session);
            const std::u16string writing(session.visualMap()->text->view());
            const Refusal refusal = refusalOf([&] { session.setBlockContainer(selection, test.container); });
            if (refusal.kind == Refusal::Kind::none) {
                EXPECT_EQ(session.visualMap()->text->view(), writing);
            }
            expectOutcome(session, before, refusal, test.refusal, withLineEnding(test.after, ending));
        }
    }
}

// The order of the two commands matters: the empty history proves that asking for none recorded
// nothing, which could no longer be seen once the bullet item is made.
TEST(BlockContainerTest, AnEmptyDocumentGetsAnItemAndKeepsNothingForNone)
{
    TMBLoftraSession session(u"");
    session.setBlockContainer(writingSelection({0, 0}), TMBBlockContainer::none);
    EXPECT_EQ(session.buffer.history.size(), 0u);
    session.setBlockContainer(writingSelection({0, 0}), TMBBlockContainer::bulletList);
    // Only the first two units are compared, so the test fixes the marker and leaves open what
    // follows it.
    EXPECT_EQ(visible(session.buffer.text->view()).substr(0, 2), "- ");
}

// A paragraph of a quote inside a quote leaves the inner quote on a copy whose parse re-reads only the
// quote: no parse of the whole text, and the parse and projection left are the ones a fresh session makes.
TEST(BlockContainerTest, AnInnerQuoteIsLeftRereadingOnlyItsQuote)
{
    const std::u16string before = u"Intro with a [link](u.md).\n\n- item\n\n";
    // The leading line break leaves a blank line after the quote; without it "Middle." would be a
    // lazy continuation of the nested paragraph.
    const std::u16string after = u"\nMiddle.\n\n```\ncode\n```\n\nEnd.\n";
    // One marker level goes from the nested lines, "> > nested" to "> nested", while "> a" and the
    // bare ">" line stay. That bare line keeps the two paragraphs apart once they share a quote.
    const struct {
        const char* name;
        std::u16string_view quote;
        std::u16string_view left;
    } cases[] = {
        {"one line", u"> a\n>\n> > nested\n", u"> a\n>\n> nested\n"},
        {"two lines", u"> a\n>\n> > nested\n> > more\n", u"> a\n>\n> nested\n> more\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session(before + std::u16string(test.quote) + after);
        const TMBSlice range = markedRange(session, u"[]nested");
        // Read after the session is built, so that a parse made at construction is not counted
        // against the command.
        const std::uint64_t fullParses = session.fullParses();
        session.setBlockContainer(writingSelection(range), TMBBlockContainer::none);
        EXPECT_EQ(visible(*session.buffer.text), visible(before + std::u16string(test.left) + after));
        EXPECT_EQ(session.fullParses(), fullParses);
        // Built from a copy of the edited text, so it has had no edit of its own and serves as the
        // reference.
        const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
        EXPECT_EQ(firstDifference(*fresh.parseResult(), *session.parseResult()), "");
        EXPECT_EQ(dumpVisualMap(*session.visualMap()), dumpVisualMap(*fresh.visualMap()));
    }
}

// No range is needed here: the command takes the source slice of an item, and the test finds that
// slice in the parse tree.
struct TaskCase {
    const char* name;
    std::u16string_view before;
    TMBTaskState state;
    std::u16string_view after;
    Refusal refusal;
};

// The box is located from the item, not at a fixed offset: the unit that changes is at 3 in "- [ ]
// a" and at 4 in "1. [ ] a". A capital X counts as checked on input, while checking writes a small
// x.
const TaskCase taskCases[] = {
    {"checking writes an x", u"- [ ] a\n", TMBTaskState::checked, u"- [x] a\n", {}},
    {"unchecking a capital X writes a space", u"- [X] a\n", TMBTaskState::unchecked, u"- [ ] a\n", {}},
    {"the state it has records nothing", u"- [x] a\n", TMBTaskState::checked, u"- [x] a\n", {}},
    {"an ordered task finds its box after the number", u"1. [ ] a\n", TMBTaskState::checked, u"1. [x] a\n", {}},
    {"a plain item is no task", u"- a\n", TMBTaskState::checked, u"",
     Refusal::invalidArgument("Task command requires an actual task item identity")},
};

// The plain-item row hands over the slice of a real list item, so its refusal comes from the
// missing box and not from a slice that matches nothing.
TEST(TaskCheckBoxTest, ATaskBoxChangesOneUnitAndNothingElse)
{
    for (const TaskCase& test : taskCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            // Every row starts with a list, so the root's first child is the list and its first
            // child the item.
            const TMBBlock& item = session.parseResult()->root.children.front().children.front();
            // Copied out because the command may replace the parse tree that item refers into.
            const TMBSlice slice = item.source;
            const SessionSnapshot before(session);
            const std::u16string writing(session.visualMap()->text->view());
            const Refusal refusal =
                refusalOf([&] { session.setTaskChecked(slice, test.state, session.visualSelectionSet()); });
            if (refusal.kind == Refusal::Kind::none) {
                EXPECT_EQ(session.visualMap()->text->view(), writing);
            }
            expectOutcome(session, before, refusal, test.refusal, withLineEnding(test.after, ending));
        }
    }
}

// In a document of many blocks a task box is proven on a copy whose parse re-reads only the blocks around
// it: no parse of the whole text, and the parse and projection left are the ones a fresh session makes.
// A task item whose blank tail reaches the document's empty paragraphs is read whole, and answers the same.
TEST(TaskCheckBoxTest, ABoxAmongOtherBlocksRereadsOnlyItsList)
{
    struct Case {
        const char* name;
        std::u16string_view list; // the task item is the first one whose text is "task"
        std::u16string_view after;
        // True where the command is expected to raise the count of full parses.
        bool whole;
    };
    const Case cases[] = {
        {"a top-level task", u"- [ ] task\n- [x] done\n", u"- [x] task\n- [x] done\n", false},
        {"a nested task", u"- item\n  - [ ] task\n", u"- item\n  - [x] task\n", false},
        {"a task in a quote", u"> - [ ] task\n", u"> - [x] task\n", false},
        {"an ordered task", u"1. [ ] task\n2. [ ] other\n", u"1. [x] task\n2. [ ] other\n", false},
        {"a task with a blank tail", u"- [ ] task\n  \n  \n\n", u"- [x] task\n  \n  \n\n", true},
    };
    const std::u16string_view before = u"Intro with a [link](u.md).\n\n# Heading\n\n";
    const std::u16string_view after = u"\nMiddle.\n\n```\ncode\n```\n\nEnd.\n";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session(std::u16string(before) + std::u16string(test.list) + std::u16string(after));
        // The first task item in document order.
        const TMBBlock* item = nullptr;
        // A stack gives a depth-first walk without recursion. Children are pushed last to first,
        // so the first child is popped next and blocks come out in document order.
        std::vector<const TMBBlock*> pending{&session.parseResult()->root};
        while (!pending.empty() && !item) {
            const TMBBlock* block = pending.back();
            pending.pop_back();
            // Items without a box are passed over: in the nested row "item" is a list item too,
            // but the walk goes on to "task" below it.
            if (block->kind == TMBBlockKind::listItem && block->task)
                item = block;
            for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
                pending.push_back(&*child);
        }
        // Stops the test here, since the pointer is dereferenced just below.
        ASSERT_NE(item, nullptr);
        const std::uint64_t fullParses = session.fullParses();
        session.setTaskChecked(item->source, TMBTaskState::checked, session.visualSelectionSet());
        EXPECT_EQ(visible(*session.buffer.text),
                  visible(std::u16string(before) + std::u16string(test.after) + std::u16string(after)));
        // Checked in both directions: a row marked whole fails if no full parse happened, and the
        // others fail if one did.
        EXPECT_EQ(session.fullParses() > fullParses, test.whole);
        const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
        EXPECT_EQ(firstDifference(*fresh.parseResult(), *session.parseResult()), "");
        EXPECT_EQ(dumpVisualMap(*session.visualMap()), dumpVisualMap(*fresh.visualMap()));
    }
}

// The slice {0, 3} covers "- [", so it begins where the item begins but ends inside its box; a
// matching start alone does not identify an item.
TEST(TaskCheckBoxTest, ASliceOfNoItemIsRefused)
{
    TMBLoftraSession session(u"- [ ] a\n");
    EXPECT_EQ(refusalOf([&] {
                  session.setTaskChecked({0, 3}, TMBTaskState::checked, session.visualSelectionSet());
              }),
              Refusal::invalidArgument("Task command requires an actual task item identity"));
}

} // namespace
