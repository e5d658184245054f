// Over every example of the CommonMark suite, the inline content of each paragraph, heading and table
// cell weaves into top-level nodes whose sources tile that content exactly, and every child lies
// inside its parent; a block's model nodes give every text leaf the units it covers.

#include "support/CommonMarkExamples.h"
#include "support/InlineDump.h"
#include "support/TestData.h"

#include "TMBCore/markdown/TMBBlockAtlas.h"
#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

namespace {

// The content the editing session hands to the weaver: the block's lines joined with LF, each line
// after the spaces its split tab left over.
std::u16string flattenedContent(std::u16string_view text, const TMBBlock& block)
{
    std::u16string content;
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        if (i > 0) {
            content += u'\n';
        }
        content.append(i < block.indents.size() ? block.indents[i] : 0, u' ');
        const TMBSlice line = block.lines[i];
        content += text.substr(line.begin, line.end - line.begin);
    }
    return content;
}

void collectInlineBlocks(const TMBBlock& root, std::vector<const TMBBlock*>& out)
{
    std::vector<const TMBBlock*> work{&root};
    while (!work.empty()) {
        const TMBBlock* block = work.back();
        work.pop_back();
        if (block->kind == TMBBlockKind::paragraph || block->kind == TMBBlockKind::heading ||
            block->kind == TMBBlockKind::tableCell) {
            out.push_back(block);
        }
        for (const TMBBlock& child : block->children) {
            work.push_back(&child);
        }
    }
}

// Returns the first broken rule, or an empty string.
std::string tilingProblem(const std::vector<TMBInline>& nodes, std::uint64_t length)
{
    std::uint64_t expected = 0;
    for (const TMBInline& node : nodes) {
        if (node.source.begin != expected) {
            return "gap or overlap at " + std::to_string(expected);
        }
        expected = node.source.end;
    }
    if (expected != length) {
        return "sources end at " + std::to_string(expected) + " of " + std::to_string(length);
    }
    for (const TMBInline* node : TMB::Testing::allInlines(nodes)) {
        if (node->source.begin > node->content.begin || node->content.end > node->source.end ||
            node->content.begin > node->content.end) {
            return "content outside source at " + std::to_string(node->source.begin);
        }
        for (const TMBInline& child : node->children) {
            if (child.source.begin < node->content.begin || child.source.end > node->content.end) {
                return "child outside its parent's content at " + std::to_string(child.source.begin);
            }
        }
    }
    return {};
}

// The first text leaf, at any depth, that covers no unit or whose text is not the units it covers.
std::string uncoveredLeaf(std::u16string_view text, const std::vector<TMBInline>& nodes)
{
    for (const TMBInline* node : TMB::Testing::allInlines(nodes)) {
        if (node->kind == TMBInlineKind::text && node->children.empty() &&
            (node->content.begin >= node->content.end || node->source != node->content ||
             node->text != text.substr(node->content.begin, node->content.end - node->content.begin))) {
            return "text leaf at " + std::to_string(node->source.begin) + " reads \"" + TMBToUTF8(node->text) + "\"";
        }
    }
    return {};
}

} // namespace

TEST(InlineTilingTest, TopLevelSourcesTileEveryBlockContentOfTheCommonMarkSuite)
{
    const auto examples =
        TMB::Testing::loadCommonMarkExamples(TMB::Testing::testDataPath("commonmark-0.31.2/spec.txt"));
    ASSERT_EQ(examples.size(), 652u);
    std::size_t contents = 0;
    for (const auto dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
        for (const auto& example : examples) {
            SCOPED_TRACE("example " + std::to_string(example.number) + " in dialect " +
                         std::to_string(static_cast<int>(dialect)));
            const std::u16string text = TMBFromUTF8(example.markdown);
            const TMBParseResult parsed = TMBBlockAtlas().scan(text, dialect);
            std::vector<const TMBBlock*> blocks;
            collectInlineBlocks(parsed.root, blocks);
            for (const TMBBlock* block : blocks) {
                const std::u16string content = flattenedContent(text, *block);
                const auto nodes = TMBInlineWeaver().weave(content, {0, content.size()}, parsed.references, dialect);
                EXPECT_EQ(tilingProblem(nodes, content.size()), "");
                ++contents;
            }
            // The whole example as one content holds the same way.
            const auto whole = TMBInlineWeaver().weave(text, {0, text.size()}, parsed.references, dialect);
            EXPECT_EQ(tilingProblem(whole, text.size()), "");
        }
    }
    EXPECT_GT(contents, 1500u);
}

TEST(InlineTilingTest, EveryTextLeafOfABlockWovenInPlaceReadsAsTheUnitsItCovers)
{
    // Inside links, autolinks and raw HTML too, where the weaver made a leaf's text otherwise
    // (an autolink's decoded address).
    std::vector<std::string> markdowns = {
        "www.example.com/a\\_b&amp;c and http://x.y/p?q=1&amp;r=\\* too\n",
        "*see www.a.b/&copy; or [the *link* &amp; more](/u \"t\")* and ![an *image*](i.png)\n",
        "a <b>raw</b> `code`, <http://x.y/&amp;> and foo@bar.example\n",
    };
    for (const auto& example :
         TMB::Testing::loadCommonMarkExamples(TMB::Testing::testDataPath("commonmark-0.31.2/spec.txt")))
        markdowns.push_back(example.markdown);
    std::size_t inPlace = 0;
    for (const auto dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
        for (const std::string& markdown : markdowns) {
            SCOPED_TRACE(markdown + " in dialect " + std::to_string(static_cast<int>(dialect)));
            const std::u16string text = TMBFromUTF8(markdown);
            const TMBParseResult parsed = TMBBlockAtlas().scan(text, dialect);
            std::vector<const TMBBlock*> blocks;
            collectInlineBlocks(parsed.root, blocks);
            for (const TMBBlock* block : blocks) {
                // Blocks whose content is not the source's own slice read joined units instead.
                if (block->lines.empty() ||
                    flattenedContent(text, *block) !=
                        text.substr(block->lines.front().begin, block->lines.back().end - block->lines.front().begin))
                    continue;
                const auto nodes =
                    TMBBlockInlines(text, *block, parsed.references, dialect, TMBCellCodeSpanEscapes::asRendered);
                if (!nodes)
                    continue;
                EXPECT_EQ(uncoveredLeaf(text, *nodes), "");
                ++inPlace;
            }
        }
    }
    EXPECT_GT(inPlace, 1000u);
}
