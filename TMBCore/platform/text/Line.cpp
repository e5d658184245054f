/*
 * Answers measuring, caret and drawing questions about a laid-out line, which either holds its
 * glyphs or has shed them and keeps only its text, range and metrics. Width, ascent and the like
 * are read directly in both states, while runs, ink bounds and caret offsets go through shaped(),
 * which lays a shed line out again on first use. withoutGlyphs() sheds a list of lines and lets
 * neighbours over the same text share one typesetter. lineMovedInto() instead reuses existing
 * glyphs for a text in which the line sits at shifted offsets.
 */
#include "TMBCore/platform/text/Line.h"

#include "TMBCore/platform/text/MovedLines.h"
#include "TMBCore/platform/text/TextInternal.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>

namespace TMB::Text {

using namespace detail;

namespace {

// Glyph positions have y growing upwards and cairo's grows downwards, so y is subtracted from the
// origin: a glyph raised by 3 at origin y 20 lands at 17.
std::vector<cairo_glyph_t> cairoGlyphs(const GlyphRun& run, Graphics::Point origin)
{
    std::vector<cairo_glyph_t> glyphs(run.glyphCount());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i] = {run.glyphs[i], origin.x + run.positions[i].x, origin.y - run.positions[i].y};
    }
    return glyphs;
}

} // namespace

namespace detail {

// The result refers to storage owned by this LineData, directly or through the reshaped line, so
// it must not outlive it. For a shed line, call_once makes concurrent first readers wait for a
// single shaping.
const LineGlyphs& LineData::shaped() const
{
    if (!reshaping) {
        return *glyphs;
    }
    std::call_once(reshaping->once, [this] {
        // A line alone in its text shapes with a typesetter of its own, dropped once it is done.
        if (!reshaping->reshaper) {
            reshaping->shaped = std::make_unique<const Line>(Typesetter(text).createLine(range()));
            return;
        }
        Reshaper& reshaper = *reshaping->reshaper;
        // The typesetter belongs to several lines, each with its own once flag, so it needs a
        // separate flag to be built a single time.
        std::call_once(reshaper.once,
                       [&reshaper] { reshaper.typesetter = std::make_unique<Typesetter>(reshaper.text); });
        reshaping->shaped = std::make_unique<const Line>(reshaper.typesetter->createLine(range()));
    });
    return *LineAccess::data(*reshaping->shaped)->glyphs;
}

// Copies the metrics so that they stay readable without shaping, and leaves the glyphs out. A line
// that is already shed comes back as it is, and the reshaper passed in is then ignored. A null
// reshaper makes the line use a typesetter of its own.
Line shedGlyphs(const Line& line, std::shared_ptr<LineData::Reshaper> reshaper)
{
    const LineData& full = *LineAccess::data(line);
    if (full.reshaping) {
        return line;
    }
    auto data = std::make_shared<LineData>();
    data->begin = full.begin;
    data->end = full.end;
    data->text = full.text;
    data->reshaping = std::make_unique<LineData::Reshaping>();
    data->reshaping->reshaper = std::move(reshaper);
    data->width = full.width;
    data->trailingWhitespaceWidth = full.trailingWhitespaceWidth;
    data->ascent = full.ascent;
    data->descent = full.descent;
    data->leading = full.leading;
    return Line(std::move(data));
}

namespace {

// One counter per thread, so linesMoved() reports only the moves made on the calling thread.
std::size_t& movedCount()
{
    thread_local std::size_t count = 0;
    return count;
}

} // namespace

// Gives nothing for a shed line, as there are no glyphs to reuse. Otherwise the glyphs are copied
// and the original stays untouched. The shift is signed: with -3, a line over [10, 15) becomes [7,
// 12).
std::optional<Line> lineMovedInto(const Line& line, const AttributedString& text, std::ptrdiff_t shift)
{
    const LineData& made = *LineAccess::data(line);
    if (!made.glyphs) {
        return std::nullopt;
    }
    const auto moved = [shift](std::size_t index) { return std::size_t(std::ptrdiff_t(index) + shift); };
    auto data = std::make_shared<LineData>();
    data->setRange({moved(made.begin), moved(made.end)});
    data->text = text;
    auto glyphs = std::make_unique<LineGlyphs>(*made.glyphs);
    if (shift != 0) {
        // Caret cells count from the line's start; runs and glyphs name offsets of the text.
        for (GlyphRun& run : glyphs->runs) {
            run.range = {moved(run.range.begin), moved(run.range.end)};
            // Appending the shifted indices to a fresh sequence lets it find the compact form
            // again.
            GlyphStringIndices indices;
            indices.reserve(run.stringIndices.size());
            for (std::size_t glyph = 0; glyph < run.stringIndices.size(); ++glyph) {
                indices.push_back(std::int32_t(run.stringIndices[glyph] + shift));
            }
            run.stringIndices = std::move(indices);
        }
    }
    data->glyphs = std::move(glyphs);
    data->width = made.width;
    data->trailingWhitespaceWidth = made.trailingWhitespaceWidth;
    data->ascent = made.ascent;
    data->descent = made.descent;
    data->leading = made.leading;
    ++movedCount();
    return Line(std::move(data));
}

std::size_t linesMoved()
{
    return movedCount();
}

} // namespace detail

TextRange Line::range() const
{
    return data_->range();
}

double Line::width() const
{
    return data_->width;
}

double Line::trailingWhitespaceWidth() const
{
    return data_->trailingWhitespaceWidth;
}

double Line::ascent() const
{
    return data_->ascent;
}

double Line::descent() const
{
    return data_->descent;
}

double Line::leading() const
{
    return data_->leading;
}

const std::vector<GlyphRun>& Line::runs() const
{
    return data_->shaped().runs;
}

Graphics::Rect Line::inkBounds() const
{
    Graphics::Rect bounds = Graphics::Rect::null();
    for (const auto& run : data_->shaped().runs) {
        cairo_scaled_font_t* font = run.font().instance().scaledFont.get();
        if (run.isRunDelegate() || !font) {
            continue;
        }
        const auto glyphs = cairoGlyphs(run, {0, 0});
        cairo_text_extents_t extents{};
        cairo_scaled_font_glyph_extents(font, glyphs.data(), static_cast<int>(glyphs.size()), &extents);
        if (extents.width > 0 && extents.height > 0) {
            // Cairo's extents run downwards from the top edge, while this rectangle starts at its
            // lowest y: a bearing of -8 and a height of 10 give y = -(-8 + 10) = -2, so the ink
            // spans -2 to 8 around the baseline.
            bounds = bounds.united(
                {extents.x_bearing, -(extents.y_bearing + extents.height), extents.width, extents.height});
        }
    }
    return bounds;
}

CaretOffsets Line::offsetForStringIndex(std::size_t index) const
{
    const CaretCells& cells = data_->shaped().cells;
    if (cells.empty()) {
        return {};
    }
    const TextRange range = data_->range();
    index = std::clamp(index, range.begin, range.end);
    const std::size_t local = index - range.begin;
    const std::size_t at = cells.firstEndingAfter(local);
    // Past the last cell there is no leading edge to use, so the caret takes that cell's trailing
    // edge.
    if (at == cells.size()) {
        const double x = cells[at - 1].trailingX;
        return {x, x};
    }
    const CaretCell cell = cells[at];
    // An index inside a cell snaps to its leading edge: in a cell covering [2, 4), local index 3
    // gives the same place as 2. On a boundary the two offsets may differ, for example where the
    // text direction changes.
    if (cell.begin < local || at == 0) {
        return {cell.leadingX, cell.leadingX};
    }
    return {cell.leadingX, cells[at - 1].trailingX};
}

void Line::draw(cairo_t* context, Graphics::Point origin) const
{
    countDrawnLine();
    // Holding the shared pointer keeps the glyphs alive for the whole loop.
    const std::shared_ptr<const LineData> drawn = data_->reshaping ? drawnLine(data_) : data_;
    for (const auto& run : drawn->glyphs->runs) {
        const Graphics::Color color = run.attributes->foreground.value_or(Graphics::Color{0, 0, 0, 1});
        if (run.isRunDelegate() || color.alpha == 0 || run.font().size() <= 0) {
            continue;
        }
        Graphics::CairoStateGuard guard(context);
        selectFont(context, run.font().instance());
        cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
        const auto glyphs = cairoGlyphs(run, origin);
        const std::u16string_view text =
            data_->text.string().substr(run.range.begin, run.range.length());
        // The text is converted only for surfaces that can keep it. When glyphText() finds no
        // valid mapping, the same glyphs are drawn without text.
        const std::optional<GlyphText> keptText =
            cairo_surface_has_show_text_glyphs(cairo_get_target(context)) ? glyphText(run, text) : std::nullopt;
        if (keptText) {
            cairo_show_text_glyphs(context, keptText->utf8.data(), int(keptText->utf8.size()), glyphs.data(),
                                   int(glyphs.size()), keptText->clusters.data(), int(keptText->clusters.size()),
                                   keptText->flags);
        } else {
            cairo_show_glyphs(context, glyphs.data(), static_cast<int>(glyphs.size()));
        }
    }
}

std::vector<Line> withoutGlyphs(const std::vector<Line>& lines)
{
    std::vector<Line> light;
    light.reserve(lines.size());
    std::shared_ptr<LineData::Reshaper> reshaper;
    const auto sameText = [&lines](std::size_t a, std::size_t b) {
        return LineAccess::data(lines[a])->text.sameObject(LineAccess::data(lines[b])->text);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineData& full = *LineAccess::data(lines[i]);
        // Only adjacent lines are compared. For texts A, A, B, A the first two share a reshaper,
        // while B and the last A are alone and get none.
        const bool alone = (i == 0 || !sameText(i - 1, i)) && (i + 1 == lines.size() || !sameText(i, i + 1));
        // A new reshaper starts when the text changes. Lines already shed need none, since
        // shedGlyphs() returns them unchanged.
        if (!full.reshaping && !alone && (!reshaper || !reshaper->text.sameObject(full.text))) {
            reshaper = std::make_shared<LineData::Reshaper>();
            reshaper->text = full.text;
        }
        light.push_back(shedGlyphs(lines[i], alone ? nullptr : reshaper));
    }
    return light;
}

} // namespace TMB::Text
