/*
 * Packs the caret cells of a line into small arrays, leaving out cell ends that equal index + 1
 * and storing an edge shared by two neighbours once, and rebuilds each cell on reading.
 */
#include "TMBCore/platform/text/TextInternal.h"

#include <algorithm>

namespace TMB::Text::detail {

CaretCells::CaretCells(const std::vector<CaretCell>& cells) : count_(cells.size())
{
    if (cells.empty()) {
        return;
    }
    bool unitCells = true;
    sharedEdges_ = true;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        unitCells = unitCells && cells[i].end == i + 1;
        // Exact equality is needed, since the shared edge is read back for both cells.
        sharedEdges_ = sharedEdges_ && (i == 0 || cells[i].leadingX == cells[i - 1].trailingX);
    }
    if (!unitCells) {
        ends_.reserve(cells.size());
        for (const CaretCell& cell : cells) {
            ends_.push_back(cell.end);
        }
    }
    xs_.reserve(sharedEdges_ ? cells.size() + 1 : 2 * cells.size());
    for (const CaretCell& cell : cells) {
        xs_.push_back(cell.leadingX);
        if (!sharedEdges_) {
            xs_.push_back(cell.trailingX);
        }
    }
    if (sharedEdges_) {
        xs_.push_back(cells.back().trailingX);
    }
}

std::uint32_t CaretCells::end(std::size_t index) const
{
    return ends_.empty() ? std::uint32_t(index + 1) : ends_[index];
}

CaretCell CaretCells::operator[](std::size_t index) const
{
    // Begins are not stored: a cell starts where the one before ends, the first at 0.
    const std::uint32_t begin = index == 0 ? 0 : end(index - 1);
    if (sharedEdges_) {
        return {begin, end(index), xs_[index], xs_[index + 1]};
    }
    return {begin, end(index), xs_[2 * index], xs_[2 * index + 1]};
}

std::size_t CaretCells::firstEndingAfter(std::size_t offset) const
{
    if (ends_.empty()) {
        return std::min(offset, count_);
    }
    // Needs ascending ends. With ends 2 and 3, offset 1 gives cell 0, offset 2 gives cell 1, and
    // offset 3 gives 2, the count.
    return std::size_t(std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin());
}

} // namespace TMB::Text::detail
