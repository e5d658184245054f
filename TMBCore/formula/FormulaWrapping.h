#pragma once
// Breaking a laid-out formula that is too wide: a display formula wider than its page goes on below
// before one of the relations of its top level (=, <, \le, ...), the way a writer sets a long equation by
// hand, instead of shrinking until it cannot be read.

#include "TMBCore/formula/TMBFormulaLayout.h"

namespace TMB::Formula {

// The layout of `root` (laid out at `em`) with every line after the first starting at a top-level
// relation, one em in, each line as wide as `width` allows; a stretch without a relation to break before
// stays whole and wider. The first line keeps its baseline; the others follow below it.
TMBFormulaLayout TMBWrapFormulaAtRelations(const TMBFormulaNode& root, TMBFormulaLayout layout, double width,
                                           double em);

} // namespace TMB::Formula
