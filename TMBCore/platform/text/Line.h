#pragma once
// A typeset line: its range, typographic metrics, ink, glyph runs, caret offsets, and drawing onto cairo.

#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/platform/graphics/Geometry.h"
#include "TMBCore/platform/text/AttributedString.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TMB::Text {

// Status bits of a glyph run.
inline constexpr std::uint32_t runRightToLeft = 1;
inline constexpr std::uint32_t runNonMonotonic = 2;

// The string indices of a run's glyphs. Most runs hold one glyph per unit in order (or in reverse, right
// to left), and then the indices follow from the first.
class GlyphStringIndices {
public:
    void reserve(std::size_t count) { expected_ = std::uint32_t(count); }
    void push_back(std::int32_t index);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::int32_t operator[](std::size_t glyph) const
    {
        return listed_.empty() ? first_ + step_ * std::int32_t(glyph) : listed_[glyph];
    }

private:
    std::uint32_t count_ = 0;
    std::uint32_t expected_ = 0;
    std::int32_t first_ = 0;
    std::int32_t step_ = 0;
    std::vector<std::int32_t> listed_; // empty while the indices step by one unit
};

// Pen positions of a run's glyphs. Every glyph of most runs stands on one baseline, so the y of the
// positions is kept once until one glyph differs.
class GlyphPositions {
public:
    void reserve(std::size_t count) { xs_.reserve(count); }
    void push_back(Graphics::Point position);
    std::size_t size() const { return xs_.size(); }
    bool empty() const { return xs_.empty(); }
    Graphics::Point operator[](std::size_t glyph) const { return {xs_[glyph], ys_.empty() ? y_ : ys_[glyph]}; }
    std::vector<Graphics::Point> points() const;

private:
    std::vector<double> xs_;
    double y_ = 0;
    std::vector<double> ys_; // empty while every y is `y_`
};

// One run of glyphs set in one font, direction and attribute set. Positions are pen positions relative to
// the line's origin with y upwards; advances are widths. Every run has at least one glyph, every glyph's
// string index lies inside the run's range, and no grapheme cluster is split between runs. Every laid-out
// line keeps its runs, so a glyph's records are kept small: 32-bit string indices (a typesetter's text is
// shorter than 2^31 units), positions and indices that follow a pattern kept by it, and no advance heights
// (always 0 along a line).
struct GlyphRun {
    TextRange range;
    std::uint32_t status = 0;
    Graphics::AffineTransform textMatrix;
    // The attributes of the text, with the font the run is actually set in (a fallback font, when the
    // text's font lacks the characters).
    std::shared_ptr<const Attributes> attributes;
    std::vector<std::uint32_t> glyphs;
    GlyphStringIndices stringIndices;
    GlyphPositions positions;
    std::vector<double> advances;

    std::size_t glyphCount() const { return glyphs.size(); }
    bool rightToLeft() const { return (status & runRightToLeft) != 0; }
    bool isRunDelegate() const { return attributes && attributes->runDelegate != nullptr; }
    const Font& font() const { return *attributes->font; }
};

// The two caret positions of a string index. They differ only where the direction changes: the primary
// is the leading edge of the character at the index, the secondary the trailing edge of the one before.
struct CaretOffsets {
    double primary = 0;
    double secondary = 0;
};

namespace detail {
struct LineData;
struct LineAccess;
}

class Line {
public:
    explicit Line(std::shared_ptr<const detail::LineData> data) : data_(std::move(data)) {}

    TextRange range() const;
    // The typographic width, trailing white space included.
    double width() const;
    double trailingWhitespaceWidth() const;
    double ascent() const;
    double descent() const;
    double leading() const;
    // The union of the glyphs' ink relative to the line's origin, y upwards; null when no glyph leaves ink.
    Graphics::Rect inkBounds() const;
    // Runs from left to right.
    const std::vector<GlyphRun>& runs() const;
    CaretOffsets offsetForStringIndex(std::size_t index) const;
    // Draws the glyphs with the line's origin (the left end of its baseline) at a point of a context whose
    // y grows downwards. Colours come from the runs; decorations are not drawn.
    void draw(cairo_t* context, Graphics::Point origin) const;

private:
    friend struct detail::LineAccess;
    std::shared_ptr<const detail::LineData> data_;
};

// Lines of one text (a paragraph's) without their glyph runs and caret cells, which take most of their
// memory: each keeps its range, metrics and ink, and shapes its glyphs again the first time its runs or
// carets are read, with one typesetter the lines share.
std::vector<Line> withoutGlyphs(const std::vector<Line>& lines);

} // namespace TMB::Text
