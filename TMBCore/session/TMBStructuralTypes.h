#pragma once
// The values the structural edits of a session take and give: the container a writing block stands
// in, the view a caller holds of a pipe table, a table cell's place, and one heading section.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace TMB::Loftra {

enum class TMBBlockContainer : std::int32_t {
    none = 0,
    quote = 1,
    bulletList = 2,
    orderedList = 3,
    taskList = 4,
};

// What a caller read of a table: its index among all tables in document order, its source slice and
// the revision it was read at. A table edit given a view that no longer holds changes nothing.
struct TMBTableView {
    std::size_t table = 0;
    TMBSlice slice;
    std::uint64_t revision = 0;
};

struct TMBTableCellPosition {
    std::size_t row = 0;
    std::size_t column = 0;

    friend bool operator==(const TMBTableCellPosition&, const TMBTableCellPosition&) = default;
};

// One top-level heading and everything up to the next top-level heading of the same or a higher rank.
struct TMBCanvasSection {
    TMBSlice source;
    std::uint64_t blockIndex = 0;
    std::int32_t level = 0;
    std::u16string title;

    friend bool operator==(const TMBCanvasSection&, const TMBCanvasSection&) = default;
};

} // namespace TMB::Loftra
