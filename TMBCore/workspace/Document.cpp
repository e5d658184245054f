// The document framework's document: saving, reverting, the should-close review and its windows.

#include "TMBCore/workspace/TMBDocument.h"

#include "TMBCore/platform/memory/TMBFreedMemory.h"
#include "TMBCore/platform/text/DrawnLines.h"
#include "TMBCore/window/TMBCommands.h"

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBFileReplacement.h"
#include "TMBCore/workspace/TMBOpenIn.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace TMB {

namespace {

const QString untitledName = QStringLiteral("Untitled");

} // namespace

TMBDocument::TMBDocument() = default;

TMBDocument::~TMBDocument()
{
    for (const QPointer<TMBWritingWindow>& window : windows_)
        delete window.data();
}

void TMBDocument::setFilePath(const QString& path)
{
    filePath_ = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    for (TMBWritingWindow* window : windowControllers())
        window->synchronizeWindowTitle(displayName());
}

QString TMBDocument::displayName() const
{
    if (!displayName_.isEmpty())
        return displayName_;
    if (!filePath_.isEmpty())
        return QFileInfo(filePath_).fileName();
    return untitledName;
}

void TMBDocument::setDisplayName(const QString& name)
{
    displayName_ = name;
    for (TMBWritingWindow* window : windowControllers())
        window->synchronizeWindowTitle(displayName());
}

void TMBDocument::updateChangeCount(TMBChangeKind kind)
{
    switch (kind) {
    case TMBChangeKind::done:
    case TMBChangeKind::redone:
        ++changeCount_;
        break;
    case TMBChangeKind::undone:
        --changeCount_;
        break;
    case TMBChangeKind::cleared:
        changeCount_ = 0;
        break;
    }
}

bool TMBDocument::readFromFile(const QString& path, const QString& type, TMBDocumentError* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = {.domain = TMBFileErrorDomain,
                      .code = TMBFileReadUnknownError,
                      .description =
                          QStringLiteral("The file “%1” could not be opened.").arg(QFileInfo(path).fileName())};
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (!readFromData(bytes, type, error))
        return false;
    fileModificationDate_ = QFileInfo(path).lastModified();
    return true;
}

bool TMBDocument::writeSafely(const QString& path, const QString& type, TMBSaveOperation, TMBDocumentError* error)
{
    const std::optional<QByteArray> bytes = dataOfType(type, error);
    if (!bytes)
        return false;
    if (const std::optional<TMBDocumentError> failure = TMBReplaceFileContents(path, *bytes)) {
        if (error)
            *error = *failure;
        return false;
    }
    return true;
}

bool TMBDocument::saveToPath(const QString& path, TMBSaveOperation operation, TMBDocumentError* error)
{
    if (!writeSafely(path, fileType_, operation, error))
        return false;
    if (operation == TMBSaveOperation::saveTo)
        return true;
    // A save may follow the file to where it was moved: the file's own path is the saved one.
    fileModificationDate_ = QFileInfo(operation == TMBSaveOperation::saveAs ? path : filePath_).lastModified();
    updateChangeCount(TMBChangeKind::cleared);
    if (operation == TMBSaveOperation::saveAs) {
        displayName_.clear();
        setFilePath(path);
    }
    if (controller_)
        controller_->noteRecentDocument(filePath_);
    return true;
}

bool TMBDocument::revertToSaved(TMBDocumentError* error)
{
    if (filePath_.isEmpty())
        return false;
    if (!readFromFile(filePath_, fileType_, error))
        return false;
    updateChangeCount(TMBChangeKind::cleared);
    return true;
}

void TMBDocument::saveDocument(std::function<void(bool)> done)
{
    if (filePath_.isEmpty()) {
        saveDocumentAs(std::move(done));
        return;
    }
    TMBDocumentError error;
    const bool saved = saveToPath(filePath_, TMBSaveOperation::save, &error);
    if (!saved)
        presentError(error);
    if (done)
        done(saved);
}

void TMBDocument::saveDocumentAs(std::function<void(bool)> done)
{
    if (!controller_) {
        if (done)
            done(false);
        return;
    }
    const QPointer<TMBDocument> self(this);
    controller_->panels().chooseSaveLocation(windowForSheet(), displayName(),
                                             [self, done](std::optional<QString> path) {
                                                 bool saved = false;
                                                 if (self && path) {
                                                     TMBDocumentError error;
                                                     saved = self->saveToPath(*path, TMBSaveOperation::saveAs, &error);
                                                     if (!saved)
                                                         self->presentError(error);
                                                 }
                                                 if (done)
                                                     done(saved);
                                             });
}

void TMBDocument::saveDocumentTo()
{
    if (!controller_)
        return;
    const QPointer<TMBDocument> self(this);
    controller_->panels().chooseSaveLocation(windowForSheet(), displayName(), [self](std::optional<QString> path) {
        TMBDocumentError error;
        if (self && path && !self->saveToPath(*path, TMBSaveOperation::saveTo, &error))
            self->presentError(error);
    });
}

void TMBDocument::revertDocumentToSaved()
{
    TMBDocumentError error;
    if (!revertToSaved(&error))
        presentError(error);
}

void TMBDocument::canClose(std::function<void(bool)> done)
{
    if (!isDocumentEdited() || !controller_) {
        done(true);
        return;
    }
    const QPointer<TMBDocument> self(this);
    controller_->panels().reviewClose(windowForSheet(), displayName(), [self, done](TMBCloseChoice choice) {
        if (!self) {
            done(true);
            return;
        }
        switch (choice) {
        case TMBCloseChoice::save:
            self->saveDocument([done](bool saved) { done(saved); });
            return;
        case TMBCloseChoice::dontSave:
            done(true);
            return;
        case TMBCloseChoice::cancel:
            done(false);
            return;
        }
    });
}

bool TMBDocument::reviewWindowClose(TMBWritingWindow* window)
{
    // Closing one of several windows never asks; closing the last asks for the document.
    if (closed_ || closeApproved_ || windowControllers().size() > 1) {
        windows_.removeAll(window);
        if (windowControllers().isEmpty() && !closed_)
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
        return true;
    }
    const QPointer<TMBDocument> self(this);
    const QPointer<TMBWritingWindow> closing(window);
    canClose([self, closing](bool mayClose) {
        if (!self || !mayClose)
            return;
        self->closeApproved_ = true;
        // The window may still be inside its own close event; close it again once that is over.
        if (closing)
            QMetaObject::invokeMethod(
                closing, [closing] { closing->close(); }, Qt::QueuedConnection);
    });
    return false;
}

void TMBDocument::close()
{
    if (closed_)
        return;
    closed_ = true;
    // Once the document and its windows are gone, the memory they held goes back to the system.
    const QList<TMBWritingWindow*> windows = windowControllers();
    const auto remaining = std::make_shared<qsizetype>(windows.size() + 1);
    const auto released = [remaining] {
        if (--*remaining == 0) {
            Text::forgetDrawnLines();
            Memory::TMBReturnFreedMemory();
        }
    };
    connect(this, &QObject::destroyed, released);
    for (TMBWritingWindow* window : windows) {
        connect(window, &QObject::destroyed, released);
        window->hide();
        window->deleteLater();
    }
    windows_.clear();
    if (controller_)
        controller_->removeDocument(this);
}

void TMBDocument::showWindows()
{
    for (TMBWritingWindow* window : windowControllers()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

QList<TMBWritingWindow*> TMBDocument::windowControllers() const
{
    QList<TMBWritingWindow*> live;
    for (const QPointer<TMBWritingWindow>& window : windows_) {
        if (window)
            live.append(window.data());
    }
    return live;
}

void TMBDocument::addWindowController(TMBWritingWindow* window)
{
    windows_.append(window);
    window->synchronizeWindowTitle(displayName());
    window->setCloseReview([this, window] { return reviewWindowClose(window); });
    if (controller_)
        controller_->windowCreated(window);
}

void TMBDocument::detachWindowController(TMBWritingWindow* window)
{
    if (!windows_.contains(window))
        return;
    windows_.removeAll(window);
    window->setCloseReview({});
    window->hide();
    window->deleteLater();
}

QWidget* TMBDocument::windowForSheet() const
{
    const QList<TMBWritingWindow*> windows = windowControllers();
    return windows.isEmpty() ? nullptr : windows.front();
}

void TMBDocument::presentError(const TMBDocumentError& error) const
{
    if (controller_)
        controller_->panels().presentError(windowForSheet(), error);
}

bool TMBDocument::respondsToAction(const QString& action) const
{
    return action == Command::saveDocument || action == Command::saveDocumentAs ||
           action == Command::saveDocumentTo || action == Command::revertDocumentToSaved ||
           action == Command::openDocumentIn;
}

bool TMBDocument::validateAction(const TMBActionRequest& request) const
{
    if (request.action == Command::revertDocumentToSaved)
        return !filePath_.isEmpty() && isDocumentEdited();
    if (request.action == Command::openDocumentIn)
        return !filePath_.isEmpty();
    return true;
}

void TMBDocument::performAction(const TMBActionRequest& request)
{
    if (request.action == Command::saveDocument)
        saveDocument();
    else if (request.action == Command::saveDocumentAs)
        saveDocumentAs();
    else if (request.action == Command::saveDocumentTo)
        saveDocumentTo();
    else if (request.action == Command::revertDocumentToSaved)
        revertDocumentToSaved();
    else if (request.action == Command::openDocumentIn && !filePath_.isEmpty())
        TMBOpenPathIn(filePath_, TMBOpenInDestination(request.tag));
}

} // namespace TMB
