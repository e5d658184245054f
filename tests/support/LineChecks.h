#pragma once
// Checks of typeset lines that every consumer of runs and carets relies on.

#include "TMBCore/platform/text/Line.h"

#include <string_view>

namespace TMB::Testing {

// Runs tile the line, none is empty, glyph string indices stay inside their run, grapheme clusters are never
// split, inline objects stand alone with their box's width, and the advances add up to the line's width.
void expectRunRules(const Text::Line& line, std::u16string_view text);

// For every grapheme cluster of the line, proves its two carets as the flow layout does (where the caret
// offsets of an index differ, exactly one is the owning run's own glyph edge) and checks that the clusters'
// extents tile the line's width.
void expectCaretsAtGlyphEdges(const Text::Line& line, std::u16string_view text);

} // namespace TMB::Testing
