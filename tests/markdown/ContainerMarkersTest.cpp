// The scanner's record of how each block quote and list item opens: its marker, where its content
// starts on its first line and the content column its later lines continue at.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <vector>

using namespace TMB::Loftra;

namespace {

// The block quotes and list items of a tree, outermost first, along first children.
std::vector<const TMBBlock*> containersAlongFirstChildren(const TMBBlock& root)
{
    // The pointers refer into the tree, so the caller must keep the parse result alive while using
    // them.
    std::vector<const TMBBlock*> containers;
    // The loop has no step expression: the body moves to the first child, and the condition
    // ensures that there is one. Blocks of other kinds on the way, such as the list around an
    // item, are passed through without being recorded.
    for (const TMBBlock* block = &root; !block->children.empty();) {
        block = &block->children.front();
        if (block->kind == TMBBlockKind::blockQuote || block->kind == TMBBlockKind::listItem)
            containers.push_back(block);
    }
    return containers;
}

} // namespace

TEST(ContainerMarkersTest, RecordsMarkerAndContentStartAsTheScannerReadsThem)
{
    struct Case {
        const char* name;
        std::u16string source;
        std::vector<TMBContainerMarker> expected; // outermost first
    };
    // The marker and contentBegin are source offsets, contentIndent is a column count. They part
    // ways in "-\ta", where the content starts at offset 2 but the tab reaches column 4, and in
    // the task item, where it starts after the box at 7 while later lines need only column 2. A
    // nested container counts its indent from its parent's content: in "> - a" the item's content
    // begins at offset 4 with indent 2.
    const Case cases[] = {
        {"bullet item", u"- a", {{.marker = {0, 1}, .contentBegin = 2, .contentIndent = 2}}},
        {"ordered item", u"10. a", {{.marker = {0, 3}, .contentBegin = 4, .contentIndent = 4}}},
        {"indented item", u"  * a", {{.marker = {2, 3}, .contentBegin = 4, .contentIndent = 4}}},
        {"four spaces after the marker", u"-    a", {{.marker = {0, 1}, .contentBegin = 5, .contentIndent = 5}}},
        {"five spaces: content one column after the marker",
         u"-     code",
         {{.marker = {0, 1}, .contentBegin = 2, .contentIndent = 2}}},
        {"blank first line", u"-   \n  a", {{.marker = {0, 1}, .contentBegin = 4, .contentIndent = 2}}},
        {"tab after the marker", u"-\ta", {{.marker = {0, 1}, .contentBegin = 2, .contentIndent = 4}}},
        {"task item: content after the box", u"- [ ]  a", {{.marker = {0, 1}, .contentBegin = 7, .contentIndent = 2}}},
        {"quote with a space", u"> a", {{.marker = {0, 1}, .contentBegin = 2, .contentIndent = 2}}},
        {"quote without a space", u">a", {{.marker = {0, 1}, .contentBegin = 1, .contentIndent = 1}}},
        {"list item in a quote",
         u"> - a",
         {{.marker = {0, 1}, .contentBegin = 2, .contentIndent = 2},
          {.marker = {2, 3}, .contentBegin = 4, .contentIndent = 2}}},
        {"quote in a list item",
         u"- > a",
         {{.marker = {0, 1}, .contentBegin = 2, .contentIndent = 2},
          {.marker = {2, 3}, .contentBegin = 4, .contentIndent = 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBParseResult result = TMBBlockAtlas().scan(c.source, TMBDialect::writing);
        const std::vector<const TMBBlock*> containers = containersAlongFirstChildren(result.root);
        // Both lists are indexed together below, so a difference in length has to end the test
        // here.
        ASSERT_EQ(containers.size(), c.expected.size());
        for (std::size_t i = 0; i < containers.size(); ++i) {
            // Checked with an assertion because the next line dereferences the optional.
            ASSERT_TRUE(containers[i]->container);
            EXPECT_EQ(*containers[i]->container, c.expected[i]) << "container " << i;
        }
    }
}

TEST(ContainerMarkersTest, OnlyQuotesAndListItemsCarryOne)
{
    const TMBParseResult result = TMBBlockAtlas().scan(u"# h\n\n- a\n\n> b\n\n```\nc\n```\n", TMBDialect::writing);
    // An explicit stack visits the whole tree, not just first children; the order of the visits
    // doesn't matter to the check.
    std::vector<const TMBBlock*> pending{&result.root};
    while (!pending.empty()) {
        // The reference is to the block in the tree, not to the stack's entry, so it stays valid
        // after pop_back and while children are pushed.
        const TMBBlock& block = *pending.back();
        pending.pop_back();
        const bool framed = block.kind == TMBBlockKind::blockQuote || block.kind == TMBBlockKind::listItem;
        // Tests both directions: a quote or item without a record fails, and so does a record on
        // another kind, the document root included.
        EXPECT_EQ(block.container.has_value(), framed) << static_cast<int>(block.kind);
        for (const TMBBlock& child : block.children)
            pending.push_back(&child);
    }
}
