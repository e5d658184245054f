#pragma once
// What a writing window asks of the application's workspace: opening another Markdown file at a place
// (for links, Back and backlinks) and the documents of a project that link to a file. The workspace
// installs itself; without one, links to other files and Back to them are not followed.

#include "TMBCore/views/TMBPageObjects.h"

#include <QString>
#include <QStringList>

#include <optional>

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
};

TMBWindowWorkspace* TMBSharedWorkspace();
void TMBSetSharedWorkspace(TMBWindowWorkspace* workspace);

} // namespace TMB
