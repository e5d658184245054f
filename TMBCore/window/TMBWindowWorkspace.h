#pragma once
// What a writing window asks of the application's workspace: opening another Markdown file at a place
// (for links, Back and backlinks), where a link of a project document leads (wiki links included), and
// the documents of a project that link to a file. The workspace installs itself; without one, links to
// other files and Back to them are not followed.

#include "TMBCore/views/TMBPageObjects.h"
#include "TMBCore/window/TMBOutline.h"
#include "TMBCore/window/TMBLinkTargets.h"

#include <QString>
#include <QStringList>

#include <functional>

#include <optional>
#include <vector>

class QObject;

namespace TMB {

class TMBWritingWindow;

class TMBWindowWorkspace {
public:
    virtual ~TMBWindowWorkspace() = default;

    // Opens the file, brings its windows forward and has each window that presents it record the way
    // back from `from` (`recordBackFromWindow`) and reveal `location`; failures go to `from`'s notice.
    virtual void openDocumentAt(const QString& path, const std::optional<Loftra::TMBRevealLocation>& location,
                                TMBWritingWindow* from) = 0;
    // The project documents whose links lead to the file, in path order.
    virtual QStringList backlinksToDocument(const QString& path) = 0;
    // Opens a file and shows its window (a backlink).
    virtual void openDocument(const QString& path) = 0;
    // The project's chapter files in publish order.
    virtual QStringList chapterPathsForProject(const QString& project) = 0;
    // A project document's headings: from its open session, else from the project index (none until
    // the index has read them).
    virtual std::vector<TMBOutlineHeading> headingsForDocument(const QString& path) = 0;
    // Calls `observer` after every change the project's index saw, until `context` goes.
    virtual void onProjectChanged(const QString& project, QObject* context, std::function<void()> observer) = 0;
    // Calls `observer` whenever the project's chapters may have changed (its Markdown files, their
    // headings or the chapter order of its settings file), until `context` goes.
    virtual void onProjectChaptersChanged(const QString& project, QObject* context, std::function<void()> observer) = 0;
    // Where a link of the document at `documentPath` leads inside its open folder; nothing when the
    // document lies in no open folder, and the window's own rules apply.
    virtual std::optional<TMBLinkTarget> resolveProjectLink(const TMBLinkAtOffset&, const QString&)
    {
        return std::nullopt;
    }
    // Offers to create the missing document a wiki link names (never replacing a file), then opens it.
    virtual void createWikiTarget(const QString&, const QString&) {}
};

TMBWindowWorkspace* TMBSharedWorkspace();
void TMBSetSharedWorkspace(TMBWindowWorkspace* workspace);

} // namespace TMB
