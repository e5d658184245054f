/*
 * Loads the test font configuration through a function-local static, so later calls reuse the
 * first result, and aborts the process on failure.
 */
#include "TestFonts.h"

#include "TMBCore/platform/text/Font.h"

#include <cstdio>
#include <cstdlib>

namespace TMB::Testing {

void pinTestFonts()
{
    static const bool loaded = TMB::Text::loadFontConfiguration(TMB_TEST_FONTS_FILE);
    if (!loaded) {
        std::fprintf(stderr, "the test fonts configuration %s could not be loaded\n", TMB_TEST_FONTS_FILE);
        std::abort();
    }
}

} // namespace TMB::Testing
