/*
 * Checks that inline nodes carry both the right text and the right place in the source when the
 * two do not match unit for unit. Most tests parse a small document through a session, find a
 * block or inline with the helpers, and compare its slices with offsets counted in the source. A
 * few hand weaveBlock a block they built or copied, to reach its handling of empty content,
 * indents and bad line ranges directly. The joined content of a block leaves out quote markers and
 * pipe escapes, so one unit of it can stand for several source units.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/Refusal.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;

namespace {

// Walks the tree depth first with its own stack and tests the root as well. The result is a
// reference into the tree, so the session that holds the parse must outlive it. A missing kind
// throws, which fails the test at once without handing back a null.
const TMBBlock& firstOfKind(const TMBBlock& root, TMBBlockKind kind)
{
    std::vector<const TMBBlock*> pending{&root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == kind)
            return *block;
        // Pushed in reverse so that the first child is popped first; "first" then means first in
        // document order.
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            pending.push_back(&*child);
    }
    throw std::logic_error("no block of that kind");
}

// Looks at the given nodes and not at their children. A second match is reported as a failure
// without stopping the test, and the last match is returned.
const TMBInline& onlyOfKind(std::span<const TMBInline> nodes, TMBInlineKind kind)
{
    const TMBInline* found = nullptr;
    for (const TMBInline& node : nodes)
        if (node.kind == kind) {
            EXPECT_EQ(found, nullptr) << "more than one node of kind " << int(kind);
            found = &node;
        }
    if (!found)
        throw std::logic_error("no inline of that kind");
    return *found;
}

// Tests a block's own inlines before going down to its children. Only top-level inlines are looked
// at, so a code span inside emphasis would not be found.
const TMBInline& firstCodeSpan(const TMBBlock& root)
{
    std::vector<const TMBBlock*> pending{&root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        for (const TMBInline& node : block->inlines)
            if (node.kind == TMBInlineKind::codeSpan)
                return node;
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            pending.push_back(&*child);
    }
    throw std::logic_error("no code span");
}

std::vector<TMBSlice> sources(std::span<const TMBInline> nodes)
{
    std::vector<TMBSlice> out;
    for (const TMBInline& node : nodes)
        out.push_back(node.source);
    return out;
}

} // namespace

TEST(InlineWeavingTest, SoftBreakOfJoinedLinesMapsToTheSourceBetweenThem)
{
    struct Case {
        const char* name;
        std::u16string text;
        TMBBlockKind kind;
        TMBSlice breakSource;
    };
    const Case cases[] = {
        {"bare line feed", u"a\nb", TMBBlockKind::paragraph, {1, 2}},
        {"CR LF", u"a\r\nb", TMBBlockKind::paragraph, {1, 3}},
        // The line break and the second line's quote marker with its space.
        {"inside a block quote", u"> a\n> b", TMBBlockKind::paragraph, {3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession session(c.text);
        const TMBBlock& paragraph = firstOfKind(session.parseResult()->root, c.kind);
        ASSERT_EQ(paragraph.inlines.size(), 3u);
        // Each side of the break is one letter, so the three slices must meet without a gap. In
        // the quote, "a" is {2, 3}, the break {3, 6} and "b" {6, 7}.
        EXPECT_EQ(paragraph.inlines[0].source, (TMBSlice{c.breakSource.begin - 1, c.breakSource.begin}));
        EXPECT_EQ(paragraph.inlines[1].kind, TMBInlineKind::softBreak);
        EXPECT_EQ(paragraph.inlines[1].source, c.breakSource);
        EXPECT_EQ(paragraph.inlines[2].source, (TMBSlice{c.breakSource.end, c.breakSource.end + 1}));
    }
}

TEST(InlineWeavingTest, EscapedPipeOfATableCellCutsTheTextNode)
{
    // The cell's content is "a", "\|", "b": joined it reads "a|b", the pipe standing for two source units.
    const std::u16string text = u"| h |\n|---|\n| a\\|b |\n";
    const TMBLoftraSession session(text);
    const TMBBlock& table = firstOfKind(session.parseResult()->root, TMBBlockKind::table);
    // The header row and one body row; the delimiter line is no child of the table.
    ASSERT_EQ(table.children.size(), 2u);
    const TMBBlock& cell = table.children[1].children.at(0);
    const std::uint64_t a = text.find(u"a\\|b");
    EXPECT_EQ(cell.source, (TMBSlice{a, a + 4}));
    ASSERT_EQ(cell.inlines.size(), 3u);
    // The cell text starts at 14, so the slices are {14, 15}, {15, 17} and {17, 18}. Within a
    // single node the text and the source could not be matched unit by unit, since the pipe alone
    // takes up two source units.
    EXPECT_EQ(sources(cell.inlines), (std::vector<TMBSlice>{{a, a + 1}, {a + 1, a + 3}, {a + 3, a + 4}}));
    EXPECT_EQ(cell.inlines[0].text, u"a");
    EXPECT_EQ(cell.inlines[1].text, u"|");
    EXPECT_EQ(cell.inlines[1].content, (TMBSlice{a + 1, a + 3}));
    EXPECT_EQ(cell.inlines[2].text, u"b");
}

TEST(InlineWeavingTest, DoubledBackslashInACellStaysTwoUnits)
{
    const std::u16string text = u"| h |\n|---|\n| a\\\\b |\n";
    const TMBLoftraSession session(text);
    const TMBBlock& row = firstOfKind(session.parseResult()->root, TMBBlockKind::table).children.at(1);
    const TMBBlock& cell = row.children.at(0);
    const std::uint64_t a = text.find(u"a\\\\b");
    // "\\" is an escape of a backslash; the weaver sees both units where they stand.
    const TMBInline& escape = onlyOfKind(cell.inlines, TMBInlineKind::escape);
    // No pipe follows the backslashes, so the cell leaves both in the content, and inline parsing
    // then reads them as one escape: two source units, one unit of text.
    EXPECT_EQ(escape.source, (TMBSlice{a + 1, a + 3}));
    EXPECT_EQ(escape.text, u"\\");
}

TEST(InlineWeavingTest, CodeSpanInACellHalvesBackslashesBeforeAPipe)
{
    // Source "`a\\\|b`": the cell content reads "a", two backslashes, a pipe, "b" inside the backticks.
    const std::u16string text = u"| h |\n|---|\n| `a\\\\\\|b` |\n";
    const TMBLoftraSession session(text);
    const TMBBlock& cell = firstOfKind(session.parseResult()->root, TMBBlockKind::table).children.at(1).children.at(0);
    const std::uint64_t tick = text.find(u'`');
    const TMBInline& code = onlyOfKind(cell.inlines, TMBInlineKind::codeSpan);
    EXPECT_EQ(code.source, (TMBSlice{tick, tick + 8}));
    EXPECT_EQ(code.text, u"a\\|b");
    // Two steps shorten the text. The cell turns the third backslash and the pipe into a pipe, and
    // the code span then halves the remaining two backslashes. With the opening backtick at 14,
    // "a" comes from {15, 16}, the backslash from {16, 18}, the pipe from {18, 20} and "b" from
    // {20, 21}.
    EXPECT_EQ(code.unitSources(),
              (std::vector<TMBSlice>{
                  {tick + 1, tick + 2}, {tick + 2, tick + 4}, {tick + 4, tick + 6}, {tick + 6, tick + 7}}));
}

// Without a table cell there is neither a pipe escape nor halving, so the five units between the
// backticks come through as five.
TEST(InlineWeavingTest, CodeSpanOutsideACellKeepsItsBackslashes)
{
    const std::u16string text = u"x `a\\\\|b` y\n";
    const TMBLoftraSession session(text);
    const TMBInline& code = onlyOfKind(session.parseResult()->root.children.at(0).inlines, TMBInlineKind::codeSpan);
    EXPECT_EQ(code.text, u"a\\\\|b");
    EXPECT_EQ(TMBCodeSpanUnitSources(code).size(), 5u);
}

TEST(InlineWeavingTest, CodeSpansKeepUnitSourcesOnlyWhenTheirTextIsRewritten)
{
    struct Case {
        const char* name;
        std::u16string text;
        // What the node stores itself. It stays empty when the text stands verbatim in the source,
        // even if the block's lines were joined, as the fourth case shows.
        std::vector<TMBSlice> kept;
        // What the free function answers. It gives one slice per unit of text whether or not the
        // node stores them, so callers need not tell the two situations apart.
        std::vector<TMBSlice> units;
    };
    const Case cases[] = {
        {"verbatim", u"x `ab` y\n", {}, {{3, 4}, {4, 5}}},
        {"padding dropped", u"`` a ``\n", {{3, 4}}, {{3, 4}}},
        {"line break read as a space", u"`a\nb`\n", {{1, 2}, {2, 3}, {3, 4}}, {{1, 2}, {2, 3}, {3, 4}}},
        {"verbatim in a quote's joined lines", u"> x\n> `ab`\n", {}, {{7, 8}, {8, 9}}},
        {"a line break in a quote's joined lines", u"> `a\n> b`\n", {{3, 4}, {4, 7}, {7, 8}}, {{3, 4}, {4, 7}, {7, 8}}},
        {"a cell's pipe escape",
         u"| h |\n|---|\n| `a\\|b` |\n",
         {{15, 16}, {16, 18}, {18, 19}},
         {{15, 16}, {16, 18}, {18, 19}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBLoftraSession session(c.text);
        // In the quote with a line break, the space in the code text maps to {4, 7}: the line
        // feed, the quote marker and the space behind it.
        const TMBInline& code = firstCodeSpan(session.parseResult()->root);
        EXPECT_EQ(code.unitSources(), c.kept);
        EXPECT_EQ(TMBCodeSpanUnitSources(code), c.units);
    }
}

TEST(InlineWeavingTest, EmptyContentKeepsTheInlinesAsTheyWere)
{
    const TMBLoftraSession session(u"#\n\n# \n");
    for (const TMBBlock& heading : session.parseResult()->root.children) {
        EXPECT_EQ(heading.kind, TMBBlockKind::heading);
        EXPECT_TRUE(heading.inlines.empty());
    }
    // A copy, because the session's own parse is read-only here. The single blank inline added
    // next is a marker: it would vanish if weaving cleared the list before finding that there is
    // no content.
    TMBBlock heading = session.parseResult()->root.children.at(0);
    heading.inlines.resize(1);
    session.weaveBlock(heading, *session.buffer.text, {});
    EXPECT_EQ(heading.inlines.size(), 1u) << "nothing to weave replaces nothing";
}

TEST(InlineWeavingTest, IndentSpacesMapToTheEmptySliceAtTheLineStart)
{
    const TMBLoftraSession session(u"x\n");
    TMBBlock block;
    block.kind = TMBBlockKind::paragraph;
    block.lines = {{0, 1}};
    // One entry per content line: two spaces come before the line {0, 1}, so the joined content
    // reads as two spaces and "x". The spaces have no units of their own in the source, hence the
    // empty slice.
    block.indents = {2};
    session.weaveBlock(block, *session.buffer.text, {});
    // Two spaces mapped to {0,0} and the letter to {0,1}: the text node is cut between them.
    ASSERT_EQ(block.inlines.size(), 2u);
    EXPECT_EQ(block.inlines[0].source, (TMBSlice{0, 0}));
    EXPECT_EQ(block.inlines[0].text, u"  ");
    EXPECT_EQ(block.inlines[1].source, (TMBSlice{0, 1}));
    EXPECT_EQ(block.inlines[1].text, u"x");
}

TEST(InlineWeavingTest, ContentLinesOutsideTheSourceAreRefused)
{
    const TMBLoftraSession session(u"abc\n");
    struct Case {
        const char* name;
        TMBSlice line;
    };
    const Case cases[] = {
        {"reversed line", {3, 2}},
        {"line past the source", {2, 9}},
    };
    // The source has four units, so {2, 9} runs past its end, while {3, 2} lies inside it and is
    // refused for its order alone. Both give the same message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBBlock block;
        block.kind = TMBBlockKind::paragraph;
        block.lines = {c.line};
        EXPECT_EQ(refusalOf([&] { session.weaveBlock(block, *session.buffer.text, {}); }),
                  Refusal::outOfRange("block content exceeds source"));
    }
}

TEST(InlineWeavingTest, NestedBlocksAreWovenAtEveryDepth)
{
    const TMBLoftraSession session(u"> - item *one*\n>   > deep **two**\n");
    std::vector<const TMBBlock*> pending{&session.parseResult()->root};
    int paragraphs = 0;
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == TMBBlockKind::paragraph) {
            ++paragraphs;
            EXPECT_FALSE(block->inlines.empty());
        }
        for (const TMBBlock& child : block->children)
            pending.push_back(&child);
    }
    // Guards the loop above, which would pass without checking anything if no paragraph were
    // found. The two are the list item's text and the quote nested inside that item.
    EXPECT_EQ(paragraphs, 2);
}

// A short row is padded with generated empty cells (thousands in a wide table): with nothing to weave
// they stay records, and reading one still gives the empty cell block; cells with text are woven.
TEST(InlineWeavingTest, EmptyCellsStayRecordsAndCellsWithTextAreWoven)
{
    const TMBLoftraSession session(u"| a | b | c |\n|---|---|---|\n| *x* |  |\n");
    const TMBBlock& table = session.parseResult()->root.children[0];
    ASSERT_EQ(table.kind, TMBBlockKind::table);
    const TMBBlockList& body = table.children[1].children;
    const struct {
        std::size_t column;
        bool record;
        bool generated;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Asked before the cell is read through the list, so the answer cannot depend on that
        // read. Column 1 is written but empty and column 2 is padding; both are records, and only
        // the padding is marked as generated.
        EXPECT_EQ(body.cellRecord(c.column).has_value(), c.record);
        const TMBBlock& cell = body[c.column];
        EXPECT_EQ(cell.kind, TMBBlockKind::tableCell);
        EXPECT_EQ(cell.generated, c.generated);
        EXPECT_EQ(cell.inlines.empty(), c.record);
    }
    // The first two lines take 14 units each, so the body row starts at 28 and the emphasis, with
    // its stars, at 30.
    EXPECT_EQ(onlyOfKind(body[0].inlines, TMBInlineKind::emphasis).source, (TMBSlice{30, 33}));
}

TEST(InlineWeavingTest, DeepEmphasisIsWovenWithoutDeepRecursionInTheSession)
{
    // Emphasis nests without limit inside one paragraph; mapping and shifting walk it with their own stacks.
    const std::u16string stars(2000, u'*');
    // The 2000 stars on each side pair up into 1000 nested levels of strong emphasis, enough to
    // make a walk with one call per level costly in stack.
    TMBLoftraSession session(u"Intro.\n\n" + stars + u"a" + stars + u"\n\nEnd.\n");
    EXPECT_FALSE(session.parseResult()->root.children.at(1).inlines.empty());
    // The edit falls in the first paragraph, and the count of one reparse below shows that the
    // deep paragraph after it was not parsed again; its slices have to move along by one unit
    // instead.
    session.replaceSource({0, 0}, u"x");
    EXPECT_EQ(session.paragraphReparses(), 1u);
}
