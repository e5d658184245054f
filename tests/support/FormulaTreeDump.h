#pragma once
// A compact dump of a formula tree, one line per node, indented by depth.

#include "TMBCore/formula/TMBFormula.h"

#include <string>

namespace TMB::Testing {

// Lines such as `glyph "x" 0-1 variable ordinary`, `scripts 0-5 ordinary ^_` or `row 0-3`.
std::string dumpFormula(const TMB::Formula::TMBFormulaNode& root);

} // namespace TMB::Testing
