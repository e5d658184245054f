#pragma once
// Pins the fonts of the text tests: DejaVu Sans and DejaVu Sans Mono through the suite's own fontconfig file.

namespace TMB::Testing {

// Loads tests/support/fonts.conf once per process; fails the program when it cannot be loaded.
void pinTestFonts();

} // namespace TMB::Testing
