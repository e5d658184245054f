#pragma once
// What block moves and section moves share: a top-level block's writing range and the commit of a
// rearranged text as the one stretch that changed.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

// The smallest writing range covering the non-empty writing of the visual blocks inside `block`; the
// empty range at its source begin's writing offset when there is none.
TMBSlice writingRangeOf(const TMBLoftraSession& session, const TMBBlock& block);

// Records the rearranged text as one revision that holds only the stretch between the common prefix
// and suffix of the two texts (a move in a large document stores the moved blocks, not the document),
// with `after` as the selection after; no revision when the texts are equal.
void commitRearranged(TMBLoftraSession& session, std::u16string_view text, TMBSelectionSet after);

} // namespace TMB::Loftra::detail
