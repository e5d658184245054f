// The bound on edits that call each other. The writing replacement, the fragment paste and the
// structured replacement hand cases to one another (a multi-line typing becomes a paste, a paste of
// typed text becomes a replacement, an expanded reference is replaced again on a candidate); each hand-off
// narrows the case, but nothing in their contracts says so, so a depth counter makes sure a cycle
// refuses instead of exhausting the stack.

#include "TMBCore/writing/WritingInternal.h"

#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// Edits run on the thread that owns the session; candidates made by one edit stay on its thread.
thread_local std::size_t activeEdits = 0;

} // namespace

EditReentry::EditReentry()
{
    if (activeEdits >= maxEditReentry)
        throw std::invalid_argument(editReentryRefusal);
    ++activeEdits;
}

EditReentry::~EditReentry()
{
    --activeEdits;
}

std::size_t EditReentry::depth()
{
    return activeEdits;
}

} // namespace TMB::Loftra::detail
