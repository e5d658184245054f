#pragma once
// Internals of the text layer shared by its implementation files: owners of the FreeType, HarfBuzz,
// fontconfig and ICU objects, font faces and sized font instances, and the cached break iterators.

#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/platform/text/Font.h"
#include "TMBCore/platform/text/Line.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Text::detail {

struct LibraryReleaser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
    void operator()(FcCharSet* charset) const { FcCharSetDestroy(charset); }
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
    void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

using FreeTypeFaceHandle = std::unique_ptr<FT_FaceRec_, LibraryReleaser>;
using HarfBuzzFontHandle = std::unique_ptr<hb_font_t, LibraryReleaser>;
using HarfBuzzBufferHandle = std::unique_ptr<hb_buffer_t, LibraryReleaser>;
using PatternHandle = std::unique_ptr<FcPattern, LibraryReleaser>;
using CharSetHandle = std::unique_ptr<FcCharSet, LibraryReleaser>;
using FontSetHandle = std::unique_ptr<FcFontSet, LibraryReleaser>;
using FontConfigHandle = std::unique_ptr<FcConfig, LibraryReleaser>;
using BreakIteratorHandle = std::unique_ptr<UBreakIterator, LibraryReleaser>;
using BidiHandle = std::unique_ptr<UBiDi, LibraryReleaser>;

// One face of one font file, shared by every size of it. HarfBuzz reads the tables through the FreeType
// face and works at 64 steps per font unit, so one shaping serves every size; positions are scaled after.
struct FontFace {
    std::string path;
    int index = 0;
    std::string family;
    std::string style;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    bool monospace = false;
    FreeTypeFaceHandle ftFace;
    HarfBuzzFontHandle hbFont;
    CharSetHandle charset;
    Graphics::CairoFontFaceHandle cairoFace;
    double unitsPerEm = 1000;
    double ascender = 0;
    double descender = 0;
    double lineGap = 0;
    double underlinePosition = 0;
    double underlineThickness = 0;
    double xHeight = 0;
    double capHeight = 0;
    std::uint32_t spaceGlyph = 0;
};

// A face at a size, possibly slanted. The cairo font is made only for a positive size.
struct FontInstance {
    std::shared_ptr<const FontFace> face;
    double size = 0;
    bool syntheticOblique = false;
    bool systemFont = false;
    Graphics::CairoScaledFontHandle scaledFont;
    cairo_matrix_t fontMatrix{};

    // Converts HarfBuzz positions (1/64 font unit) into points.
    double positionScale() const { return size / (64.0 * face->unitsPerEm); }
    // Converts font units into points.
    double unitScale() const { return size / face->unitsPerEm; }
};

struct FontAccess {
    static Font make(std::shared_ptr<const FontInstance> instance) { return Font(std::move(instance)); }
    static const std::shared_ptr<const FontInstance>& instanceOf(const Font& font) { return font.instance_; }
};

// The caret edges of one grapheme cluster of a line, in line coordinates, its units counted from the
// line's start.
struct CaretCell {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    double leadingX = 0;
    double trailingX = 0;
};

// The cells of a line in text order, tiling it from its start. Every line keeps one per character, so they
// are kept small: where each cell's trailing edge is the next one's leading edge (a line whose direction
// does not change) one x per boundary, and the cells' ends only where some cell spans more than one unit.
class CaretCells {
public:
    CaretCells() = default;
    explicit CaretCells(const std::vector<CaretCell>& cells);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    CaretCell operator[](std::size_t index) const;
    // The index of the first cell ending after `offset`; size() when none does.
    std::size_t firstEndingAfter(std::size_t offset) const;

private:
    std::uint32_t end(std::size_t index) const;

    std::size_t count_ = 0;
    bool sharedEdges_ = false;
    std::vector<std::uint32_t> ends_; // empty when every cell is one unit
    std::vector<double> xs_;          // shared edges: each cell's leading x, then the last trailing x;
                                      // otherwise each cell's leading and trailing x
};

// What most of a line's memory goes to.
struct LineGlyphs {
    std::vector<GlyphRun> runs; // left to right
    CaretCells cells;
};

struct LineData {
    // The typesetter that shapes lines made without glyphs again, made once for the lines of a text.
    struct Reshaper {
        AttributedString text;
        std::once_flag once;
        std::unique_ptr<Typesetter> typesetter;
    };
    // What a line made without glyphs keeps instead: its glyphs once shaped again. (Its ink is read from
    // those too: the layouts that keep such lines keep their ink themselves.) The line shaped again is held
    // apart, so that the many lines never read keep only a pointer for it.
    struct Reshaping {
        std::shared_ptr<Reshaper> reshaper; // null for a line alone in its text (a heading, a list item)
        std::once_flag once;
        std::unique_ptr<const Line> shaped;
    };

    // The range in the text, which is shorter than 2^31 units (see Typesetter): a long document keeps a
    // line record for every line it shows.
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // The typeset text, shared with the typesetter (the paragraph's): PDF text extraction reads `range` of it.
    AttributedString text;
    // One of the two: most lines of a long document are made without glyphs, which then take no room here.
    std::unique_ptr<const LineGlyphs> glyphs; // null in a line made without glyphs: read them through shaped()
    std::unique_ptr<Reshaping> reshaping;
    double width = 0;
    double trailingWhitespaceWidth = 0;
    double ascent = 0;
    double descent = 0;
    double leading = 0;

    TextRange range() const { return {begin, end}; }
    void setRange(TextRange range)
    {
        begin = std::uint32_t(range.begin);
        end = std::uint32_t(range.end);
    }
    // The glyphs, shaped again from the text the first time a line made without them is read.
    const LineGlyphs& shaped() const;
};
static_assert(sizeof(LineData::Reshaping) == 32, "every line of a long document laid out out of sight holds one");

struct LineAccess {
    static const std::shared_ptr<const LineData>& data(const Line& line) { return line.data_; }
};

// The line without its glyph runs and caret cells, keeping what withoutGlyphs keeps; lines given the same
// reshaper (one for the lines of a text) share the typesetter that shapes them again, and a line given
// none shapes with a typesetter of its own. A line already without glyphs is returned as it is.
Line shedGlyphs(const Line& line, std::shared_ptr<LineData::Reshaper> reshaper);

// A line made without glyphs with its glyphs shaped again for drawing it. This thread keeps those of the
// lines it drew last (a few screens of them), and the line does not keep them: scrolling through a long
// document leaves its lines without glyphs.
std::shared_ptr<const LineData> drawnLine(const std::shared_ptr<const LineData>& line);
// Counts a line drawn by this thread (linesDrawn).
void countDrawnLine();

// A run's characters in UTF-8 and the clusters that map them to its glyphs, as cairo's text-keeping
// surfaces (PDF) take them, so that copying and searching the PDF give the characters written, not the
// glyphs' own (a ligature's U+FB01, an Arabic presentation form). `text` holds the run's characters;
// nothing when the glyphs do not follow the text in order.
struct GlyphText {
    std::string utf8;
    std::vector<cairo_text_cluster_t> clusters;
    cairo_text_cluster_flags_t flags = cairo_text_cluster_flags_t(0);
};
std::optional<GlyphText> glyphText(const GlyphRun& run, std::u16string_view text);

// The first font after `primary` in fontconfig's order that covers the code point; nothing when `primary`
// covers it or no font does.
std::optional<Font> fallbackFont(const Font& primary, char32_t codePoint);
// The first colour font after `primary` that covers the code point, for emoji; nothing when none does.
std::optional<Font> colourFont(const Font& primary, char32_t codePoint);

// Sets the cairo font of a font instance on a context (face, matrix, options).
void selectFont(cairo_t* context, const FontInstance& font);

// A break iterator of the kind, set to the text. Iterators are kept per thread and reused, because
// opening one loads its rules.
UBreakIterator* breakIterator(UBreakIteratorType kind, std::u16string_view text);

} // namespace TMB::Text::detail
