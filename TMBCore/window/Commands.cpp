// The commands whose target is the document controller itself.

#include "TMBCore/window/TMBCommands.h"

#include <algorithm>
#include <array>

namespace TMB {

// TMBResponderChain::targetFor asks this to choose the chain, so a command added to the list is no
// longer offered to the window's responders. Names must match in full, including case.
bool TMBIsControllerCommand(QStringView command)
{
    static constexpr std::array commands = {
        Command::newDocument,       Command::openDocument,         Command::openProject,
        Command::newProject,        Command::openSampleProject,    Command::showSettings,
        Command::showCloudDocuments, Command::showLocalDocuments,  Command::showQuickOpen,
        Command::findInFolder,      Command::clearRecentDocuments,
    };
    return std::any_of(commands.begin(), commands.end(), [&](QLatin1StringView name) { return command == name; });
}

} // namespace TMB
