// The key table of the writing page. A row names the key, the modifiers it needs besides Shift, and
// the command without and with Shift (the second empty when Shift makes no difference or is not bound).

#include "TMBCore/views/widgets/TMBKeyCommands.h"

#include <array>

namespace TMB {

namespace {

// A null command means the combination is not bound. Where Shift changes nothing, the row names
// the same command twice, as pageUp: does.
struct KeyBinding {
    int key;
    Qt::KeyboardModifiers modifiers; // besides Shift; compared exactly
    const char* command;
    const char* withShift;
};

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr Qt::KeyboardModifiers control = Qt::ControlModifier;

// The strings are matched by the code that runs the commands: navigationCommand compares names and
// prefixes, and the ending AndModifySelection: is what makes a move extend the selection. Renaming
// one here alone would break its command. Each pair of key and modifiers should have one row,
// since the search stops at the first match. Shift+Tab normally arrives from Qt as Key_Backtab,
// often with Shift still set, so that row fills both columns while the Tab row leaves the second
// one null.
const std::array keyBindings = {
    KeyBinding{Qt::Key_Left, none, "moveLeft:", "moveLeftAndModifySelection:"},
    KeyBinding{Qt::Key_Right, none, "moveRight:", "moveRightAndModifySelection:"},
    KeyBinding{Qt::Key_Up, none, "moveUp:", "moveUpAndModifySelection:"},
    KeyBinding{Qt::Key_Down, none, "moveDown:", "moveDownAndModifySelection:"},
    KeyBinding{Qt::Key_Left, control, "moveWordLeft:", "moveWordLeftAndModifySelection:"},
    KeyBinding{Qt::Key_Right, control, "moveWordRight:", "moveWordRightAndModifySelection:"},
    KeyBinding{Qt::Key_Up, control, "moveToBeginningOfParagraph:", "moveToBeginningOfParagraphAndModifySelection:"},
    KeyBinding{Qt::Key_Down, control, "moveToEndOfParagraph:", "moveToEndOfParagraphAndModifySelection:"},
    KeyBinding{Qt::Key_Home, none, "moveToBeginningOfLine:", "moveToBeginningOfLineAndModifySelection:"},
    KeyBinding{Qt::Key_End, none, "moveToEndOfLine:", "moveToEndOfLineAndModifySelection:"},
    KeyBinding{Qt::Key_Home, control, "moveToBeginningOfDocument:", "moveToBeginningOfDocumentAndModifySelection:"},
    KeyBinding{Qt::Key_End, control, "moveToEndOfDocument:", "moveToEndOfDocumentAndModifySelection:"},
    KeyBinding{Qt::Key_PageUp, none, "pageUp:", "pageUp:"},
    KeyBinding{Qt::Key_PageDown, none, "pageDown:", "pageDown:"},
    KeyBinding{Qt::Key_Backspace, none, "deleteBackward:", "deleteBackward:"},
    KeyBinding{Qt::Key_Delete, none, "deleteForward:", "deleteForward:"},
    KeyBinding{Qt::Key_Backspace, control, "deleteWordBackward:", nullptr},
    KeyBinding{Qt::Key_Delete, control, "deleteWordForward:", nullptr},
    KeyBinding{Qt::Key_Return, none, "insertNewline:", "insertNewline:"},
    KeyBinding{Qt::Key_Enter, none, "insertNewline:", "insertNewline:"},
    KeyBinding{Qt::Key_Tab, none, "insertTab:", nullptr},
    KeyBinding{Qt::Key_Backtab, none, "insertBacktab:", "insertBacktab:"},
    KeyBinding{Qt::Key_Escape, none, "cancelOperation:", nullptr},
    KeyBinding{Qt::Key_A, control, "selectAll:", nullptr},
    KeyBinding{Qt::Key_Z, control, "undo:", "redo:"},
    KeyBinding{Qt::Key_Y, control, "redo:", nullptr},
    KeyBinding{Qt::Key_B, control, "makeBold:", nullptr},
    KeyBinding{Qt::Key_I, control, "makeItalic:", nullptr},
    KeyBinding{Qt::Key_C, control, "copy:", nullptr},
    KeyBinding{Qt::Key_X, control, "cut:", nullptr},
    KeyBinding{Qt::Key_V, control, "paste:", nullptr},
    KeyBinding{Qt::Key_V, control | Qt::AltModifier, nullptr, "pasteAsPlainText:"},
};

} // namespace

// Returns a string literal that the caller must not free, or null when the key has no command.
// Shift is taken out of the comparison and picks the column instead: Ctrl+Shift+Z leaves control,
// finds the Z row and gives redo:.
const char* TMBPageCommandForKey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers pressed = event.modifiers();
    const bool shift = pressed.testFlag(Qt::ShiftModifier);
    // Keys of the numeric keypad mean what their main-keyboard twins mean.
    const Qt::KeyboardModifiers others = pressed & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    // The other modifiers must be equal, not merely present: Ctrl+Alt+Left does not match the
    // Ctrl+Left row and gives null.
    for (const KeyBinding& binding : keyBindings) {
        if (binding.key == event.key() && binding.modifiers == others) {
            // A matching row decides the result even if its column is null. Ctrl+Alt+V without
            // Shift finds its row and returns null, while with Shift it gives pasteAsPlainText:.
            return shift ? binding.withShift : binding.command;
        }
    }
    return nullptr;
}

} // namespace TMB
