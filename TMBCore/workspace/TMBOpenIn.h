#pragma once
// "Open in": a document or a project item shown in the file manager, a terminal opened in its folder,
// or the file handed to its default application. Every launch is an argument vector or a D-Bus call,
// never a shell line, and nothing is ever run as a program: an executable file or a desktop launcher
// is refused by the default application.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

namespace TMB {

// The menu items' tags.
enum class TMBOpenInDestination : int {
    fileManager = 1,
    terminal = 2,
    defaultApp = 3,
};

// What the menu offers for an item: a terminal only when one is installed, no default application for
// a folder.
std::vector<TMBOpenInDestination> TMBOpenInDestinations(bool isDirectory);
QString TMBOpenInTitle(TMBOpenInDestination destination);

// The desktop calls behind the destinations; tests install their own.
struct TMBDesktopLauncher {
    // The freedesktop FileManager1 call ("ShowItems" or "ShowFolders") with file URLs; false on failure.
    std::function<bool(const QString& method, const QStringList& uris)> fileManager;
    std::function<bool(const QString& program, const QStringList& arguments, const QString& directory)> start;
    std::function<bool(const QUrl& url)> open;
};
TMBDesktopLauncher& TMBSharedDesktopLauncher();

// Opens the item in the destination; false (after a beep) when nothing could open it.
bool TMBOpenPathIn(const QString& path, TMBOpenInDestination destination);

} // namespace TMB
