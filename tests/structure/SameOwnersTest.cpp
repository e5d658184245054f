/*
 * Checks that sameOwners gives the same answer with a change receipt as it does by comparing whole
 * block trees. A paragraph or heading of a live document is rewritten in a copy, and compareAround
 * asks sameOwners twice about the pair, once without and once with the copy's receipt. One test
 * does this for a table with known answers, the other for random documents where the comparison
 * without a receipt serves as the reference. Both count how often the receipt mattered, so that a
 * run in which it was missing cannot pass unnoticed.
 */
#include "TMBCore/structure/SameOwners.h"
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

// The two kinds collected and rewritten here; other blocks are searched for their children.
bool writingLeaf(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading;
}

// Every paragraph and heading of the tree, in document order.
void collectLeaves(const TMBBlock& block, std::vector<const TMBBlock*>& leaves)
{
    // Goes down into lists, items and quotes but not into a leaf. The pointers refer to blocks
    // inside the tree, so the session that owns it must outlive them.
    for (const TMBBlock& child : block.children) {
        if (writingLeaf(child))
            leaves.push_back(&child);
        else
            collectLeaves(child, leaves);
    }
}

// The paragraph or heading whose source holds `offset`, at any depth.
const TMBBlock* leafAt(const TMBBlock& root, std::uint64_t offset)
{
    // Ranges are half-open: an offset equal to a leaf's end is not in that leaf. An offset between
    // leaves, such as one on a blank line, gives nullptr.
    std::vector<const TMBBlock*> leaves;
    collectLeaves(root, leaves);
    for (const TMBBlock* leaf : leaves)
        if (leaf->source.begin <= offset && offset < leaf->source.end)
            return leaf;
    return nullptr;
}

// The two answers of sameOwners and whether a receipt was there. Without a receipt both calls get
// the same arguments, so equal answers then say nothing about the narrowed comparison; that is why
// the tests count this flag.
struct Comparison {
    bool whole = false;
    bool narrowed = false;
    bool receipt = false;
};

// Rewrites `target` as `text` and the line break that ended it (on a copy parsed from the live session) and
// compares the owner trees with and without the copy's receipt; the new edited block is the leaf at the
// target's start.
Comparison compareAround(const TMBLoftraSession& live, const TMBBlock& target, const std::u16string& text)
{
    // The copy, its tree and the receipt are used within this function, and the result holds plain
    // bools, so nothing returned points into the copy.
    const std::u16string_view liveText = detail::sourceOf(live);
    // The ending is read from the live source, because the rewrite replaces the whole of
    // target.source. With CR LF documents the new text therefore ends in CR LF again.
    const TMBLoftraSession copy =
        detail::rewrittenCopy(live, target.source, text + std::u16string(detail::endingOf(liveText, target.source)));
    const TMBBlock& liveRoot = live.parseResult()->root;
    const TMBBlock& copyRoot = copy.parseResult()->root;
    // The rewritten text starts where the old text did, so the same offset finds the new leaf. It
    // is nullptr when no paragraph or heading covers that offset in the copy, and both comparisons
    // then get that same nullptr.
    const TMBBlock* newTarget = leafAt(copyRoot, target.source.begin);
    const TMBParagraphChangeReceipt* receipt = detail::receiptFromLive(live, copy);
    const TMBPieceText& liveUnits = *live.buffer.text;
    const TMBPieceText& copyUnits = *copy.buffer.text;
    return {.whole = detail::sameOwners(liveUnits, liveRoot, &target, copyUnits, copyRoot, newTarget, nullptr),
            .narrowed = detail::sameOwners(liveUnits, liveRoot, &target, copyUnits, copyRoot, newTarget, receipt),
            .receipt = receipt != nullptr};
}

// One rewrite and the known answer: `same` tells whether the blocks around and above the leaf stay
// as they were.
struct OwnersCase {
    const char* name;
    std::u16string_view document; // LF written; also run with CR LF
    // Searched from the start of the whole source, so it must not occur earlier in the document
    // than in the intended leaf.
    std::u16string_view word;     // first found in the leaf to rewrite
    std::u16string_view text;     // the leaf's new Markdown
    bool same;
};

// Changing a paragraph to a heading or back counts as the same owners; what counts against it is a
// change in the structure around the leaf. "# Title" directly below "one" becomes plain "Title",
// which Markdown reads as a second line of that paragraph, so the answer is false. With a blank
// line between them the same rewrite is true. "- middle" and "> middle" put a new container around
// the text, and "middle", blank line, "part" adds a second paragraph.
const OwnersCase ownersCases[] = {
    {"a heading made a paragraph between paragraphs", u"one\n\n# Title\n\ntwo\n\nthree\n", u"Title", u"Title", true},
    {"a paragraph made a heading", u"one\n\nmiddle\n\ntwo\n\nthree\n", u"middle", u"## middle", true},
    {"a heading made a paragraph joins the paragraph above", u"zero\n\none\n# Title\n\ntwo\n", u"Title", u"Title",
     false},
    {"a heading made a paragraph joins a list item lazily", u"zero\n\n- item\n# Title\n\ntwo\n", u"Title", u"Title",
     false},
    {"a heading in a list item made a paragraph", u"zero\n\n- a\n- # Title\n- c\n\ntwo\n", u"Title", u"Title", true},
    {"a heading in a quote made a paragraph", u"zero\n\n> a\n>\n> # Title\n\ntwo\n", u"Title", u"Title", true},
    {"a paragraph made a list item", u"zero\n\nmiddle\n\ntwo\n", u"middle", u"- middle", false},
    {"a paragraph made a quote", u"zero\n\nmiddle\n\ntwo\n", u"middle", u"> middle", false},
    {"a paragraph split in two", u"zero\n\nmiddle part\n\ntwo\n", u"middle", u"middle\n\npart", false},
    {"a setext heading made of a paragraph", u"zero\n\nmiddle\n\ntwo\n", u"middle", u"middle\n===", true},
    {"a first heading made a paragraph", u"# Title\n\none\n\ntwo\n", u"Title", u"Title", true},
    {"a last heading made a paragraph", u"one\n\ntwo\n\n# Title\n", u"Title", u"Title", true},
};

// Runs the table for LF and CR LF. The comparison of whole trees is checked against the row first,
// and the narrowed one then against it.
TEST(SameOwnersTest, TheReceiptsRunDecidesAsTheWholeTrees)
{
    int narrowedRefusals = 0;
    for (const OwnersCase& test : ownersCases) {
        for (const std::u16string_view ending : {std::u16string_view(u"\n"), std::u16string_view(u"\r\n")}) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            const TMBLoftraSession live(withLineEnding(test.document, ending));
            const std::u16string_view source = detail::sourceOf(live);
            const TMBBlock* target = leafAt(live.parseResult()->root, source.find(test.word));
            // Stops here if the word is missing or not in a leaf, since the target is dereferenced
            // next.
            ASSERT_NE(target, nullptr);
            const Comparison comparison = compareAround(live, *target, withLineEnding(test.text, ending));
            EXPECT_EQ(comparison.whole, test.same);
            EXPECT_EQ(comparison.narrowed, comparison.whole);
            // Adds 1 when a receipt was there and the comparison using it said no. A refusal
            // without a receipt is left out, because it would come from the whole comparison.
            narrowedRefusals += comparison.receipt && !comparison.narrowed;
        }
    }
    // The run alone must have refused somewhere, or the table proves nothing of the narrowed comparison.
    EXPECT_GT(narrowedRefusals, 0);
}

// Random documents of paragraphs, headings, lists, quotes and code; a random leaf rewritten in the forms
// Block Style and the structural edits try.
TEST(SameOwnersTest, RandomRewritesDecideAsTheWholeTrees)
{
    // The forms include blocks that can absorb a following line, such as a paragraph or a list
    // item, and ones that cannot, such as fenced code.
    const std::u16string_view blocks[] = {u"plain words", u"# a heading", u"- an item\n- # item heading",
                                          u"> quoted\n>\n> # quoted heading", u"1. first\n2. second",
                                          u"```\ncode\n```", u"setext\n===", u"lazy\nlines"};
    const std::u16string_view prefixes[] = {u"", u"# ", u"## ", u"- ", u"> ", u"1. ", u"\n", u"    "};
    const std::u16string_view suffixes[] = {u"", u"\n===", u"\n---", u"\n\n", u"\nmore"};
    // The fixed seed makes a failing step come back on the next run.
    std::mt19937 random(20261218);
    int receipts = 0;
    int refusals = 0;
    for (int step = 0; step < 400; ++step) {
        std::u16string document;
        // Between 3 and 10 blocks.
        const int count = 3 + static_cast<int>(random() % 8);
        // About one join in three is a single line break, so that neighbours can run together, as
        // "plain words" does with "lazy" below it.
        for (int k = 0; k < count; ++k)
            document += std::u16string(blocks[random() % std::size(blocks)]) + (random() % 3 ? u"\n\n" : u"\n");
        const TMBLoftraSession live(document);
        std::vector<const TMBBlock*> leaves;
        collectLeaves(live.parseResult()->root, leaves);
        // A document can come out without a paragraph or heading, for instance from code blocks
        // alone; the modulo below would then divide by zero.
        if (leaves.empty())
            continue;
        const TMBBlock& target = *leaves[random() % leaves.size()];
        const std::u16string_view source = detail::sourceOf(live);
        // Takes the leaf's first line, while the rewrite replaces its whole source. A paragraph of
        // two lines thus also loses its second one.
        const std::u16string content(source.substr(target.lines.front().begin,
                                                   target.lines.front().end - target.lines.front().begin));
        // Prefix and suffix combine freely: "# " with a line of "===" or a leading line break with
        // "more" are among the outcomes, and the text need not stay a single block.
        const std::u16string text = std::u16string(prefixes[random() % std::size(prefixes)]) + content +
                                    std::u16string(suffixes[random() % std::size(suffixes)]);
        SCOPED_TRACE("step " + std::to_string(step) + ": " + visible(document));
        const Comparison comparison = compareAround(live, target, text);
        // No expected answer is known for a random rewrite, so the two comparisons are held
        // against each other.
        EXPECT_EQ(comparison.narrowed, comparison.whole);
        receipts += comparison.receipt;
        // Here the whole comparison's refusals are counted; the check above has already compared
        // the narrowed answer with it.
        refusals += comparison.receipt && !comparison.whole;
    }
    // These lower bounds keep the test from passing when receipts are rare or nearly all rewrites
    // keep their owners.
    EXPECT_GT(receipts, 100);
    EXPECT_GT(refusals, 50);
}

} // namespace
