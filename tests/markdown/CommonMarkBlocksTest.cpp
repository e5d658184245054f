// Every example of the CommonMark suite scans in every dialect into a well-formed block tree.

#include "support/CommonMarkExamples.h"
#include "support/TestData.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

namespace {

// Empty when every block lies inside its parent, after its previous sibling, and holds its lines.
std::string treeFault(const TMBBlock& block, std::size_t textSize)
{
    const auto within = [](const TMBSlice& inner, const TMBSlice& outer) {
        return inner.begin <= inner.end && outer.begin <= inner.begin && inner.end <= outer.end;
    };
    if (block.source.begin > block.source.end || block.source.end > textSize)
        return "source outside the text";
    for (const TMBSlice& line : block.lines) {
        if (!within(line, block.source))
            return "line outside its block";
    }
    std::uint64_t previousEnd = block.source.begin;
    for (const TMBBlock& child : block.children) {
        if (!within(child.source, block.source))
            return "child outside its parent";
        if (child.source.begin < previousEnd)
            return "child overlapping its sibling";
        previousEnd = child.source.end;
        if (std::string fault = treeFault(child, textSize); !fault.empty())
            return fault;
    }
    return {};
}

}  // namespace

TEST(CommonMarkBlocksTest, EveryExampleScansIntoNestedSlices)
{
    const auto examples = TMB::Testing::loadCommonMarkExamples(TMB::Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    ASSERT_GT(examples.size(), 600u);
    for (const auto& example : examples) {
        const std::u16string text = TMBFromUTF8(example.markdown);
        for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
            SCOPED_TRACE("example " + std::to_string(example.number) + " (" + example.section + "), dialect " +
                         std::to_string(static_cast<int>(dialect)));
            TMBParseResult result;
            ASSERT_NO_THROW(result = TMBBlockAtlas().scan(text, dialect));
            EXPECT_EQ(result.root.kind, TMBBlockKind::document);
            EXPECT_EQ(treeFault(result.root, text.size()), "");
        }
    }
}

TEST(CommonMarkBlocksTest, ExamplesCarryTheirSectionAndTabs)
{
    const auto examples = TMB::Testing::loadCommonMarkExamples(TMB::Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    ASSERT_FALSE(examples.empty());
    EXPECT_EQ(examples.front().number, 1);
    EXPECT_EQ(examples.front().section, "Tabs");
    EXPECT_EQ(examples.front().markdown, "\tfoo\tbaz\t\tbim\n");
    EXPECT_EQ(examples.front().html, "<pre><code>foo\tbaz\t\tbim\n</code></pre>\n");
    EXPECT_EQ(examples.back().number, static_cast<int>(examples.size()));
}
