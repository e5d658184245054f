#pragma once
// The writing page's key bindings: which page command a key press asks for. The commands are named as
// the page's dispatch names them ("moveLeft:", "deleteWordBackward:", ...). Bindings follow the Linux
// desktop: Ctrl+Left/Right move by words, Home/End by lines, Ctrl+Home/End to the document's ends,
// Ctrl+Up/Down by paragraphs, Ctrl+Backspace/Delete delete words; Shift extends every move.

#include <QKeyEvent>

namespace TMB {

// The command of a key press, or nullptr when the key types text or is not the page's.
const char* TMBPageCommandForKey(const QKeyEvent& event);

} // namespace TMB
