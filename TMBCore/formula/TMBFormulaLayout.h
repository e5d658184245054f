#pragma once
// Geometry of a parsed formula at an em size. Glyphs are measured through a caller's callback, so the layout
// knows no fonts; the origin is the left end of the baseline and y grows upwards.

#include "TMBCore/formula/TMBFormulaParser.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Formula {

struct TMBFormulaGlyphMetrics {
    double advance = 0;
    double ascent = 0;  // above the baseline
    double descent = 0; // below the baseline, positive downwards
};

struct TMBFormulaPlacedGlyph {
    std::u16string text;
    TMBFormulaRange source;
    TMBFormulaRole role = TMBFormulaRole::variable;
    double scale = 1; // relative to the em: 1 at the top level, 0.7 in a script, 0.49 in a script's script
    double x = 0;     // baseline origin
    double y = 0;
};

// A horizontal line from (x, y) to (x + width, y), stroked `thickness` wide.
struct TMBFormulaRule {
    double x = 0;
    double y = 0;
    double width = 0;
    double thickness = 0;
};

struct TMBFormulaPoint {
    double x = 0;
    double y = 0;
};

// An open polyline stroked `lineWidth` wide.
struct TMBFormulaPath {
    std::vector<TMBFormulaPoint> points;
    double lineWidth = 0;
};

struct TMBFormulaLayout {
    double width = 0;
    double ascent = 0;
    double descent = 0;
    std::vector<TMBFormulaPlacedGlyph> glyphs; // in the order of the callback's calls
    std::vector<TMBFormulaRule> rules;
    std::vector<TMBFormulaPath> paths;
};

// Measures one glyph's text in the given role at scale × em.
using TMBFormulaMetricsCallback =
    std::function<TMBFormulaGlyphMetrics(std::u16string_view text, TMBFormulaRole role, double scale)>;

// Lays the node out at scale 1, calling `metrics` exactly once per glyph node in depth-first order. Throws
// std::invalid_argument for a bad em, an empty callback, bad metrics, a malformed or too deep tree; an
// exception thrown by the callback passes through.
TMBFormulaLayout TMBLayoutFormula(const TMBFormulaNode& node, double em, const TMBFormulaMetricsCallback& metrics);

} // namespace TMB::Formula
