#pragma once
// Finding a formula again in an editing session, and the proven replacement of its body: the edit
// rewrites the body alone and is refused when anything else of the document would change.

#include <optional>
#include <string>
#include <string_view>

#include "TMBCore/formula/TMBFormulaAsset.h"
#include "TMBCore/markdown/TMBDocumentModel.h"

namespace TMB::Loftra {

class TMBLoftraSession;

// The one formula of `kind` whose owner is exactly `owner` in the session's current parse; nothing
// when there is none or more than one. Formulas inside image descriptions are never found.
std::optional<TMBFormulaAsset> TMBFindFormulaOwner(const TMBLoftraSession& session, TMBFormulaTokenKind kind,
                                                   TMBSlice owner);

struct TMBFormulaBodyReplacement {
    TMBFormulaAsset before;
    TMBFormulaAsset after;
    TMBSlice slice;
    std::u16string replacement;
    std::u16string editedSource;
};

// Builds and proves the edit that writes `body` into the formula `asset`; throws std::invalid_argument
// with one sentence when it cannot be proven. Changes nothing.
TMBFormulaBodyReplacement TMBPrepareFormulaBodyReplacement(const TMBLoftraSession& session,
                                                           const TMBFormulaAsset& asset, std::u16string_view body);

} // namespace TMB::Loftra
