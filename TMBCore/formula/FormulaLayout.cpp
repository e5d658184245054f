// Places formula nodes from glyph metrics and a fixed set of constants expressed as fractions of the
// current size. Recursion follows the tree and is cut off at a fixed depth, which parsed trees never reach.

#include "TMBCore/formula/TMBFormulaLayout.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace TMB::Formula {
namespace {

// Turns a formula tree into one flat layout of glyphs, rules and paths around a shared baseline.
// Each kind of node lays out its children first, gets them back with their origin at zero, picks
// offsets from their width, ascent and descent, and merges them with append. x grows to the right
// and y grows upward, while ascent and descent are both distances from the baseline. The scale is
// passed down the recursion and em stays fixed. Malformed trees and bad metrics end in
// std::invalid_argument, and overflow is looked for once, on the finished result.
constexpr std::uint32_t maxLayoutDepth = 195;
// Applied once per level of scripts, with no lower bound: a script is set at 0.7, a script on that
// script at 0.49, the next at about 0.34.
constexpr double scriptScale = 0.7;

// Shifts the child by (dx, dy) and moves its parts to the end of the target. The target's width,
// ascent and descent are left alone, so the caller has to set them, reading what it needs from the
// child before moving it in. Since every level shifts what it receives, a part ends up at the sum
// of the offsets between it and the root.
void append(TMBFormulaLayout& target, TMBFormulaLayout child, double dx, double dy)
{
    for (TMBFormulaPlacedGlyph& glyph : child.glyphs) {
        glyph.x += dx;
        glyph.y += dy;
        target.glyphs.push_back(std::move(glyph));
    }
    for (TMBFormulaRule& rule : child.rules) {
        rule.x += dx;
        rule.y += dy;
        target.rules.push_back(rule);
    }
    for (TMBFormulaPath& path : child.paths) {
        for (TMBFormulaPoint& point : path.points) {
            point.x += dx;
            point.y += dy;
        }
        target.paths.push_back(std::move(path));
    }
}

[[noreturn]] void malformed()
{
    throw std::invalid_argument("Malformed formula tree");
}

// Zero passes, as a glyph may well have no descent, while NaN and infinity fail the first test.
// Negative values are refused because the placement code treats the metrics as distances.
bool validMetric(double value)
{
    return std::isfinite(value) && value >= 0;
}

// Finite metrics can still add up past the largest double (two advances of 1e308 side by side); such a
// layout could be neither drawn nor measured, so it is refused as the metrics that made it would be.
bool finiteLayout(const TMBFormulaLayout& layout)
{
    const auto finite = [](std::initializer_list<double> values) {
        return std::all_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
    };
    return finite({layout.width, layout.ascent, layout.descent}) &&
           std::all_of(layout.glyphs.begin(), layout.glyphs.end(),
                       [&](const TMBFormulaPlacedGlyph& glyph) {
                           return finite({glyph.x, glyph.y});
                       }) &&
           std::all_of(layout.rules.begin(), layout.rules.end(),
                       [&](const TMBFormulaRule& rule) {
                           return finite({rule.x, rule.y, rule.width, rule.thickness});
                       }) &&
           std::all_of(layout.paths.begin(), layout.paths.end(), [&](const TMBFormulaPath& path) {
               return finite({path.lineWidth}) &&
                      std::all_of(path.points.begin(), path.points.end(), [&](const TMBFormulaPoint& point) {
                          return finite({point.x, point.y});
                      });
           });
}

struct Layouter {
    // The size at scale 1. The callback is told the scale but not em, and its results are added to
    // multiples of em, so it has to measure in the same units.
    double em;
    const TMBFormulaMetricsCallback& metrics;

    TMBFormulaLayout layout(const TMBFormulaNode& node, double scale, std::uint32_t depth) const
    {
        // One parser depth can cost three levels here: a scripts node, the fence or fraction that
        // is its base, and the row inside that. A row at the parser's limit of 64 therefore sits
        // at 192 and its glyphs at 193. Raising the parser's limit means raising this one too.
        if (depth > maxLayoutDepth) {
            throw std::invalid_argument("Formula layout depth exceeded");
        }
        switch (node.kind) {
        case TMBFormulaNodeKind::glyph:
            return glyph(node, scale);
        case TMBFormulaNodeKind::row:
            return row(node, scale, depth);
        case TMBFormulaNodeKind::scripts:
            return scripts(node, scale, depth);
        case TMBFormulaNodeKind::fraction:
            return fraction(node, scale, depth);
        default:
            return root(node, scale, depth); // any unknown kind is read as a root, and checked as one
        }
    }

    TMBFormulaLayout glyph(const TMBFormulaNode& node, double scale) const
    {
        // A typed hyphen-minus is set as the minus sign, as wide as the plus it stands beside.
        const std::u16string shown =
            node.role == TMBFormulaRole::operatorSymbol && node.text == u"-" ? std::u16string(u"\u2212") : node.text;
        // Measured from the text that will be drawn, not the typed one, so that a replaced minus
        // gets its own width. The placed glyph still carries the node's source and so points back
        // at the typed unit.
        const TMBFormulaGlyphMetrics measured = metrics(shown, node.role, scale);
        if (!validMetric(measured.advance) || !validMetric(measured.ascent) || !validMetric(measured.descent)) {
            throw std::invalid_argument("Invalid formula glyph metrics");
        }
        TMBFormulaLayout result;
        result.width = measured.advance;
        result.ascent = measured.ascent;
        result.descent = measured.descent;
        result.glyphs.push_back({shown, node.source, node.role, scale, 0, 0});
        return result;
    }

    TMBFormulaLayout row(const TMBFormulaNode& node, double scale, std::uint32_t depth) const
    {
        const double s = scale * em;
        TMBFormulaLayout result;
        // Starting as if after an opening bracket turns a leading operator into a sign, so the
        // minus of "-a" gets no room.
        auto previousClass = TMBFormulaSpacing::opening;
        double previousTrailing = 0;
        for (std::size_t index = 0; index < node.children.size(); ++index) {
            const TMBFormulaNode& child = node.children[index];
            TMBFormulaSpacing spacingClass = child.spacing;
            double leading = 0;
            double trailing = 0;
            switch (child.spacing) {
            case TMBFormulaSpacing::binary: {
                // A binary operator with no operand on one side reads as a sign and takes no room.
                const bool unary = previousClass == TMBFormulaSpacing::binary ||
                                   previousClass == TMBFormulaSpacing::relation ||
                                   previousClass == TMBFormulaSpacing::opening || index + 1 == node.children.size() ||
                                   node.children[index + 1].spacing == TMBFormulaSpacing::closing;
                if (unary) {
                    // Stored as the previous class below, so the sign counts as an operand for
                    // whatever follows it. In "a--b" the first minus is binary and the second,
                    // coming after a binary, is a sign.
                    spacingClass = TMBFormulaSpacing::ordinary;
                } else {
                    leading = trailing = 0.3 * s;
                }
                break;
            }
            case TMBFormulaSpacing::relation:
                leading = trailing = 0.4 * s;
                break;
            case TMBFormulaSpacing::punctuation:
                trailing = 0.2 * s;
                break;
            default:
                break;
            }
            // Neighbouring gaps overlap instead of adding up. With s = 10, the "=" in "a=-b" asks
            // for 4 on both sides and the minus, being a sign, for 0, which gives 4 before "=", 4
            // after it and nothing before b. The trailing gap of the last child is never added, so
            // a row ends flush.
            if (index > 0) {
                result.width += std::max(previousTrailing, leading);
            }
            TMBFormulaLayout laid = layout(child, scale, depth + 1);
            result.ascent = std::max(result.ascent, laid.ascent);
            result.descent = std::max(result.descent, laid.descent);
            const double x = result.width;
            result.width += laid.width;
            append(result, std::move(laid), x, 0);
            previousClass = spacingClass;
            previousTrailing = trailing;
        }
        return result;
    }

    TMBFormulaLayout scripts(const TMBFormulaNode& node, double scale, std::uint32_t depth) const
    {
        // The flags have to agree with the number of children, because the code below picks the
        // superscript as the second child and the subscript as the last one.
        if (node.children.size() != 1u + node.hasSuperscript + node.hasSubscript) {
            malformed();
        }
        const double s = scale * em;
        TMBFormulaLayout base = layout(node.children[0], scale, depth + 1);
        std::optional<TMBFormulaLayout> superscript;
        std::optional<TMBFormulaLayout> subscript;
        if (node.hasSuperscript) {
            superscript = layout(node.children[1], scale * scriptScale, depth + 1);
        }
        if (node.hasSubscript) {
            subscript = layout(node.children.back(), scale * scriptScale, depth + 1);
        }
        // The shifts use the size of the base, not that of the scripts. A tall base lifts the
        // superscript with it: with s = 10, a base ascent of 7 gives max(6, 4.5) = 6, and an
        // ascent of 20 gives 17.5.
        const double up = std::max(0.6 * s, base.ascent - 0.25 * s);
        double down = std::max(0.3 * s, base.descent + 0.1 * s);
        // Only the subscript gives way when the two would come too close. With s = 10, up = 6, a
        // superscript descent of 3 and a subscript ascent of 4.9, down becomes at least 4.9 + 2 +
        // 3 - 6 = 3.9; the superscript then ends at 3 and the subscript starts at 1.
        if (superscript && subscript) {
            // Keep at least 0.2 s between the bottom of the superscript and the top of the subscript.
            down = std::max(down, subscript->ascent + 0.2 * s + superscript->descent - up);
        }
        const double scriptX = base.width + 0.1 * s;

        TMBFormulaLayout result;
        result.width = scriptX + std::max(superscript ? superscript->width : 0, subscript ? subscript->width : 0);
        result.ascent = base.ascent;
        result.descent = base.descent;
        // A script can extend the box both ways: a deep superscript may reach below the baseline,
        // and a tall subscript may rise above the base.
        if (superscript) {
            result.ascent = std::max(result.ascent, up + superscript->ascent);
            result.descent = std::max(result.descent, superscript->descent - up);
        }
        if (subscript) {
            result.ascent = std::max(result.ascent, subscript->ascent - down);
            result.descent = std::max(result.descent, down + subscript->descent);
        }
        append(result, std::move(base), 0, 0);
        if (superscript) {
            append(result, std::move(*superscript), scriptX, up);
        }
        if (subscript) {
            append(result, std::move(*subscript), scriptX, -down);
        }
        return result;
    }

    TMBFormulaLayout fraction(const TMBFormulaNode& node, double scale, std::uint32_t depth) const
    {
        if (node.children.size() != 2) {
            malformed();
        }
        const double s = scale * em;
        TMBFormulaLayout numerator = layout(node.children[0], scale, depth + 1);
        TMBFormulaLayout denominator = layout(node.children[1], scale, depth + 1);
        // The height of the bar's centre line above the baseline. The gaps are measured from the
        // bar's edges, hence the half thickness in the two offsets below.
        const double axis = 0.25 * s;
        const double thickness = 0.05 * s;
        const double width = std::max(numerator.width, denominator.width) + 0.4 * s;
        // With s = 10, a numerator descent of 2 and a denominator ascent of 7, the baselines land
        // at 2.5 + 0.25 + 2 + 2 = 6.75 and 2.5 - 0.25 - 2 - 7 = -6.75. Each part thus stays 2 away
        // from the bar.
        const double numeratorY = axis + thickness / 2 + 0.2 * s + numerator.descent;
        const double denominatorY = axis - thickness / 2 - 0.2 * s - denominator.ascent;

        TMBFormulaLayout result;
        result.width = width;
        result.ascent = std::max(axis + thickness / 2, numeratorY + numerator.ascent);
        result.descent = std::max(denominator.descent - denominatorY, thickness / 2 - axis);
        const double numeratorX = (width - numerator.width) / 2;
        const double denominatorX = (width - denominator.width) / 2;
        append(result, std::move(numerator), numeratorX, numeratorY);
        append(result, std::move(denominator), denominatorX, denominatorY);
        result.rules.push_back({0, axis, width, thickness});
        return result;
    }

    TMBFormulaLayout root(const TMBFormulaNode& node, double scale, std::uint32_t depth) const
    {
        if (node.children.size() != 1) {
            malformed();
        }
        const double s = scale * em;
        TMBFormulaLayout radicand = layout(node.children[0], scale, depth + 1);
        const double thickness = 0.05 * s;
        // The lower bounds keep the sign's shape when the radicand is flat or an empty row: the
        // bar stays above the top of the tick at 0.25 s, and the long stroke still dips below the
        // baseline.
        const double innerAscent = std::max(radicand.ascent + 0.2 * s, 0.3 * s);
        const double innerDescent = std::max(radicand.descent, 0.2 * s);
        // The radicand starts at 1.0 s, which is 0.2 s past the top of the long stroke at 0.8 s,
        // and the bar runs on for another 0.2 s behind it. The offset passed to append has to
        // change together with this sum.
        const double width = radicand.width + 1.2 * s;

        TMBFormulaLayout result;
        result.width = width;
        result.ascent = innerAscent + thickness / 2;
        result.descent = innerDescent + thickness / 2;
        // The radical sign: a short tick, the long stroke down and up, and the bar over the radicand.
        result.paths.push_back({{{thickness / 2, 0.1 * s},
                                 {0.2 * s, 0.25 * s},
                                 {0.4 * s, -innerDescent},
                                 {0.8 * s, innerAscent},
                                 {width - thickness / 2, innerAscent}},
                                thickness});
        append(result, std::move(radicand), 1.0 * s, 0);
        return result;
    }
};

} // namespace

// Throws std::invalid_argument for unusable arguments, a malformed or too deep tree and bad
// metrics. Nothing is caught here, so whatever the callback throws reaches the caller as well.
TMBFormulaLayout TMBLayoutFormula(const TMBFormulaNode& node, double em, const TMBFormulaMetricsCallback& metrics)
{
    if (!std::isfinite(em) || !(em > 0) || !metrics) {
        throw std::invalid_argument("Formula layout needs native metrics and a positive em");
    }
    TMBFormulaLayout layout = Layouter{em, metrics}.layout(node, 1.0, 0);
    // Each glyph was checked when it was measured, but sums and shifts come later, so only the
    // assembled layout can show an overflow.
    if (!finiteLayout(layout)) {
        throw std::invalid_argument("Invalid formula glyph metrics");
    }
    return layout;
}

} // namespace TMB::Formula
