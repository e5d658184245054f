#pragma once
// The framework's entry: decides between the stdio relay for MCP clients and the application with
// its windows, and in application mode sets up the controller, the application delegate and the
// menus before running the main loop.

#include <functional>
#include <string_view>

namespace TMB {

class TMBWorkspaceController;

enum class TMBLaunchMode {
    relay,       // exactly one argument, "--mcp"
    application, // everything else
};

TMBLaunchMode TMBChooseLaunchMode(int argc, const char* const* argv);

// The process's exit status.
int TMBLoftraApplicationMain(int argc, char** argv);

// The stdio relay between an MCP client and the running application; the assistant subsystem
// installs it. Without one the relay says so on standard error and fails.
void TMBSetStdioRelay(std::function<int()> relay);
int TMBMCPRunStdioBridge();

// Called once the application has finished launching (tests and measurements watch the launch).
void TMBSetLaunchObserver(std::function<void(TMBWorkspaceController&)> observer);

} // namespace TMB
