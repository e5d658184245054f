// Renders a formula body: parse, measure every glyph as a one-glyph text line at the formula's font, lay
// out, and keep those lines and the layout in a vector picture that draws them on demand.

#include "TMBCore/formula/TMBFormulaPresentation.h"

#include "TMBCore/formula/FormulaWrapping.h"
#include "TMBCore/formula/TMBFormulaParser.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace TMB::Formula {

namespace {

// Side and area are separate limits on the rounded picture: 8192 × 512 points meets both exactly,
// while 8192 × 513 passes the side limit and fails the area.
constexpr double maxPictureSide = 8192;
constexpr double maxPictureArea = 2048.0 * 2048.0;

constexpr const char* invalidSourceSentence = "The formula source identity is invalid.";
constexpr const char* metricsSentence = "The native font could not provide valid formula metrics.";
constexpr const char* dimensionsSentence = "The formula exceeds the native preview dimensions.";

// The switch has no default, so an error code without a case here ends in the empty string, and
// the caller would then show nothing but the body offset.
const char* parseSentence(TMBFormulaError error)
{
    switch (error) {
    case TMBFormulaError::unsupportedSyntax:
        return "This formula syntax is not supported by the native preview.";
    case TMBFormulaError::missingArgument:
        return "A formula argument is missing.";
    case TMBFormulaError::unbalancedGrouping:
        return "Formula grouping is not balanced.";
    case TMBFormulaError::duplicateScript:
        return "A base has more than one superscript or subscript.";
    case TMBFormulaError::invalidText:
        return "The formula contains invalid text.";
    case TMBFormulaError::limitExceeded:
        return "The formula exceeds the native preview limits.";
    case TMBFormulaError::none:
        break;
    }
    return "";
}

// Every refusal in presentationWithBody returns through here, so a null result and its sentence go
// together; a caller that passes no `error` still gets the null.
std::shared_ptr<const TMBFormulaPresentation> fail(std::string* error, std::string sentence)
{
    if (error) {
        *error = std::move(sentence);
    }
    return nullptr;
}

// The picture's steps: glyph lines, then fraction bars with butt ends, then radical signs with round joins
// and ends. Layout coordinates (y upwards) map onto the picture by (x − minX, top − y).
Graphics::DisplayList drawingSteps(const TMBFormulaLayout& layout, const std::vector<Text::Line>& lines,
                                   const TMBFormulaPixelGrid& grid, Graphics::Color color)
{
    const double left = grid.minX;
    // The picture's upper edge in layout coordinates, from which every y is subtracted to turn the
    // axis over. With minY −3 and height 12, top is 9: the baseline (y 0) is drawn 9 points below
    // the upper edge and a glyph at y 4 is drawn 5 below it.
    const double top = grid.minY + grid.height;
    Graphics::DisplayList list;
    // Glyphs and lines are paired by index alone, so `lines` must hold one entry per placed glyph
    // in the same order. Wrapping keeps this true because it moves glyphs without reordering them.
    for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
        const Graphics::Point origin{layout.glyphs[i].x - left, top - layout.glyphs[i].y};
        // The step holds its own copy of the line, since it runs when the picture is drawn, after
        // the caller's vectors have been moved away. No colour is set here because the line
        // already got its foreground when it was measured.
        list.add([line = lines[i], origin](cairo_t* context) { line.draw(context, origin); });
    }
    for (const TMBFormulaRule& rule : layout.rules) {
        // Cairo centres a stroke on its path, so a bar 0.5 thick at y 6 covers 5.75 to 6.25 in
        // layout coordinates.
        list.add([rule, left, top, color](cairo_t* context) {
            cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
            cairo_set_line_width(context, rule.thickness);
            cairo_move_to(context, rule.x - left, top - rule.y);
            cairo_line_to(context, rule.x + rule.width - left, top - rule.y);
            cairo_stroke(context);
        });
    }
    for (const TMBFormulaPath& path : layout.paths) {
        // The step reads the first point unconditionally, which an empty path does not have.
        if (path.points.empty()) {
            continue;
        }
        list.add([path, left, top, color](cairo_t* context) {
            cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
            cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_width(context, path.lineWidth);
            cairo_move_to(context, path.points.front().x - left, top - path.points.front().y);
            for (std::size_t i = 1; i < path.points.size(); ++i) {
                cairo_line_to(context, path.points[i].x - left, top - path.points[i].y);
            }
            cairo_stroke(context);
        });
    }
    return list;
}

} // namespace

std::optional<TMBFormulaPixelGrid> TMBFormulaPixelGridOfInk(const Graphics::Rect& ink)
{
    TMBFormulaPixelGrid grid;
    // The edges are rounded outwards one by one, not the size: ink from −0.4 to 10.2 gives minX −1
    // and width 12, whereas rounding its width of 10.6 up to 11 from −1 would end at 10 and cut
    // the right edge.
    grid.minX = std::floor(ink.minX());
    grid.minY = std::floor(ink.minY());
    const double width = std::ceil(ink.maxX()) - grid.minX;
    const double height = std::ceil(ink.maxY()) - grid.minY;
    // Checked before raising to one point, so that a not-a-number extent is refused rather than shrunk.
    if (!std::isfinite(width) || !std::isfinite(height)) {
        return std::nullopt;
    }
    grid.width = std::max(1.0, width);
    grid.height = std::max(1.0, height);
    // Compared after rounding, so ink 8191.5 wide that starts at 0.8 becomes 8193 and is refused;
    // a size exactly at a limit is accepted.
    if (grid.width > maxPictureSide || grid.height > maxPictureSide || grid.width * grid.height > maxPictureArea) {
        return std::nullopt;
    }
    return grid;
}

// Stores what presentationWithBody has already checked and checks nothing itself; `lines` must
// stay in the order of `layout.glyphs`.
TMBFormulaPresentation::TMBFormulaPresentation(std::u16string body, TMBFormulaSourceRange ownerSource,
                                               std::uint64_t revision, TMBFormulaLayout layout,
                                               std::vector<Text::Line> lines, Graphics::VectorImage image,
                                               Graphics::Point origin)
    : body_(std::move(body)),
      ownerSource_(ownerSource),
      sourceRevision_(revision),
      layout_(std::move(layout)),
      lines_(std::move(lines)),
      image_(std::move(image)),
      origin_(origin)
{
}

std::string TMBFormulaPresentation::accessibilityDescription() const
{
    // Gives the body in its source notation, converted to UTF-8, not the glyphs that are drawn.
    return "Formula: " + Loftra::TMBToUTF8(body_);
}

std::shared_ptr<const TMBFormulaPresentation>
TMBFormulaPresentation::presentationWithBody(std::u16string_view body, TMBFormulaSourceRange ownerSource,
                                             std::uint64_t revision, const Text::Font& font, Graphics::Color color,
                                             std::string* error, double wrapWidth)
{
    if (error) {
        error->clear();
    }
    // The end of the range must fit in 64 bits. Subtracting from the maximum tests this without
    // computing location + length, which could wrap round to a small number.
    if (ownerSource.location == TMBFormulaSourceNotFound ||
        ownerSource.length > std::numeric_limits<std::uint64_t>::max() - ownerSource.location) {
        return fail(error, invalidSourceSentence);
    }
    // The presentation outlives the caller's view, so it needs its own copy; this one is parsed
    // first and moved into the result at the end.
    std::u16string ownBody(body);
    const TMBFormulaParseResult parsed = TMBParseFormula(ownBody);
    if (!parsed.root) {
        return fail(error, std::string(parseSentence(parsed.error)) + " (body offset " +
                               std::to_string(parsed.errorOffset) + ")");
    }

    std::vector<Text::Line> lines;
    const double em = font.size();
    // Each call adds one line, and the layout calls it once per glyph in the order of
    // `layout.glyphs`, which is what makes the index pairing hold. A script at scale 0.7 in a
    // 12-point font is measured, and later drawn, at 8.4 points.
    auto measure = [&](std::u16string_view text, TMBFormulaRole role, double scale) {
        Text::Attributes attributes;
        const Text::Font sized = font.withSize(scale * em);
        attributes.font = role == TMBFormulaRole::variable ? sized.italic() : sized;
        attributes.foreground = color;
        lines.push_back(Text::makeLine(Text::AttributedString(std::u16string(text), attributes)));
        return TMBFormulaGlyphMetrics{lines.back().width(), lines.back().ascent(), lines.back().descent()};
    };
    TMBFormulaLayout layout;
    // Only std::invalid_argument becomes a sentence and a null result; any other exception, such
    // as running out of memory, goes on to the caller.
    try {
        layout = TMBLayoutFormula(*parsed.root, em, measure);
    } catch (const std::invalid_argument&) {
        return fail(error, metricsSentence);
    }
    // Wrapping must come before the ink box is taken, so that the picture covers the lines that
    // moved down. With the default infinite width the layout comes back unchanged.
    layout = TMBWrapFormulaAtRelations(*parsed.root, std::move(layout), wrapWidth, em);

    // The ink reaches beyond the logical box where a glyph overhangs (a slanted letter's foot, a deep tail).
    Graphics::Rect ink{0, -layout.descent, layout.width, layout.ascent + layout.descent};
    for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
        const Graphics::Rect glyphInk = lines[i].inkBounds();
        // A glyph without ink, such as a blank one, adds nothing to the box; its advance is
        // already part of the logical width.
        if (!glyphInk.isNull() && glyphInk.width > 0 && glyphInk.height > 0) {
            ink = ink.united(glyphInk.offsetBy(layout.glyphs[i].x, layout.glyphs[i].y));
        }
    }
    const auto grid = TMBFormulaPixelGridOfInk(ink);
    if (!grid) {
        return fail(error, dimensionsSentence);
    }
    // The steps copy what they need from `layout` and `lines`, so they must be built before the
    // next statement moves both away.
    Graphics::VectorImage image(drawingSteps(layout, lines, *grid, color), {grid->width, grid->height});
    // The constructor is private, which std::make_shared cannot reach, hence the plain new. The
    // grid's lower-left corner becomes the origin: a minY of −3 puts the baseline 3 points above
    // the picture's bottom edge.
    return std::shared_ptr<const TMBFormulaPresentation>(
        new TMBFormulaPresentation(std::move(ownBody), ownerSource, revision, std::move(layout), std::move(lines),
                                   std::move(image), {grid->minX, grid->minY}));
}

} // namespace TMB::Formula
