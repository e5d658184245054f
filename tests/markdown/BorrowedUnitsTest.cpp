// Inline nodes woven for a block that outlives its caller borrow their units from the shared source
// storage the block keeps: they read as the nodes that copy their units do, and every copy of a block
// or a node still reads them after the storage's other holders and the original block are gone (under
// the address sanitizer a pointer left into freed storage fails these tests).

#include "TMBCore/markdown/TMBMarkdown.h"
#include "support/InlineDump.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace TMB::Loftra;
using TMB::Testing::dumpInlines;

namespace {

struct SourceCase {
    const char* name;
    std::u16string markdown;
};

// Each case holds text nodes of four units or more; the dialect with tables, footnotes and math.
const SourceCase sourceCases[] = {
    {"prose over two lines", u"A first line of plain prose\nand its second line.\n"},
    {"emphasis, code and a link",
     u"Some *emphasised words* and `a code span` with [a link text](https://example.org \"its title\").\n"},
    {"escapes and references split text", u"Before \\* between &amp; after the references.\n"},
    {"heading and indented continuation", u"# A heading's words\n\nA paragraph\n   continued indented.\n"},
    {"table cells", u"| first cell | second cell |\n| --- | --- |\n| body words | more words |\n"},
    {"lines ended by CR LF", u"Windows line one\r\nand line two\r\n"},
    {"list items and quotes", u"- an item's text\n  > a quoted paragraph\n"},
};

bool holdsInlines(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading ||
           block.kind == TMBBlockKind::tableCell;
}

// Every block of the tree that holds inlines, in document order.
void eachInlineBlock(TMBBlock& block, const std::function<void(TMBBlock&)>& visit)
{
    for (TMBBlock& child : block.children)
        eachInlineBlock(child, visit);
    if (holdsInlines(block))
        visit(block);
}

// The scanned tree with its inlines woven, the text nodes borrowing from `storage` when one is given.
TMBParseResult wovenParse(std::u16string_view source, const std::shared_ptr<const std::u16string>& storage)
{
    TMBParseResult parse = TMBBlockAtlas().scan(source, TMBDialect::writing);
    eachInlineBlock(parse.root, [&](TMBBlock& block) {
        if (storage)
            TMBWeaveBlockInlines(block, source, storage, parse.references, TMBDialect::writing,
                                 TMBCellCodeSpanEscapes::halved);
        else if (auto nodes = TMBBlockInlines(source, block, parse.references, TMBDialect::writing,
                                              TMBCellCodeSpanEscapes::halved))
            block.inlines = std::move(*nodes);
    });
    return parse;
}

} // namespace

TEST(BorrowedUnitsTest, BorrowingNodesReadAsCopyingNodes)
{
    for (const SourceCase& c : sourceCases) {
        SCOPED_TRACE(c.name);
        const auto storage = std::make_shared<const std::u16string>(c.markdown);
        TMBParseResult borrowing = wovenParse(*storage, storage);
        TMBParseResult copying = wovenParse(c.markdown, nullptr);
        std::vector<std::string> expected;
        eachInlineBlock(copying.root, [&](TMBBlock& block) { expected.push_back(dumpInlines(block.inlines)); });
        std::vector<std::string> actual;
        std::size_t borrowed = 0;
        eachInlineBlock(borrowing.root, [&](TMBBlock& block) {
            actual.push_back(dumpInlines(block.inlines));
            borrowed += TMB::Testing::borrowedTextCount(block.inlines);
            EXPECT_EQ(block.inlines.storage(), storage);
        });
        EXPECT_EQ(actual, expected);
        EXPECT_GT(borrowed, 0u) << "some text node borrows its units";
    }
}

TEST(BorrowedUnitsTest, CopiesOfBlocksAndNodesOutliveTheSource)
{
    for (const SourceCase& c : sourceCases) {
        SCOPED_TRACE(c.name);
        TMBParseResult copying = wovenParse(c.markdown, nullptr);
        std::vector<std::string> expected;
        eachInlineBlock(copying.root, [&](TMBBlock& block) { expected.push_back(dumpInlines(block.inlines)); });

        auto storage = std::make_shared<const std::u16string>(c.markdown);
        std::optional<TMBParseResult> borrowing = wovenParse(*storage, storage);
        std::vector<TMBBlock> blockCopies;
        std::vector<TMBBlock> assignedCopies;
        std::vector<TMBBlock> shiftedCopies;
        std::vector<std::vector<TMBInline>> nodeCopies;
        eachInlineBlock(borrowing->root, [&](TMBBlock& block) {
            blockCopies.push_back(block);
            assignedCopies.emplace_back().inlines = block.inlines;
            shiftedCopies.push_back(TMBShiftedBlock(block, 0));
            nodeCopies.emplace_back(block.inlines.begin(), block.inlines.end());
        });
        borrowing.reset();
        storage.reset();

        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(dumpInlines(blockCopies[i].inlines), expected[i]);
            EXPECT_EQ(dumpInlines(assignedCopies[i].inlines), expected[i]);
            EXPECT_EQ(dumpInlines(shiftedCopies[i].inlines), expected[i]);
            EXPECT_EQ(dumpInlines(nodeCopies[i]), expected[i]);
            EXPECT_EQ(TMB::Testing::borrowedTextCount(nodeCopies[i]), 0u)
                << "a node copied out of its block holds its units";
        }
        // A copy of a copy keeps the storage too.
        std::vector<TMBBlock> secondCopies = blockCopies;
        blockCopies.clear();
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(dumpInlines(secondCopies[i].inlines), expected[i]);
    }
}

TEST(BorrowedUnitsTest, BlocksOfTextsHeldInPlaceKeepNoStorage)
{
    // Texts of three units or fewer are held in place, so these blocks borrow nothing.
    const SourceCase cases[] = {
        {"one-word list items", u"- a\n- b\n"},
        {"short headings", u"# h\n\n## *i*\n"},
        {"task items", u"- [ ] a\n- [x] b\n"},
        {"one-letter table cells", u"| a | b |\n|---|---|\n| c | d |\n"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto storage = std::make_shared<const std::u16string>(c.markdown);
        TMBParseResult borrowing = wovenParse(*storage, storage);
        TMBParseResult copying = wovenParse(c.markdown, nullptr);
        std::vector<std::string> expected;
        eachInlineBlock(copying.root, [&](TMBBlock& block) { expected.push_back(dumpInlines(block.inlines)); });
        std::vector<std::string> actual;
        eachInlineBlock(borrowing.root, [&](TMBBlock& block) {
            actual.push_back(dumpInlines(block.inlines));
            EXPECT_EQ(block.inlines.storage(), nullptr);
        });
        EXPECT_EQ(actual, expected);
        EXPECT_FALSE(actual.empty());
    }
}
