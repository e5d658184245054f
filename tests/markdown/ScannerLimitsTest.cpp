// The scanner's limits: container depth, filler cells of tables, and inputs that must stay cheap.

#include "support/BlockDump.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace TMB::Loftra;

namespace {

const std::string nestingSentence = "Container nesting exceeds the supported 128 levels; source retained as text.";

std::u16string repeated(std::u16string_view unit, std::size_t count)
{
    std::u16string out;
    out.reserve(unit.size() * count);
    for (std::size_t k = 0; k < count; ++k)
        out += unit;
    return out;
}

// Follows the first child down as long as there is one; returns the kinds met, outermost first.
std::vector<TMBBlockKind> firstChildChain(const TMBBlock& root, const TMBBlock** innermost)
{
    std::vector<TMBBlockKind> kinds;
    const TMBBlock* block = &root;
    while (!block->children.empty()) {
        block = &block->children.front();
        kinds.push_back(block->kind);
    }
    *innermost = block;
    return kinds;
}

} // namespace

TEST(ScannerLimitsTest, NestingStopsAtTheSupportedDepth)
{
    struct Case {
        const char* name;
        std::u16string input;
        std::size_t containers; // quotes, or list items, on the first-child chain
        TMBBlockKind container;
        std::size_t diagnostics;
        std::u16string innermostText; // the first line of the innermost paragraph
    };
    const Case cases[] = {
        {"127 quotes", repeated(u">", 127) + u"x", 127, TMBBlockKind::blockQuote, 0, u"x"},
        {"128 quotes", repeated(u">", 128) + u"x", 128, TMBBlockKind::blockQuote, 1, u"x"},
        {"130 quotes keep the rest as text", repeated(u">", 130) + u"x", 128, TMBBlockKind::blockQuote, 1, u">>x"},
        {"130 list items", repeated(u"- ", 130) + u"x", 128, TMBBlockKind::listItem, 1, u"- - x"},
        {"two deep containers, two sentences", repeated(u">", 129) + u"x\n\n" + repeated(u"- ", 129) + u"y", 128,
         TMBBlockKind::blockQuote, 2, u">x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBParseResult result = TMBBlockAtlas().scan(c.input, TMBDialect::writing);
        const TMBBlock* innermost = nullptr;
        const auto chain = firstChildChain(result.root, &innermost);
        EXPECT_EQ(std::count(chain.begin(), chain.end(), c.container), static_cast<std::ptrdiff_t>(c.containers));
        ASSERT_EQ(innermost->kind, TMBBlockKind::paragraph);
        ASSERT_FALSE(innermost->lines.empty());
        const TMBSlice first = innermost->lines.front();
        EXPECT_EQ(std::u16string_view(c.input).substr(first.begin, first.end - first.begin), c.innermostText);
        EXPECT_EQ(result.diagnostics, std::vector<std::string>(c.diagnostics, nestingSentence));
    }
}

TEST(ScannerLimitsTest, RetainedTextKeepsEveryLineAndItsPendingSpaces)
{
    // The container at the limit keeps its lines as they stand, blank lines and split tabs included.
    const std::u16string text =
        repeated(u">", 128) + u"a\n" + repeated(u">", 128) + u"\n" + repeated(u">", 128) + u"\tb";
    const TMBParseResult result = TMBBlockAtlas().scan(text, TMBDialect::commonMark);
    const TMBBlock* innermost = nullptr;
    firstChildChain(result.root, &innermost);
    ASSERT_EQ(innermost->kind, TMBBlockKind::paragraph);
    EXPECT_EQ(innermost->lines, (std::vector<TMBSlice>{{128, 129}, {258, 258}, {388, 389}}));
    EXPECT_EQ(innermost->indents, (std::vector<std::uint32_t>{0, 0, 3}));
    EXPECT_EQ(innermost->source, (TMBSlice{128, text.size()}));
}

TEST(ScannerLimitsTest, DeepInputDoesNotExhaustTheStack)
{
    // Far deeper than the limit, in every container kind; nothing may recurse past it.
    const std::size_t depth = 50000;
    const std::u16string inputs[] = {
        repeated(u">", depth) + u"x\n" + repeated(u">", depth) + u"y",
        repeated(u"- ", depth) + u"x",
        repeated(u"1. ", depth) + u"x",
        repeated(u"> - ", depth) + u"x",
    };
    for (const std::u16string& input : inputs) {
        const TMBParseResult result = TMBBlockAtlas().scan(input, TMBDialect::writing);
        EXPECT_EQ(result.diagnostics, std::vector<std::string>{nestingSentence});
    }
}

namespace {

// The made-up cells of a table's rows.
std::size_t generatedCells(const TMBBlock& table)
{
    std::size_t generated = 0;
    for (const TMBBlock& row : table.children)
        generated += std::count_if(row.children.begin(), row.children.end(),
                                   [](const TMBBlock& cell) { return cell.generated; });
    return generated;
}

// The number of cells of each body row of a table.
std::vector<std::size_t> bodyRowCells(const TMBBlock& table)
{
    std::vector<std::size_t> counts;
    for (std::size_t r = 1; r < table.children.size(); ++r)
        counts.push_back(table.children[r].children.size());
    return counts;
}

std::vector<std::size_t> rowCells(std::initializer_list<std::pair<std::size_t, std::size_t>> runs)
{
    std::vector<std::size_t> counts;
    for (const auto& [rows, cells] : runs)
        counts.insert(counts.end(), rows, cells);
    return counts;
}

} // namespace

TEST(ScannerLimitsTest, GeneratedCellsOfOneTableAreBoundedAndEveryRowStays)
{
    // 1025 columns over one-cell rows: each row needs 1024 made-up cells, so 64 rows reach the bound of
    // 65,536 exactly. The rows after them are rows all the same, with only their own cell.
    const std::size_t columns = 1025;
    const std::u16string header = u"|" + repeated(u"a|", columns) + u"\n";
    const std::u16string delimiter = u"|" + repeated(u"-|", columns) + u"\n";
    const std::u16string text = header + delimiter + repeated(u"x\n", 100) + u"|y|z|\n";
    const TMBParseResult result = TMBBlockAtlas().scan(text, TMBDialect::extended);

    ASSERT_EQ(result.root.children.size(), 1u);
    const TMBBlock& table = result.root.children[0];
    ASSERT_EQ(table.kind, TMBBlockKind::table);
    EXPECT_EQ(table.source, (TMBSlice{0, text.size()}));
    EXPECT_EQ(table.children[0].children.size(), columns);
    EXPECT_EQ(bodyRowCells(table), rowCells({{64, columns}, {36, 1}, {1, 2}}));
    EXPECT_EQ(generatedCells(table), 65536u);
    const TMBBlock& lastRow = table.children.back();
    EXPECT_EQ(lastRow.children[1].source, (TMBSlice{text.size() - 3, text.size() - 2})) << "the row's own \"z\"";
}

TEST(ScannerLimitsTest, GeneratedCellsOfOneDocumentAreBounded)
{
    // Many wide tables side by side share one bound: 48 rows of the first table and 16 of the second
    // reach it; the second's later rows and a third table's short row keep only their own cells.
    const std::size_t columns = 1025;
    const std::u16string head = u"|" + repeated(u"a|", columns) + u"\n|" + repeated(u"-|", columns) + u"\n";
    const std::u16string text = head + repeated(u"x\n", 48) + u"\n" + head + repeated(u"x\n", 20) + u"\n" + head +
                                u"|" + repeated(u"b|", columns) + u"\nx\n";
    const TMBParseResult result = TMBBlockAtlas().scan(text, TMBDialect::writing);

    ASSERT_EQ(result.root.children.size(), 3u);
    const TMBBlock& first = result.root.children[0];
    const TMBBlock& second = result.root.children[1];
    const TMBBlock& third = result.root.children[2];
    ASSERT_EQ(first.kind, TMBBlockKind::table);
    ASSERT_EQ(second.kind, TMBBlockKind::table);
    ASSERT_EQ(third.kind, TMBBlockKind::table);
    EXPECT_EQ(bodyRowCells(first), rowCells({{48, columns}}));
    EXPECT_EQ(bodyRowCells(second), rowCells({{16, columns}, {4, 1}}));
    EXPECT_EQ(bodyRowCells(third), rowCells({{1, columns}, {1, 1}}));
    EXPECT_EQ(generatedCells(first) + generatedCells(second) + generatedCells(third), 65536u);
}

TEST(ScannerLimitsTest, TitlesOverInterruptingLinesKeepTheirTree)
{
    // Each definition's title runs on to the next one's quote and fails on the text after it; every try
    // reads only as far as that quote, so the lines cost a constant each.
    const std::size_t pairs = 2000;
    const std::u16string text = repeated(u"[a]: /u 'x\n# h\n", pairs);
    const TMBParseResult result = TMBBlockAtlas().scan(text, TMBDialect::writing);
    ASSERT_EQ(result.root.children.size(), 2 * pairs);
    for (std::size_t k = 0; k < result.root.children.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(result.root.children[k].kind, k % 2 == 0 ? TMBBlockKind::paragraph : TMBBlockKind::heading);
    }
    EXPECT_TRUE(result.references.empty());
}

// Inline nodes hold 32-bit offsets, so a longer text is refused as a whole before a unit of it is read:
// the text here lies in address space that may not be read at all, so reading any of it fails loudly.
TEST(ScannerLimitsTest, TextBeyondThirtyTwoBitOffsetsIsRefusedBeforeItIsRead)
{
    constexpr std::uint64_t largest = 0xFFFF'FFFFu;
    const std::size_t reserved = (2 * largest + 4) * sizeof(char16_t);
    void* unreadable = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    const struct Case {
        const char* name;
        std::uint64_t units;
    } cases[] = {
        {"one unit too long", largest + 1}, {"two units too long", largest + 2}, {"twice the range", 2 * largest}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string_view text(static_cast<const char16_t*>(unreadable), c.units);
        EXPECT_THROW(TMBBlockAtlas().scan(text, TMBDialect::writing), std::length_error);
    }
    munmap(unreadable, reserved);
}
