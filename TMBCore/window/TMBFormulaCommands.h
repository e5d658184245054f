#pragma once
// The decisions behind the window's Formula command, as plain functions of a session: which formula
// the caret or selection designates (by writing offsets on the page, by source offsets in the source
// pane), and the formula the bare caret stands in.

#include "TMBCore/session/TMBSession.h"

#include <cstddef>
#include <optional>

namespace TMB {

// Every formula whose range holds the caret, or every selected range, counted; the last one kept.
struct TMBSelectedFormula {
    std::size_t matches = 0;
    std::optional<Loftra::TMBFormulaAsset> asset;
};
TMBSelectedFormula TMBFindSelectedFormula(const Loftra::TMBLoftraSession& session, bool sourceMode);

// The writing slice of the math block, else of the inline formula, that holds a bare caret (either end
// included); nothing for a selection or a caret outside formulas.
std::optional<Loftra::TMBSlice> TMBCaretFormulaExtent(const Loftra::TMBLoftraSession& session);

// The Markdown of a new block formula.
inline constexpr std::u16string_view TMBNewFormulaMarkdown = u"$$\nx^2\n$$\n";

} // namespace TMB
