/*
 * Checks the index that assigns every laid-out item of a document to the parse-tree block owning
 * it. An index is built either from scratch, with a null previous index, or rebased: the session
 * takes an edit, and the new index is made from the one built before that edit. The first half of
 * the tests holds fresh indexes against written-out expectations and against a plain walk of the
 * tree. The rebase tests then use a fresh index of the edited session as the model and compare the
 * two through expectSameContent. Order matters there: the previous index must exist before
 * replaceSource is called, and it must come from the parse just before the current one.
 */
#include "LayoutFixture.h"

#include <random>

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;

// One line per item: kind, projected slice, gap, and the counts of rows and assets.
std::string dump(const TMBFlowOwnerIndex& index)
{
    // The kind is printed as the enum's number, so the expected strings in ItemsOfDocuments depend
    // on the order of TMBBlockKind: a value inserted before another changes them. Depth is the
    // number of ancestors, which leaves out the document itself.
    std::string out;
    for (const auto& item : index.items) {
        out += std::to_string(static_cast<int>(item.owner.kind)) + (item.emptySlot ? " slot" : "") + " [" +
               std::to_string(item.projected.begin) + "," + std::to_string(item.projected.end) + ") gap " +
               std::to_string(item.gap.end - item.gap.begin) + " depth " + std::to_string(item.ancestors.size());
        if (!item.rows.empty()) {
            // The column count is that of the first row, so a later row with another number of
            // cells does not show here. The check for empty rows above is what makes front()
            // valid.
            out += " rows " + std::to_string(item.rows.size()) + "x" + std::to_string(item.rows.front().cells.size());
        }
        if (!item.assets.empty()) {
            out += " assets " + std::to_string(item.assets.size());
        }
        out += "\n";
    }
    return out;
}

// Compares a proof's block field by field. The result is a plain bool, so a mismatch in
// expectSameContent is reported by item number, without the values that differ.
bool sameBlock(const TMBVisualBlock& a, const TMBVisualBlock& b)
{
    return a.kind == b.kind && a.source == b.source && a.visual == b.visual && a.level == b.level &&
           a.generated == b.generated && a.owner == b.owner;
}

// The judge of the rebase tests. It walks all items, rows, cells and proofs of both indexes, so
// the rebased index is read in full; tests that want moves to pile up over several rebases
// therefore call it once, after the last step.
void expectSameContent(const TMBFlowOwnerIndex& rebased, const TMBFlowOwnerIndex& fresh)
{
    // The loops below index both sides by the fresh index's size, so the counts must agree first.
    // An ASSERT in a helper leaves the helper alone: the calling test goes on, and a loop that
    // should stop has to ask HasFailure itself.
    ASSERT_EQ(rebased.items.size(), fresh.items.size());
    EXPECT_EQ(rebased.root, fresh.root);
    for (std::size_t i = 0; i < fresh.items.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& a = rebased.items[i];
        const auto& b = fresh.items[i];
        EXPECT_EQ(a.emptySlot, b.emptySlot);
        EXPECT_EQ(a.owner, b.owner);
        EXPECT_EQ(a.ancestors, b.ancestors);
        EXPECT_EQ(a.source, b.source);
        EXPECT_EQ(a.projected, b.projected);
        EXPECT_EQ(a.gap, b.gap);
        EXPECT_EQ(a.assets, b.assets);
        ASSERT_EQ(a.rows.size(), b.rows.size());
        for (std::size_t r = 0; r < a.rows.size(); ++r) {
            EXPECT_EQ(a.rows[r].owner, b.rows[r].owner);
            EXPECT_EQ(a.rows[r].projected, b.rows[r].projected);
            ASSERT_EQ(a.rows[r].cells.size(), b.rows[r].cells.size());
            for (std::size_t c = 0; c < a.rows[r].cells.size(); ++c) {
                EXPECT_EQ(a.rows[r].cells[c].owner, b.rows[r].cells[c].owner);
                EXPECT_EQ(a.rows[r].cells[c].projected, b.rows[r].cells[c].projected);
                EXPECT_EQ(a.rows[r].cells[c].assets, b.rows[r].cells[c].assets);
            }
        }
        // Proofs run parallel to items: proof i holds the visual block of item i and the counts
        // that show whether its projection has a single owner.
        EXPECT_TRUE(sameBlock(rebased.proofs[i].block, fresh.proofs[i].block));
        EXPECT_EQ(rebased.proofs[i].sameProjection, fresh.proofs[i].sameProjection);
        EXPECT_EQ(rebased.proofs[i].sameLevel, fresh.proofs[i].sameLevel);
        EXPECT_EQ(rebased.proofs[i].actualOwners, fresh.proofs[i].actualOwners);
    }
}

TEST(OwnerIndexTest, ItemsOfDocuments)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::string expected;
    };
    // Slices are offsets in the writing text, without Markdown marks. "One\n\nTwo\n" is written as
    // "One\nTwo", so the items are [0,3) and [4,7) with a gap of 1 between them. The table reads
    // "a", tab, "b", line feed, "1", tab, "2", which makes 7 units. An image or a formula takes
    // one unit: "See " is 4, the image 1 and " here" 5, hence [0,10).
    const Case cases[] = {
        {"empty document", u"", ""},
        {"two paragraphs", u"One\n\nTwo\n", "1 [0,3) gap 1 depth 0\n1 [4,7) gap 0 depth 0\n"},
        {"heading and code", u"# Title\n\n```\nx\ny\n```\n", "2 [0,5) gap 1 depth 0\n6 [6,9) gap 0 depth 0\n"},
        {"list items", u"- a\n- b\n", "1 [0,1) gap 1 depth 2\n1 [2,3) gap 0 depth 2\n"},
        {"table", u"| a | b |\n|---|---|\n| 1 | 2 |\n", "9 [0,7) gap 0 depth 0 rows 2x2\n"},
        {"image", u"See ![alt](pic.png) here\n", "1 [0,10) gap 0 depth 0 assets 1\n"},
        {"inline formula", u"So $x^2$ holds\n", "1 [0,10) gap 0 depth 0 assets 1\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto session = sessionOf(test.markdown);
        // With a null basis and no previous index the index is built in full from the session,
        // which is why rebased must be false below.
        const TMBFlowOwnerIndex index(session, nullptr, nullptr);
        EXPECT_EQ(dump(index), test.expected);
        EXPECT_TRUE(index.matches(session));
        EXPECT_FALSE(index.rebased);
    }
}

// Every item's owner, ancestors and projection counts, checked against the parse tree and the map read
// plainly: documents whose blocks of one kind come in and out of source order, with repeated and empty
// blocks, and long runs of alternating kinds.
TEST(OwnerIndexTest, OwnersAndProofCountsAgreeWithAPlainReadingOfTheTree)
{
    // 300 rounds give 100 headings, 100 nested lists and 100 quotes in turn, so the blocks of one
    // kind are always separated by blocks of the others.
    std::u16string alternating;
    for (int k = 0; k < 300; ++k) {
        alternating += k % 3 == 0 ? u"# h\n" : k % 3 == 1 ? u"- a\n  - b\n" : u"> q\n\n";
    }
    struct Case {
        const char* name;
        std::u16string markdown;
    };
    const Case cases[] = {
        {"footnotes", u"Text[^1] and[^2].\n\n[^2]: Second.\n\n[^1]: First\n    > quoted\n\nAfter.\n"},
        {"nested containers", u"> - a\n>   > - b\n>   >   - c\n> - \n\n1. x\n   1. y\n      1. z\n"},
        {"deepest first, outer after", u"> > > - a\n> >\n> > b\n>\n> c\n\nd\n"},
        {"empty items and slots", u"- \n-\n- a\n\n> \n>\n\n* \n"},
        {"tables in containers", u"> | a | b |\n> |---|---|\n> | 1 |\n\n- | c |\n  |---|\n  | 3 |\n"},
        {"setext and html", u"Title\n===\n\n<div>\nx\n</div>\n\nSub\n---\n\n    code\n"},
        {"alternating kinds", alternating},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto session = sessionOf(test.markdown);
        const TMBFlowOwnerIndex index(session, nullptr, nullptr);
        const TMBBlock& root = session.parseResult()->root;
        std::vector<const TMBBlock*> blocks;
        std::vector<const TMBBlock*> pending{&root};
        // Collects the tree's blocks with a stack of its own instead of recursion. Children are
        // pushed last to first, so they are popped in source order. The pointers stay good because
        // the session is const and its tree is not replaced while they are used.
        while (!pending.empty()) {
            const TMBBlock* block = pending.back();
            pending.pop_back();
            blocks.push_back(block);
            for (std::size_t c = block->children.size(); c > 0; --c) {
                pending.push_back(&block->children[c - 1]);
            }
        }
        std::vector<TMBVisualBlock> records(session.visualMap()->blocks.begin(), session.visualMap()->blocks.end());
        ASSERT_FALSE(index.items.empty());
        for (std::size_t i = 0; i < index.items.size(); ++i) {
            SCOPED_TRACE(i);
            const TMBFlowItem& item = index.items[i];
            // Follows the item's path down from the root, one child index per step. The blocks
            // passed on the way, without the root and without the owner itself, are the ancestors
            // expected: a path of 3 entries yields a chain of 2.
            const TMBBlock* owner = &root;
            std::vector<const TMBBlock*> chain;
            for (std::size_t depth = 0; depth < item.owner.path.size(); ++depth) {
                ASSERT_LT(item.owner.path[depth], owner->children.size());
                // At depth 0 the current block is still the root, which is not counted among an
                // item's ancestors.
                if (depth > 0) {
                    chain.push_back(owner);
                }
                owner = &owner->children[item.owner.path[depth]];
            }
            EXPECT_EQ(owner->kind, item.owner.kind);
            EXPECT_EQ(owner->source, item.owner.source);
            ASSERT_EQ(item.ancestors.size(), chain.size());
            for (std::size_t k = 0; k < chain.size(); ++k) {
                EXPECT_EQ(item.ancestors[k].kind, chain[k]->kind);
                EXPECT_EQ(item.ancestors[k].source, chain[k]->source);
                // Ancestor k lies k + 1 steps below the root, so its path is the first k + 1
                // entries of the owner's path.
                EXPECT_EQ(item.ancestors[k].path, item.owner.path.prefix(k + 1));
            }
            const TMBVisualBlock& record = index.proofs[i].block;
            // The counts are compared for paragraph and heading records that carry no owner of
            // their own; for other items the plain counting below is not the model.
            const bool leaf = (record.kind == TMBBlockKind::paragraph || record.kind == TMBBlockKind::heading) &&
                              !record.owner;
            if (!leaf) {
                continue;
            }
            // Counts visual records that cannot be told apart by kind, source and visual slice. A
            // repeated or empty block can make this more than 1, which is what the odd documents
            // above are for.
            const auto sameProjection = std::count_if(records.begin(), records.end(), [&](const TMBVisualBlock& other) {
                return other.kind == record.kind && !other.owner && other.source == record.source &&
                       other.visual == record.visual;
            });
            // The stricter count: it also leaves out generated records and asks for the same
            // level, so it is never greater than sameProjection.
            const auto sameLevel = std::count_if(records.begin(), records.end(), [&](const TMBVisualBlock& other) {
                return other.kind == record.kind && !other.owner && !other.generated && other.source == record.source &&
                       other.visual == record.visual && other.level == record.level;
            });
            // Counted in the parse tree rather than in the visual map: the blocks that really have
            // this kind and source.
            const auto actualOwners = std::count_if(blocks.begin(), blocks.end(), [&](const TMBBlock* block) {
                return block->kind == record.kind && block->source == record.source;
            });
            EXPECT_EQ(index.proofs[i].sameProjection, static_cast<std::uint64_t>(sameProjection));
            EXPECT_EQ(index.proofs[i].sameLevel, static_cast<std::uint64_t>(sameLevel));
            EXPECT_EQ(index.proofs[i].actualOwners, static_cast<std::uint64_t>(actualOwners));
        }
    }
}

TEST(OwnerIndexTest, TableCellsAreSeparatedByTheirTab)
{
    const auto session = sessionOf(u"| a | bb |\n|---|---|\n| 1 | 2 |\n");
    const TMBFlowOwnerIndex index(session, nullptr, nullptr);
    const auto& rows = index.items.at(0).rows;
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.cells.size(), 2u);
        // The row "a | bb" is written as "a", tab, "bb": the first cell is [0,1), the tab stands
        // at 1 and the second cell is [2,4). The tab belongs to neither cell, but the row's slice,
        // from its first cell's begin to its last cell's end, covers it.
        EXPECT_EQ(row.cells[1].projected.begin, row.cells[0].projected.end + 1);
        EXPECT_EQ(index.basis->visual.view()[row.cells[0].projected.end], u'\t');
        EXPECT_EQ(row.projected.begin, row.cells[0].projected.begin);
        EXPECT_EQ(row.projected.end, row.cells[1].projected.end);
        EXPECT_EQ(row.cells[0].owner.kind, TMBBlockKind::tableCell);
        // Three entries for a table at the top level: the table, the row in it and the cell in the
        // row.
        EXPECT_EQ(row.cells[0].owner.path.size(), 3u);
    }
}

// Each table's rows and cells as "path: text" lines, the cells of a row joined by "|".
std::string tableCells(const TMBFlowOwnerIndex& index)
{
    const std::u16string_view writing = index.basis->visual.view();
    std::string out;
    for (const auto& item : index.items) {
        for (const auto& row : item.rows) {
            const auto& rowPath = row.owner.path;
            // Writes the row's index in its table and the depth of its path. "1@3" is the second
            // row of a table one container deep: quote, table, row.
            out += std::to_string(rowPath[rowPath.size() - 1]) + "@" + std::to_string(rowPath.size()) + ":";
            for (const auto& cell : row.cells) {
                const auto& path = cell.owner.path;
                // A cell belongs to its row when its path is the row's path plus one entry and its
                // kind is a table cell. A cell that fails this is printed with a leading "!", so
                // the comparison of strings catches it.
                const bool under = path.size() == rowPath.size() + 1 && path.prefix(rowPath.size()) == rowPath &&
                                   cell.owner.kind == TMBBlockKind::tableCell;
                const auto text = writing.substr(cell.projected.begin, cell.projected.end - cell.projected.begin);
                // Each UTF-16 unit is narrowed to one char, which holds for the ASCII texts used
                // here; a case with other letters would need a real conversion.
                out += (under ? "" : "!") + std::string(text.begin(), text.end()) + "|";
            }
            out += "\n";
        }
    }
    return out;
}

TEST(OwnerIndexTest, TableCellsBelongToTheirRowsInsideContainers)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::string expected;
    };
    // The line of dashes is no row, so the body starts at index 1. In the quote the body row has
    // one cell in a table of two columns, and the index still gives it a second, empty cell:
    // "1||". Inside a list item the path is list, item, table, row, hence "@4".
    const Case cases[] = {
        {"two tables", u"| a | b |\n|---|---|\n| 1 | 2 |\n\nText\n\n| c |\n|---|\n| 3 |\n",
         "0@2:a|b|\n1@2:1|2|\n0@2:c|\n1@2:3|\n"},
        {"in a quote", u"> | a | b |\n> |---|---|\n> | 1 |\n", "0@3:a|b|\n1@3:1||\n"},
        {"in a list item", u"- x\n\n  | a |\n  |---|\n  | 1 |\n- y\n", "0@4:a|\n1@4:1|\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto session = sessionOf(test.markdown);
        EXPECT_EQ(tableCells(TMBFlowOwnerIndex(session, nullptr, nullptr)), test.expected);
    }
}

TEST(OwnerIndexTest, ImageAssetCarriesItsInlinePath)
{
    const auto session = sessionOf(u"A *b ![x](p.png \"t\")* c\n");
    const TMBFlowOwnerIndex index(session, nullptr, nullptr);
    ASSERT_EQ(index.items.size(), 1u);
    ASSERT_EQ(index.items[0].assets.size(), 1u);
    const TMBFlowAsset& asset = index.items[0].assets[0];
    ASSERT_TRUE(asset.image);
    EXPECT_EQ(asset.image->destination, u"p.png");
    // Two steps lead from the paragraph to the image: the emphasis, then the image inside it. In
    // the writing text the image is a single object replacement character.
    EXPECT_EQ(asset.inlinePath.size(), 2u);
    EXPECT_EQ(asset.visual.end - asset.visual.begin, 1u);
    EXPECT_EQ(index.basis->visual.view()[asset.visual.begin], TMBObjectReplacement);
}

TEST(OwnerIndexTest, BlockFormulaBelongsToItsMathBlock)
{
    const auto session = sessionOf(u"Before\n\n$$\nx + y\n$$\n");
    const TMBFlowOwnerIndex index(session, nullptr, nullptr);
    const auto item = Testing::itemOfKind(index, TMBBlockKind::mathBlock);
    ASSERT_EQ(index.items[item].assets.size(), 1u);
    ASSERT_TRUE(index.items[item].assets[0].formula);
    // The formula is the block's own content and not an inline in it, so no inline path leads to
    // it, unlike the image above.
    EXPECT_TRUE(index.items[item].assets[0].inlinePath.empty());
}

TEST(OwnerIndexTest, EmptySlotsAreOwnedByTheirContainer)
{
    const auto session = sessionOf(u"- \n- b\n");
    const TMBFlowOwnerIndex index(session, nullptr, nullptr);
    // Without this flag the test would pass when the index has no slot at all, since the checks in
    // the loop would never run.
    bool sawSlot = false;
    for (std::size_t i = 0; i < index.items.size(); ++i) {
        if (index.items[i].emptySlot) {
            sawSlot = true;
            EXPECT_EQ(index.items[i].owner.kind, TMBBlockKind::listItem);
            EXPECT_TRUE(index.items[i].assets.empty());
            // A slot has no paragraph behind it: its count is zero and asking for its projection
            // must throw, not return an empty one.
            EXPECT_EQ(index.proofs[i].sameProjection, 0u);
            EXPECT_THROW(index.paragraphProjection(i), std::invalid_argument);
        }
    }
    EXPECT_TRUE(sawSlot);
}

TEST(OwnerIndexTest, ParagraphProjectionProvesUniqueOwners)
{
    const auto session = sessionOf(u"# Head\n\nText\n\n```\ncode\n```\n");
    const TMBFlowOwnerIndex index(session, nullptr, nullptr);
    EXPECT_EQ(index.paragraphProjection(0).actualOwners, 1u);
    EXPECT_EQ(index.paragraphProjection(1).sameProjection, 1u);
    // Both refusals are of the same exception type, so the message is what tells them apart: item
    // 2 exists but is a code block, while item 9 is past the three items. The messages are
    // compared in full, so rewording one means changing it here too.
    try {
        index.paragraphProjection(2);
        ADD_FAILURE() << "a code block has no paragraph projection";
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "paragraph projection is ambiguous");
    }
    try {
        index.paragraphProjection(9);
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "actual paragraph projection absent");
    }
}

TEST(OwnerIndexTest, RefusesABasisThatIsNotCurrent)
{
    const auto session = sessionOf(u"Text\n");
    // The source is the session's own, and only the visual text differs ("Texts" for "Text"), so
    // it is the comparison of the projection that has to refuse it.
    auto stale = std::make_shared<const TMBProjectionBasis>(Testing::basisOf(u"Text\n", u"Texts"));
    try {
        TMBFlowOwnerIndex index(session, stale, nullptr);
        ADD_FAILURE();
    } catch (const std::invalid_argument& refusal) {
        EXPECT_STREQ(refusal.what(), "flow index requires exact current source and projection");
    }
    // A basis with equal texts is accepted although its generation is null, and the index holds
    // the very object it was given: the check below compares pointers.
    auto current = std::make_shared<const TMBProjectionBasis>(Testing::basisOf(u"Text\n", u"Text"));
    const TMBFlowOwnerIndex adopted(session, current, nullptr);
    EXPECT_EQ(adopted.basis, current);
}

TEST(OwnerIndexTest, LongPathsCompareByEntries)
{
    TMBFlowPath shortPath{1, 2, 3};
    TMBFlowPath longPath{1, 2, 3, 4};
    // The copy grows while shortPath keeps its three entries, which the comparisons below rely on.
    // Equality goes by length and entries, however a path came to hold them: grown by push_back,
    // shortened by pop_back or written as a list.
    TMBFlowPath grown = shortPath;
    grown.push_back(4);
    EXPECT_EQ(grown, longPath);
    EXPECT_FALSE(shortPath == longPath);
    EXPECT_FALSE(TMBFlowPath({1, 2, 4}) == shortPath);
    EXPECT_FALSE(TMBFlowPath({1, 2, 3, 5}) == grown);
    longPath.pop_back();
    EXPECT_EQ(longPath, shortPath);
    EXPECT_EQ(TMBFlowPath({7, 8, 9, 10, 11}).prefix(2), TMBFlowPath({7, 8}));
}

TEST(OwnerIndexTest, PathsWithEntriesBeyondThirtyTwoBitsKeepThem)
{
    // This is 4294967301, whose low 32 bits are 5. A path that cut its entries to 32 bits would
    // equal {1, 5}, which is exactly the path it is held against below.
    constexpr std::uint64_t wide = (std::uint64_t{1} << 32) + 5;
    TMBFlowPath path{1, wide};
    EXPECT_EQ(path.size(), 2u);
    EXPECT_EQ(path[1], wide);
    EXPECT_EQ(path.entries(), (std::vector<std::uint64_t>{1, wide}));
    EXPECT_FALSE(path == TMBFlowPath({1, 5}));
    // A push and a pop on a path with a wide entry must leave that entry whole. Once the wide
    // entry itself is popped, the path must again equal paths that never held one, also after 5 is
    // pushed in its place.
    path.push_back(2);
    path.pop_back();
    EXPECT_EQ(path, TMBFlowPath({1, wide}));
    path.pop_back();
    EXPECT_EQ(path, TMBFlowPath({1}));
    path.push_back(5);
    EXPECT_EQ(path, TMBFlowPath({1, 5}));
}

TEST(OwnerIndexTest, MatchesFollowsRevisionAndTexts)
{
    auto session = sessionOf(u"One\n\nTwo\n");
    const TMBFlowOwnerIndex index(session, nullptr, nullptr);
    EXPECT_TRUE(index.matches(session));
    // A copied session has the same revision and texts, so an index answers for it just as for the
    // session it was built from.
    TMBLoftraSession copy(session);
    EXPECT_TRUE(index.matches(copy));
    session.replaceSource({1, 1}, u"x");
    EXPECT_FALSE(index.matches(session));
    // Takes the typed letter out again. The texts are those the index was built from, but the
    // revision has moved on, and matches asks for both.
    session.replaceSource({1, 2}, u"");
    EXPECT_FALSE(index.matches(session)) << "same texts at another revision";
}

TEST(OwnerIndexRebaseTest, TypingInTheMiddleParagraphShiftsTheRest)
{
    auto session = sessionOf(u"First\n\nSecond\n\n| a | b |\n|---|---|\n| ![i](p.png) | 2 |\n");
    const TMBFlowOwnerIndex before(session, nullptr, nullptr);
    // Offset 8 lies after the "S" of "Second", which starts at 7 in the source.
    session.replaceSource({8, 8}, u"x");
    const TMBFlowOwnerIndex after(session, nullptr, &before);
    EXPECT_TRUE(after.rebased);
    EXPECT_EQ(after.items[0].projected, before.items[0].projected);
    // "Second" was [6,12) in the writing text and grows by one unit. Its begin stays, and
    // everything after it moves by one, down to the image asset inside a table cell.
    EXPECT_EQ(after.items[1].projected, (TMBSlice{6, 13}));
    EXPECT_EQ(after.items[2].projected.begin, before.items[2].projected.begin + 1);
    EXPECT_EQ(after.items[2].rows[1].cells[0].assets[0].visual.begin,
              before.items[2].rows[1].cells[0].assets[0].visual.begin + 1);
    expectSameContent(after, TMBFlowOwnerIndex(session, nullptr, nullptr));
}

// A heading re-read alone is rebased as a paragraph is: ATX and setext, letters typed into their text.
TEST(OwnerIndexRebaseTest, TypingInAHeadingShiftsTheRest)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::uint64_t at;
        std::u16string typed = u"x";
    };
    // The offsets fall inside the heading's text (11 is after the "H" of "Heading two") or inside
    // its marks: 8 is between the two "#", so the heading goes from level 2 to level 3. A case
    // without its own text types "x".
    const Case cases[] = {
        {"ATX heading", u"First\n\n## Heading two\n\n- a\n- b\n\nEnd\n", 11},
        {"setext heading", u"First\n\nHeading\n-------\n\n> q\n\nEnd\n", 10},
        {"heading first", u"# Top\n\nText\n", 4},
        {"a level added to a heading", u"First\n\n## Heading two\n\n- a\n- b\n\nEnd\n", 8, u"#"},
        {"a level added to the first heading", u"# Top\n\nText\n", 1, u"#"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto session = sessionOf(test.markdown);
        const TMBFlowOwnerIndex before(session, nullptr, nullptr);
        session.replaceSource({test.at, test.at}, test.typed);
        const TMBFlowOwnerIndex after(session, nullptr, &before);
        EXPECT_TRUE(after.rebased);
        expectSameContent(after, TMBFlowOwnerIndex(session, nullptr, nullptr));
    }
}

// Items of one parent share one chain of ancestors below the document, and the items of one list share the
// list in it; a rebase moves each chain after the edit once into nodes of its own, keeps those before it,
// and leaves the previous index's chains as they were.
TEST(OwnerIndexRebaseTest, ItemsOfOneParentShareTheirMovedAncestors)
{
    auto session = sessionOf(u"Top\n\nEdited\n\n- a\n- b\n\n> q\n>\n> r\n\nEnd\n");
    const TMBFlowOwnerIndex before(session, nullptr, nullptr);
    ASSERT_EQ(before.items.size(), 7U);
    // Asks whether two items hold the very same chain, not merely equal ones. Equal content is
    // checked at the end by expectSameContent.
    const auto shared = [](const TMBFlowOwnerIndex& index, std::size_t a, std::size_t b) {
        return index.items[a].ancestors.sameStorage(index.items[b].ancestors);
    };
    session.replaceSource({5, 5}, u"xyz");
    const TMBFlowOwnerIndex after(session, nullptr, &before);
    ASSERT_TRUE(after.rebased);
    // The seven items are Top, Edited, a, b, q, r and End. The same sharing has to hold before and
    // after the rebase: if the rebase moved each item's chain on its own, the contents would still
    // be equal but these checks would fail.
    for (const TMBFlowOwnerIndex* index : {&before, &after}) {
        EXPECT_TRUE(shared(*index, 0, 1));
        EXPECT_TRUE(shared(*index, 0, 6));
        EXPECT_FALSE(shared(*index, 2, 3)) << "each list item is its own parent";
        // outer() is the chain without its innermost block. For a and b that removes their own
        // list items and leaves the list they have in common.
        EXPECT_TRUE(index->items[2].ancestors.outer().sameStorage(index->items[3].ancestors.outer()))
            << "the list around them";
        EXPECT_TRUE(shared(*index, 4, 5)) << "paragraphs of one quote";
        EXPECT_FALSE(shared(*index, 0, 4));
    }
    EXPECT_TRUE(after.items[0].ancestors.empty()) << "a top-level block lies in the document alone";
    // The document was 37 units long and three were typed, so the root's slice grows to 40.
    EXPECT_EQ(after.root.source, (TMBSlice{0, 40}));
    // The chains after the edit must be new nodes. If they were moved in place, the previous index
    // would change too, and the differences of 3 below would come out as 0.
    EXPECT_FALSE(after.items[3].ancestors.sameStorage(before.items[3].ancestors));
    EXPECT_EQ(before.items[3].ancestors[1].source.begin + 3, after.items[3].ancestors[1].source.begin);
    EXPECT_EQ(before.items[4].ancestors[0].source.begin + 3, after.items[4].ancestors[0].source.begin);
    expectSameContent(after, TMBFlowOwnerIndex(session, nullptr, nullptr));
}

// A container's items on either side of a container nested in it share its chain, and the items of the
// nested one share the outer container's node in theirs.
TEST(OwnerIndexTest, ItemsAroundANestedContainerShareTheirParent)
{
    const auto session = sessionOf(u"> a\n>\n> - b\n>   > c\n>\n> e\n\n- f\n");
    const TMBFlowOwnerIndex index(session, nullptr, nullptr);
    ASSERT_EQ(index.items.size(), 5U);
    // Returns the chain by value. Copies keep the storage of the original, so sameStorage may be
    // asked of them.
    const auto chainOf = [&](std::size_t item) { return index.items[item].ancestors; };
    EXPECT_TRUE(chainOf(0).sameStorage(chainOf(3))) << "a and e in the quote";
    // The chain of b is quote, list, list item. Two outer() steps leave the quote alone, which is
    // the chain of a.
    EXPECT_TRUE(chainOf(1).outer().outer().sameStorage(chainOf(0))) << "b's list in the quote";
    EXPECT_EQ(chainOf(1).size(), 3U);
    EXPECT_TRUE(chainOf(2).outer().sameStorage(chainOf(1))) << "c's quote in b's list item";
    EXPECT_FALSE(chainOf(4).outer().sameStorage(chainOf(1).outer())) << "another list";
}

TEST(OwnerIndexRebaseTest, DeclinesWhereTheEditIsNotAPlainTopLevelParagraph)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::uint64_t at;
        bool twoParses;
    };
    // Each case must fall back to a full build: rebased is false, yet the content is right. In the
    // last one the previous index is two edits behind, so the session's last edit alone does not
    // lead from it to the current text.
    const Case cases[] = {
        {"paragraph with an image", u"A ![i](p.png) b\n\nNext\n", 1, false},
        {"list ending the document", u"- one\n- two\n", 3, false},
        {"index two parses old", u"One\n\nTwo\n", 1, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto session = sessionOf(test.markdown);
        const TMBFlowOwnerIndex before(session, nullptr, nullptr);
        session.replaceSource({test.at, test.at}, u"z");
        // The second edit is made without building an index in between, which is what leaves
        // `before` two parses old.
        if (test.twoParses) {
            session.replaceSource({test.at, test.at}, u"y");
        }
        const TMBFlowOwnerIndex after(session, nullptr, &before);
        EXPECT_FALSE(after.rebased);
        expectSameContent(after, TMBFlowOwnerIndex(session, nullptr, nullptr));
    }
}

// An edit inside a top-level list, table or block quote re-reads that container alone: its items are
// built again, the items before and after it move, and everything equals an index built from scratch.
TEST(OwnerIndexRebaseTest, EditsInsideAContainerRebuildItsItemsAlone)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::uint64_t at;
        std::u16string typed;
    };
    const std::u16string document = u"Top\n\n- one\n- two *em*\n  - nested\n\n| a | b |\n|---|---|\n| 1 |\n\n"
                                    u"> quoted\n> more\n\nEnd ![i](p.png) $x$\n";
    // The offsets count units of `document`: the list starts at 5, the table at 34 and the quote
    // at 61. At 21 the new item goes in before the line feed that ends "- two *em*", so the nested
    // list below it comes to follow "three". At 60 the new row goes in before the blank line that
    // ends the table.
    const Case cases[] = {
        {"letter in a list item", document, 9, u"x"},
        {"new list item", document, 21, u"\n- three"},
        {"letter in a nested item", document, 28, u"y"},
        {"letter in a table cell", document, 37, u"z"},
        {"new table row", document, 60, u"| 2 | 3 |\n"},
        {"letter in a quote", document, 65, u"w"},
        {"joined quote lines", document, 69, u""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto session = sessionOf(test.markdown);
        const TMBFlowOwnerIndex before(session, nullptr, nullptr);
        // An empty text marks the joining case: the two units at 69, the line feed and the ">" of
        // the next line, give way to a space.
        if (test.typed.empty()) {
            session.replaceSource({test.at, test.at + 2}, u" ");
        } else {
            session.replaceSource({test.at, test.at}, test.typed);
        }
        // The receipt is the session's record of a partial re-read. Without it the rebase would
        // not be put to the test, so this is an ASSERT.
        ASSERT_TRUE(session.receipt()) << "the container is re-read alone";
        const TMBFlowOwnerIndex after(session, nullptr, &before);
        EXPECT_TRUE(after.rebased);
        expectSameContent(after, TMBFlowOwnerIndex(session, nullptr, nullptr));
        EXPECT_EQ(after.items.front().ancestors, TMBFlowOwnerIndex(session, nullptr, nullptr).items.front().ancestors);
    }
}

// An edit inside a top-level code block re-reads that block alone: its item is built again, the items
// before and after it move, and everything equals an index built from scratch.
TEST(OwnerIndexRebaseTest, EditsInsideACodeBlockRebuildItsItemAlone)
{
    struct Case {
        const char* name;
        std::u16string_view after; // the edit starts right after the first occurrence of this
        std::size_t removed;
        std::u16string typed;
    };
    const std::u16string document = u"Top\n\n```js\nlet a;\n\nlet b;\n```\n\n- item\n\n    indented\n    more\n\n"
                                    u"End ![i](p.png) $x$\n";
    // `removed` counts units after the place found. Joining the indented lines takes 5: the line
    // feed and the four spaces of the next line. "a;\n" ends where the blank line begins, so the
    // letter lands on that line.
    const Case cases[] = {
        {"letter in a fenced line", u"let", 0, u"x"},        {"new fenced line", u"let a;", 0, u"\nlet c;"},
        {"fenced lines joined", u"let a;", 1, u""},          {"letter on a blank fenced line", u"a;\n", 0, u"y"},
        {"letter in an indented line", u"    ind", 0, u"z"}, {"indented lines joined", u"indented", 5, u""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto session = sessionOf(document);
        const TMBFlowOwnerIndex before(session, nullptr, nullptr);
        const std::uint64_t at = document.find(test.after) + test.after.size();
        session.replaceSource({at, at + test.removed}, test.typed);
        ASSERT_TRUE(session.receipt()) << "the code block is re-read alone";
        const TMBFlowOwnerIndex after(session, nullptr, &before);
        EXPECT_TRUE(after.rebased);
        expectSameContent(after, TMBFlowOwnerIndex(session, nullptr, nullptr));
    }
}

// An edit that re-reads a run of top-level blocks, with the blocks it re-reads before and after.
struct RunEdit {
    const char* name;
    TMBSlice replaced;
    std::u16string text;
    std::uint64_t oldBlocks;
    std::uint64_t newBlocks;
};

// Makes the edit on `document` and checks that the index rebased over its run holds what a fresh index does,
// every item's path and ancestors included.
void expectRunRebasedLikeAFreshIndex(const std::u16string& document, const RunEdit& test)
{
    SCOPED_TRACE(test.name);
    auto session = sessionOf(document);
    const TMBFlowOwnerIndex before(session, nullptr, nullptr);
    session.replaceSource(test.replaced, test.text);
    ASSERT_TRUE(session.receipt()) << "the run is re-read alone";
    // The counts pin down which blocks were re-read. A wider re-read could still give a right
    // index, but it would not be the case the test names.
    EXPECT_EQ(session.receipt()->oldBlocks, test.oldBlocks);
    EXPECT_EQ(session.receipt()->newBlocks, test.newBlocks);
    const TMBFlowOwnerIndex after(session, nullptr, &before);
    EXPECT_TRUE(after.rebased);
    const TMBFlowOwnerIndex fresh(session, nullptr, nullptr);
    expectSameContent(after, fresh);
    // The paths are compared on their own here, because an edit that changes the number of blocks
    // gives every later top-level block a new index.
    for (std::size_t item = 0; item < fresh.items.size(); ++item) {
        EXPECT_EQ(after.items[item].owner.path, fresh.items[item].owner.path) << "item " << item;
        EXPECT_EQ(after.items[item].ancestors, fresh.items[item].ancestors) << "item " << item;
    }
}

// Backspace joining top-level paragraphs and Return splitting one re-read the run of blocks: the new
// paragraphs' items are built again, with the document's empty slots between them, and every later item
// moves and takes its new place among the root's children, in its own path and in its containers' paths.
TEST(OwnerIndexRebaseTest, JoinsAndSplitsOfParagraphsRebuildTheirItemsAndRenumberTheRest)
{
    const std::u16string document =
        u"Intro.\n\nFirst one.\n\n# Heading\n\nSecond one.\n\n\n\nThird.\n\n- item\n  - nested\n\n"
        u"| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n\nEnd ![i](p.png) $x$\n";
    // The receipt counts parsed blocks, and an empty slot is not one of them. So Return at the end
    // of "First one." reads 2 blocks before and 2 after, though a slot appears, while a letter
    // typed at 44, in the slot before "Third.", makes a third block. Deleting {12, 34} leaves
    // "Firs" and "ond one." as one paragraph, with the heading between them gone.
    const RunEdit cases[] = {
        {"Backspace joining two paragraphs", {6, 8}, u"", 2, 1},
        {"Backspace joining a heading to a paragraph", {18, 20}, u"", 2, 1},
        {"Backspace joining a paragraph to a heading", {29, 31}, u"", 2, 1},
        {"Return splitting a paragraph", {13, 13}, u"\n\n", 1, 2},
        {"Delete joining three blocks", {12, 34}, u"", 3, 1},
        {"Return at a paragraph's end makes an empty slot", {18, 18}, u"\n\n", 2, 2},
        {"a letter fills an empty slot", {44, 44}, u"a", 2, 3},
        {"Backspace removes an empty slot", {44, 46}, u"", 2, 2},
    };
    for (const RunEdit& test : cases)
        expectRunRebasedLikeAFreshIndex(document, test);
}

// Returns splitting paragraphs and Backspaces joining them here and there in a long document, each index
// rebased from the last one without anything read in between, so that the renumberings of the blocks after
// each edit add up on the items taken over: the last index equals one built from scratch, paths included.
TEST(OwnerIndexRebaseTest, JoinsAndSplitsOneAfterAnotherAddTheirRenumberingsUp)
{
    const unsigned seed = 20261218;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::u16string document;
    for (int k = 0; k < 200; ++k)
        document += u"Words of paragraph " + std::u16string(1, u'a' + k % 26) + u" here.\n\n";
    document += u"- item\n  - nested\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n\nEnd ![i](p.png) $x$\n";
    auto session = sessionOf(document);
    // Keeps each index in turn, since the next one is built from a raw pointer to the last and
    // needs it alive while it is made.
    std::vector<std::shared_ptr<const TMBFlowOwnerIndex>> kept{
        std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, nullptr)};
    int renumbered = 0;
    for (int step = 0; step < 40; ++step) {
        const std::u16string text(*session.buffer.text);
        // Edits stay before this offset, the start of the list, so that the list, table, quote and
        // last paragraph are only ever taken over and gather the whole renumbering.
        const std::uint64_t paragraphs = text.find(u"- item");
        if (random() % 2 == 0) {
            // Backspace at the start of a paragraph that follows another.
            std::vector<std::uint64_t> breaks;
            // A find that fails gives npos, which is not below `paragraphs`, so it ends the loop.
            // There are 199 such breaks at first and a step removes at most one, so after 40 steps
            // some are left and the modulo below never divides by zero.
            for (std::size_t at = text.find(u"\n\nW"); at < paragraphs; at = text.find(u"\n\nW", at + 1))
                breaks.push_back(at);
            const std::uint64_t at = breaks[random() % breaks.size()];
            session.replaceSource({at, at + 2}, u"");
        } else {
            // Return between two words of a paragraph.
            std::vector<std::uint64_t> spaces;
            for (std::size_t at = text.find(u" of "); at < paragraphs; at = text.find(u" of ", at + 1))
                spaces.push_back(at);
            const std::uint64_t at = spaces[random() % spaces.size()];
            // The space before "of" becomes the paragraph break. The new paragraph starts with
            // "of" and not "W", so a later Backspace step does not pick this break.
            session.replaceSource({at, at + 1}, u"\n\n");
        }
        ASSERT_TRUE(session.receipt()) << "step " << step;
        renumbered += session.receipt()->oldBlocks != session.receipt()->newBlocks ? 1 : 0;
        kept.push_back(std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, kept.back().get()));
        // Reads the flag alone and no item, so the pending moves stay pending for the next step.
        ASSERT_TRUE(kept.back()->rebased) << "step " << step;
    }
    EXPECT_GT(renumbered, 30) << "the renumbering must be exercised";
    expectSameContent(*kept.back(), TMBFlowOwnerIndex(session, nullptr, nullptr));
}

// A change that re-reads the document's last paragraphs rebuilds their items with the document's empty slots
// after them, which end the text.
TEST(OwnerIndexRebaseTest, ChangesAtTheDocumentsEndRebuildItsLastItemsWithTheSlotsThere)
{
    const std::u16string document = u"Intro.\n\n- item\n\nOne.\n\nLast one.\n\n";
    // "Last one." is [22,31) and the text is 33 units long, so 31 is the end of that paragraph and
    // 33 the end of the document. A letter typed there is a new block of its own, hence 1 block
    // before and 2 after.
    const RunEdit cases[] = {
        {"Return at the document's end", {31, 31}, u"\n\n", 1, 1},
        {"Return splitting the last paragraph", {26, 26}, u"\n\n", 1, 2},
        {"Backspace joining the last two paragraphs", {20, 22}, u"", 2, 1},
        {"a letter typed on the empty paragraph at the end", {33, 33}, u"x", 1, 2},
    };
    // The cases depend on the document ending in an empty slot. If it did not, they would exercise
    // nothing about slots at the end.
    ASSERT_TRUE(TMBFlowOwnerIndex(sessionOf(document), nullptr, nullptr).items.back().emptySlot);
    for (const RunEdit& test : cases)
        expectRunRebasedLikeAFreshIndex(document, test);
}

TEST(OwnerIndexRebaseTest, BlockFormulaAfterTheEditShiftsEverySlice)
{
    auto session = sessionOf(u"Text\n\n$$\na + b\n$$\n");
    const TMBFlowOwnerIndex before(session, nullptr, nullptr);
    // Two units are typed, and none is removed, so every offset in the formula must be exactly 2
    // further on. A slice left out of the move would differ from the others here.
    session.replaceSource({2, 2}, u"xy");
    const TMBFlowOwnerIndex after(session, nullptr, &before);
    ASSERT_TRUE(after.rebased);
    const auto item = Testing::itemOfKind(after, TMBBlockKind::mathBlock);
    const TMBFormulaAsset& old = *before.items[item].assets[0].formula;
    const TMBFormulaAsset& now = *after.items[item].assets[0].formula;
    EXPECT_EQ(now.source.begin, old.source.begin + 2);
    EXPECT_EQ(now.opening.begin, old.opening.begin + 2);
    EXPECT_EQ(now.closing.end, old.closing.end + 2);
    EXPECT_EQ(now.content.front().begin, old.content.front().begin + 2);
    EXPECT_EQ(now.closingBodyBegin, old.closingBodyBegin + 2);
    expectSameContent(after, TMBFlowOwnerIndex(session, nullptr, nullptr));
}

// Over random typing, a rebased index always equals the one built from scratch.
TEST(OwnerIndexRebaseTest, RandomTypingKeepsRebasedIndexEqualToAFreshOne)
{
    // The sequence of mt19937 for a seed is fixed by the C++ standard, and the draws are reduced
    // with a plain modulo, so the run can be repeated. The trace prints the seed with any failure.
    const unsigned seed = 20261214;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto session = sessionOf(u"# Notes\n\nAlpha beta gamma.\n\n- item one\n- item two\n\nDelta *epsilon* zeta.\n\n"
                             u"| h | k |\n|---|---|\n| 1 | 2 |\n\nOmega $x$ end.\n\n```\ncode\n```\n\nLast words.\n");
    // Marks that open or close structure, spaces, a line feed, and a Hebrew and an Arabic letter,
    // which are written right to left.
    const std::u16string alphabet = u"abc *_`$|#-\n  xyz\u05D0\u0628";
    auto index = std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, nullptr);
    int rebasedCount = 0;
    for (int step = 0; step < 300; ++step) {
        const std::u16string text(*session.buffer.text);
        // The modulus is size + 1, so the end of the text can be drawn too. Nothing can be deleted
        // there, so a draw at the end always types, which also keeps an emptied text going.
        const std::uint64_t at = random() % (text.size() + 1);
        if (random() % 4 == 0 && at < text.size()) {
            session.replaceSource({at, at + 1}, u"");
        } else {
            // Mostly letters, as a writer types; now and then a character that changes structure.
            const char16_t typed = random() % 3 != 0 ? u'a' + random() % 26 : alphabet[random() % alphabet.size()];
            session.replaceSource({at, at}, std::u16string(1, typed));
        }
        auto next = std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, index.get());
        rebasedCount += next->rebased ? 1 : 0;
        // Compares at each step, so a wrong rebase is caught at the edit that caused it. It also
        // reads the whole index, so moves do not add up over steps here.
        expectSameContent(*next, TMBFlowOwnerIndex(session, nullptr, nullptr));
        // A failure inside expectSameContent does not end this test. Stopping here names the first
        // bad step, instead of reporting every later index built on the wrong one.
        if (HasFailure()) {
            FAIL() << "at step " << step;
        }
        index = next;
    }
    // A rebase that always declined would pass every comparison above, since it would compare one
    // full build with another.
    EXPECT_GT(rebasedCount, 10) << "the rebase path must be exercised";
}

// Over random edits in documents of lists, tables, quotes and code blocks, a rebased index always equals the
// one built from scratch.
TEST(OwnerIndexRebaseTest, RandomContainerEditsKeepRebasedIndexEqualToAFreshOne)
{
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The second document ends its lines with CR LF, where one line end is two units, and a random
    // edit can fall between them or delete one of them.
    const std::u16string documents[] = {
        u"Intro.\n\n- alpha\n- beta *b*\n  - nested\n- gamma\n\n1. one\n2. two\n\nMiddle ![i](p.png) $x$\n\n"
        u"| h | k |\n|:--|--:|\n| 1 | 2 |\n| `c` |\n\n> quote\n> - in\n>\n> after\n\nLast words.\n",
        u"# T\r\n\r\n- a\r\n-\r\n- c\r\n\r\n> q\r\n>\r\n\r\n| a |\r\n|---|\r\n|  |\r\n\r\nEnd\r\n",
        u"Intro.\n\n```\ncode *a*\n\nmore `b`\n```\n\n- item\n\n    indented\n\n    again\n\n~~~ py\nx = "
        u"1\n~~~\n\nEnd.\n",
    };
    const std::u16string alphabet = u"abc *_`$|#->\n  xyz1.";
    int rebasedCount = 0;
    for (const auto& document : documents) {
        auto session = sessionOf(document);
        auto index = std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, nullptr);
        for (int step = 0; step < 300; ++step) {
            const std::u16string text(*session.buffer.text);
            const std::uint64_t at = random() % (text.size() + 1);
            if (random() % 4 == 0 && at < text.size()) {
                session.replaceSource({at, at + 1}, u"");
            } else {
                const char16_t typed = random() % 3 != 0 ? u'a' + random() % 26 : alphabet[random() % alphabet.size()];
                session.replaceSource({at, at}, std::u16string(1, typed));
            }
            auto next = std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, index.get());
            const auto& receipt = session.receipt();
            // True when the re-read block is neither a paragraph nor a heading: a list, table,
            // quote or code block, for example. The index is checked against the number of
            // children first, because it is used on the tree as it is after the edit.
            const bool container =
                receipt && receipt->blockIndex < session.parseResult()->root.children.size() &&
                session.parseResult()->root.children[receipt->blockIndex].kind != TMBBlockKind::paragraph &&
                session.parseResult()->root.children[receipt->blockIndex].kind != TMBBlockKind::heading;
            // The condition groups as (container && rebased), so a rebase after an edit in a plain
            // paragraph or heading is not counted towards the minimum below.
            rebasedCount += container && next->rebased ? 1 : 0;
            expectSameContent(*next, TMBFlowOwnerIndex(session, nullptr, nullptr));
            if (HasFailure()) {
                FAIL() << "at step " << step;
            }
            index = next;
        }
    }
    // Taken over all three documents, 900 steps in total, and not for each one.
    EXPECT_GT(rebasedCount, 60) << "the container path must be exercised";
}

// What follows a long list: a quote, whose paragraph's chain holds the quote, so that a move meant for the
// list's items alone would show on it (as on the quote before the list).
constexpr std::u16string_view afterTheList = u"\n> End.\n";

// A long list of `count` items `item`, its item `edited` replaced by `middle`, between two quotes.
std::u16string longList(std::u16string_view item, std::u16string_view middle, std::size_t count, std::size_t edited)
{
    // An `edited` equal to or above `count` is never reached, so no item is replaced. The caller
    // uses that to build the text up to the edited item.
    std::u16string text = u"> Intro.\n\n";
    for (std::size_t k = 0; k < count; ++k)
        text += k == edited ? middle : item;
    return text + std::u16string(afterTheList);
}

// `text` with its line feeds written as `lineEnd`, and where `offset` went.
std::pair<std::u16string, std::uint64_t> withLineEnds(std::u16string_view text, std::u16string_view lineEnd,
                                                      std::uint64_t offset)
{
    std::u16string written;
    std::uint64_t moved = offset;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != u'\n') {
            written += text[k];
            continue;
        }
        written += lineEnd;
        // Only line feeds before the offset push it on, each by what the longer line end adds.
        // With CR LF, "a\nb" and offset 2 become "a\r\nb" and 3. A line feed exactly at the offset
        // does not count, so an edit that starts on a line end still starts at its first unit.
        moved += k < offset ? lineEnd.size() - 1 : 0;
    }
    return {written, moved};
}

// A key inside one item of a long top-level list re-reads that item alone: its items are built again, the
// list's other items and everything around the list are taken over unread (the list's own slice in their
// chains grows around the edit), and the index equals one built from scratch, every path and chain included.
// Return adding an item and Backspace joining two rebuild the items they touch, and the list's later items
// are renumbered as they are taken over. The lists are longer than a chunk of items, so chunks before,
// around and after the edit are taken over.
TEST(OwnerIndexRebaseTest, AKeyInOneItemOfALongListRebuildsThatItemAlone)
{
    struct Case {
        const char* name;
        std::u16string item;
        std::u16string middle; // the edited item, at the place given
        std::size_t edited;
        std::u16string_view after; // in `middle`: the key is typed right after its first occurrence
        std::u16string typed;
        std::size_t removed = 0; // units of the list's text with line feeds removed there
    };
    // An empty `after` means that the edit starts one unit before the item, on the line feed that
    // ends the item above. Removing 3 units from there takes that line feed and the "- ", which
    // joins the two items.
    const Case cases[] = {
        {"a tight item", u"- a b\n", u"- one two\n", 150, u"- on", u"x"},
        {"the second item", u"- a b\n", u"- one two\n", 1, u"- on", u"x"},
        {"the last but one item", u"- a b\n", u"- one two\n", 198, u"- on", u"x"},
        {"a loose item", u"- a b\n\n", u"- one two\n\n", 100, u"- on", u"x"},
        {"an ordered item", u"1. a\n", u"7. one\n", 70, u"7. on", u"x"},
        {"a task item", u"- [ ] a\n", u"- [x] one\n", 64, u"- [x] on", u"x"},
        {"an item's nested list", u"- a\n  - b\n", u"- one\n  - two\n", 120, u"  - tw", u"x"},
        {"an item's second paragraph", u"- a\n\n  b\n\n", u"- one\n\n  two\n\n", 90, u"  tw", u"x"},
        {"a line break in an item", u"- a b\n", u"- one two\n", 127, u"- one", u"\n  "},
        {"emphasis closed in an item", u"- a\n", u"- *one\n", 128, u"- *one", u"*"},
        {"a quote in an item", u"- a\n", u"- > one\n", 63, u"- > on", u"x"},
        {"Return after an item", u"- a b\n", u"- one two\n", 150, u"- one two", u"\n- "},
        {"Return splitting an item", u"- a b\n", u"- one two\n", 130, u"- one", u"\n-"},
        {"Return after a loose item", u"- a b\n\n", u"- one two\n\n", 100, u"- one two", u"\n\n- "},
        {"Return after a task item", u"- [ ] a\n", u"- [x] one\n", 64, u"- [x] one", u"\n- [ ] "},
        {"Return after an ordered item", u"1. a\n", u"7. one\n", 70, u"7. one", u"\n8. "},
        {"Backspace joining an item to the one before", u"- a b\n", u"- one two\n", 150, u"", u"", 3},
        {"Backspace joining the next item", u"- a b\n", u"- one two\n", 150, u"- one two", u"", 3},
    };
    constexpr std::size_t items = 200;
    for (const Case& c : cases) {
        for (const std::u16string_view lineEnd : {u"\n", u"\r\n", u"\r"}) {
            SCOPED_TRACE(std::string(c.name) + (lineEnd == u"\n" ? ", LF" : lineEnd == u"\r" ? ", CR" : ", CR LF"));
            const std::u16string text = longList(c.item, c.middle, items, c.edited);
            // The first quote and the items before the edited one: the count is c.edited, and the
            // replaced index lies beyond it, so `middle` is not in this text.
            const std::u16string before = longList(c.item, c.middle, c.edited, items);
            // Without the closing quote, the length of `before` is the offset where the edited
            // item starts. For the tight item that is 10 units of quote plus 150 items of 6, so
            // 910, and "- on" puts the key at 914. For the join with the item before, it is 910
            // less 1, the line feed at 909.
            const std::size_t edited =
                before.size() - afterTheList.size() + c.middle.find(c.after) + c.after.size() - (c.after.empty() ? 1 : 0);
            const auto [document, at] = withLineEnds(text, lineEnd, edited);
            // The removed text is converted by itself, as its length depends on the line end: "\n-
            // " is 3 units with LF and 4 with CR LF. The start was converted above; for the join
            // at 909 it becomes 1060 with CR LF, as 151 line feeds come before it.
            const std::size_t removed = withLineEnds(text.substr(edited, c.removed), lineEnd, 0).first.size();
            auto session = sessionOf(document);
            const TMBFlowOwnerIndex previous(session, nullptr, nullptr);
            session.replaceSource({at, at + removed}, withLineEnds(c.typed, lineEnd, 0).first);
            // A receipt alone would also be given for a re-read of the whole list. Its `items`
            // part is what shows that the re-read stayed inside the list.
            ASSERT_TRUE(session.receipt() && session.receipt()->items) << "the item is re-read alone";
            const TMBFlowOwnerIndex rebased(session, nullptr, &previous);
            EXPECT_TRUE(rebased.rebased);
            const TMBFlowOwnerIndex fresh(session, nullptr, nullptr);
            expectSameContent(rebased, fresh);
            for (std::size_t item = 0; item < fresh.items.size(); ++item) {
                EXPECT_EQ(rebased.items[item].owner.path, fresh.items[item].owner.path) << "item " << item;
            }
        }
    }
}

// Keys in items here and there of a long list, each index rebased from the last one without anything read
// in between, so that the moves of the chunks taken over add up: the last one equals an index built from
// scratch.
TEST(OwnerIndexRebaseTest, KeysInSeveralItemsOfALongListAddTheirMovesUp)
{
    const unsigned seed = 20261217;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (const std::u16string_view item : {std::u16string_view(u"- alpha beta\n"), std::u16string_view(u"- [ ] a\n  - b\n\n")}) {
        // The edited item is given the same text as the rest, so all 300 items are alike.
        auto session = sessionOf(longList(item, item, 300, 0));
        std::vector<std::shared_ptr<const TMBFlowOwnerIndex>> kept{
            std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, nullptr)};
        int itemsRebased = 0;
        for (int step = 0; step < 40; ++step) {
            // A letter or a Backspace right after an item's marker, in any item but the first and the last.
            const std::u16string text(*session.buffer.text);
            std::vector<std::uint64_t> markers;
            // Finds the items of the outer list: a nested marker has spaces before it and does not
            // match "\n- ". The offset kept is the first unit of the item's text, 3 past the line
            // feed, or 7 when a task box "[ ] " follows the marker.
            for (std::size_t at = text.find(u"\n- "); at != std::u16string::npos; at = text.find(u"\n- ", at + 1))
                markers.push_back(at + 3 + (text.compare(at + 3, 4, u"[ ] ") == 0 ? 4 : 0));
            // With 300 markers this draws an index from 1 to 297, so the first item and those at
            // the very end of the list are not edited.
            const std::uint64_t at = markers[1 + random() % (markers.size() - 3)];
            // Backspace is skipped when the item's line is already empty, because deleting the
            // line feed would join lines and change the structure. The step types a letter
            // instead.
            if (random() % 3 == 0 && text[at] != u'\n')
                session.replaceSource({at, at + 1}, u"");
            else
                session.replaceSource({at, at}, std::u16string(1 + random() % 3, u'a' + random() % 26));
            itemsRebased += session.receipt() && session.receipt()->items ? 1 : 0;
            // Nothing in the new index is read before the next step. A single step may fall back
            // to a full build; the count below limits how many edits may miss the item path, and
            // the last index must be a rebased one.
            kept.push_back(std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, kept.back().get()));
        }
        EXPECT_GT(itemsRebased, 30) << "the item path must be exercised";
        EXPECT_TRUE(kept.back()->rebased);
        expectSameContent(*kept.back(), TMBFlowOwnerIndex(session, nullptr, nullptr));
    }
}

} // namespace
} // namespace TMB::Loftra
