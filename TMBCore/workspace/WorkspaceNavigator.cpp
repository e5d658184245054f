// Opening the files links lead to.

#include "TMBCore/workspace/TMBWorkspaceNavigator.h"

#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QPointer>

namespace TMB {

// Answers questions about links, chapters and headings through the workspace controller, and opens
// the documents that links lead to. resolveProjectLink only describes a target; opening or
// creating it is a separate call. Chapters and headings of closed documents depend on a project's
// index snapshot, which may be absent or not yet scanned, so those lookups can come back empty.
// The navigator holds a plain reference to the controller, which must outlive it.
TMBWorkspaceNavigator::TMBWorkspaceNavigator(TMBWorkspaceController& controller) : controller_(controller) {}

QStringList TMBWorkspaceNavigator::backlinksToDocument(const QString& path)
{
    return controller_.backlinksToDocument(path);
}

// There are three outcomes: no value when the document has no path or lies in no project, a target
// with only open set for an external address, and otherwise a project target whose refusal carries
// the resolver's error.
std::optional<TMBLinkTarget> TMBWorkspaceNavigator::resolveProjectLink(const TMBLinkAtOffset& link,
                                                                       const QString& documentPath)
{
    if (documentPath.isEmpty() || controller_.projectPathForDocumentPath(documentPath).isEmpty())
        return std::nullopt;
    const TMBProjectLinkTarget target = controller_.resolveLink(link.destination, documentPath, link.wiki);
    if (target.external)
        return TMBLinkTarget{.open = target.url, .refusal = {}, .document = {}, .heading = std::nullopt};
    return TMBLinkTarget{.open = std::nullopt,
                         .refusal = target.error,
                         .document = target.path,
                         .heading = target.fragment,
                         .creatable = target.creatable};
}

void TMBWorkspaceNavigator::createWikiTarget(const QString& destination, const QString& documentPath)
{
    controller_.openWikiLink(destination, documentPath);
}

void TMBWorkspaceNavigator::openDocumentAt(const QString& path, const std::optional<Loftra::TMBRevealLocation>& location,
                                           TMBWritingWindow* from)
{
    // The result arrives through a callback, and the asking window may be gone by then; the
    // guarded pointer turns null instead of dangling.
    const QPointer<TMBWritingWindow> origin(from);
    controller_.openDocumentWithContentsOfFile(
        path, true, [origin, location](TMBDocument* document, bool, std::optional<TMBDocumentError> error) {
            // A null document and one of another kind both give null here. A notice appears only
            // if there is an error and the asking window still exists.
            auto* writing = dynamic_cast<TMBWritingDocument*>(document);
            if (!writing) {
                if (origin && error)
                    origin->showNotice(error->description);
                return;
            }
            for (TMBWritingWindow* window : writing->presentingWindows()) {
                // The way back is recorded before the reveal moves the window to a new place.
                window->recordBackFromWindow(origin);
                if (location)
                    window->revealLocation(*location);
                window->raise();
                window->activateWindow();
            }
        });
}

void TMBWorkspaceNavigator::openDocument(const QString& path)
{
    // No window is known to have asked for this open, so an error goes to the controller instead
    // of a window notice.
    controller_.openDocumentWithContentsOfFile(path, true, [this](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
        if (error)
            controller_.presentError(*error);
    });
}

QStringList TMBWorkspaceNavigator::chapterPathsForProject(const QString& project)
{
    TMBProjectIndex* index = controller_.indexForProject(project);
    const std::shared_ptr<const TMBProjectIndexSnapshot> snapshot = index ? index->snapshot() : nullptr;
    if (!snapshot)
        return {};
    // Before the index's first scan the settings file's own listing of the folder stands in.
    std::optional<std::vector<std::string>> files;
    // No value and an empty list differ: an unscanned project passes no value, while a scanned
    // project without files passes an empty list.
    if (snapshot->scanned()) {
        files.emplace();
        for (const QString& file : snapshot->files())
            files->push_back(file.toStdString());
    }
    QStringList chapters;
    for (const std::filesystem::path& chapter :
         Loftra::TMBProjectSettingsFile(std::filesystem::path(project.toStdString())).chapterURLs(files))
        chapters.append(QString::fromStdString(chapter.string()));
    return chapters;
}

// An open document is asked first, then the index. The first request to an index that does not yet
// collect headings switches that on and starts a scan, so the answer can be empty until a snapshot
// holds them.
std::vector<TMBOutlineHeading> TMBWorkspaceNavigator::headingsForDocument(const QString& path)
{
    const auto headingsOf = [](const std::vector<TMBHeadingRecord>& records) {
        std::vector<TMBOutlineHeading> headings;
        for (const TMBHeadingRecord& record : records)
            headings.push_back({.title = record.title, .offset = record.offset, .level = record.level, .slug = record.slug});
        return headings;
    };
    // An open chapter's own text, as its window shows it now.
    if (auto* open = dynamic_cast<TMBWritingDocument*>(controller_.documentForFile(path)))
        return headingsOf(TMBSessionHeadings(open->loftraSession()));
    const QString project = controller_.projectPathForDocumentPath(path);
    const QString relative = TMBRelativePath(path, project);
    TMBProjectIndex* index = relative.isEmpty() ? nullptr : controller_.indexForProject(project);
    if (!index)
        return {};
    if (!index->wantsHeadings()) {
        index->setWantsHeadings(true);
        index->scan();
    }
    const std::shared_ptr<const TMBProjectIndexSnapshot> snapshot = index->snapshot();
    const std::optional<TMBProjectEntry> entry = snapshot ? snapshot->entryForPath(relative) : std::nullopt;
    return entry && entry->headings ? headingsOf(*entry->headings) : std::vector<TMBOutlineHeading>();
}

// Without an index for the project nothing is registered, and the observer is not kept for later.
void TMBWorkspaceNavigator::onProjectChanged(const QString& project, QObject* context, std::function<void()> observer)
{
    if (TMBProjectIndex* index = controller_.indexForProject(project))
        index->onChanged(context, std::move(observer));
}

void TMBWorkspaceNavigator::onProjectChaptersChanged(const QString& project, QObject* context,
                                                     std::function<void()> observer)
{
    // The controller's notice covers any project, so the root key is computed once here and
    // notices for other projects are dropped.
    controller_.onProjectChaptersChanged(context, [root = TMBRootKey(project), observer](const QString& changed) {
        if (changed == root)
            observer();
    });
}

} // namespace TMB
