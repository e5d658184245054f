#pragma once
// The structured regions near a writing range, for commands that look at the blocks around the caret
// without reading every block of a long document.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

// The regions of regions(session) whose writing range reaches `reach` (both ends included), in the same
// order; only the records and blocks around the range are read where they settle it.
std::vector<Region> regionsReaching(const TMBLoftraSession& session, TMBSlice reach);

} // namespace TMB::Loftra::detail
