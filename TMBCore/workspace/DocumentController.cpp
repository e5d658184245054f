// The document framework's controller: documents, types, opening, recent documents and the review
// before quitting.

#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/window/TMBCommands.h"

#include "TMBCore/window/TMBWritingWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace TMB {

namespace {

// How many recent documents the Open Recent menu keeps.
constexpr int recentDocumentsLimit = 10;

// Held by the first controller built and cleared when that one is destroyed. A controller built
// while another holds the place does not take it over, not even after the first is gone, so
// shared() can be null.
TMBDocumentController* sharedController = nullptr;

} // namespace

TMBDocumentController::TMBDocumentController() : panels_(std::make_unique<TMBStandardDocumentPanels>())
{
    if (!sharedController)
        sharedController = this;
}

TMBDocumentController::~TMBDocumentController()
{
    if (sharedController == this)
        sharedController = nullptr;
}

TMBDocumentController* TMBDocumentController::shared()
{
    return sharedController;
}

// A snapshot of plain pointers: saveAllDocuments and reviewEditedDocuments loop over this copy, so
// a document added or removed meanwhile does not upset their iteration. Ownership stays with
// documents_.
QList<TMBDocument*> TMBDocumentController::documents() const
{
    QList<TMBDocument*> list;
    for (const auto& document : documents_)
        list.append(document.get());
    return list;
}

// Takes ownership: the pointer goes straight into an owning entry of documents_. Callers release
// their own unique_ptr first, and the same document must not be added twice, or two entries would
// delete it.
void TMBDocumentController::addDocument(TMBDocument* document)
{
    document->setController(this);
    documents_.emplace_back(document);
    if (!document->filePath().isEmpty())
        noteRecentDocument(document->filePath());
}

void TMBDocumentController::removeDocument(TMBDocument* document)
{
    const auto found = std::find_if(documents_.begin(), documents_.end(),
                                    [document](const auto& held) { return held.get() == document; });
    if (found == documents_.end())
        return;
    // Ownership is let go before the entry is erased, since erasing a filled entry would delete
    // the document on the spot. deleteLater leaves that to the event loop, so calls still running
    // on the document can finish.
    found->release()->deleteLater();
    documents_.erase(found);
}

TMBDocument* TMBDocumentController::documentForFile(const QString& path) const
{
    // Paths are compared as text once the wanted one is absolute: with /home/w as the working
    // directory, notes/a.txt becomes /home/w/notes/a.txt. Untitled documents have an empty path
    // and never match.
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (const auto& document : documents_) {
        if (!document->filePath().isEmpty() && document->filePath() == wanted)
            return document.get();
    }
    return nullptr;
}

TMBDocument* TMBDocumentController::documentForWindow(const QWidget* window) const
{
    if (!window)
        return nullptr;
    for (const auto& document : documents_) {
        for (TMBWritingWindow* shown : document->windowControllers()) {
            if (shown == window->window())
                return document.get();
        }
    }
    return nullptr;
}

TMBDocument* TMBDocumentController::currentDocument() const
{
    return documentForWindow(QApplication::activeWindow());
}

// Only the existence of the path is tested; the contents are not read, and each existing path gets
// the default type.
std::optional<QString> TMBDocumentController::typeForContentsOfFile(const QString& path, TMBDocumentError* error) const
{
    if (!QFileInfo::exists(path)) {
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadUnknownError,
                      .description = QStringLiteral("The file “%1” doesn’t exist.").arg(QFileInfo(path).fileName())};
        return std::nullopt;
    }
    return defaultType();
}

std::unique_ptr<TMBDocument> TMBDocumentController::makeUntitledDocumentOfType(const QString& type,
                                                                               TMBDocumentError* error) const
{
    std::unique_ptr<TMBDocument> document = makeDocumentOfType(type);
    if (!document) {
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadUnknownError,
                      .description = QStringLiteral("Tambrel cannot make a document of this kind.")};
        return nullptr;
    }
    document->setFileType(type);
    return document;
}

std::unique_ptr<TMBDocument> TMBDocumentController::makeDocumentWithContentsOfFile(const QString& path,
                                                                                   const QString& type,
                                                                                   TMBDocumentError* error) const
{
    std::unique_ptr<TMBDocument> document = makeUntitledDocumentOfType(type, error);
    if (!document || !document->readFromFile(path, type, error))
        return nullptr;
    // Set only after a successful read. A failed one drops the half-made document, which has not
    // yet reached documents_.
    document->setFilePath(path);
    return document;
}

// Shows the open document or reads a new one, then reports through completion, which may be empty.
// Its arguments are the document, whether it was already open, and the error: (open, true, none),
// (null, false, error) or (added, false, none). The report comes before this call returns.
void TMBDocumentController::openDocumentWithContentsOfFile(const QString& path, bool display,
                                                           TMBOpenCompletion completion)
{
    if (TMBDocument* open = documentForFile(path)) {
        if (display)
            open->showWindows();
        if (completion)
            completion(open, true, std::nullopt);
        return;
    }
    TMBDocumentError error;
    const std::optional<QString> type = typeForContentsOfFile(path, &error);
    std::unique_ptr<TMBDocument> document = type ? makeDocumentWithContentsOfFile(path, *type, &error) : nullptr;
    if (!document) {
        if (completion)
            completion(nullptr, false, error);
        return;
    }
    TMBDocument* added = document.release();
    // The document is added before its windows are made, so it already has its controller by then.
    addDocument(added);
    if (display) {
        added->makeWindowControllers();
        added->showWindows();
    }
    if (completion)
        completion(added, false, std::nullopt);
}

void TMBDocumentController::newDocument()
{
    TMBDocumentError error;
    std::unique_ptr<TMBDocument> document = makeUntitledDocumentOfType(defaultType(), &error);
    if (!document) {
        presentError(error);
        return;
    }
    TMBDocument* added = document.release();
    addDocument(added);
    added->makeWindowControllers();
    added->showWindows();
}

void TMBDocumentController::openDocumentInteractively()
{
    // The panel may answer after the controller is gone, so the guard is tested for each path and
    // again before an error is shown.
    const QPointer<TMBDocumentController> self(this);
    panels_->chooseOpenLocations(nullptr, TMBOpenKind::files, [self](const QStringList& paths) {
        for (const QString& path : paths) {
            if (!self)
                return;
            self->openDocumentWithContentsOfFile(path, true,
                                                 [self](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
                                                     if (self && error)
                                                         self->presentError(*error);
                                                 });
        }
    });
}

void TMBDocumentController::saveAllDocuments()
{
    for (TMBDocument* document : documents()) {
        if (document->isDocumentEdited() && !document->filePath().isEmpty())
            document->saveDocument();
    }
}

// Calls done(true) when no edited document is left to ask, at once if there were none, and
// done(false) at the first refusal. With three edited documents and a refusal at index 1, index 2
// is not asked.
void TMBDocumentController::reviewEditedDocuments(std::function<void(bool)> done)
{
    // Guarded pointers, because a document may be destroyed while an answer is awaited; next then
    // skips its place. The list is fixed at the start, so documents edited during the review are
    // not added.
    QList<QPointer<TMBDocument>> edited;
    for (TMBDocument* document : documents()) {
        if (document->isDocumentEdited())
            edited.append(document);
    }
    // One review after another: each waits for the writer's answer before the next appears.
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [edited, done, next](int index) {
        while (index < edited.size() && !edited[index])
            ++index;
        if (index == edited.size()) {
            // done is called before the function is cleared, because the captured copy of done
            // lives inside that function and goes with it.
            done(true);
            *next = nullptr; // breaks the cycle the function holds on itself
            return;
        }
        edited[index]->canClose([next, index, done](bool mayClose) {
            if (!mayClose) {
                done(false);
                *next = nullptr;
                return;
            }
            (*next)(index + 1);
        });
    };
    (*next)(0);
}

QStringList TMBDocumentController::recentDocuments() const
{
    return QSettings().value(TMBRecentDocumentsKey).toStringList();
}

void TMBDocumentController::noteRecentDocument(const QString& path)
{
    if (path.isEmpty())
        return;
    QStringList recent = recentDocuments();
    // Removing the path first keeps it from appearing twice. With ten entries stored, a new path
    // makes eleven and the last is dropped; one already listed just moves to the front.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > recentDocumentsLimit)
        recent.removeLast();
    QSettings().setValue(TMBRecentDocumentsKey, recent);
}

void TMBDocumentController::clearRecentDocuments()
{
    QSettings().remove(TMBRecentDocumentsKey);
}

void TMBDocumentController::presentError(const TMBDocumentError& error)
{
    panels_->presentError(QApplication::activeWindow(), error);
}

// Must name the same actions as performAction, which silently ignores the ones it does not know.
bool TMBDocumentController::respondsToAction(const QString& action) const
{
    return action == Command::newDocument || action == Command::openDocument ||
           action == Command::clearRecentDocuments || action == Command::saveAllDocuments;
}

void TMBDocumentController::performAction(const TMBActionRequest& request)
{
    if (request.action == Command::newDocument)
        newDocument();
    else if (request.action == Command::openDocument)
        openDocumentInteractively();
    else if (request.action == Command::clearRecentDocuments)
        clearRecentDocuments();
    else if (request.action == Command::saveAllDocuments)
        saveAllDocuments();
}

} // namespace TMB
