#pragma once
// Window restoration: the windows open when the writer quits come back at the next launch that names
// no files. Each window is kept as the path of its document (a file or a project folder) and, for a
// folder, the member it showed, relative to the folder ("TMBShownMember"). The list lives in the user
// defaults; documents that no longer exist are left out when it is read back.

#include <QList>
#include <QString>

class QSettings;

namespace TMB {

class TMBWorkspaceController;

inline const QString TMBRestorableWindowsKey = QStringLiteral("TMBRestorableWindows");
inline const QString TMBShownMemberKey = QStringLiteral("TMBShownMember");

struct TMBRestorableWindow {
    QString path;
    QString shownMember; // relative to the folder; empty for a document window or the folder page

    friend bool operator==(const TMBRestorableWindow&, const TMBRestorableWindow&) = default;
};

// The windows of the open documents with a file, in the order they were opened. Members shown in a
// folder window come back with their folder.
QList<TMBRestorableWindow> TMBRestorableWindows(const TMBWorkspaceController& controller);
void TMBStoreRestorableWindows(QSettings& settings, const QList<TMBRestorableWindow>& windows);
QList<TMBRestorableWindow> TMBStoredRestorableWindows(QSettings& settings);
// Opens the windows again; false when none of them could be (the launch then opens its first window).
bool TMBRestoreWindows(TMBWorkspaceController& controller, const QList<TMBRestorableWindow>& windows);

} // namespace TMB
