#pragma once
// Whether two frames hold one chunk of placed items at the very same places, told from the chunks' storage
// and moves without reading them. A key's frame takes the chunks below the edit over from the frame before,
// each with a move applied when something first reads it (a copy of the whole chunk): a reader that compares
// the two frames item by item would make every such chunk; one that asks this first makes none of those an
// edit left where they were.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <cstddef>

namespace TMB::Loftra::detail {

// Whether chunk `c` of `now` reads as the items chunk `d` of `was` reads, each at the same place with the same
// layouts: the same stored items under the same move of y (a later move may tie them to another owner index,
// which places nothing elsewhere). False also where they might read alike after all: then read them.
inline bool readsAsUnmoved(const TMBChunkedVector<TMBPlacedFlowItem>& now, std::size_t c,
                           const TMBChunkedVector<TMBPlacedFlowItem>& was, std::size_t d)
{
    const auto chunk = now.chunk(c);
    const auto before = was.chunk(d);
    if (!chunk.held || chunk.end - chunk.first != before.end - before.first) {
        return false;
    }
    if (chunk.held == before.held) {
        return chunk.move.y == before.move.y;
    }
    // A reader of `was` made its moved copy, which `now` holds: read unmoved, it is the very same.
    return chunk.held == before.made && chunk.move.y == 0;
}

} // namespace TMB::Loftra::detail
