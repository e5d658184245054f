// A session's text nodes borrow their units from the shared storage of the text they were parsed from.
// A parse result, a block and a node kept after the session, its revisions and its candidate are gone
// still read the units they were parsed with (under the address sanitizer a pointer left into freed
// storage fails here), on every path that parses: opening, a paragraph re-parsed inside one piece of the
// text or across pieces, and a full parse of a text held in many pieces.

#include "TMBCore/session/TMBSession.h"

#include "support/InlineDump.h"
#include "support/ParseResultDifference.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace TMB::Loftra;

namespace {

struct Edit {
    std::uint64_t offset;
    std::uint64_t count;
    std::u16string replacement;
};

struct LifetimeCase {
    const char* name;
    std::u16string text;
    std::vector<Edit> edits;
    std::uint64_t expectedParagraphReparses;
};

// Enough paragraphs that a letter typed among them leaves its paragraph across three pieces.
const std::u16string proseParagraph = u"A paragraph of *plain prose* with a [link](https://example.org) in it.\n\n";

std::u16string longProse()
{
    std::u16string text;
    for (int count = 0; count < 60; ++count)
        text += proseParagraph;
    return text;
}

// Inside the word "paragraph" of paragraph `index`.
std::uint64_t inParagraph(std::uint64_t index)
{
    return index * proseParagraph.size() + 5;
}

const std::u16string shortText = u"First paragraph here.\n\nSecond *paragraph* here.\n\nThird one.\n";

const LifetimeCase lifetimeCases[] = {
    {"opened", shortText, {}, 0},
    {"letter typed in a text of one piece", shortText, {{30, 0, u"s"}}, 1},
    {"letters typed inside a paragraph held across pieces",
     longProse(),
     {{inParagraph(30), 0, u"s"}, {inParagraph(30) + 1, 0, u"t"}},
     2},
    {"full parse of a text held in pieces",
     longProse(),
     {{inParagraph(30), 0, u"s"}, {inParagraph(40), 0, u"\n\n[label]: /url\n\n"}},
     1},
    {"blocks read again around a heading put between paragraphs held across pieces",
     longProse(),
     {{inParagraph(30), 0, u"s"}, {inParagraph(40), 0, u"\n\n# A heading\n\n"}},
     2},
};

std::size_t borrowedTexts(const TMBBlock& block)
{
    std::size_t count = TMB::Testing::borrowedTextCount(block.inlines);
    for (const TMBBlock& child : block.children)
        count += borrowedTexts(child);
    return count;
}

} // namespace

TEST(SessionBorrowedUnitsTest, ParsesBlocksAndNodesOutliveTheSessionAndItsTexts)
{
    for (const LifetimeCase& c : lifetimeCases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<const TMBParseResult> keptParse;
        std::optional<TMBBlock> keptBlock;
        std::optional<TMBInline> keptNode;
        std::size_t blockIndex = 0;
        std::u16string finalText;
        {
            std::optional<TMBLoftraSession> live(std::in_place, c.text);
            std::optional<TMBLoftraSession> candidate(std::in_place, *live);
            for (const Edit& edit : c.edits) {
                const std::uint64_t caret = edit.offset + edit.replacement.size();
                candidate->buffer.replace({edit.offset, edit.offset + edit.count}, edit.replacement,
                                          TMBSelection{caret, caret});
                candidate->parse();
            }
            EXPECT_EQ(candidate->paragraphReparses(), c.expectedParagraphReparses);
            finalText = std::u16string(candidate->buffer.text->view());
            keptParse = candidate->parseResult();
            EXPECT_GT(borrowedTexts(keptParse->root), 0u) << "text nodes borrow their units";
            const TMBBlockList& blocks = keptParse->root.children;
            blockIndex = blocks.size() / 2;
            keptBlock = blocks[blockIndex];
            ASSERT_FALSE(keptBlock->inlines.empty());
            keptNode = keptBlock->inlines.back();
            candidate.reset();
            live.reset();
        }
        const TMBLoftraSession fresh(finalText);
        EXPECT_EQ(TMB::Testing::firstDifference(*fresh.parseResult(), *keptParse), "");
        keptParse.reset();
        const TMBBlock& expected = fresh.parseResult()->root.children[blockIndex];
        EXPECT_TRUE(keptBlock->inlines == expected.inlines);
        EXPECT_FALSE(keptNode->text.borrowed()) << "a node copied out of its block holds its units";
        EXPECT_TRUE(*keptNode == expected.inlines.back());
    }
}
