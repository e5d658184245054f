#pragma once
// The engine of the writing page: the input controller, the caret command planner, keyboard
// navigation over the writing text and the scroll host's arithmetic. No Qt; the widgets that use them
// live in TMBCore/views/widgets.

#include "TMBCore/views/TMBCaretCommandPlanner.h"
#include "TMBCore/views/TMBPageEditOperations.h"
#include "TMBCore/views/TMBPageGeometry.h"
#include "TMBCore/views/TMBPageNavigation.h"
#include "TMBCore/views/TMBPageObjects.h"
#include "TMBCore/views/TMBScrollGeometry.h"
#include "TMBCore/views/TMBWritingInputController.h"
#include "TMBCore/views/TMBWritingInputOwnerCallbacks.h"
