// The workspace the application installs for its writing windows.

#include "TMBCore/window/TMBWindowWorkspace.h"

namespace TMB {

namespace {

TMBWindowWorkspace*& installedWorkspace()
{
    static TMBWindowWorkspace* workspace = nullptr;
    return workspace;
}

} // namespace

TMBWindowWorkspace* TMBSharedWorkspace()
{
    return installedWorkspace();
}

void TMBSetSharedWorkspace(TMBWindowWorkspace* workspace)
{
    installedWorkspace() = workspace;
}

} // namespace TMB
