#pragma once
// The sample-project sheet, the one piece of interface the program owns: the writer chooses the
// folder name for the sample project's copy. The workspace decides when to show it.

#include <QString>
#include <QWidget>

#include <functional>

namespace TMB {

// Null until the sample project exists; the workspace shows nothing then.
QWidget* makeSampleProjectSheet(const QString& directoryPath, const QString& locationLabel,
                                std::function<void(const QString&)> onConfirm, std::function<void()> onCancel);

} // namespace TMB
