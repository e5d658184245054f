#pragma once
// The application shell: what the program and the other subsystems may use.

#include "TMBCore/workspace/TMBApplicationMain.h"
#include "TMBCore/workspace/TMBDocument.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBHistoryStore.h"
#include "TMBCore/workspace/TMBLoftraAppDelegate.h"
#include "TMBCore/workspace/TMBMenuBar.h"
#include "TMBCore/workspace/TMBMenuTable.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
