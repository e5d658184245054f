// The floating bars' geometry over the page. The margins keep a bar clear of the page's edges (8
// points at the sides, 4 at the top and bottom) and of the table or caret it belongs to.

#include "TMBCore/window/TMBContextBarPlacement.h"

#include <algorithm>

namespace TMB {
namespace {

constexpr int sideMargin = 8;
constexpr int edgeMargin = 4;
constexpr int tableGap = 6;
constexpr int caretGap = 8;

} // namespace

std::optional<Loftra::TMBFlowRect> TMBPlacedTableRect(const Loftra::TMBWritingPresentation& presentation,
                                                      Loftra::TMBSlice table)
{
    // Items stand in the document's order, their sources ascending: the table's item is found by halving.
    // A key's frame takes the items below the edit over moved, made only when read, so a walk over every
    // item would move the whole document's items on every key in a table.
    const auto& items = presentation.frame.items;
    auto at = std::partition_point(items.begin(), items.end(), [&](const Loftra::TMBPlacedFlowItem& item) {
        return item.item->source.begin < table.begin;
    });
    std::optional<Loftra::TMBFlowRect> placed;
    for (; at != items.end() && at->item->source.begin == table.begin; ++at) {
        const Loftra::TMBPlacedFlowItem& item = *at;
        if (item.kind != Loftra::TMBPlacementKind::table || item.item->source != table || !item.origin || !item.height)
            continue;
        const double width = item.table && item.table->width ? *item.table->width : presentation.frame.width;
        placed = Loftra::TMBFlowRect{.x = item.origin->x, .y = item.origin->y, .width = width, .height = *item.height};
    }
    return placed;
}

QRect TMBTableBarFrame(const QRect& visible, const QRect& table, const QSize& bar)
{
    const int right = visible.x() + visible.width() - bar.width() - sideMargin;
    int x = std::max(table.x(), visible.x() + sideMargin);
    if (x >= right)
        x = std::max(visible.x() + sideMargin, right);
    const int bottom = visible.y() + visible.height();
    int y = table.y() + table.height() + tableGap;
    if (y + bar.height() > bottom - edgeMargin)
        y = table.y() - bar.height() - tableGap;
    if (y < bottom - bar.height() - edgeMargin)
        y = std::max(y, visible.y() + edgeMargin);
    else
        y = std::max(bottom - bar.height() - edgeMargin, visible.y() + edgeMargin);
    return {x, y, bar.width(), bar.height()};
}

QRect TMBFormulaBarFrame(const QRect& visible, const QRect& caret, const QSize& bar)
{
    const int centred = caret.x() + caret.width() / 2 - bar.width() / 2;
    const int x = std::max(visible.x() + sideMargin,
                           std::min(centred, visible.x() + visible.width() - bar.width() - sideMargin));
    int y = caret.y() + caret.height() + caretGap;
    if (y + bar.height() > visible.y() + visible.height() - edgeMargin)
        y = caret.y() - bar.height() - caretGap;
    y = std::max(y, visible.y() + edgeMargin);
    return {x, y, bar.width(), bar.height()};
}

} // namespace TMB
