#pragma once
// What a presentation takes over from the previous one as it was drawn: a frame that lays out more of a
// document (a slice of the background layout) keeps every item above the part it lays out, and their marks,
// decorations and ink stand as they were.

#include "TMBCore/layout/TMBWritingPresentation.h"

#include <cstddef>

namespace TMB::Loftra::detail {

// How many items at the top of a frame are those of the previous presentation's frame of the same text,
// typography and mode, laid out there (the very items in shared chunks, then items placed alike).
std::size_t itemsDecoratedBefore(const TMBFlowLayoutFrame& frame, const TMBWritingPresentation* previous);

// When the `kept` items are every item the previous frame laid out, the previous ink already holds what their
// layouts, marks and decorations reach: widens the frame's ink by it and answers true (only what the items
// after them draw is left to fold). False, the frame untouched, otherwise.
bool tookOverPreviousInk(TMBFlowLayoutFrame& frame, const TMBWritingPresentation& previous, std::size_t kept);

} // namespace TMB::Loftra::detail
