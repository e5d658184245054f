// The floating bars' geometry: the table bar below its table or above it at the page's bottom edge,
// kept inside the page; the formula bar centred on the caret, kept inside the page.

#include "TMBCore/window/TMBContextBarPlacement.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "layout/LayoutFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace TMB {
namespace {

TEST(ContextBarPlacementTest, TheTableBarStandsBesideItsTableInsideThePage)
{
    const QRect page(0, 0, 800, 600);
    const QSize bar(300, 30);
    struct Case {
        const char* name;
        QRect table;
        QRect expected;
    };
    const Case cases[] = {
        {"below the table, at its left edge", {100, 100, 400, 120}, {100, 226, 300, 30}},
        {"no room below: above the table", {100, 500, 400, 90}, {100, 464, 300, 30}},
        {"a table reaching past the left edge", {-50, 100, 400, 120}, {8, 226, 300, 30}},
        {"a table at the right edge", {700, 100, 400, 120}, {492, 226, 300, 30}},
        {"a table taller than the page puts the bar at the top", {100, -100, 400, 900}, {100, 4, 300, 30}},
        {"a table above the page keeps the bar at the top", {100, -300, 400, 100}, {100, 4, 300, 30}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBTableBarFrame(page, test.table, bar), test.expected);
    }
}

TEST(ContextBarPlacementTest, TheFormulaBarIsCentredOnTheCaret)
{
    const QRect page(0, 0, 800, 600);
    const QSize bar(120, 28);
    struct Case {
        const char* name;
        QRect caret;
        QRect expected;
    };
    const Case cases[] = {
        {"below the caret", {400, 100, 1, 20}, {340, 128, 120, 28}},
        {"near the left edge", {10, 100, 1, 20}, {8, 128, 120, 28}},
        {"near the right edge", {795, 100, 1, 20}, {672, 128, 120, 28}},
        {"no room below: above the caret", {400, 570, 1, 20}, {340, 534, 120, 28}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBFormulaBarFrame(page, test.caret, bar), test.expected);
    }
}

// 3,000 blocks: tables at the document's start and end, in a list item, in a quote, after an empty list item
// and every 250 blocks, between short numbered paragraphs (twelve chunks of items).
std::u16string documentOfTables()
{
    std::u16string markdown;
    for (std::size_t k = 0; k < 3000; ++k) {
        const std::string number = std::to_string(k);
        const std::u16string word = u"word " + std::u16string(number.begin(), number.end());
        if (k == 0 || k == 13 || k == 2999 || k % 250 == 100) {
            markdown += u"| " + word + u" | b |\n| --- | :-: |\n| c | d |\n| e |\n\n";
        } else if (k == 5) {
            markdown += u"- | " + word + u" |\n  | --- |\n  | c |\n\n";
        } else if (k == 9) {
            markdown += u"> | " + word + u" |\n> | --- |\n> | q |\n\n";
        } else if (k == 12) {
            markdown += u"-\n\n";
        } else {
            markdown += word + u"\n\n";
        }
    }
    return markdown;
}

// The rectangle as a walk over every item finds it.
std::optional<Loftra::TMBFlowRect> walkedTableRect(const Loftra::TMBWritingPresentation& presentation,
                                                   Loftra::TMBSlice table)
{
    std::optional<Loftra::TMBFlowRect> placed;
    for (const Loftra::TMBPlacedFlowItem& item : presentation.frame.items) {
        if (item.kind == Loftra::TMBPlacementKind::table && item.item->source == table && item.origin && item.height)
            placed = Loftra::TMBFlowRect{.x = item.origin->x,
                                         .y = item.origin->y,
                                         .width = item.table && item.table->width ? *item.table->width
                                                                                  : presentation.frame.width,
                                         .height = *item.height};
    }
    return placed;
}

// The table bar reads the caret's table on every key: it finds the table's item without reading the items a
// key's frame took over moved (a read makes their chunk), and finds what a walk over every item finds.
TEST(ContextBarPlacementTest, TheCaretsTableIsFoundAsAWalkOverEveryItemFindsIt)
{
    Testing::pinTestFonts();
    const std::u16string markdown = documentOfTables();
    struct Case {
        const char* name;
        std::optional<double> layoutUntil; // the frames lay out only this far, the rest left for later
    };
    const Case cases[] = {{"laid out whole", std::nullopt}, {"laid out in part", 3000.0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Loftra::TMBLoftraSession session = Testing::sessionOf(markdown);
        const Loftra::TMBWritingTypography before = Testing::typographyOf(session);
        Loftra::TMBWritingPresentation shown;
        shown.frame = Testing::frameOf(session, before, 600, nullptr, test.layoutUntil);

        const std::uint64_t at = markdown.find(u"word 20") + 7;
        session.replaceSource({at, at}, u"x");
        const Loftra::TMBWritingTypography after = Testing::typographyOf(session, &before);
        Loftra::TMBWritingPresentation edited;
        edited.frame = Testing::frameOf(session, after, 600, &shown.frame, test.layoutUntil);
        const std::vector<const Loftra::TMBBlock*> tables = TMBWritingTables(session.parseResult()->root);
        ASSERT_EQ(tables.size(), 17u);
        if (!test.layoutUntil) {
            const std::size_t moved = Testing::movedChunks(edited.frame);
            ASSERT_GE(moved, 10u);
            EXPECT_TRUE(TMBPlacedTableRect(edited, tables.back()->source));
            EXPECT_LE(Testing::madeMovedChunks(edited.frame), 5u) << "of " << moved;
        }

        Loftra::TMBWritingPresentation flat;
        flat.frame = Testing::heldItemByItem(edited.frame);
        for (const Loftra::TMBBlock* table : tables) {
            const std::optional<Loftra::TMBFlowRect> walked = walkedTableRect(flat, table->source);
            EXPECT_EQ(TMBPlacedTableRect(edited, table->source), walked) << table->source.begin;
        }
        EXPECT_TRUE(TMBPlacedTableRect(edited, tables.front()->source));
        EXPECT_EQ(TMBPlacedTableRect(edited, tables.back()->source).has_value(), !test.layoutUntil);
        const Loftra::TMBSlice paragraph = session.parseResult()->root.children[1].source;
        EXPECT_FALSE(TMBPlacedTableRect(edited, paragraph));
    }
}

} // namespace
} // namespace TMB
