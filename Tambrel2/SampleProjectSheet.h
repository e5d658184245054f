#pragma once
// The sample-project sheet, the one piece of interface the program owns: the writer chooses the
// folder name for the sample project's copy, or the existing folder that is opened as it is. The
// workspace decides when to show it, what folder and label to pass and what to do with the answer;
// the sheet never closes itself.

#include <QString>
#include <QWidget>

#include <functional>

namespace TMB {

// What lies at the chosen name in the folder: a folder (opened as it is), a file (the name cannot be
// used) or nothing (also for a name that is not valid).
enum class TMBSampleFolderState { none, folder, file };

// The name without white space at either end; a valid name is not empty, does not begin with "."
// and holds neither "/" nor ":".
QString TMBSampleFolderName(const QString& typed);
bool TMBIsValidSampleFolderName(const QString& typed);
TMBSampleFolderState TMBSampleFolderStateOf(const QString& directoryPath, const QString& typed);

QWidget* makeSampleProjectSheet(const QString& directoryPath, const QString& locationLabel,
                                std::function<void(const QString&)> onConfirm, std::function<void()> onCancel);

} // namespace TMB
