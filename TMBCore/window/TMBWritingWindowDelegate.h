#pragma once
// The owner of a writing window's text hears of committed edits and of undo and redo requests through
// this protocol; the writing document turns them into steps of its undo stack.

namespace TMB {

class TMBWritingWindowDelegate {
public:
    virtual ~TMBWritingWindowDelegate() = default;
    // The session's revision moved because of an edit made in the window.
    virtual void writingWindowDidCommitEdit() = 0;
    virtual void writingWindowRequestedUndo() = 0;
    virtual void writingWindowRequestedRedo() = 0;
};

} // namespace TMB
