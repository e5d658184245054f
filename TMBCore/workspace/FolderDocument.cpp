// The folder document and its one window.

#include "TMBCore/workspace/TMBFolderDocument.h"

#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QFileInfo>

namespace TMB {

TMBFolderDocument::TMBFolderDocument()
    : placeholderSession_(std::make_unique<Loftra::TMBLoftraSession>(std::u16string()))
{
    setFileType(TMBFolderDocumentType);
}

TMBFolderDocument::~TMBFolderDocument()
{
    for (const QPointer<TMBDocument>& member : members_) {
        if (auto* writing = dynamic_cast<TMBWritingDocument*>(member.data()))
            writing->setFolder(nullptr);
    }
}

bool TMBFolderDocument::readFromFile(const QString& path, const QString&, TMBDocumentError* error)
{
    if (QFileInfo(path).isDir())
        return true;
    if (error)
        *error = {.domain = TMBFileErrorDomain,
                  .code = TMBFileReadUnknownError,
                  .description =
                      QStringLiteral("The folder “%1” could not be opened.").arg(QFileInfo(path).fileName())};
    return false;
}

void TMBFolderDocument::makeWindowControllers()
{
    if (!windowControllers().isEmpty())
        return;
    auto* window = new TMBWritingWindow(*placeholderSession_, TMBFolderToolbarIdentifier);
    // The project files sidebar comes with the folder's index; until then its place stands empty.
    window->setFilesSidebar(new TMBPanePlaceholder(QStringLiteral("Files")));
    addWindowController(window);
    showFolderPage();
}

void TMBFolderDocument::showFolderPage()
{
    shown_.clear();
    for (TMBWritingWindow* window : windowControllers()) {
        window->setProjectPath(filePath());
        window->showDocument(nullptr);
        window->setDocumentResponder(this, this);
        window->setUndoStack(&undoStack());
        window->synchronizeWindowTitle(displayName());
    }
}

void TMBFolderDocument::addMember(TMBWritingDocument* member)
{
    if (!members_.contains(member))
        members_.append(member);
    member->setFolder(this);
}

void TMBFolderDocument::showMember(TMBWritingDocument* member)
{
    addMember(member);
    makeWindowControllers();
    for (TMBWritingWindow* window : windowControllers())
        if (!window->showDocument(member))
            return;
    shown_ = member;
    showWindows();
}

void TMBFolderDocument::forgetMember(TMBWritingDocument* member)
{
    members_.removeAll(member);
    if (shown_ == member)
        showFolderPage();
}

TMBWritingDocument* TMBFolderDocument::shownMember() const
{
    return dynamic_cast<TMBWritingDocument*>(shown_.data());
}

QList<TMBWritingDocument*> TMBFolderDocument::members() const
{
    QList<TMBWritingDocument*> list;
    for (const QPointer<TMBDocument>& member : members_) {
        if (auto* writing = dynamic_cast<TMBWritingDocument*>(member.data()))
            list.append(writing);
    }
    return list;
}

} // namespace TMB
