// Every example of the CommonMark suite scans in every dialect into a well-formed block tree.

#include "support/BlockDump.h"
#include "support/CommonMarkExamples.h"
#include "support/TestData.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

TEST(CommonMarkBlocksTest, EveryExampleScansIntoNestedSlices)
{
    const auto examples =
        TMB::Testing::loadCommonMarkExamples(TMB::Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    // Without this check a spec file that yields no examples would leave the loop empty and the
    // test green.
    ASSERT_GT(examples.size(), 600u);
    for (const auto& example : examples) {
        const std::u16string text = TMBFromUTF8(example.markdown);
        for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
            SCOPED_TRACE("example " + std::to_string(example.number) + " (" + example.section + "), dialect " +
                         std::to_string(static_cast<int>(dialect)));
            // Declared outside the assertion because the macro runs its statement in a block of
            // its own.
            TMBParseResult result;
            ASSERT_NO_THROW(result = TMBBlockAtlas().scan(text, dialect));
            EXPECT_EQ(result.root.kind, TMBBlockKind::document);
            // The helper returns a description of what is wrong with the tree, so the empty string
            // is the passing result; the text's length bounds the slices.
            EXPECT_EQ(TMB::Testing::blockTreeFault(result.root, text.size()), "");
        }
    }
}

TEST(CommonMarkBlocksTest, ExamplesCarryTheirSectionAndTabs)
{
    const auto examples =
        TMB::Testing::loadCommonMarkExamples(TMB::Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    ASSERT_FALSE(examples.empty());
    EXPECT_EQ(examples.front().number, 1);
    EXPECT_EQ(examples.front().section, "Tabs");
    // The spec file writes tabs as arrows, so real tabs here show that the loader turned them
    // back.
    EXPECT_EQ(examples.front().markdown, "\tfoo\tbaz\t\tbim\n");
    EXPECT_EQ(examples.front().html, "<pre><code>foo\tbaz\t\tbim\n</code></pre>\n");
    // Holds when numbering starts at one and no example is skipped or counted twice.
    EXPECT_EQ(examples.back().number, static_cast<int>(examples.size()));
}
