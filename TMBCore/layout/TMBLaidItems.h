#pragma once
// The items a frame laid out, read chunk by chunk as stored. A moved chunk's items differ from the stored
// ones only in their vertical place and the index records they are tied to (TMBChunkTraits of the placed
// item): a question about anything else (whether an item is placed, pending or refused, how wide a table
// is) reads the stored items and makes no moved copy, so that asking it after a key costs no copy of the
// document's items.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <algorithm>
#include <cstddef>

namespace TMB::Loftra {

// Calls `visit(item)` for the items `frame` laid out from its top (before deferredFrom), in order, while it
// returns true; returns whether it visited them all. `visit` may read all but what a move changes: the
// origin's y, the index record the item is tied to and a text block's layout.
template <typename Visit>
bool TMBEachLaidItemAsStored(const TMBFlowLayoutFrame& frame, const Visit& visit)
{
    const auto& items = frame.items;
    const std::size_t laid = std::min(frame.deferredFrom.value_or(items.size()), items.size());
    for (std::size_t c = 0; c < items.chunkCount() && items.chunk(c).first < laid; ++c) {
        const auto chunk = items.chunk(c);
        const std::size_t count = std::min(chunk.end, laid) - chunk.first;
        // A chunk of stand-ins holds no storage: its items are made as a reader of the vector sees them.
        const bool every =
            chunk.held
                ? std::all_of(chunk.held->begin(), chunk.held->begin() + static_cast<std::ptrdiff_t>(count), visit)
                : std::all_of(items.begin() + static_cast<std::ptrdiff_t>(chunk.first),
                              items.begin() + static_cast<std::ptrdiff_t>(chunk.first + count), visit);
        if (!every)
            return false;
    }
    return true;
}

} // namespace TMB::Loftra
