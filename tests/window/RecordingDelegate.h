#pragma once
// A writing window's delegate for the window tests: counts what the window tells the owner of its
// text, and undoes and redoes through the session as a document would.

#include "TMBCore/window/TMBWritingWindowDelegate.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <QObject>

namespace TMB {

// Records what the window tells the owner of its text, and undoes through the session.
class RecordingDelegate final : public QObject, public TMBWritingWindowDelegate {
public:
    explicit RecordingDelegate(Loftra::TMBLoftraSession& session) : session_(session) {}
    void writingWindowDidCommitEdit() override { ++commits; }
    void writingWindowRequestedUndo() override
    {
        ++undos;
        session_.undo();
    }
    void writingWindowRequestedRedo() override
    {
        ++redos;
        session_.redo();
    }
    int commits = 0;
    int undos = 0;
    int redos = 0;

private:
    Loftra::TMBLoftraSession& session_;
};

} // namespace TMB
