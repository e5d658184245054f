#pragma once
// Our document framework's document: one file (or none yet) with its type, display name, change
// count and undo stack, and the windows that show it. Save, Save As, Save To and Revert run here; a
// subclass supplies how bytes become its contents and back (readFromData, dataOfType) and may extend
// the safe write. A document answers its own menu commands as a responder after its window.

#include "TMBCore/window/TMBResponder.h"
#include "TMBCore/workspace/TMBDocumentError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUndoStack>

#include <functional>
#include <optional>

namespace TMB {

class TMBDocumentController;
class TMBWritingWindow;

enum class TMBSaveOperation : int {
    save = 0,
    saveAs = 1,
    saveTo = 2,
};

// How the change count moves: an edit, its undo and redo, or a save that clears it.
enum class TMBChangeKind : int {
    done = 0,
    undone = 1,
    cleared = 2,
    redone = 5,
};

class TMBDocument : public QObject, public TMBResponder {
public:
    TMBDocument();
    ~TMBDocument() override;

    QString filePath() const { return filePath_; }
    virtual void setFilePath(const QString& path);
    QString fileType() const { return fileType_; }
    void setFileType(const QString& type) { fileType_ = type; }
    // The name the writer sees: the one set, else the file's name, else "Untitled".
    QString displayName() const;
    void setDisplayName(const QString& name);
    QDateTime fileModificationDate() const { return fileModificationDate_; }
    void setFileModificationDate(const QDateTime& date) { fileModificationDate_ = date; }

    int changeCount() const { return changeCount_; }
    virtual bool isDocumentEdited() const { return changeCount_ != 0; }
    virtual void updateChangeCount(TMBChangeKind kind);
    QUndoStack& undoStack() { return undoStack_; }

    // Contents from bytes and back; failures leave the document as it was.
    virtual bool readFromData(const QByteArray& data, const QString& type, TMBDocumentError* error) = 0;
    virtual std::optional<QByteArray> dataOfType(const QString& type, TMBDocumentError* error) = 0;
    virtual bool readFromFile(const QString& path, const QString& type, TMBDocumentError* error);
    // Gets the bytes and replaces the file through a new file renamed over it.
    virtual bool writeSafely(const QString& path, const QString& type, TMBSaveOperation operation,
                             TMBDocumentError* error);
    // The whole save: the write, then (unless Save To) the cleared change count and the new path.
    bool saveToPath(const QString& path, TMBSaveOperation operation, TMBDocumentError* error);
    bool revertToSaved(TMBDocumentError* error);

    // The interactive commands: ask for a location when there is none, present failures.
    void saveDocument(std::function<void(bool saved)> done = {});
    void saveDocumentAs(std::function<void(bool saved)> done = {});
    void saveDocumentTo();
    void revertDocumentToSaved();
    // The should-close review: answers at once for an unedited document, else asks the writer.
    virtual void canClose(std::function<void(bool mayClose)> done);
    // Removes the document from its controller and closes its windows without asking.
    virtual void close();
    bool isClosed() const { return closed_; }

    // Windows.
    virtual void makeWindowControllers() = 0;
    virtual void showWindows();
    QList<TMBWritingWindow*> windowControllers() const;
    void addWindowController(TMBWritingWindow* window);
    // Takes a window from the document and closes it; the document stays open.
    void detachWindowController(TMBWritingWindow* window);
    // The window sheets and alerts of this document attach to.
    virtual QWidget* windowForSheet() const;

    TMBDocumentController* controller() const { return controller_; }
    void setController(TMBDocumentController* controller) { controller_ = controller; }
    void presentError(const TMBDocumentError& error) const;

    // Responder: Save, Save As, Revert to Saved.
    bool respondsToAction(const QString& action) const override;
    bool validateAction(const TMBActionRequest& request) const override;
    void performAction(const TMBActionRequest& request) override;

protected:
    // A window of this document asks whether it may close.
    bool reviewWindowClose(TMBWritingWindow* window);

private:
    QString filePath_;
    QString fileType_;
    QString displayName_;
    QDateTime fileModificationDate_;
    int changeCount_ = 0;
    QUndoStack undoStack_;
    QList<QPointer<TMBWritingWindow>> windows_;
    TMBDocumentController* controller_ = nullptr;
    bool closed_ = false;
    bool closeApproved_ = false;
};

} // namespace TMB
