#pragma once
// The writing window: what the application shell may use.

#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBResponder.h"
#include "TMBCore/window/TMBWindowRules.h"
#include "TMBCore/window/TMBWritingPage.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/window/TMBWritingWindowDelegate.h"
