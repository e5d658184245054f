// Reading a placed table's cells at the item's place: offsets moved by one shift, blocks from the item,
// caret geometry moved to the frame's basis only when it was made for another.

#include "TMBCore/layout/TMBPlacedTable.h"

#include <algorithm>

namespace TMB::Loftra {

// The shift is worked out once here from the first rows; both visual() overloads add it, and row
// lookup, bindings and moved geometry all take their offsets through them.
TMBPlacedTable::TMBPlacedTable(const TMBFlowLayoutFrame& frame, const TMBPlacedFlowItem& placed)
    : frame_(frame), placed_(placed)
{
    const auto& rows = placed.table->rows;
    const auto& itemRows = placed.item->rows;
    if (!rows.empty() && !itemRows.empty()) {
        // Rows made at 100 whose item now starts at 140 give a shift of 40, so a cell at 105 to
        // 110 reads as 145 to 150.
        shift_ = itemRows.front().projected.begin - rows.front().visual.begin;
    }
}

TMBSlice TMBPlacedTable::visual(const TMBCTTableRowLayout& row) const
{
    return {row.visual.begin + shift_, row.visual.end + shift_};
}

TMBSlice TMBPlacedTable::visual(const TMBCTTableCellLayout& cell) const
{
    return {cell.place.visual.begin + shift_, cell.place.visual.end + shift_};
}

std::span<const TMBCTTableRowLayout> TMBPlacedTable::rowsHolding(std::uint64_t offset) const
{
    const std::span<const TMBCTTableRowLayout> rows(placed_.table->rows);
    // Both searches rely on rows standing in ascending order. Ends count as inside: with rows 0 to
    // 5 and 5 to 9, offset 5 yields both.
    const auto first =
        std::ranges::partition_point(rows, [&](const TMBCTTableRowLayout& row) { return visual(row).end < offset; });
    // An offset between two rows stops this search at `first`, giving an empty span.
    const auto last = std::ranges::partition_point(
        first, rows.end(), [&](const TMBCTTableRowLayout& row) { return visual(row).begin <= offset; });
    return {first, last};
}

TMBCTTableCellBinding TMBPlacedTable::binding(const TMBCTTableCellLayout& cell) const
{
    const TMBCTTableCellPlace& made = cell.place;
    // The owner comes from the item, not the layout; at() throws if the item lacks that row or
    // column.
    return {.basis = frame_.basis,
            .revision = frame_.revision,
            .mode = frame_.mode,
            .cell = placed_.item->rows.at(made.rowIndex).cells.at(made.columnIndex).owner,
            .visual = visual(cell),
            .rowIndex = made.rowIndex,
            .columnIndex = made.columnIndex};
}

std::optional<TMBDirectionalGeometry> TMBPlacedTable::geometry(const TMBCTTableCellLayout& cell) const
{
    if (!cell.geometry) {
        return std::nullopt;
    }
    const TMBDirectionalGeometry& geometry = *cell.geometry;
    if (geometry.basis() == frame_.basis) {
        return geometry;
    }
    return geometry.movedTo(frame_.basis, visual(cell));
}

} // namespace TMB::Loftra
