#pragma once
// The editing session core: what other subsystems may use.

#include "TMBCore/session/TMBFormulaReplacement.h"
#include "TMBCore/session/TMBInkBuffer.h"
#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/session/TMBRevisionHistory.h"
#include "TMBCore/session/TMBSelection.h"
#include "TMBCore/session/TMBSelectionMapping.h"
#include "TMBCore/session/TMBVisualMap.h"
