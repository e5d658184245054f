// The paths of the single-range writing replacement that are not built yet. Each declines, changing
// nothing, so the replacement goes on to the next path in its order; building a path means filling in
// its body here (or moving it to a file of its own).

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

bool pasteTypedLines(TMBLoftraSession&, const TMBSelectionSet&, std::u16string_view)
{
    return false;
}

// Accepts every range until the clipboard's capture check is built; formatting still refuses glyphs
// outside writing paragraphs and headings on its own.
void writingCaptureContext(const TMBLoftraSession&, const std::vector<TMBSlice>&) {}

// Leaves the candidate as it is; the multi-range replacement's own proof still refuses a lost link.
void restoreWritingReferences(const TMBLoftraSession&, TMBLoftraSession&, const std::vector<const TMBBlock*>&,
                              const std::vector<TMBSlice>&, std::uint64_t, std::uint64_t)
{
}

bool pasteVisualFragment(TMBLoftraSession&, const TMBSelectionSet&, std::u16string)
{
    return false;
}

} // namespace TMB::Loftra::detail
