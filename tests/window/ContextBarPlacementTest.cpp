// The floating bars' geometry: the table bar below its table or above it at the page's bottom edge,
// kept inside the page; the formula bar centred on the caret, kept inside the page.

#include "TMBCore/window/TMBContextBarPlacement.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace TMB
