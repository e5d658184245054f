/*
 * Checks how ranges in a session's writing text, which leaves out Markdown markers such as "# "
 * and "> ", lead to leaves of the parse tree and to the containers around them. The tests open
 * sessions on small sources and compare leaves, prefixes, paths and blank slots with values
 * written out by hand. Two tests instead compute the expected answer by scanning the full list of
 * leaves, so that the direct lookups must agree with a plain search. Block pointers point into the
 * parse result of one session and mean nothing to another.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::visible;

namespace {

// Returns the first block of the kind that the walk reaches, or null when there is none. The
// pointer refers into the session's parse result, so look the block up again after an edit.
const TMBBlock* firstBlockOf(const TMBLoftraSession& session, TMBBlockKind kind)
{
    const TMBBlock* found = nullptr;
    detail::walkBlocks(session.parseResult()->root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind != kind)
            return detail::WalkStep::descend;
        found = &block;
        return detail::WalkStep::stop;
    });
    return found;
}

// The writing text is "alpha", one line feed, "beta", although the source has a blank line between
// them. So alpha holds carets 0 to 5 and beta 6 to 10: both ends count, and the line feed
// separates the two leaves.
TEST(WritingTreeTest, ARangeBelongsToTheLeafWhoseWritingTextEnclosesIt)
{
    const TMBLoftraSession session(u"alpha\n\nbeta");
    // Gives the text of the leaf found for a range, or "none". substr takes a length, hence end
    // minus begin.
    const auto leafText = [&](TMBSlice range) -> std::string {
        const auto leaf = detail::writingLeaf(session, range);
        return leaf ? visible(session.visualMap()->text->view().substr(leaf->visual.begin,
                                                                       leaf->visual.end - leaf->visual.begin))
                    : "none";
    };
    EXPECT_EQ(leafText(markedRange(session, u"alpha[]")), "alpha") << "a caret at the end belongs to the block";
    EXPECT_EQ(leafText(markedRange(session, u"alpha\n[]beta")), "beta");
    EXPECT_EQ(leafText(markedRange(session, u"alph[a\nb]eta")), "none") << "a range over the line feed has no leaf";
}

// Only a paragraph directly under the root is not contextual. The carets are given without markers
// because they are searched for in the writing text, not in the source.
TEST(WritingTreeTest, HeadingsAndNestedParagraphsAreContextual)
{
    struct Case {
        const char* name;
        std::u16string_view source;
        std::u16string_view caret;
        bool contextual;
    };
    const Case cases[] = {
        {"root paragraph", u"text", u"te[]xt", false},
        {"root heading", u"# text", u"te[]xt", true},
        {"paragraph in a quote", u"> text", u"te[]xt", true},
        {"paragraph in a list item", u"- text", u"te[]xt", true},
        {"paragraph in a footnote definition", u"x[^n]\n\n[^n]: note", u"no[]te", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.source)};
        const auto leaf = detail::writingLeaf(session, markedRange(session, test.caret));
        // Guards the dereference below; a failure here ends the test, so later cases do not run.
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->contextual, test.contextual);
    }
}

// The definition's "note" stands before the heading in the source, yet it is missing from the
// list: leaves inside footnote definitions are not listed. The reference [^n] shows as its label,
// which makes the first leaf "xn".
TEST(WritingTreeTest, LeavesAreListedThroughQuotesAndListsOnly)
{
    const TMBLoftraSession session(u"x[^n]\n\n> quoted\n\n- item\n\n[^n]: note\n\n# head");
    std::vector<std::string> texts;
    for (const detail::WritingLeaf& leaf : detail::writingLeaves(session))
        texts.push_back(
            visible(session.visualMap()->text->view().substr(leaf.visual.begin, leaf.visual.end - leaf.visual.begin)));
    EXPECT_EQ(texts, (std::vector<std::string>{"xn", "quoted", "item", "head"}));
}

// A document of every container, with blank slots and empty leaves.
constexpr std::u16string_view everyContainer =
        u"# Title\n\nFirst paragraph\nwrapped.\n\n- item one\n- item *two*\n\n  loose part\n  - nested\n\n"
        u"> quoted\n>\n> again\n>\n\n1. one\n2. [ ] task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        u"Setext\n---\n\n#\n\n```\ncode\n```\n\nText[^n].\n\n[^n]: A note\n    with more.\n\n> - quoted item\n>\n";

// The leaf holding an offset, found from the records and blocks around it, is the last of all the leaves
// that hold it, at every offset of documents of every container, blank slots and empty leaves included,
// and of one long enough that the records are held in many chunks.
TEST(WritingTreeTest, TheLeafHoldingAnOffsetIsTheLastOfAllLeavesHoldingIt)
{
    const std::u16string mixed(everyContainer);
    std::u16string longDocument;
    for (int copy = 0; copy < 120; ++copy)
        longDocument += mixed;
    // The step is the distance between tested offsets. Small documents are checked at each offset;
    // the long one, 120 copies of the mixed document, at every seventh, because each check scans
    // the full list of leaves.
    const struct {
        std::u16string document;
        std::uint64_t step;
    } cases[] = {{mixed, 1}, {u"alpha\n\nbeta\n", 1}, {u"- \n- b\n\n>\n> \n", 1}, {longDocument, 7}};
    for (const auto& c : cases) {
        const TMBLoftraSession session(c.document);
        const std::vector<detail::WritingLeaf> leaves = detail::writingLeaves(session);
        const std::uint64_t length = session.visualMap()->text->size();
        // The length itself is included, since a caret may stand after the last unit.
        for (std::uint64_t offset = 0; offset <= length; offset += c.step) {
            // Stays empty when no leaf holds the offset, and the lookup must then return nothing
            // too. The scan does not break at a match, so a later leaf overwrites an earlier one
            // and the last wins.
            std::optional<TMBSlice> expected;
            for (const detail::WritingLeaf& leaf : leaves)
                if (leaf.visual.begin <= offset && offset <= leaf.visual.end)
                    expected = leaf.visual;
            ASSERT_EQ(detail::writingLeafHolding(session, offset), expected) << "offset " << offset;
        }
    }
}

// The leaves showing a writing range, found from the records and blocks around it, are the leaves of all the
// leaves with that range, for every range a leaf or a text record shows and every range of a few units, in
// documents of every container, blank slots and empty leaves included, and in one held in many chunks.
TEST(WritingTreeTest, TheLeavesShowingARangeAreAllLeavesWithThatRange)
{
    // The tail adds a lazy continuation line after a quote, an empty list item and a quote of
    // blank lines only, where leaves are empty or have text on unmarked lines.
    const std::u16string mixed = std::u16string(everyContainer) + u"> lazy\ncontinued\n\n- \n- b\n\n>\n> \n";
    std::u16string longDocument;
    for (int copy = 0; copy < 120; ++copy)
        longDocument += mixed;
    const struct {
        std::u16string document;
        std::uint64_t step;
    } cases[] = {{mixed, 1}, {u"alpha\n\nbeta\n", 1}, {u"- \n- b\n\n>\n> \n", 1}, {longDocument, 13}};
    // Reduces leaves to block and range, sorted, so that the comparison ignores the order in which
    // they were found but still notices a missing or repeated leaf. Both sides come from one
    // session, so equal pointers mean the same block.
    const auto byBlock = [](std::vector<detail::WritingLeaf> leaves) {
        std::vector<std::pair<const TMBBlock*, std::pair<std::uint64_t, std::uint64_t>>> keys;
        for (const detail::WritingLeaf& leaf : leaves)
            keys.push_back({leaf.block, {leaf.visual.begin, leaf.visual.end}});
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    for (const auto& c : cases) {
        const TMBLoftraSession session(c.document);
        const std::vector<detail::WritingLeaf> leaves = detail::writingLeaves(session);
        std::vector<TMBSlice> ranges;
        for (const detail::WritingLeaf& leaf : leaves)
            ranges.push_back(leaf.visual);
        for (const TMBVisualBlock& record : session.visualMap()->blocks)
            ranges.push_back(record.visual);
        const std::uint64_t length = session.visualMap()->text->size();
        // Adds ranges of width 0, 1 and 2 at each sampled offset, many of which match no leaf. The
        // bound keeps them inside the text: with length 10, begin 9 gives widths 0 and 1, and
        // begin 10 only the caret.
        for (std::uint64_t begin = 0; begin <= length; begin += c.step)
            for (std::uint64_t width = 0; width < 3 && begin + width <= length; ++width)
                ranges.push_back({begin, begin + width});
        for (const TMBSlice range : ranges) {
            // Starts from all leaves and drops those with another range. What remains may be
            // empty, or hold several leaves that share one range.
            std::vector<detail::WritingLeaf> expected = leaves;
            std::erase_if(expected, [range](const detail::WritingLeaf& leaf) { return leaf.visual != range; });
            ASSERT_EQ(byBlock(detail::writingLeavesShowing(session, range)), byBlock(expected))
                << "range " << range.begin << " " << range.end;
        }
    }
}

// Quote markers are repeated as they are, while list markers turn into blanks of the same width:
// "10. " gives four. A task box adds nothing, so "> - [ ] text" gives "> " plus two blanks. A tab
// counts by the column it reaches: after "1." it runs to column four, so the prefix is four
// blanks.
TEST(WritingTreeTest, APrefixRepeatsTheContainersMarkersAsBlanks)
{
    struct Case {
        const char* name;
        std::u16string_view source;
        std::u16string_view prefix;
    };
    const Case cases[] = {
        {"root paragraph", u"text", u""},
        {"quote", u"> text", u"> "},
        {"quote in a quote", u"> > text", u"> > "},
        {"bullet item", u"- text", u"  "},
        {"task item", u"- [ ] text", u"  "},
        {"item numbered ten", u"10. text", u"    "},
        {"task item in a quote", u"> - [ ] text", u">   "},
        {"a tab after the number", u"1.\ttext", u"    "},
        {"nested item on its parent's second line", u"- a\n  - b", u"    "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.source)};
        // The last leaf is the innermost one in these sources: for "- a" with a nested "- b" it is
        // b, whose prefix adds two blanks for each item.
        const auto leaves = detail::writingLeaves(session);
        ASSERT_FALSE(leaves.empty());
        EXPECT_EQ(visible(detail::writingPrefix(session, leaves.back().block)), visible(test.prefix));
    }
}

// Both sessions hold the same text, so blocks must be matched by identity and not by content. The
// path and the prefix refuse a foreign block with an exception, whereas the ancestors come back as
// an empty list.
TEST(WritingTreeTest, ABlockOfAnotherSessionHasNoPath)
{
    const TMBLoftraSession session(u"text");
    const TMBLoftraSession other(u"text");
    const TMBBlock* foreign = &other.parseResult()->root.children.front();
    EXPECT_EQ(refusalOf([&] { detail::writingPath(session, foreign); }),
              Refusal::invalidArgument("Writing leaf has no container path"));
    EXPECT_EQ(refusalOf([&] { detail::writingPrefix(session, foreign); }),
              Refusal::invalidArgument("Writing leaf has no container path"));
    EXPECT_TRUE(detail::writingAncestors(session, foreign).empty());
}

TEST(WritingTreeTest, FramesIgnoreWhereTheContainersStand)
{
    TMBLoftraSession session(u"intro\n\n- [x] one\n- two");
    const TMBBlock* item = firstBlockOf(session, TMBBlockKind::listItem);
    const auto framesBefore = detail::writingFrames(session);
    const auto ancestorsBefore = detail::writingAncestors(session, item);
    // The list and the item: the chain includes the block asked for, as its last entry.
    ASSERT_EQ(ancestorsBefore.size(), 2U);
    EXPECT_EQ(ancestorsBefore.back().kind, TMBBlockKind::listItem);
    EXPECT_TRUE(ancestorsBefore.back().task);
    EXPECT_TRUE(ancestorsBefore.back().checked);

    // Inserts two units ahead of the list, so the containers move but keep their kind and task
    // state. Frames must compare equal across this, ancestors must not.
    session.replaceVisual(markedRange(session, u"in[]tro"), u"xx");
    EXPECT_EQ(detail::writingFrames(session), framesBefore);
    // The item is looked up afresh. A block outside the session's tree yields an empty list, which
    // would differ from the earlier ancestors and let this check pass for the wrong reason.
    EXPECT_NE(detail::writingAncestors(session, firstBlockOf(session, TMBBlockKind::listItem)), ancestorsBefore);
}

TEST(WritingTreeTest, ABlankSlotIsFoundOnlyAtItsCaretWithItsOwner)
{
    const TMBLoftraSession session(u"- one\n-\n- three");
    const auto& blocks = session.visualMap()->blocks;
    // A blank slot shows up among the visual records as a paragraph with an empty source range;
    // here it is the one for the second item, which has no text.
    const auto slot = std::find_if(blocks.begin(), blocks.end(), [](const TMBVisualBlock& block) {
        return block.kind == TMBBlockKind::paragraph && block.source.begin == block.source.end;
    });
    ASSERT_NE(slot, blocks.end());
    const auto found = detail::emptyWritingSlot(session, slot->visual);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->owner->kind, TMBBlockKind::listItem);
    EXPECT_EQ(found->frames.size(), 2U);
    EXPECT_FALSE(found->quoted);
    // Even one unit past the caret is no slot: the range has to be empty.
    EXPECT_FALSE(detail::emptyWritingSlot(session, {slot->visual.begin, slot->visual.begin + 1}));

    // Tries the start of each record as a caret. Places that are no slot return nothing and are
    // skipped; one slot reported as quoted is enough.
    const TMBLoftraSession quote(u"> a\n>\n> >\n");
    bool quotedSlot = false;
    for (const TMBVisualBlock& block : quote.visualMap()->blocks)
        if (const auto inQuote = detail::emptyWritingSlot(quote, {block.visual.begin, block.visual.begin}))
            quotedSlot = quotedSlot || inQuote->quoted;
    EXPECT_TRUE(quotedSlot);
}

} // namespace
