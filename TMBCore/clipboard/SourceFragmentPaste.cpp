// A fragment copied from a page and pasted into the Markdown source. Its Markdown writes the first and
// last letter of every plain run as a character reference, so that it reads the same wherever it lands;
// in the source the writer sees exactly where it lands, and those references are needless noise there.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra {

void TMBLoftraSession::pasteSourceFragment(const TMBSelectionSet& set, std::u16string_view markdown)
{
    TMBLoftraSession candidate = sourceSetCandidate(set, std::u16string(markdown));
    // The plain form reads the same, so the caret keeps its place in the writing text.
    const TMBSelectionSet caret = candidate.visualSelectionSet();
    detail::writeNewEscapesPlainly(*this, candidate);
    commitSelectionCandidate(candidate, set, candidate.mappedSourceSet(caret));
}

} // namespace TMB::Loftra
