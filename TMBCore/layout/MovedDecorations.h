#pragma once
// The text decorations of the items a key's frame took over from the previous frame. A frame hands an item
// the previous frame's layout object only when the typography proves the item's text and attributes
// unchanged, and decorations depend on nothing else: the item's decorations are the previous ones moved to
// its new place. A key's frame takes whole chunks of such items over as the previous frame stored them, each
// chunk moved when first read; their decorations are taken over a chunk at a time from the chunks as stored,
// so that decorating a key's frame makes none of the moved chunks far from the edit.

#include "TMBCore/layout/TMBWritingPresentation.h"

#include <cstddef>
#include <vector>

namespace TMB::Loftra::detail {

// `decoration` of a previous item, for item `itemIndex` whose origin lies `dx`, `dy` from the previous
// item's and whose text lies `shift` units later (wrapping when the text before it shrank).
TMBTextDecoration movedDecoration(TMBTextDecoration decoration, std::size_t itemIndex, double dx, double dy,
                                  std::uint64_t shift);

class MovedDecorations {
public:
    // A chunk of the frame's items that holds a chunk of the previous frame's items as stored.
    struct Taken {
        std::size_t chunk = 0;
        std::size_t previousFirst = 0; // the previous item of the chunk's first item
        std::size_t decorationsFirst = 0; // the previous decorations of its items
        std::size_t decorationsEnd = 0;
        std::uint64_t shift = 0;
    };

    // The chunks of `frame` from item `from` on whose decorations are those of `previous`, moved. None unless
    // the previous presentation decorated every item it laid out and the frame's typography was built from
    // the previous frame's (which tells where the text changed).
    MovedDecorations(const TMBFlowLayoutFrame& frame, const TMBWritingPresentation* previous, std::size_t from);

    // In the order of the frame's chunks.
    const std::vector<Taken>& taken() const { return taken_; }
    // Appends the decorations of a taken chunk's items.
    void append(const Taken& chunk, std::vector<TMBTextDecoration>& decorations) const;

private:
    std::optional<Taken> match(std::size_t c, std::size_t previousFirst) const;

    const TMBFlowLayoutFrame& frame_;
    const TMBWritingPresentation* previous_ = nullptr;
    TMBSlice changed_{};           // in this frame's writing offsets
    std::uint64_t previousEnd_ = 0; // where the changed stretch ended in the previous frame's
    std::vector<Taken> taken_;
};

} // namespace TMB::Loftra::detail
