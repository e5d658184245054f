#pragma once
// A placed table read where its frame places it. A table that an edit only moved keeps the layout object
// the previous frame had, still bound to the basis, offsets and blocks it was made for, so that a key does
// not rebind every cell of every table after the edit; its cells are read through this view, which moves
// their offsets to the item's place and takes their blocks from the frame's owner index. A table laid out
// for the frame reads as it is.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <cstdint>
#include <optional>
#include <span>

namespace TMB::Loftra {

class TMBPlacedTable {
public:
    // `placed`, an item of `frame`, must hold a table; both must outlive the view.
    TMBPlacedTable(const TMBFlowLayoutFrame& frame, const TMBPlacedFlowItem& placed);

    const TMBCTTableLayout& layout() const { return *placed_.table; }
    // What moves the layout's offsets to the frame's (wrapping when the table moved up).
    std::uint64_t shift() const { return shift_; }
    // The slices of a row and of a cell of the layout in the frame's writing text.
    TMBSlice visual(const TMBCTTableRowLayout& row) const;
    TMBSlice visual(const TMBCTTableCellLayout& cell) const;
    // The rows whose slices in the frame's writing text hold `offset` (their ends included): a row's cells lie
    // inside its slice, and rows stand in writing order.
    std::span<const TMBCTTableRowLayout> rowsHolding(std::uint64_t offset) const;
    // The binding of a cell of the layout as the frame places it.
    TMBCTTableCellBinding binding(const TMBCTTableCellLayout& cell) const;
    // The cell's caret geometry over the frame's basis; none where the cell has none.
    std::optional<TMBDirectionalGeometry> geometry(const TMBCTTableCellLayout& cell) const;

private:
    const TMBFlowLayoutFrame& frame_;
    const TMBPlacedFlowItem& placed_;
    std::uint64_t shift_ = 0;
};

} // namespace TMB::Loftra
