#pragma once
// What a writing window asks of a document it shows: the writing document implements it, so the window
// can switch between the members of a folder without knowing the document classes above it.

#include "TMBCore/session/TMBLoftraSession.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QObject;
class QUndoStack;

namespace TMB {

class TMBResponder;
class TMBWritingWindow;
class TMBWritingWindowDelegate;

class TMBShownDocument {
public:
    virtual ~TMBShownDocument() = default;

    // The document as an object: its identity and lifetime (the window holds it weakly).
    virtual QObject* shownObject() = 0;
    virtual Loftra::TMBLoftraSession& loftraSession() = 0;
    virtual TMBWritingWindowDelegate* shownDelegate() = 0;
    virtual TMBResponder* shownResponder() = 0;
    virtual QUndoStack* shownUndoStack() = 0;
    virtual QString shownFilePath() const = 0;
    virtual QString shownDisplayName() const = 0;
    virtual bool shownEdited() const = 0;
    // The bytes last read from or written to the file; nothing when it has none.
    virtual std::optional<QByteArray> sourceBaselineData() const = 0;
    // Registers a window (held weakly) that presents the document besides its own.
    virtual void addPresentingWindow(TMBWritingWindow* window) = 0;
};

} // namespace TMB
