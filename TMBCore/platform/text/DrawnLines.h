#pragma once
// Each thread keeps the glyphs of the lines it drew last, and with them the text they were drawn from.

#include <cstddef>

namespace TMB::Text {

// How many lines this thread keeps the glyphs of.
std::size_t drawnLinesKept();
// Forgets the lines this thread drew last and their text: once a document closes, none of it stays held.
void forgetDrawnLines();
// How many lines this thread has drawn, so that a test tells which lines a paint visited.
std::size_t linesDrawn();

} // namespace TMB::Text
