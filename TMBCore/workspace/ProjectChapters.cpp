// "The chapters of a project changed": the one announcement that the outline's project scope listens
// to. Two roads lead to it: the project's index finished a scan that found files, entries or the
// settings file's date changed, and the workspace wrote the project settings file with new bytes (the
// index does not watch that hidden folder, so a new chapter order would otherwise wait for a scan).

#include "TMBCore/workspace/TMBWorkspaceController.h"

#include "TMBCore/publish/ProjectSettingsFile.h"

#include <QFile>

namespace TMB {

void TMBWorkspaceController::onProjectChaptersChanged(QObject* context,
                                                      std::function<void(const QString& root)> observer)
{
    chapterObservers_.emplace_back(context, std::move(observer));
}

void TMBWorkspaceController::projectChaptersChanged(const QString& project)
{
    const QString root = TMBRootKey(project);
    std::erase_if(chapterObservers_, [](const auto& observer) { return observer.first.isNull(); });
    // A copy: an observer may register another.
    const auto observers = chapterObservers_;
    for (const auto& [context, observer] : observers)
        if (context)
            observer(root);
}

Loftra::TMBProjectSettingsFile TMBWorkspaceController::projectSettingsFile(const QString& project)
{
    Loftra::TMBProjectSettingsFile file(QFile::encodeName(project).toStdString());
    const QPointer<TMBWorkspaceController> self(this);
    file.chaptersDidChange = [self, project](const std::filesystem::path&) {
        if (self)
            self->projectChaptersChanged(project);
    };
    return file;
}

} // namespace TMB
