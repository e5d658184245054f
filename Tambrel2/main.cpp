// The program Tambrel2: installs the sample-project sheet factory and the MCP stdio relay, then hands
// the whole process, arguments untouched (so "--mcp" reaches the relay), to the framework's entry.

#include "TMBCore/assistant/TMBStdioRelay.h"
#include "TMBCore/workspace/TMBApplicationMain.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "Tambrel2/SampleProjectSheet.h"

int main(int argc, char** argv)
{
    TMB::TMBWorkspaceController::setSampleProjectSheetFactory(TMB::makeSampleProjectSheet);
    TMB::TMBSetStdioRelay([] { return TMB::Loftra::TMBMCPRunStdioRelay(); });
    return TMB::TMBLoftraApplicationMain(argc, argv);
}
