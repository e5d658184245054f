// The paths of the single-range writing replacement that are not built yet. Each declines, changing
// nothing, so the replacement goes on to the next path in its order; building a path means filling in
// its body here (or moving it to a file of its own).

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

bool replaceNativeHtml(TMBLoftraSession&, TMBSlice, std::u16string_view)
{
    return false;
}

bool replaceOwnedMultiline(TMBLoftraSession&, const TMBSelectionSet&, std::u16string_view, const TMBSelectionSet&)
{
    return false;
}

bool eraseOwnedSeparator(TMBLoftraSession&, const TMBSelectionSet&, const TMBSelectionSet&)
{
    return false;
}

std::optional<std::u16string> writingCohort(const TMBLoftraSession&, const TMBSelectionSet&, std::u16string_view, bool)
{
    return std::nullopt;
}

std::optional<std::u16string> expandedReferenceLabels(const TMBLoftraSession&, TMBSlice, bool)
{
    return std::nullopt;
}

std::optional<std::u16string> expandedSelectedAtoms(const TMBLoftraSession&, TMBSlice)
{
    return std::nullopt;
}

} // namespace TMB::Loftra::detail
