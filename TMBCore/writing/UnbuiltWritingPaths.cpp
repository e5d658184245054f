// The paths of the single-range writing replacement that are not built yet. Each declines, changing
// nothing, so the replacement goes on to the next path in its order; building a path means filling in
// its body here (or moving it to a file of its own).

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

std::optional<std::u16string> writingCohort(const TMBLoftraSession&, const TMBSelectionSet&, std::u16string_view, bool)
{
    return std::nullopt;
}

} // namespace TMB::Loftra::detail
