// Table cells are held as records until something reads them as blocks: a reader must see exactly the
// blocks a cell of its own would be, wherever the cell moved, in every copy, and the markup written from
// the records must equal the markup written from the blocks.

#include "TMBCore/markdown/TMBMarkdown.h"

#include "support/BlockDump.h"

#include <gtest/gtest.h>

#include <utility>

using namespace TMB::Loftra;

namespace {

// Head and body rows, a short row filled with generated cells, every alignment, escaped pipes, empty
// cells, a table in a list item and one in a quote, inline content of every kind a cell takes.
constexpr std::u16string_view tables = u"| a | *b* | `c\\|d` | [l](u) |\n"
                                       u"|---|:--|:-:|--:|\n"
                                       u"| 1 | 2 |\n"
                                       u"|  | x [^n] | **y** |  |\n"
                                       u"\n"
                                       u"- h | i\n"
                                       u"  --|--\n"
                                       u"  j | k\n"
                                       u"\n"
                                       u"> p | q | r\n"
                                       u"> :-|-|-\n"
                                       u"> s\n"
                                       u"\n"
                                       u"[^n]: note\n";

// Every table cell of `block`'s subtree as (row list, index in it), in document order.
void collectCells(const TMBBlock& block, std::vector<std::pair<const TMBBlockList*, std::size_t>>& out)
{
    if (block.kind == TMBBlockKind::tableRow) {
        for (std::size_t index = 0; index < block.children.size(); ++index)
            out.emplace_back(&block.children, index);
        return;
    }
    for (const TMBBlock& child : block.children)
        collectCells(child, out);
}

std::vector<std::pair<const TMBBlockList*, std::size_t>> cellsOf(const TMBParseResult& parse)
{
    std::vector<std::pair<const TMBBlockList*, std::size_t>> cells;
    collectCells(parse.root, cells);
    return cells;
}

// Writes to every block of the subtree, as a session does when it weaves inlines into them.
void writeEveryBlock(TMBBlock& block)
{
    for (TMBBlock& child : block.children)
        writeEveryBlock(child);
}

void expectSameCell(const TMBBlock& expected, const TMBBlock& actual)
{
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.source, expected.source);
    EXPECT_EQ(actual.lines, expected.lines);
    EXPECT_EQ(actual.alignment, expected.alignment);
    EXPECT_EQ(actual.generated, expected.generated);
    EXPECT_TRUE(actual.children.empty());
    EXPECT_TRUE(actual.inlines.empty());
}

TEST(TableCellRecordsTest, RecordsReadAsTheBlocksTheyStandFor)
{
    const TMBParseResult parse = TMBBlockAtlas().scan(tables, TMBDialect::writing);
    const auto cells = cellsOf(parse);
    ASSERT_EQ(cells.size(), 22u);
    std::size_t generated = 0;
    for (const auto& [row, index] : cells) {
        const auto record = row->cellRecord(index);
        ASSERT_TRUE(record.has_value());
        const TMBBlock& cell = (*row)[index];
        expectSameCell(TMBTableCellBlock(*record), cell);
        EXPECT_EQ(row->source(index), cell.source);
        EXPECT_EQ(cell.lines, std::vector<TMBSlice>{cell.source});
        // Made once: a second read gives the same block, which the list knows as its child.
        EXPECT_EQ(&(*row)[index], &cell);
        EXPECT_EQ(row->indexOf(cell), index);
        generated += cell.generated ? 1 : 0;
    }
    EXPECT_EQ(generated, 4u); // two in the short body row, two in the quote's one-cell row
}

TEST(TableCellRecordsTest, RecordsMoveAndCopyLikeBlocks)
{
    // Blank lines in front move every cell; the moved records must read as the parse of the moved text.
    const std::u16string text(tables);
    const TMBParseResult expected = TMBBlockAtlas().scan(u"\n\n\n" + text, TMBDialect::writing);
    for (const bool readBefore : {false, true}) {
        SCOPED_TRACE(readBefore ? "cells read before the move" : "cells never read");
        TMBParseResult original = TMBBlockAtlas().scan(text, TMBDialect::writing);
        if (readBefore) {
            for (const auto& [row, index] : cellsOf(std::as_const(original)))
                (void)(*row)[index];
        }
        TMBParseResult moved = original;
        moved.root.children.shift(0, 3);
        moved.root.source = expected.root.source;
        const auto want = cellsOf(expected);
        const auto got = cellsOf(std::as_const(moved));
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            expectSameCell((*want[k].first)[want[k].second], (*got[k].first)[got[k].second]);
            EXPECT_EQ(got[k].first->source(got[k].second), (*want[k].first)[want[k].second].source);
        }
        const std::u16string movedText = u"\n\n\n" + text;
        EXPECT_EQ(TMB::Testing::dumpBlocks(moved.root, movedText), TMB::Testing::dumpBlocks(expected.root, movedText));
        // The original did not move.
        EXPECT_EQ(TMB::Testing::dumpBlocks(original.root, text),
                  TMB::Testing::dumpBlocks(TMBBlockAtlas().scan(text, TMBDialect::writing).root, text));
    }
}

TEST(TableCellRecordsTest, WritingToACellGivesItABlockOfItsOwn)
{
    TMBParseResult original = TMBBlockAtlas().scan(tables, TMBDialect::writing);
    TMBParseResult copy = original;
    TMBBlockList& row = copy.root.children[0].children[1].children;
    row[1].alignment = TMBCellAlignment::right;
    row[1].inlines.emplace_back();
    EXPECT_FALSE(row.cellRecord(1).has_value());
    EXPECT_TRUE(row.cellRecord(0).has_value());
    EXPECT_EQ(std::as_const(row)[1].alignment, TMBCellAlignment::right);
    const TMBBlockList& untouched = std::as_const(original).root.children[0].children[1].children;
    ASSERT_TRUE(untouched.cellRecord(1).has_value());
    EXPECT_EQ(untouched.cellRecord(1)->alignment, TMBCellAlignment::left);
    EXPECT_TRUE(untouched[1].inlines.empty());
    // A copy made after a cell was read takes the block the readers were given.
    const TMBBlock& read = untouched[2];
    const TMBParseResult later = original;
    EXPECT_EQ(&later.root.children[0].children[1].children[2], &read);
}

TEST(TableCellRecordsTest, MarkupFromRecordsEqualsMarkupFromBlocks)
{
    // A parse whose cells were all written to (as a session's are when it weaves them) holds blocks;
    // both must render the same in every dialect with tables, as HTML and as XHTML.
    const std::u16string text(tables);
    for (const TMBDialect dialect : {TMBDialect::extended, TMBDialect::writing}) {
        for (const bool xhtml : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(dialect)) + (xhtml ? " xhtml" : " html"));
            const TMBHTMLOptions options{.xhtml = xhtml};
            const TMBParseResult records = TMBBlockAtlas().scan(text, dialect);
            TMBParseResult blocks = records;
            writeEveryBlock(blocks.root);
            const auto cells = cellsOf(std::as_const(blocks));
            EXPECT_EQ(cells.size(), 22u);
            for (const auto& [row, index] : cells)
                EXPECT_FALSE(row->cellRecord(index).has_value());
            const std::string html = TMBRenderHTML(text, records, dialect, options);
            EXPECT_EQ(TMBRenderHTML(text, blocks, dialect, options), html);
            EXPECT_EQ(TMBRenderHTML(text, dialect, options), html);
            // The short row's generated cells are written too.
            const std::string generated = xhtml ? "<td style=\"text-align:right\"></td>" : "<td align=\"right\"></td>";
            EXPECT_NE(html.find(generated), std::string::npos) << html;
        }
    }
}

TEST(TableCellRecordsTest, BlockFieldsHeldBehindPointersAreOwnedValues)
{
    // Indents, math frames and container markers are held behind a pointer: a copy owns its own value,
    // an absent one reads as absent and compares as the optional it stands for.
    TMBBlock block;
    block.indents = {0, 2};
    block.math = TMBMathBlockFrame{.opening = {0, 2}, .closing = {5, 7}, .closingBodyBegin = 5};
    block.container = TMBContainerMarker{.marker = {0, 1}, .contentBegin = 2, .contentIndent = 2};
    TMBBlock copy = block;
    copy.indents[1] = 4;
    copy.indents.push_back(1);
    copy.math->closingBodyBegin = 6;
    copy.container.reset();
    EXPECT_EQ(block.indents, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(copy.indents, (std::vector<std::uint32_t>{0, 4, 1}));
    ASSERT_TRUE(block.math.has_value());
    EXPECT_EQ(block.math->closingBodyBegin, 5u);
    EXPECT_EQ(block.container->contentIndent, 2);
    EXPECT_FALSE(copy.container);
    EXPECT_FALSE(copy.math == block.math);
    EXPECT_FALSE(copy.container == block.container);
    const std::optional<TMBContainerMarker> absent = copy.container;
    EXPECT_FALSE(absent.has_value());
    const std::optional<TMBMathBlockFrame> frame = block.math;
    EXPECT_EQ(frame, *block.math);
    EXPECT_THROW((void)copy.container.value(), std::bad_optional_access);

    const TMBBlock empty;
    EXPECT_TRUE(empty.indents.empty());
    const std::span<const std::uint32_t> none = empty.indents;
    EXPECT_TRUE(none.empty());
    copy = empty;
    EXPECT_TRUE(copy.indents.empty());
    EXPECT_FALSE(copy.math.has_value());
    EXPECT_TRUE(copy.math == empty.math);
}

} // namespace
