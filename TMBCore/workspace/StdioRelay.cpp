// The place of the stdio relay in the entry; the relay itself belongs to the assistant subsystem.

#include "TMBCore/workspace/TMBApplicationMain.h"

#include <cstdio>

namespace TMB {

namespace {

std::function<int()>& installedRelay()
{
    static std::function<int()> relay;
    return relay;
}

} // namespace

void TMBSetStdioRelay(std::function<int()> relay)
{
    installedRelay() = std::move(relay);
}

int TMBMCPRunStdioBridge()
{
    if (installedRelay())
        return installedRelay()();
    std::fputs("Tambrel: the MCP relay is not available in this build.\n", stderr);
    return 1;
}

} // namespace TMB
