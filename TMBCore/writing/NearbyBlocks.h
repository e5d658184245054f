#pragma once
// The structured regions and writing leaves near a writing range, for commands that look at the blocks
// around the caret without reading every block of a long document.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

// The regions of regions(session) whose writing range reaches `reach` (both ends included), in the same
// order; only the records and blocks around the range are read where they settle it.
std::vector<Region> regionsReaching(const TMBLoftraSession& session, TMBSlice reach);
// The leaves of writingLeaves(session) whose writing range holds `offset` (either end included), in the
// same order; only the records and blocks around the offset are read where they settle it.
std::vector<WritingLeaf> writingLeavesHolding(const TMBLoftraSession& session, std::uint64_t offset);

} // namespace TMB::Loftra::detail
