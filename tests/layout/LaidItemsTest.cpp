// The items a frame laid out, read as stored: after an edit the chunks below it are moved, and a reader that
// asks what a move keeps (the kind, the reason, the height, the x, a table's width, which layouts an item
// has) must see what it sees in the same frame held item by item, in order, up to where the frame stopped,
// and leave every moved chunk unmade.

#include "LayoutFixture.h"

#include "TMBCore/layout/TMBLaidItems.h"

#include <tuple>

namespace TMB::Loftra {
namespace {

using Testing::frameOf;
using Testing::heldItemByItem;
using Testing::madeMovedChunks;
using Testing::movedChunks;
using Testing::sessionOf;
using Testing::typographyOf;

// What a move keeps of an item.
using Kept = std::tuple<TMBPlacementKind, std::string, std::optional<double>, std::optional<double>,
                        std::optional<double>, bool, bool, bool>;

Kept keptOf(const TMBPlacedFlowItem& item)
{
    return {item.kind,
            item.reason,
            item.origin ? std::optional<double>(item.origin->x) : std::nullopt,
            item.height,
            item.table ? item.table->width : std::nullopt,
            item.paragraph != nullptr,
            item.table != nullptr,
            item.textBlock != nullptr};
}

// 600 blocks: paragraphs, a code block near the top, a table and a list every 30 blocks.
std::u16string document()
{
    std::u16string markdown;
    for (std::size_t k = 0; k < 600; ++k) {
        const std::string number = std::to_string(k);
        const std::u16string word = u"word " + std::u16string(number.begin(), number.end());
        if (k == 3) {
            markdown += u"```\ncode\n```\n\n";
        } else if (k % 30 == 11) {
            markdown += u"| " + word + u" | b |\n|---|---|\n| wide cell " + word + u" | 2 |\n\n";
        } else if (k % 30 == 21) {
            markdown += u"- " + word + u"\n- second\n\n";
        } else {
            markdown += word + u"\n\n";
        }
    }
    return markdown;
}

class LaidItemsTest : public Testing::LayoutTest {};

TEST_F(LaidItemsTest, ReadsWhatAMoveKeepsAsTheItemsHeldOneByOne)
{
    const std::u16string wrapping(300, u'w');
    struct Case {
        const char* name;
        std::u16string editAfter; // the edit inserts right after the first of this text
        std::u16string inserted;
        std::optional<double> layoutUntil{}; // both frames lay out only this far, the rest left for later
    };
    const Case cases[] = {
        {"a letter on the first screen", u"word 10", u"x"},
        {"a letter in a table far below", u"| word 401", u"x"},
        {"a paragraph grows by lines", u"word 10", u" " + wrapping},
        {"a paragraph split", u"word 60", u"\n\n"},
        {"a letter in a frame laid out in part", u"word 10", u"x", 3000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string markdown = document();
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        const TMBFlowLayoutFrame shown = frameOf(session, before, 600, nullptr, c.layoutUntil);
        const std::uint64_t at = markdown.find(c.editAfter) + c.editAfter.size();
        session.replaceSource({at, at}, c.inserted);
        const TMBWritingTypography after = typographyOf(session, &before);
        const TMBFlowLayoutFrame edited = frameOf(session, after, 600, &shown, c.layoutUntil);
        EXPECT_GT(movedChunks(edited), 0u);

        std::vector<Kept> asStored;
        EXPECT_TRUE(TMBEachLaidItemAsStored(edited, [&](const TMBPlacedFlowItem& item) {
            asStored.push_back(keptOf(item));
            return true;
        }));
        EXPECT_EQ(madeMovedChunks(edited), 0u);

        const TMBFlowLayoutFrame flat = heldItemByItem(edited);
        const std::size_t laid = flat.deferredFrom.value_or(flat.items.size());
        EXPECT_EQ(laid < flat.items.size(), c.layoutUntil.has_value());
        std::vector<Kept> oneByOne;
        for (std::size_t i = 0; i < laid; ++i)
            oneByOne.push_back(keptOf(flat.items[i]));
        ASSERT_EQ(asStored.size(), oneByOne.size());
        for (std::size_t i = 0; i < laid; ++i)
            ASSERT_TRUE(asStored[i] == oneByOne[i]) << "item " << i;

        // A visit that answers false stops there.
        std::size_t visited = 0;
        EXPECT_FALSE(TMBEachLaidItemAsStored(edited, [&](const TMBPlacedFlowItem& item) {
            ++visited;
            return !item.table;
        }));
        std::size_t firstTable = 0;
        while (!flat.items[firstTable].table)
            ++firstTable;
        EXPECT_EQ(visited, firstTable + 1);
    }
}

// Asked again of the frame an edit made from one it answered for, it reads only the chunks that frame did not
// hold, and answers as reading every item does.
TEST_F(LaidItemsTest, AsksAgainOnlyOfTheChunksTheFrameBeforeDidNotHold)
{
    const std::u16string wrapping(300, u'w');
    struct Case {
        const char* name;
        std::u16string editAfter;
        std::u16string inserted;
        std::optional<double> layoutUntil{};
        bool wraps = false; // the edited paragraph
    };
    const Case cases[] = {
        {"a letter on the first screen", u"word 10", u"x"},
        {"a letter in a table far below", u"| word 401", u"x"},
        {"a paragraph grows by lines", u"word 10", u" " + wrapping, std::nullopt, true},
        {"a paragraph split", u"word 60", u"\n\n"},
        {"a letter in a frame laid out in part", u"word 10", u"x", 3000.0},
    };
    // True of every item of the frame before each edit; false of a paragraph that wraps.
    const auto oneLine = [](const TMBPlacedFlowItem& item) {
        return !item.paragraph || item.paragraph->local.summary().lineCount <= 1;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string markdown = document();
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        const TMBFlowLayoutFrame shown = frameOf(session, before, 600, nullptr, c.layoutUntil);
        ASSERT_TRUE(TMBEachLaidItemAsStored(shown, oneLine));
        const std::uint64_t at = markdown.find(c.editAfter) + c.editAfter.size();
        session.replaceSource({at, at}, c.inserted);
        const TMBWritingTypography after = typographyOf(session, &before);
        const TMBFlowLayoutFrame edited = frameOf(session, after, 600, &shown, c.layoutUntil);

        EXPECT_EQ(TMBEachLaidItemAsStored(edited, oneLine), !c.wraps);
        EXPECT_EQ(TMBEveryLaidItemAsStoredAfter(edited, oneLine, shown), !c.wraps);
        std::size_t visited = 0;
        EXPECT_TRUE(TMBEveryLaidItemAsStoredAfter(
            edited,
            [&](const TMBPlacedFlowItem&) {
                ++visited;
                return true;
            },
            shown));
        const std::size_t laid = edited.deferredFrom.value_or(edited.items.size());
        EXPECT_GT(visited, 0u) << "the edited chunk is read";
        EXPECT_LE(visited, 2 * TMBChunkedVector<TMBPlacedFlowItem>::chunkSize) << "of " << laid;
        EXPECT_EQ(madeMovedChunks(edited), 0u);
    }
}

} // namespace
} // namespace TMB::Loftra
