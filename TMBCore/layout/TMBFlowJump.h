#pragma once
// A frame laid out first where the page jumps to, before the items above that place are laid out: the
// items around the place are laid out at an estimated height, and the items between the part laid out
// above and them stand in for their text with one estimated box. Frames made from such a frame lay out
// the items between, in order, and place the items around the place exactly once they reach them.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <cstdint>
#include <optional>

namespace TMB::Loftra {

// Lays out as TMBPrepareFlowFrame does with the operands' `layoutUntil`, and when the item holding the
// writing offset `jumpTo` lies below that place, that item and about a screen above and below it as well.
// Throws std::invalid_argument.
TMBFlowLayoutFrame TMBPrepareFlowFrameAt(const TMBLoftraSession& session, const TMBFlowFrameOperands& operands,
                                         std::uint64_t jumpTo);

// The writing units of the shortest paragraph that a frame which stops early (at a place, or once its
// budget is spent) lays out in part, its first lines alone: shorter ones take a few milliseconds.
constexpr std::uint64_t TMBPartlyLaidUnits = 32768;

// Where the lines of a paragraph laid out in part end, in writing offsets, when the last item a frame laid
// out (the one before `deferredFrom`) is one: no geometry reaches past it, and a frame made with this one
// as its previous lays out its further lines. None otherwise.
std::optional<std::uint64_t> TMBPartlyLaidUntil(const TMBFlowLayoutFrame& frame);

// Whether a placed item only stands in for items not laid out yet, between the part laid out above and the
// items laid out around a place the page jumped to: it has an estimated origin and height, and no layout.
bool TMBEstimatedPlacement(const TMBPlacedFlowItem& placed);

// How many items a frame laid out in order from its top: up to the first left for later or standing in for
// items not laid out yet. Reads only the items after the last chunk the frame recorded as placed from the
// top, so a frame laid out in slices answers in the time of its last slice.
std::size_t TMBLaidFromTop(const TMBFlowLayoutFrame& frame);

// Whether the items a frame laid out cover the flow from `top` to `bottom`, so that the page shows none of
// it blank: always for a frame that laid out every item.
bool TMBLaidOutThrough(const TMBFlowLayoutFrame& frame, double top, double bottom);

// The writing offset at flow y: the start of the item laid out there, or, where items stand in for others
// or are not placed yet, an offset spread over their estimated height as the frame estimates it.
std::uint64_t TMBEstimatedOffsetAt(const TMBFlowLayoutFrame& frame, double y);

// The writing offsets a selection reaches: from the lowest of its caret, anchor and spans to the highest.
TMBSlice TMBSelectionReach(const TMBSelectionSet& selection);

} // namespace TMB::Loftra
