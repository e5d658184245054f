// A parse's children are shared between copies and moved lazily: what a reader sees must be exactly the
// tree a parse of the moved text makes, and writing through one copy must never show in another.

#include "TMBCore/session/TMBSession.h"

#include "support/ParseResultDifference.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TMB::Loftra;

namespace {

// Every kind of offset a block subtree holds: lines, containers with markers, nested children, inline
// nodes with content and unit sources, math frames, table cells.
constexpr std::u16string_view everyKind = u"# Head *em* and [link](u)\n"
                                          u"\n"
                                          u"> quote **strong** &amp;\n"
                                          u"> - item `code`\n"
                                          u">   - [ ] task ~~gone~~\n"
                                          u"\n"
                                          u"$$\n"
                                          u"x^2\n"
                                          u"$$\n"
                                          u"\n"
                                          u"| a | *b* |\n"
                                          u"|---|---|\n"
                                          u"| c | d |\n"
                                          u"\n"
                                          u"```\n"
                                          u"code\n"
                                          u"```\n"
                                          u"\n"
                                          u"last [^1] line\n"
                                          u"\n"
                                          u"[^1]: note\n";

// The session is a temporary that is gone after this statement, so the result is copied out of it
// and has to stand without the session.
TMBParseResult parsed(std::u16string_view text)
{
    return *TMBLoftraSession(std::u16string(text)).parseResult();
}

// Each case moves the parse of `before` and compares it with a fresh parse of `after`; an empty
// string from `firstDifference` means that it found none.
TEST(BlockListTest, MovedChildrenReadAsTheParseOfTheMovedText)
{
    // Blank lines in front of a document move every block and change nothing else.
    struct Case {
        const char* name;
        std::u16string before;
        std::u16string after;
        std::int64_t delta;
    };
    const std::u16string text(everyKind);
    // `delta` is how many more line feeds `after` has than `before`: five added give 5, three
    // taken away give -3, so moves towards the start are covered too.
    const Case cases[] = {
        {"forwards", text, u"\n\n\n\n\n" + text, 5},
        {"backwards", u"\n\n\n" + text, text, -3},
        {"one unit", text, u"\n" + text, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBParseResult moved = parsed(test.before);
        moved.root.children.shift(0, test.delta);
        // `shift` acts on the child list alone. The root's own range lies outside that list and is
        // set by hand to the length of the new text.
        moved.root.source = {0, test.after.size()};
        EXPECT_EQ(TMB::Testing::firstDifference(parsed(test.after), moved), "");
    }
}

// Enough top-level blocks for several chunks of children, every kind at every chunk edge.
std::u16string manyChunks()
{
    std::u16string text;
    for (int copy = 0; copy < 60; ++copy)
        text += std::u16string(everyKind) + u"\n";
    return text;
}

// `text` with blank lines in front of top-level block `index` of its parse: every later block moves.
std::u16string withBlanksBefore(const std::u16string& text, std::size_t index, std::size_t count)
{
    const TMBParseResult parse = parsed(text);
    std::u16string moved = text;
    // `index` counts the blocks of the text passed in, so a second insertion has to be given the
    // text that already holds the first one.
    moved.insert(parse.root.children[index].source.begin, count, u'\n');
    return moved;
}

TEST(BlockListTest, MovesFromAnyChildAcrossChunkEdgesReadAsTheParseOfTheMovedText)
{
    const std::u16string text = manyChunks();
    const TMBParseResult original = parsed(text);
    const std::size_t count = original.root.children.size();
    // More than three chunks' worth of children puts the last child past the third chunk boundary,
    // far from the starts tried around the first one.
    ASSERT_GT(count, 3 * TMBBlockList::chunkCapacity);
    constexpr std::size_t chunk = TMBBlockList::chunkCapacity;
    // Pairs of moves, the second made on a copy of the first.
    const std::size_t firsts[] = {0, 1, chunk - 1, chunk, chunk + 1, 2 * chunk, count - 1};
    // Starts on both sides of a boundary catch a move that treats the rest of a chunk wrongly.
    // Seven first and five second starts, each read and unread, make 70 pairs.
    const std::size_t seconds[] = {0, chunk - 1, chunk, 2 * chunk + 5, count - 1};
    for (const std::size_t first : firsts) {
        for (const std::size_t second : seconds) {
            // Reading through the const list makes the moved blocks; without it the copy below
            // takes over a move that is still pending. Both states must give the same offsets.
            for (const bool readBetween : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "first " << first << ", second " << second << (readBetween ? ", read between" : ""));
                TMBParseResult once = original;
                once.root.children.shift(first, 3);
                if (readBetween) {
                    for (const TMBBlock& block : std::as_const(once).root.children)
                        ASSERT_LE(block.source.begin, text.size() + 3);
                }
                TMBParseResult twice = once;
                twice.root.children.shift(second, 2);
                // The blanks go in in the order of the moves. With `first` 0 and `second` equal to
                // `chunk`, the blocks before `chunk` end up 3 further on and the rest 5.
                const std::u16string onceText = withBlanksBefore(text, first, 3);
                const std::u16string twiceText = withBlanksBefore(onceText, second, 2);
                once.root.source = {0, onceText.size()};
                twice.root.source = {0, twiceText.size()};
                // `once` is compared only after `twice` has been moved, so a second move that
                // leaked back into the list it was copied from would show here.
                ASSERT_EQ(TMB::Testing::firstDifference(parsed(onceText), once), "");
                ASSERT_EQ(TMB::Testing::firstDifference(parsed(twiceText), twice), "");
            }
        }
    }
    EXPECT_EQ(TMB::Testing::firstDifference(parsed(text), original), "");
}

TEST(BlockListTest, InsertAndEraseKeepEveryOtherChildAndItsMove)
{
    const TMBParseResult original = parsed(manyChunks());
    const TMBBlockList& children = original.root.children;
    constexpr std::size_t chunk = TMBBlockList::chunkCapacity;
    for (const std::size_t index : {std::size_t{0}, chunk - 1, chunk, 2 * chunk + 1, children.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        TMBBlockList list = children;
        // The move starts two children past the first boundary and not on it, so that moved and
        // unmoved children can stand in the same chunk.
        list.shift(chunk + 2, 5);
        // Copied by value, because the erase below removes the child from the list. The copy
        // already has its moved offset, so putting it back must not add the 5 again.
        const TMBBlock taken = std::as_const(list)[index];
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
        ASSERT_EQ(list.size(), children.size() - 1);
        for (std::size_t i = 0; i < list.size(); ++i) {
            // After the erase, a position from `index` on holds the child that was one further.
            // With `index` equal to `chunk`, position chunk + 1 holds child chunk + 2 and is the
            // first one expected 5 further on.
            const std::size_t from = i < index ? i : i + 1;
            ASSERT_EQ(list.source(i).begin, children[from].source.begin + (from >= chunk + 2 ? 5 : 0)) << i;
        }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), taken);
        ASSERT_EQ(list.size(), children.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(std::as_const(list)[i].source.begin, children[i].source.begin + (i >= chunk + 2 ? 5 : 0)) << i;
    }
}

TEST(BlockListTest, MovesAddUpAcrossCopiesWhetherOrNotAChildWasRead)
{
    const std::u16string text(everyKind);
    const TMBParseResult original = parsed(text);
    for (const bool readBetween : {false, true}) {
        SCOPED_TRACE(readBetween ? "read between" : "never read");
        TMBParseResult first = original;
        first.root.children.shift(1, 4);
        if (readBetween) {
            ASSERT_EQ(std::as_const(first).root.children[2].source.begin, original.root.children[2].source.begin + 4);
        }
        TMBParseResult second = first;
        // This move goes back and starts one child later than the first. In `second`, child 0
        // stays, child 1 moves by 4 and the rest by 4 - 1 = 3, while every moved child of `first`
        // keeps its plain 4.
        second.root.children.shift(2, -1);
        for (std::size_t i = 0; i < original.root.children.size(); ++i) {
            const std::uint64_t begin = original.root.children[i].source.begin;
            EXPECT_EQ(std::as_const(second).root.children[i].source.begin, begin + (i >= 1 ? 4 : 0) - (i >= 2 ? 1 : 0));
            EXPECT_EQ(std::as_const(first).root.children[i].source.begin, begin + (i >= 1 ? 4 : 0));
            EXPECT_EQ(second.root.children.source(i), std::as_const(second).root.children[i].source);
        }
    }
}

TEST(BlockListTest, WritingThroughACopyNeverShowsInTheOther)
{
    const TMBParseResult original = parsed(everyKind);
    TMBParseResult copy = original;
    copy.root.children.shift(0, 2);
    // The non-const index hands out a writable block, so the copy's list has to part from the
    // shared one before the write lands.
    copy.root.children[0].kind = TMBBlockKind::paragraph;
    // This write goes one level further down, into the first child of the quote, so the nested
    // list must be parted from the original as well as the outer one.
    copy.root.children[1].children[0].source = {};
    copy.root.children.replace(2, TMBBlock{});
    copy.root.children.push_back(TMBBlock{});
    EXPECT_EQ(TMB::Testing::firstDifference(parsed(everyKind), original), "");
    // Child 3 was never written to; it must still carry the move by 2 after its neighbour was
    // replaced and a block appended.
    EXPECT_EQ(std::as_const(copy).root.children[3].source.begin, original.root.children[3].source.begin + 2);
}

TEST(BlockListTest, DefinitionsAndDiagnosticsAreSharedUntilACopyChangesThem)
{
    // Nested past the container limit for a diagnostic, and one reference definition in use.
    const std::u16string text = std::u16string(130, u'>') + u"x\n\n[a]: /u\n\n[a]\n";
    const TMBParseResult original = parsed(text);
    ASSERT_EQ(original.references.size(), 1u);
    ASSERT_EQ(original.diagnostics.size(), 1u);
    TMBParseResult copy = original;
    // Equal addresses show that copying shares one object. The edits through `edited()` further
    // down must then work on an object of the copy's own, or the original would no longer equal a
    // fresh parse.
    EXPECT_EQ(&copy.references.get(), &original.references.get());
    EXPECT_EQ(&copy.diagnostics.get(), &original.diagnostics.get());
    copy.references.edited().emplace(u"b", TMBReference{u"/b", u""});
    copy.references.edited().erase(u"a");
    copy.diagnostics.edited().clear();
    EXPECT_EQ(TMB::Testing::firstDifference(parsed(text), original), "");
    EXPECT_EQ(copy.references.size(), 1u);
    EXPECT_NE(copy.references.find(u"b"), copy.references.end());
    EXPECT_TRUE(copy.diagnostics.empty());
}

TEST(BlockListTest, AMovedChildIsMadeOnceForEveryReader)
{
    TMBParseResult moved = parsed(everyKind);
    moved.root.children.shift(0, 7);
    const TMBBlockList& children = std::as_const(moved).root.children;
    constexpr std::size_t readers = 8;
    // Sized before the threads start, with one element per thread, so no thread writes where
    // another does and no lock is needed. The joins come before the elements are read.
    std::vector<const TMBBlock*> seen(readers, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t reader = 0; reader < readers; ++reader)
        threads.emplace_back([&children, &seen, reader] { seen[reader] = &children[1]; });
    for (std::thread& thread : threads)
        thread.join();
    // Addresses are compared, not values: readers that race to make the same moved block must all
    // end up with one block, which later reads return too.
    for (const TMBBlock* block : seen)
        EXPECT_EQ(block, &children[1]);
    EXPECT_EQ(children.indexOf(*seen.front()), 1u);
    // A block that is no child of the list gives `size()`, so callers have to check for that
    // before indexing.
    EXPECT_EQ(children.indexOf(TMBBlock{}), children.size());
    // A copy keeps the block the readers were given instead of moving it again.
    const TMBParseResult copy = moved;
    EXPECT_EQ(&copy.root.children[1], seen.front());
}

// The range is one unit long, so a move shows in both ends: begin 10 gives {10, 11}, and a move by
// 2 makes it {12, 13}.
TMBBlock paragraphAt(std::uint64_t begin)
{
    TMBBlock block;
    block.kind = TMBBlockKind::paragraph;
    block.source = {begin, begin + 1};
    return block;
}

// A list of one child holds it alone; it must read, move, copy, grow and shrink like a child of many.
TEST(BlockListTest, ALoneChildMovesGrowsAndShrinksLikeOneOfMany)
{
    TMBBlockList list;
    list.push_back(paragraphAt(10));
    // Taken before the move and kept to the end of the test, this copy shows whether any later
    // change to `list` reaches it.
    const TMBBlockList unmoved = list;
    list.shift(0, 2);
    EXPECT_EQ(list.source(0), (TMBSlice{12, 13}));
    EXPECT_EQ(std::as_const(list)[0].source, (TMBSlice{12, 13}));
    EXPECT_EQ(list.indexOf(std::as_const(list)[0]), 0u);
    EXPECT_EQ(unmoved[0].source, (TMBSlice{10, 11}));

    // The move by 2 applied to the children of that moment. The first child keeps it when the list
    // grows, and the child appended now stays at 20.
    list.push_back(paragraphAt(20));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::as_const(list)[0].source, (TMBSlice{12, 13}));
    EXPECT_EQ(std::as_const(list)[1].source, (TMBSlice{20, 21}));
    ASSERT_EQ(unmoved.size(), 1u);

    list.erase(list.begin());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::as_const(list)[0].source, (TMBSlice{20, 21}));
    list.insert(list.begin(), paragraphAt(0));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.source(0), (TMBSlice{0, 1}));
    EXPECT_EQ(list.source(1), (TMBSlice{20, 21}));
    list.erase(list.begin() + 1);
    list.erase(list.begin());
    EXPECT_TRUE(list.empty());

    TMBBlockList copy = unmoved;
    copy[0].kind = TMBBlockKind::heading;
    EXPECT_EQ(unmoved[0].kind, TMBBlockKind::paragraph);

    TMBBlockList cells;
    cells.appendCell({.source = {4, 6}, .alignment = TMBCellAlignment::right});
    cells.shift(0, 3);
    // The record is read before the cell is asked for as a block, so the move by 3 must reach the
    // record itself: {4, 6} becomes {7, 9}. The assertion stops the test before an absent record
    // is dereferenced.
    ASSERT_TRUE(cells.cellRecord(0));
    EXPECT_EQ(cells.cellRecord(0)->source, (TMBSlice{7, 9}));
    EXPECT_EQ(std::as_const(cells)[0].source, (TMBSlice{7, 9}));
    EXPECT_EQ(std::as_const(cells)[0].alignment, TMBCellAlignment::right);
}

TEST(BlockListTest, LoneChildrenMovedReadAsTheParseOfTheMovedText)
{
    // A list of one item of one paragraph, a task item, a quote of one paragraph and a table of one column.
    const std::u16string text = u"- one\n\n---\n\n- [ ] task\n\n> quoted\n\n| a |\n|---|\n| b |\n";
    TMBParseResult moved = parsed(text);
    // Only the top-level list is told to move. The lone children further down, such as the
    // paragraph in the item, have to follow from that one call.
    moved.root.children.shift(0, 2);
    moved.root.source = {0, text.size() + 2};
    EXPECT_EQ(TMB::Testing::firstDifference(parsed(u"\n\n" + text), moved), "");
}

} // namespace
