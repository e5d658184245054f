#pragma once
// Whether two frames hold one chunk of placed items at the very same places, told from the chunks' storage
// and moves without reading them. A key's frame takes the chunks below the edit over from the frame before,
// each with a move applied when something first reads it (a copy of the whole chunk): a reader that compares
// the two frames item by item would make every such chunk; one that asks this first makes none of those an
// edit left where they were.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <cstddef>
#include <optional>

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

// Whether chunk `c` of `now` holds the very items chunk `d` of `was` holds, each with the same layout at the same
// x, whatever the moves of y: read from storage, they stand as they stood but for their height on the page.
inline bool readsAsMoved(const TMBChunkedVector<TMBPlacedFlowItem>& now, std::size_t c,
                         const TMBChunkedVector<TMBPlacedFlowItem>& was, std::size_t d)
{
    const auto chunk = now.chunk(c);
    const auto before = was.chunk(d);
    return chunk.held && chunk.end - chunk.first == before.end - before.first &&
           (chunk.held == before.held || chunk.held == before.made);
}

// Item `k` of a chunk as stored: the moved copy a reader made, else the stored item (its move not applied).
inline const TMBPlacedFlowItem& storedItem(const TMBChunkedVector<TMBPlacedFlowItem>::ChunkView& chunk, std::size_t k)
{
    return chunk.made ? (*chunk.made)[k] : (*chunk.held)[k];
}

// The origin of item `k` of a chunk as a reader of the chunk reads it: the stored one with the move added as
// the move adds it.
inline std::optional<TMBFlowPoint> storedOrigin(const TMBChunkedVector<TMBPlacedFlowItem>::ChunkView& chunk,
                                                std::size_t k)
{
    std::optional<TMBFlowPoint> origin = storedItem(chunk, k).origin;
    if (origin && !chunk.made && !(chunk.move == TMBPlacedItemMove{})) {
        origin->y += chunk.move.y;
    }
    return origin;
}

// The items of a frame read as their chunks store them, each with the origin a reader of its chunk reads: for
// readers of many items below an edit, where reading a moved chunk would make its moved copy. An item differs
// from its moved copy only in its owner item (and a text block's binding), never in what it draws.
class StoredPlacedItems {
public:
    struct Item {
        const TMBPlacedFlowItem& placed;
        std::optional<TMBFlowPoint> origin;
    };

    explicit StoredPlacedItems(const TMBChunkedVector<TMBPlacedFlowItem>& items) : items_(items) {}

    Item operator[](std::size_t index)
    {
        if (index < chunk_.first || index >= chunk_.end) {
            chunk_ = items_.chunk(items_.chunkOf(index));
        }
        if (!chunk_.held && !chunk_.made) {
            const TMBPlacedFlowItem& standIn = items_[index]; // an item left for a later frame
            return {standIn, standIn.origin};
        }
        const std::size_t k = index - chunk_.first;
        return {storedItem(chunk_, k), storedOrigin(chunk_, k)};
    }

private:
    const TMBChunkedVector<TMBPlacedFlowItem>& items_;
    TMBChunkedVector<TMBPlacedFlowItem>::ChunkView chunk_{};
};

} // namespace TMB::Loftra::detail
