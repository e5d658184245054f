#pragma once
// What the owner of a writing page supplies, in this order: an edit was committed (the revision
// moved), undo, redo, a change was installed, an input was refused (with its sentence), a command is
// offered to the owner first (answers whether it handled it), and the gate asked before any input.

#include <functional>
#include <string>

namespace TMB::Loftra {

struct TMBWritingInputOwnerCallbacks {
    std::function<void()> edited;
    std::function<void()> undo;
    std::function<void()> redo;
    std::function<void()> published;
    std::function<void(const std::u16string& message)> refused;
    std::function<bool(const char* command)> appCommand;
    std::function<bool()> admitInput;
};

} // namespace TMB::Loftra
