#pragma once
// The items a frame laid out, read chunk by chunk as stored. A moved chunk's items differ from the stored
// ones only in their vertical place and the index records they are tied to (TMBChunkTraits of the placed
// item): a question about anything else (whether an item is placed, pending or refused, how wide a table
// is) reads the stored items and makes no moved copy, so that asking it after a key costs no copy of the
// document's items. Asked again of the next frame, whose chunks are mostly those of the frame before, it
// reads only the chunks that frame did not hold.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace TMB::Loftra {

namespace Detail {

// The laid items of `frame` visited chunk by chunk as stored, as TMBEachLaidItemAsStored says, except those
// of the chunks `known(chunk, count)` answers for (its first `count` items are laid).
template <typename Visit, typename Known>
bool TMBEachLaidItemAsStoredUnless(const TMBFlowLayoutFrame& frame, const Visit& visit, const Known& known)
{
    const auto& items = frame.items;
    const std::size_t laid = std::min(frame.deferredFrom.value_or(items.size()), items.size());
    for (std::size_t c = 0; c < items.chunkCount() && items.chunk(c).first < laid; ++c) {
        const auto chunk = items.chunk(c);
        const std::size_t count = std::min(chunk.end, laid) - chunk.first;
        if (known(chunk, count))
            continue;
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

} // namespace Detail

// Calls `visit(item)` for the items `frame` laid out from its top (before deferredFrom), in order, while it
// returns true; returns whether it visited them all. `visit` may read all but what a move changes: the
// origin's y, the index record the item is tied to and a text block's layout.
template <typename Visit>
bool TMBEachLaidItemAsStored(const TMBFlowLayoutFrame& frame, const Visit& visit)
{
    return Detail::TMBEachLaidItemAsStoredUnless(frame, visit, [](const auto&, std::size_t) { return false; });
}

// Whether `visit` answers true for every item `frame` laid out, given `vouched`, a frame for whose every laid
// item it answered true: the stored items of the chunks the frames share, laid in both, are not visited again.
// (A chunk shared by two frames is never changed again: a vector changes a chunk only while it holds it alone.)
template <typename Visit>
bool TMBEveryLaidItemAsStoredAfter(const TMBFlowLayoutFrame& frame, const Visit& visit,
                                   const TMBFlowLayoutFrame& vouched)
{
    std::vector<std::pair<const void*, std::size_t>> laidBefore; // stored chunks and how many items laid
    const auto& before = vouched.items;
    const std::size_t laid = std::min(vouched.deferredFrom.value_or(before.size()), before.size());
    for (std::size_t c = 0; c < before.chunkCount() && before.chunk(c).first < laid; ++c) {
        const auto chunk = before.chunk(c);
        if (chunk.held)
            laidBefore.emplace_back(chunk.held, std::min(chunk.end, laid) - chunk.first);
    }
    std::sort(laidBefore.begin(), laidBefore.end());
    return Detail::TMBEachLaidItemAsStoredUnless(frame, visit, [&laidBefore](const auto& chunk, std::size_t count) {
        const auto found = std::lower_bound(laidBefore.begin(), laidBefore.end(),
                                            std::pair<const void*, std::size_t>(chunk.held, 0));
        return chunk.held && found != laidBefore.end() && found->first == chunk.held && count <= found->second;
    });
}

} // namespace TMB::Loftra
