// One undo step per session revision.

#include "TMBCore/workspace/TMBEngineUndoCommand.h"

namespace TMB {

TMBEngineUndoCommand::TMBEngineUndoCommand(const QString& actionName, std::function<void()> undoStep,
                                           std::function<void()> redoStep)
    : undoStep_(std::move(undoStep)), redoStep_(std::move(redoStep))
{
    setText(actionName);
}

void TMBEngineUndoCommand::undo()
{
    undoStep_();
}

void TMBEngineUndoCommand::redo()
{
    if (!pushed_) {
        pushed_ = true; // the push itself: the revision is already in the session
        return;
    }
    redoStep_();
}

} // namespace TMB
