#pragma once
// The undo bridge: one session revision is one command on a document's undo stack. The revision is
// already in the session when the command is pushed, so the first redo() (which QUndoStack runs on
// push) does nothing; later undo() and redo() step the session back and forward.

#include <QUndoCommand>

#include <functional>

namespace TMB {

class TMBEngineUndoCommand final : public QUndoCommand {
public:
    TMBEngineUndoCommand(const QString& actionName, std::function<void()> undoStep, std::function<void()> redoStep);

    void undo() override;
    void redo() override;

private:
    std::function<void()> undoStep_;
    std::function<void()> redoStep_;
    bool pushed_ = false;
};

} // namespace TMB
