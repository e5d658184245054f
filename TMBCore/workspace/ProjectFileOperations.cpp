// Moving, renaming and trashing the items of an open project, for the files sidebar. The file system
// work runs on a worker thread; on the main thread open documents follow their files, the project's
// lists and chapter order follow the item, and every sidebar refreshes. A move never replaces an
// existing item (renameat2 with RENAME_NOREPLACE), and an item that cannot go to a Trash stays where it
// is: nothing here deletes.

#include "TMBCore/workspace/TMBWorkspaceController.h"

#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/publish/PublishFiles.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectFilesSidebar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>

namespace TMB {

namespace {

TMBDocumentError projectError(const QString& text)
{
    return {.domain = TMBFileErrorDomain, .code = TMBFileWriteNoPermissionError, .description = text};
}

// Runs `work` on a worker thread and hands its answer to `done` on the main thread.
void inBackground(std::function<std::optional<TMBDocumentError>()> work,
                  std::function<void(std::optional<TMBDocumentError>)> done)
{
    QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done)] {
        std::optional<TMBDocumentError> error = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, error] { done(error); }, Qt::QueuedConnection);
    });
}

std::optional<TMBDocumentError> moveWithoutReplacing(const QString& source, const QString& destination)
{
    try {
        Loftra::TMBMoveWithoutReplacing(QFile::encodeName(source).toStdString(),
                                        QFile::encodeName(destination).toStdString());
        return std::nullopt;
    } catch (const std::exception& failure) {
        return TMBDocumentError{.domain = TMBFileErrorDomain,
                                .code = TMBFileWriteUnknownError,
                                .description = QString::fromUtf8(failure.what())};
    }
}

// A rename that changes only letter case goes through a hidden temporary name, so that it works where
// the file system does not tell the two names apart; a failed second step moves the item back.
std::optional<TMBDocumentError> moveItem(const QString& source, const QString& destination)
{
    if (source.toLower() != destination.toLower() || source == destination)
        return moveWithoutReplacing(source, destination);
    const QString temporary = QFileInfo(source).dir().filePath(
        QStringLiteral(".%1.tambrel-rename").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (std::optional<TMBDocumentError> error = moveWithoutReplacing(source, temporary))
        return error;
    std::optional<TMBDocumentError> error = moveWithoutReplacing(temporary, destination);
    if (error)
        moveWithoutReplacing(temporary, source);
    return error;
}

// The chapter order of the project settings file after the move (nothing: deleted).
void rebaseChapters(TMBWorkspaceController& workspace, const QString& project, const QString& from,
                    const std::optional<QString>& to)
{
    const std::filesystem::path folder = QFile::encodeName(project).toStdString();
    const nlohmann::json order = Loftra::TMBReadProjectOrder(folder);
    const auto chapters = order.find("chapters");
    if (chapters == order.end() || !chapters->is_array())
        return;
    bool matched = false;
    std::vector<std::string> rebased;
    for (const nlohmann::json& chapter : *chapters) {
        if (!chapter.is_string())
            continue;
        const QString path = QString::fromStdString(chapter.get<std::string>());
        const std::optional<QString> moved = TMBRebasedPath(path, from, to);
        matched = matched || moved != path;
        if (moved)
            rebased.push_back(moved->toStdString());
    }
    if (matched)
        workspace.projectSettingsFile(project).writeChapterPaths(rebased);
}

} // namespace

void TMBWorkspaceController::moveProjectItem(const QString& source, const QString& destination,
                                             TMBProjectCompletion completion)
{
    const QString project = projectPathForDocumentPath(source);
    const QString from = TMBRelativePath(source, project);
    const QString to = TMBRelativePath(destination, project);
    if (project.isEmpty() || from.isEmpty() || to.isEmpty()) {
        if (completion)
            completion(projectError(QStringLiteral("Items can only be moved within the open folder.")));
        return;
    }
    const QPointer<TMBWorkspaceController> self(this);
    inBackground([source, destination] { return moveItem(source, destination); },
                 [self, source, destination, project, from, to, completion](std::optional<TMBDocumentError> error) {
                     if (self && !error) {
                         self->followMovedItem(source, destination);
                         self->projectLists().rebaseStoredPaths(from, to, project);
                         rebaseChapters(*self, project, from, to);
                     }
                     if (self)
                         self->refreshProjectViews();
                     if (completion)
                         completion(error);
                 });
}

void TMBWorkspaceController::trashProjectItem(const QString& item, TMBProjectCompletion completion)
{
    const QString project = projectPathForDocumentPath(item);
    const QString relative = TMBRelativePath(item, project);
    if (project.isEmpty() || relative.isEmpty()) {
        if (completion)
            completion(projectError(QStringLiteral("Only items inside the open folder can be moved to the Trash.")));
        return;
    }
    const QPointer<TMBWorkspaceController> self(this);
    inBackground(
        [item]() -> std::optional<TMBDocumentError> {
            if (QFile::moveToTrash(item))
                return std::nullopt;
            return TMBDocumentError{
                .domain = TMBFileErrorDomain,
                .code = TMBFileWriteUnknownError,
                .description = QStringLiteral("“%1” could not be moved to the Trash, so it was left where it is. "
                                              "Its volume may have no Trash.")
                                   .arg(QFileInfo(item).fileName())};
        },
        [self, project, relative, completion](std::optional<TMBDocumentError> error) {
            if (self && !error) {
                self->projectLists().rebaseStoredPaths(relative, std::nullopt, project);
                rebaseChapters(*self, project, relative, std::nullopt);
            }
            if (self)
                self->refreshProjectViews();
            if (completion)
                completion(error);
        });
}

void TMBWorkspaceController::followMovedItem(const QString& from, const QString& to)
{
    const QString oldPath = QDir::cleanPath(from);
    const QString newPath = QDir::cleanPath(to);
    for (TMBDocument* document : documents()) {
        const QString path = QDir::cleanPath(document->filePath());
        if (path.isEmpty() || (path != oldPath && !path.startsWith(oldPath + u'/')))
            continue;
        const QString moved = newPath + path.mid(oldPath.size());
        if (moved != path)
            document->setFilePath(moved);
    }
}

void TMBWorkspaceController::refreshProjectViews()
{
    for (TMBDocument* document : documents())
        for (TMBWritingWindow* window : document->windowControllers())
            if (auto* sidebar = dynamic_cast<TMBProjectFilesSidebar*>(window->filesSidebar()))
                sidebar->refresh();
}

} // namespace TMB
