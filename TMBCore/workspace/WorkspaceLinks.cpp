// The workspace's side of links: what it knows of a document's project (the index's files, or a
// listing made now while the index has not scanned yet) for resolving links and wiki links, creating
// a missing wiki target after asking, and the backlinks of a document.

#include "TMBCore/workspace/TMBWorkspaceController.h"

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace TMB {

namespace {

// "# Title" and a blank line: the new document is titled with its own name.
QByteArray newWikiDocumentBytes(const QString& path)
{
    // completeBaseName drops only the last extension: "plan.v2.md" gives the heading "# plan.v2".
    return QStringLiteral("# %1\n\n").arg(QFileInfo(path).completeBaseName()).toUtf8();
}

} // namespace

std::optional<QString> TMBWorkspaceController::pathForWikiLink(const QString& text, const QString& document)
{
    // An empty document means that the link has no source file: the active project stands in, and
    // there is no folder to resolve against. With a document, its own project counts even if
    // another one is active.
    TMBWikiLookup lookup{.project = document.isEmpty() ? activeProjectPath() : projectPathForDocumentPath(document),
                         .documentFolder = document.isEmpty() ? QString() : QFileInfo(document).absolutePath(),
                         .files = {},
                         .caseLookup = {}};
    if (TMBProjectIndex* index = lookup.project.isEmpty() ? nullptr : indexForProject(lookup.project)) {
        // The snapshot is shared, so the file list and the lookup below come from the same state
        // of the index. The lambda holds it as well and keeps it alive as long as the lookup.
        const std::shared_ptr<const TMBProjectIndexSnapshot> snapshot = index->snapshot();
        if (snapshot->scanned()) {
            lookup.files = snapshot->files();
            lookup.caseLookup = [snapshot](const QString& lower) { return snapshot->caseLookup(lower); };
        } else {
            // The index has no files to offer before its first scan, so the project is listed on
            // the spot. This makes a link work right after a folder opens, at the price of a
            // directory walk in this call.
            lookup.files = TMBListProjectDocuments(lookup.project);
            // The table is moved into the lambda, which therefore does not depend on locals of
            // this block.
            lookup.caseLookup = [table = TMBCaseLookup(lookup.files)](const QString& lower) -> std::optional<QString> {
                const auto found = table.constFind(lower);
                return found == table.constEnd() ? std::nullopt : std::optional<QString>(*found);
            };
        }
    }
    return TMBWikiLinkPath(text, lookup);
}

TMBProjectLinkTarget TMBWorkspaceController::resolveLink(const QString& destination, const QString& document, bool wiki)
{
    // Without a document the project passed here is empty, while the wiki callback still falls
    // back to the active project through pathForWikiLink.
    return TMBResolveProjectLink(destination, wiki,
                                 {.documentPath = document,
                                  .project = document.isEmpty() ? QString() : projectPathForDocumentPath(document),
                                  .wikiLinkPath = [this, document](QStringView text) {
                                      return pathForWikiLink(text.toString(), document);
                                  }});
}

void TMBWorkspaceController::openWikiLink(const QString& text, const QString& document)
{
    // An existing target is opened at once; the rest of the method deals with creating one.
    if (const std::optional<QString> found = pathForWikiLink(text, document)) {
        openCreatedFile(*found);
        return;
    }
    QString target = TMBWikiTargetPath(text);
    // QDir::filePath returns an absolute name unchanged, so "/Plan" would ignore the base folder
    // if its slash stayed.
    while (target.startsWith(u'/'))
        target.remove(0, 1);
    const QString project = document.isEmpty() ? activeProjectPath() : projectPathForDocumentPath(document);
    const QString base = document.isEmpty() ? project : QFileInfo(document).absolutePath();
    // Whole path components are compared: "../Plan" is refused with a beep, while "a..b" is an
    // ordinary name. An empty base means there is neither a document nor an active project.
    if (target.isEmpty() || base.isEmpty() || target.split(u'/').contains(QStringLiteral(".."))) {
        QApplication::beep();
        return;
    }
    const QString name = TMBHasTextExtension(target) ? target : target + QStringLiteral(".md");
    // From "/w/notes/a.md", the link "ideas/Plan" gives "/w/notes/ideas/Plan.md" if the folder
    // "ideas" exists, and "/w/notes/Plan.md" if not.
    QString created = QDir::cleanPath(QDir(base).filePath(name));
    // Folders are never made for a wiki link: a path whose folder is missing lands in the base folder.
    if (!QFileInfo(QFileInfo(created).absolutePath()).isDir() ||
        (!project.isEmpty() && TMBRelativePath(created, project).isEmpty()))
        created = QDir(base).filePath(QFileInfo(name).fileName());

    // A sheet on the linking document's window, or on the key window for no document.
    QWidget* window = document.isEmpty() ? QApplication::activeWindow() : nullptr;
    // value(0) gives null when the linking document has no window to present on, where first()
    // would need one.
    if (auto* linking = dynamic_cast<TMBWritingDocument*>(document.isEmpty() ? nullptr : documentForFile(document)))
        window = linking->presentingWindows().value(0);
    const TMBQuestion question{
        .message = QStringLiteral("“%1” doesn’t exist yet.").arg(QFileInfo(target).fileName()),
        .informativeText = QStringLiteral("Create “%1” in “%2”?")
                               .arg(QFileInfo(created).fileName(), QFileInfo(QFileInfo(created).absolutePath()).fileName()),
        .confirm = QStringLiteral("Create"),
        .placeholder = {}};
    const QPointer<TMBWorkspaceController> self(this);
    // The file is written after the answer, so the path is captured by value and the controller is
    // checked again. Cancelling leaves the disk as it was.
    panels().confirm(window, question, [self, created](bool confirmed) {
        if (!self || !confirmed)
            return;
        TMBDocumentError error;
        if (self->createDocumentAt(created, newWikiDocumentBytes(created), &error))
            self->openCreatedFile(created);
        else if (!error.description.isEmpty())
            self->presentCreationError(created, error);
    });
}

QStringList TMBWorkspaceController::backlinksToDocument(const QString& document)
{
    const QString project = projectPathForDocumentPath(document);
    const QString relative = project.isEmpty() ? QString() : TMBRelativePath(document, project);
    // Backlinks exist only within an open project. Past this point the project is not empty, so
    // indexForProject returns an index.
    if (relative.isEmpty())
        return {};
    TMBProjectIndex* index = indexForProject(project);
    // The whole search runs on this one snapshot, so the file count and the entries agree with
    // each other.
    const std::shared_ptr<const TMBProjectIndexSnapshot> snapshot = index->snapshot();
    // Comparing base names is a quick filter ahead of the full resolution. Two files of the same
    // name in different folders both pass it, and the resolved path then tells them apart.
    const QString baseName = TMBWikiBaseName(relative);
    const QString target = QDir::cleanPath(document);
    QStringList linking;
    for (qsizetype file = 0; file < snapshot->fileCount(); ++file) {
        const QString path = snapshot->file(file).toString();
        // The document itself is skipped, so its links to itself do not count.
        const std::optional<TMBProjectEntry> entry = path == relative ? std::nullopt : snapshot->entryForPath(path);
        if (!entry)
            continue;
        const QString linkingPath = QDir(project).filePath(path);
        for (const QString& link : entry->links) {
            if (TMBWikiBaseName(link) != baseName)
                continue;
            // Resolved from the linking file's place, not from the target's, because the same link
            // text can lead to different files depending on its folder.
            const std::optional<QString> resolved = pathForWikiLink(link, linkingPath);
            if (resolved && QDir::cleanPath(*resolved) == target) {
                linking.append(linkingPath);
                // One match is enough: a file with three links to the document is listed once.
                break;
            }
        }
    }
    // The next call sees the links as they are then.
    index->scan();
    return linking;
}

} // namespace TMB
