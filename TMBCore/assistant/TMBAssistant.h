#pragma once
// The MCP endpoint and edit proposals: what other subsystems may use.

#include "TMBCore/assistant/TMBAssistantPaneText.h"
#include "TMBCore/assistant/TMBClientConfiguration.h"
#include "TMBCore/assistant/TMBMCPError.h"
#include "TMBCore/assistant/TMBMCPHost.h"
#include "TMBCore/assistant/TMBMCPJournal.h"
#include "TMBCore/assistant/TMBMCPServer.h"
#include "TMBCore/assistant/TMBProposal.h"
#include "TMBCore/assistant/TMBProposalReview.h"
#include "TMBCore/assistant/TMBStdioRelay.h"
