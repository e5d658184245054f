// Inline trees nest as deep as their input; destroying, copying and comparing them must not recurse.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

namespace {

// A chain of emphasis nodes `depth` deep around one text node.
TMBInline chain(std::size_t depth)
{
    // The leaf sits in the middle of an imagined source with one star per level: for depth 2 that
    // source is "**a**", the letter covers 2-3, and the parents get the sources 1-4 and 0-5 with
    // the contents 2-3 and 1-4.
    TMBInline leaf;
    leaf.kind = TMBInlineKind::text;
    leaf.text = u"a";
    leaf.source = leaf.content = {depth, depth + 1};
    TMBInline node = std::move(leaf);
    for (std::size_t i = depth; i-- > 0;) {
        TMBInline parent;
        parent.kind = TMBInlineKind::emphasis;
        parent.source = {i, 2 * depth + 1 - i};
        parent.content = {i + 1, 2 * depth - i};
        // Both moves hand over the finished subtree, so a level costs the same at any depth;
        // copying here would duplicate the whole chain once per level.
        parent.children.push_back(std::move(node));
        node = std::move(parent);
    }
    return node;
}

// Counts the steps down through first children, so a node without children has depth 0 and
// chain(3) has depth 3. Later siblings are ignored. A loop is needed because a recursive walk
// could overflow the stack on these trees.
std::size_t depthOf(const TMBInline& root)
{
    std::size_t depth = 0;
    for (const TMBInline* node = &root; !node->children.empty(); node = &node->children.front()) {
        ++depth;
    }
    return depth;
}

// Walks the same first-child path as depthOf and returns the node itself, so that a test can
// change the bottom of a tree in place.
TMBInline& deepest(TMBInline& root)
{
    TMBInline* node = &root;
    while (!node->children.empty()) {
        node = &node->children.front();
    }
    return *node;
}

} // namespace

TEST(InlineTreeTest, DeepTreesAreCopiedComparedAndDestroyedWithoutRecursion)
{
    // Deep enough that one call frame per level would be likely to exhaust an ordinary stack, so a
    // recursive copy, comparison or destructor shows up as a crash.
    constexpr std::size_t depth = 200'000;
    const TMBInline original = chain(depth);
    TMBInline copy = original;
    EXPECT_EQ(depthOf(copy), depth);
    EXPECT_TRUE(copy == original);

    deepest(copy).text = u"b";
    EXPECT_FALSE(copy == original) << "a difference at the bottom is found";
    EXPECT_EQ(deepest(const_cast<TMBInline&>(original)).text, u"a") << "the copy shares nothing";

    TMBInline assigned;
    assigned = original;
    EXPECT_TRUE(assigned == original);
    // Assigning a short chain drops the 200,000 levels the target held, so assignment too has to
    // free a deep tree without recursion.
    assigned = chain(3);
    EXPECT_EQ(depthOf(assigned), 3u);
}

TEST(InlineTreeTest, MovedFromNodesAreEmpty)
{
    TMBInline source = chain(2);
    source.setTitle(u"t");
    source.setUnitSources({{0, 1}});
    // The copy is taken before the move, which empties the source's children, text, title and unit
    // sources.
    const TMBInline expected = source;
    TMBInline moved = std::move(source);
    EXPECT_TRUE(moved == expected);
    EXPECT_TRUE(source.children.empty());
    EXPECT_TRUE(source.text.empty());
    EXPECT_TRUE(source.title().empty());
    EXPECT_TRUE(source.unitSources().empty());
    EXPECT_FALSE(source.rare);
    EXPECT_EQ(source.source, expected.source) << "scalars are copied";

    TMBInline target;
    target = std::move(moved);
    EXPECT_TRUE(target == expected);
    EXPECT_TRUE(moved.children.empty());

    // Taking over one's own child keeps it alive while the old children go.
    TMBInline parent = chain(3);
    parent = std::move(parent.children.front());
    EXPECT_EQ(depthOf(parent), 2u);
}

TEST(InlineTreeTest, EqualityComparesEveryField)
{
    const TMBInline base = chain(2);
    // Applies one change to a fresh copy of the base and reports whether the two then compare
    // unequal, so a changed field that the comparison leaves out makes its line fail.
    const auto differs = [&](auto change) {
        TMBInline other = base;
        change(other);
        return !(other == base);
    };
    EXPECT_TRUE(differs([](TMBInline& n) { n.kind = TMBInlineKind::strong; }));
    EXPECT_TRUE(differs([](TMBInline& n) { n.source.end += 1; }));
    EXPECT_TRUE(differs([](TMBInline& n) { n.content.begin += 1; }));
    EXPECT_TRUE(differs([](TMBInline& n) { n.setTitle(u"x"); }));
    EXPECT_TRUE(differs([](TMBInline& n) { n.setUnitSources({{0, 1}}); }));
    // The root still has one child here and only the leaf below that child is gone, so the
    // comparison must look past the first level.
    EXPECT_TRUE(differs([](TMBInline& n) { n.children.front().children.clear(); }));
    EXPECT_TRUE(differs([](TMBInline& n) { n.children.push_back(TMBInline()); }));
    // A copy left unchanged must stay equal; without this line a comparison that always said
    // unequal would pass.
    EXPECT_FALSE(differs([](TMBInline&) {}));
}

TEST(InlineTreeTest, TitlesAndUnitSourcesAreOwnedValues)
{
    // Both are held behind one pointer: a copy must own its own values, an emptied one reads as empty,
    // and a node whose both are empty again holds nothing, so that it equals a node that never had any.
    TMBInline link;
    link.setTitle(u"a title");
    link.setUnitSources({{0, 1}, {1, 3}});
    TMBInline copy = link;
    copy.setTitle(u"changed");
    copy.editedUnitSources()[1] = {5, 6};
    std::vector<TMBSlice> grown = copy.unitSources();
    grown.push_back({6, 7});
    copy.setUnitSources(grown);
    EXPECT_EQ(link.title(), u"a title");
    EXPECT_EQ(link.unitSources(), (std::vector<TMBSlice>{{0, 1}, {1, 3}}));
    EXPECT_EQ(copy.title(), u"changed");
    EXPECT_EQ(copy.unitSources().size(), 3u);

    grown.erase(grown.begin());
    grown[0] = {5, 6};
    copy.setUnitSources(grown);
    EXPECT_EQ(copy.unitSources(), (std::vector<TMBSlice>{{5, 6}, {6, 7}}));
    copy.setTitle(u"");
    EXPECT_TRUE(copy.title().empty());
    EXPECT_TRUE(copy.rare) << "the unit sources are still held";
    copy.setUnitSources({});
    EXPECT_FALSE(copy.rare);
    EXPECT_TRUE(copy == TMBInline());
    EXPECT_TRUE(copy.editedUnitSources().empty());

    const TMBInline leaf;
    EXPECT_TRUE(leaf.unitSources().empty());
    EXPECT_TRUE(leaf.title().empty());
}

TEST(InlineTreeTest, DeepEmphasisFromTextIsWovenWalkedAndDropped)
{
    // 200,000 stars around one letter nest 100,000 strong nodes.
    constexpr std::size_t stars = 200'000;
    const std::u16string text = std::u16string(stars, u'*') + u"a" + std::u16string(stars, u'*');
    std::vector<TMBInline> nodes = TMBInlineWeaver().weave(text, {0, text.size()}, {}, TMBDialect::writing);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(depthOf(nodes[0]), stars / 2);
    EXPECT_EQ(nodes[0].kind, TMBInlineKind::strong);
    EXPECT_EQ(nodes[0].source, (TMBSlice{0, text.size()}));
    const std::vector<TMBInline> copy = nodes;
    EXPECT_TRUE(copy == nodes);
}
