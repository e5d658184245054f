#pragma once
// The formula engine: what other subsystems may use.

#include "TMBCore/formula/TMBFormulaAsset.h"
#include "TMBCore/formula/TMBFormulaLayout.h"
#include "TMBCore/formula/TMBFormulaParser.h"
#include "TMBCore/formula/TMBFormulaPresentation.h"
