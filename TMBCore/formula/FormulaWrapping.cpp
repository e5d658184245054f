// Breaks a laid-out formula before top-level relations. The atoms of the top-level row are placed left to
// right, so everything at or after a relation's x belongs to the relation's line or a later one: each
// line's glyphs, fraction bars and radical signs move together, left by the line's start and down by a
// line pitch per line.

#include "TMBCore/formula/FormulaWrapping.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace TMB::Formula {

namespace {

constexpr double continuationIndent = 1;  // in em: the lines after the first stand this far in
constexpr double lineGap = 0.3;           // in em, between one line's descent and the next one's ascent
constexpr double sameX = 1e-6;            // an atom at a break's x belongs to the line the break begins

// Where each top-level relation (but a leading one) starts, left to right.
std::vector<double> relationStarts(const TMBFormulaNode& root, const TMBFormulaLayout& layout)
{
    std::vector<double> starts;
    for (std::size_t child = 1; child < root.children.size(); ++child) {
        const TMBFormulaNode& node = root.children[child];
        if (node.kind != TMBFormulaNodeKind::glyph || node.spacing != TMBFormulaSpacing::relation) {
            continue;
        }
        const auto placed = std::find_if(layout.glyphs.begin(), layout.glyphs.end(),
                                         [&](const TMBFormulaPlacedGlyph& glyph) { return glyph.source == node.source; });
        if (placed != layout.glyphs.end() && placed->x > sameX) {
            starts.push_back(placed->x);
        }
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// The breaks: each line takes the last relation that keeps it within the width, or, when even the first
// one does not, that first one.
std::vector<double> chooseBreaks(const std::vector<double>& starts, double total, double width, double indent)
{
    std::vector<double> breaks;
    double lineStart = 0;
    while (true) {
        const double room = width - (breaks.empty() ? 0 : indent);
        if (total - lineStart <= room) {
            break;
        }
        std::optional<double> chosen;
        for (const double start : starts) {
            if (start <= lineStart + sameX) {
                continue;
            }
            if (start - lineStart <= room || !chosen) {
                chosen = start;
            }
            if (start - lineStart > room) {
                break;
            }
        }
        if (!chosen) {
            break;
        }
        breaks.push_back(*chosen);
        lineStart = *chosen;
    }
    return breaks;
}

} // namespace

TMBFormulaLayout TMBWrapFormulaAtRelations(const TMBFormulaNode& root, TMBFormulaLayout layout, double width,
                                           double em)
{
    if (!(layout.width > width)) {
        return layout;
    }
    const double indent = continuationIndent * em;
    const std::vector<double> breaks = chooseBreaks(relationStarts(root, layout), layout.width, width, indent);
    if (breaks.empty()) {
        return layout;
    }
    const double pitch = layout.ascent + layout.descent + lineGap * em;
    // The line an element starting at `x` stands on, and how it moves there.
    const auto lineOf = [&](double x) {
        return static_cast<std::size_t>(
            std::upper_bound(breaks.begin(), breaks.end(), x + sameX) - breaks.begin());
    };
    const auto dx = [&](std::size_t line) { return line == 0 ? 0.0 : indent - breaks[line - 1]; };
    const auto dy = [&](std::size_t line) { return -pitch * static_cast<double>(line); };
    for (TMBFormulaPlacedGlyph& glyph : layout.glyphs) {
        const std::size_t line = lineOf(glyph.x);
        glyph.x += dx(line);
        glyph.y += dy(line);
    }
    for (TMBFormulaRule& rule : layout.rules) {
        const std::size_t line = lineOf(rule.x);
        rule.x += dx(line);
        rule.y += dy(line);
    }
    for (TMBFormulaPath& path : layout.paths) {
        if (path.points.empty()) {
            continue;
        }
        const std::size_t line = lineOf(path.points.front().x);
        for (TMBFormulaPoint& point : path.points) {
            point.x += dx(line);
            point.y += dy(line);
        }
    }
    double widest = breaks.front();
    for (std::size_t line = 1; line <= breaks.size(); ++line) {
        const double end = line < breaks.size() ? breaks[line] : layout.width;
        widest = std::max(widest, end - breaks[line - 1] + indent);
    }
    layout.width = widest;
    layout.descent += pitch * static_cast<double>(breaks.size());
    return layout;
}

} // namespace TMB::Formula
