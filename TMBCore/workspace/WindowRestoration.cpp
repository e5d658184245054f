// Keeping the open windows across a quit and opening them again at the next launch.

#include "TMBCore/workspace/TMBWindowRestoration.h"

#include "TMBCore/window/TMBNavigationRules.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QFileInfo>
#include <QSettings>

namespace TMB {

namespace {

// Turns the open documents into a list of paths, keeps that list as a settings array, and opens it
// again through the controller. For a folder, an entry also carries the member its window shows.
// Storing and reading use the same array name and the same two keys, so a change to one side has
// to be made on the other. Paths that have vanished are dropped on reading.
const QString pathKey = QStringLiteral("path");

} // namespace

QList<TMBRestorableWindow> TMBRestorableWindows(const TMBWorkspaceController& controller)
{
    QList<TMBRestorableWindow> windows;
    for (TMBDocument* document : controller.documents()) {
        // An untitled document has no path to reopen. The window test also makes the front() call
        // below valid.
        if (document->filePath().isEmpty() || document->windowControllers().isEmpty())
            continue;
        // A document that belongs to a folder gets no entry of its own; the folder's entry names
        // the member it shows.
        if (const auto* writing = dynamic_cast<const TMBWritingDocument*>(document); writing && writing->folder())
            continue;
        TMBRestorableWindow window{.path = document->filePath(), .shownMember = {}};
        if (dynamic_cast<TMBFolderDocument*>(document))
            window.shownMember = document->windowControllers().front()->restorableShownMember().value_or(QString());
        windows.append(window);
    }
    return windows;
}

void TMBStoreRestorableWindows(QSettings& settings, const QList<TMBRestorableWindow>& windows)
{
    // The count is written even for an empty list, so an earlier, longer list is not read back
    // past it.
    settings.beginWriteArray(TMBRestorableWindowsKey, int(windows.size()));
    for (int index = 0; index < windows.size(); ++index) {
        settings.setArrayIndex(index);
        settings.setValue(pathKey, windows[index].path);
        settings.setValue(TMBShownMemberKey, windows[index].shownMember);
    }
    settings.endArray();
}

QList<TMBRestorableWindow> TMBStoredRestorableWindows(QSettings& settings)
{
    QList<TMBRestorableWindow> windows;
    // The count is 0 when nothing was stored, which gives an empty list.
    const int count = settings.beginReadArray(TMBRestorableWindowsKey);
    for (int index = 0; index < count; ++index) {
        settings.setArrayIndex(index);
        const TMBRestorableWindow window{.path = settings.value(pathKey).toString(),
                                         .shownMember = settings.value(TMBShownMemberKey).toString()};
        if (!window.path.isEmpty() && QFileInfo::exists(window.path))
            windows.append(window);
    }
    settings.endArray();
    return windows;
}

bool TMBRestoreWindows(TMBWorkspaceController& controller, const QList<TMBRestorableWindow>& windows)
{
    bool opened = false;
    for (const TMBRestorableWindow& window : windows) {
        if (QFileInfo(window.path).isDir()) {
            TMBDocumentError error;
            // A folder that does not open is skipped and the remaining entries still get their
            // turn. The folder has to be open before its member, because openCreatedFile shows a
            // file in the open folder that contains it.
            if (!controller.openFolder(window.path, &error))
                continue;
            opened = true;
            // A member path that leaves the folder (or names nothing) leaves the folder page shown.
            if (const std::optional<QString> member = TMBRestoredMemberPath(window.path, window.shownMember);
                member && QFileInfo(*member).isFile())
                controller.openCreatedFile(*member);
        } else {
            // A file counts as opened once it is asked for, since openCreatedFile returns nothing
            // and presents its own error.
            opened = true;
            controller.openCreatedFile(window.path);
        }
    }
    return opened;
}

} // namespace TMB
