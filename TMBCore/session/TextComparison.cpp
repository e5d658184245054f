// What every commit and every parse asks of two texts before comparing them: whether a replacement is
// paired, and how much of two revisions the last change is known to have left alone.

#include "TMBCore/session/SessionInternal.h"

namespace TMB::Loftra::detail {
bool pairedText(std::u16string_view text)
{
    return firstUnpairedSurrogate(text) == text.size();
}

KnownAgreement knownAgreement(const std::shared_ptr<const TMBPieceText>& before,
                              const std::shared_ptr<const TMBPieceText>& after,
                              const std::optional<TMBTextChange>& change)
{
    if (change && sameObject(change->from, before) && sameObject(change->to, after))
        return {change->prefix, change->suffix};
    return {};
}

} // namespace TMB::Loftra::detail
