#pragma once
// A code, HTML or math block's layout carried to where an edit moved the block: a frame that takes over the
// chunk of items holding it rebinds it to the new owner index when the chunk is first read.

#include "TMBCore/layout/TMBTextBlockLayout.h"

#include <cstddef>

namespace TMB::Loftra::detail {

// A complete layout moved to item `item` of `index` as Detail::TMBReboundCTTextBlock moves it, its empty lines
// kept as they were measured: for a caller that has proven their font unchanged. Throws std::invalid_argument
// when the item is no text block or its length differs.
TMBCTTextBlockLayout movedTextBlock(const TMBCTTextBlockLayout& previous, const TMBFlowOwnerIndex& index,
                                    std::size_t item, TMBWritingMode mode);

} // namespace TMB::Loftra::detail
