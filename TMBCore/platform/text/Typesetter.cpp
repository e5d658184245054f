#include "TMBCore/platform/text/Typesetter.h"

#include "TMBCore/platform/text/MovedLines.h"
#include "TMBCore/platform/text/TextBoundaries.h"
#include "TMBCore/platform/text/TextInternal.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace TMB::Text {

using namespace detail;

namespace detail {

struct MeasureProgress;

// What the typesetter knows of its whole text: grapheme boundaries and bidi levels up front, break
// opportunities once a line break is first asked for, and unit widths as far as the breaks asked for
// need them (so a typesetter is used by one thread at a time, like everything of the layout).
struct TypesetterData {
    AttributedString text;
    std::vector<std::size_t> graphemes;
    std::vector<std::uint8_t> levels;
    // The bidi paragraphs in order: where each ends and its level. Rule L1 asks for the level of the
    // paragraph of every separator, and ICU's own lookup walks the paragraphs from the first, which made
    // a text of many short lines quadratic (asked per separator, and asked again per paragraph here).
    struct BidiParagraph {
        std::size_t limit = 0;
        std::uint8_t level = 0;
    };
    std::vector<BidiParagraph> paragraphs;
    std::vector<LineBreakOpportunity> opportunities;
    std::vector<double> widthBefore; // widthBefore[i]: width of the units before i on one line
    // widthBefore holds its final sums up to and including this index; none before the first line break.
    std::optional<std::size_t> measuredUntil;
    std::unique_ptr<MeasureProgress> progress; // while measuring is not done
    ~TypesetterData();
};

} // namespace detail

namespace {

// The explicit embeddings, overrides, isolates and their pops.
bool isDirectionalControl(UCharDirection direction)
{
    switch (direction) {
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        return true;
    default:
        return false;
    }
}

constexpr double defaultFontSize = 12;
// A tab advances to the next stop; stops stand every this many spaces of the tab's own font, counted
// from the start of its line, so tab-indented code keeps its columns.
constexpr double tabColumns = 4;
constexpr char16_t objectReplacement = 0xFFFC;

char32_t codePointAt(std::u16string_view text, std::size_t index)
{
    char32_t codePoint = 0;
    U16_GET(text.data(), 0, index, text.size(), codePoint);
    return codePoint;
}

bool endsLine(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space that may hang past the line's width at a break.
bool hangs(char16_t c)
{
    return c == 0x20 || c == 0x09 || endsLine(c) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) ||
           c == 0x205F || c == 0x3000;
}

// A character that needs a glyph of its own font; controls and format characters never ask for a fallback.
bool wantsGlyph(char32_t c)
{
    const auto type = u_charType(static_cast<UChar32>(c));
    return type != U_CONTROL_CHAR && type != U_FORMAT_CHAR && type != U_SPACE_SEPARATOR && c != objectReplacement;
}

// Whether a grapheme cluster is an emoji shown as a picture: a character whose default presentation is
// emoji, or one asked for it (U+FE0F), given a skin tone or joined to others by U+200D. Such a cluster
// takes the colour emoji font even where the text's own font has a plain glyph for it.
bool emojiPresentation(std::u16string_view cluster)
{
    const char32_t first = codePointAt(cluster, 0);
    if (first < 0x80 && cluster.size() == 1) {
        return false;
    }
    if (!u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI)) {
        return false;
    }
    if (cluster.find(u'\uFE0E') != std::u16string_view::npos) {
        return false;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI_PRESENTATION) ||
        cluster.find(u'\uFE0F') != std::u16string_view::npos || cluster.find(u'\u200D') != std::u16string_view::npos) {
        return true;
    }
    for (std::size_t at = 0; at < cluster.size(); at += U16_IS_LEAD(cluster[at]) ? 2 : 1) {
        if (u_hasBinaryProperty(static_cast<UChar32>(codePointAt(cluster, at)), UCHAR_EMOJI_MODIFIER)) {
            return true;
        }
    }
    return false;
}

bool realScript(UScriptCode script)
{
    return script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != USCRIPT_INVALID_CODE;
}

struct Item {
    TextRange range;
    std::uint8_t level = 0;
    std::shared_ptr<const Attributes> textAttributes;
    Font font;
    UScriptCode script = USCRIPT_COMMON;
    bool delegate = false;
};

struct ShapedGlyph {
    std::uint32_t glyph = 0;
    std::size_t cluster = 0;
    double advance = 0;
    double xOffset = 0;
    double yOffset = 0;
    bool unsafeToBreak = false; // the text may not be cut before this glyph's cluster and shaped in two
};

// Splits a range into runs of one level, attribute set, font and script, only at grapheme boundaries.
std::vector<Item> itemize(const TypesetterData& data, TextRange range, const std::vector<std::uint8_t>& levels)
{
    const std::u16string_view text = data.text.string();
    std::vector<Item> items;
    std::optional<Font> defaultFont; // for text without a font, looked up once the text needs it
    auto boundary = std::upper_bound(data.graphemes.begin(), data.graphemes.end(), range.begin);
    std::size_t begin = range.begin;
    while (begin < range.end) {
        const std::size_t end = boundary == data.graphemes.end() ? range.end : std::min(*boundary, range.end);
        const auto& run = data.text.runAt(begin);
        const Attributes& attributes = *run.attributes;
        const char32_t codePoint = codePointAt(text, begin);
        const bool delegate = attributes.runDelegate && text[begin] == objectReplacement;
        if (!attributes.font && !defaultFont) {
            defaultFont = Font::system(defaultFontSize);
        }
        Font font = attributes.font ? *attributes.font : *defaultFont;
        if (!delegate && wantsGlyph(codePoint)) {
            std::optional<Font> emoji;
            if (emojiPresentation(text.substr(begin, end - begin))) {
                emoji = colourFont(font, codePoint);
            }
            if (emoji) {
                font = *emoji;
            } else if (auto fallback = fallbackFont(font, codePoint)) {
                font = *fallback;
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(static_cast<UChar32>(codePoint), &status);
        const std::uint8_t level = levels[begin - range.begin];
        Item* current = items.empty() ? nullptr : &items.back();
        const bool joins = current && !delegate && !current->delegate && current->level == level &&
                           current->textAttributes == run.attributes && current->font == font &&
                           (!realScript(script) || !realScript(current->script) || script == current->script);
        if (joins) {
            current->range.end = end;
            if (!realScript(current->script) && realScript(script)) {
                current->script = script;
            }
        } else {
            items.push_back({{begin, end}, level, run.attributes, font, script, delegate});
        }
        begin = end;
        if (boundary != data.graphemes.end()) {
            ++boundary;
        }
    }
    return items;
}

std::vector<ShapedGlyph> shape(const Item& item, std::u16string_view text)
{
    const FontInstance& font = item.font.instance();
    if (item.delegate) {
        return {{font.face->spaceGlyph, item.range.begin, item.textAttributes->runDelegate->width, 0, 0}};
    }
    thread_local HarfBuzzBufferHandle buffer(hb_buffer_create());
    hb_buffer_t* hb = buffer.get();
    hb_buffer_clear_contents(hb);
    hb_buffer_add_utf16(hb, reinterpret_cast<const std::uint16_t*>(text.data()), static_cast<int>(text.size()),
                        static_cast<unsigned>(item.range.begin), static_cast<int>(item.range.length()));
    hb_buffer_set_direction(hb, (item.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    if (realScript(item.script)) {
        hb_buffer_set_script(hb, hb_script_from_string(uscript_getShortName(item.script), -1));
    }
    hb_buffer_guess_segment_properties(hb);
    hb_shape(font.face->hbFont.get(), hb, nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(hb, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(hb, &count);
    const double scale = font.positionScale();
    const double kern = item.textAttributes->kern.value_or(0);
    std::vector<ShapedGlyph> glyphs(count);
    for (unsigned i = 0; i < count; ++i) {
        ShapedGlyph& glyph = glyphs[i];
        glyph.cluster = infos[i].cluster;
        glyph.unsafeToBreak = (hb_glyph_info_get_glyph_flags(&infos[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
        const char16_t unit = text[glyph.cluster];
        if (endsLine(unit)) {
            glyph.glyph = font.face->spaceGlyph;
            continue;
        }
        if (unit == u'\t') {
            glyph.glyph = font.face->spaceGlyph;
            glyph.advance = hb_font_get_glyph_h_advance(font.face->hbFont.get(), font.face->spaceGlyph) * scale;
        } else {
            glyph.glyph = infos[i].codepoint;
            glyph.advance = positions[i].x_advance * scale;
            glyph.xOffset = positions[i].x_offset * scale;
            glyph.yOffset = positions[i].y_offset * scale;
        }
        const bool lastOfCluster = i + 1 == count || infos[i + 1].cluster != infos[i].cluster;
        if (kern != 0 && lastOfCluster) {
            glyph.advance += kern;
        }
    }
    return glyphs;
}

// The attributes a run reports: the text's, with the font it is set in.
std::shared_ptr<const Attributes> runAttributes(const Item& item)
{
    if (item.textAttributes->font && *item.textAttributes->font == item.font) {
        return item.textAttributes;
    }
    auto attributes = std::make_shared<Attributes>(*item.textAttributes);
    attributes->font = item.font;
    return attributes;
}

// Caret positions at the grapheme boundaries of one run, from the pen positions of its glyphs. A boundary
// that starts a glyph cluster sits at the cluster's edge; one inside a cluster (a ligature) is interpolated
// across it by the number of graphemes the cluster holds.
class RunEdges {
public:
    RunEdges(const Item& item, const std::vector<ShapedGlyph>& glyphs, const std::vector<double>& pens,
             const std::vector<std::size_t>& graphemes)
        : item_(item), pens_(pens), graphemes_(graphemes)
    {
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            if (i == 0 || glyphs[i].cluster != glyphs[i - 1].cluster) {
                clusters_.push_back({glyphs[i].cluster, item.range.end, pens[i], pens[i]});
            }
            clusters_.back().right = pens[i + 1];
        }
        std::sort(clusters_.begin(), clusters_.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
        for (std::size_t i = 0; i + 1 < clusters_.size(); ++i) {
            clusters_[i].end = clusters_[i + 1].begin;
        }
    }

    double at(std::size_t offset) const
    {
        const bool rtl = (item_.level & 1) != 0;
        if (offset >= item_.range.end) {
            return rtl ? pens_.front() : pens_.back();
        }
        auto found = std::upper_bound(clusters_.begin(), clusters_.end(), offset,
                                      [](std::size_t value, const Cluster& cluster) { return value < cluster.begin; });
        if (found == clusters_.begin()) {
            return rtl ? pens_.back() : pens_.front();
        }
        const Cluster& cluster = *std::prev(found);
        if (cluster.begin == offset) {
            return rtl ? cluster.right : cluster.left;
        }
        const auto first = std::upper_bound(graphemes_.begin(), graphemes_.end(), cluster.begin);
        const auto last = std::lower_bound(graphemes_.begin(), graphemes_.end(), cluster.end);
        const auto index = std::lower_bound(first, last, offset);
        const double fraction = static_cast<double>(index - first + 1) / static_cast<double>(last - first + 1);
        const double span = cluster.right - cluster.left;
        return rtl ? cluster.right - span * fraction : cluster.left + span * fraction;
    }

private:
    struct Cluster {
        std::size_t begin;
        std::size_t end;
        double left;
        double right;
    };
    const Item& item_;
    const std::vector<double>& pens_;
    const std::vector<std::size_t>& graphemes_;
    std::vector<Cluster> clusters_;
};

// The advance of a tab at `pen`: to the next multiple of `interval`, a whole interval when `pen` is on one.
double tabAdvance(double pen, double interval)
{
    if (!(interval > 0)) {
        return 0;
    }
    return interval - std::fmod(std::max(pen, 0.0), interval);
}

// The items' indices in the order they are placed from the left.
std::vector<int32_t> visualOrderOf(const std::vector<Item>& items)
{
    std::vector<UBiDiLevel> itemLevels;
    itemLevels.reserve(items.size());
    for (const auto& item : items) {
        itemLevels.push_back(item.level);
    }
    std::vector<int32_t> visualOrder(items.size());
    ubidi_reorderVisual(itemLevels.data(), static_cast<int32_t>(items.size()), visualOrder.data());
    return visualOrder;
}

// Shapes the items of a range, orders them visually and places them from x 0.
LineData layOut(const TypesetterData& data, TextRange range, const std::vector<std::uint8_t>& levels)
{
    const std::u16string_view text = data.text.string();
    const std::vector<Item> items = itemize(data, range, levels);
    const std::vector<int32_t> visualOrder = visualOrderOf(items);

    LineData line;
    line.setRange(range);
    line.text = data.text;
    auto shaped = std::make_unique<LineGlyphs>();
    shaped->runs.reserve(items.size());
    std::vector<CaretCell> cells;
    cells.reserve(range.length());
    double pen = 0;
    double tabOrigin = 0;
    bool firstRun = true;
    for (const int32_t logical : visualOrder) {
        const Item& item = items[static_cast<std::size_t>(logical)];
        const std::vector<ShapedGlyph> glyphs = shape(item, text);
        GlyphRun run;
        run.range = item.range;
        run.status = (item.level & 1) ? runRightToLeft : 0;
        run.attributes = runAttributes(item);
        const double raise = item.textAttributes->baselineOffset.value_or(0);
        run.glyphs.reserve(glyphs.size());
        run.stringIndices.reserve(glyphs.size());
        run.positions.reserve(glyphs.size());
        run.advances.reserve(glyphs.size());
        std::vector<double> pens;
        pens.reserve(glyphs.size() + 1);
        pens.push_back(pen);
        for (const auto& glyph : glyphs) {
            const char16_t unit = text[glyph.cluster];
            const double advance =
                unit == u'\t' ? tabAdvance(pen - tabOrigin, glyph.advance * tabColumns) : glyph.advance;
            run.glyphs.push_back(glyph.glyph);
            run.stringIndices.push_back(static_cast<std::int32_t>(glyph.cluster));
            run.positions.push_back({pen + glyph.xOffset, raise + glyph.yOffset});
            run.advances.push_back(advance);
            pen += advance;
            pens.push_back(pen);
            if (endsLine(unit)) {
                tabOrigin = pen; // a text set on one line across its line ends: the next stops count from here
            }
        }
        const RunEdges edges(item, glyphs, pens, data.graphemes);
        auto boundary = std::upper_bound(data.graphemes.begin(), data.graphemes.end(), item.range.begin);
        for (std::size_t begin = item.range.begin; begin < item.range.end;) {
            const std::size_t end =
                boundary == data.graphemes.end() ? item.range.end : std::min(*boundary++, item.range.end);
            cells.push_back({static_cast<std::uint32_t>(begin - range.begin),
                                  static_cast<std::uint32_t>(end - range.begin), edges.at(begin), edges.at(end)});
            begin = end;
        }

        double ascent = 0;
        double descent = 0;
        double leading = 0;
        if (run.isRunDelegate()) {
            ascent = run.attributes->runDelegate->ascent + raise;
            descent = run.attributes->runDelegate->descent - raise;
        } else {
            ascent = item.font.ascent() + raise;
            descent = item.font.descent() - raise;
            leading = item.font.leading();
        }
        line.ascent = firstRun ? ascent : std::max(line.ascent, ascent);
        line.descent = firstRun ? descent : std::max(line.descent, descent);
        line.leading = std::max(line.leading, leading);
        firstRun = false;
        shaped->runs.push_back(std::move(run));
    }
    line.width = pen;
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    for (auto cell = cells.rbegin(); cell != cells.rend() && hangs(text[range.begin + cell->begin]); ++cell) {
        line.trailingWhitespaceWidth += std::abs(cell->trailingX - cell->leadingX);
    }
    shaped->cells = CaretCells(cells);
    line.glyphs = std::move(shaped);
    return line;
}

// The bidi level of the paragraph holding a unit: odd when it runs right to left.
UBiDiLevel paragraphLevel(const TypesetterData& data, std::size_t index)
{
    const auto paragraph = std::upper_bound(
        data.paragraphs.begin(), data.paragraphs.end(), index,
        [](std::size_t offset, const TypesetterData::BidiParagraph& each) { return offset < each.limit; });
    return paragraph == data.paragraphs.end() ? UBiDiLevel{0} : paragraph->level;
}

// The levels of a line's units after rule L1: separators, and white space before them or at the line's end,
// go back to their paragraph's level.
std::vector<std::uint8_t> lineLevels(const TypesetterData& data, TextRange range)
{
    const std::u16string_view text = data.text.string();
    std::vector<std::uint8_t> levels(data.levels.begin() + static_cast<std::ptrdiff_t>(range.begin),
                                     data.levels.begin() + static_cast<std::ptrdiff_t>(range.end));
    bool resetting = true;
    for (std::size_t i = range.end; i-- > range.begin;) {
        const auto direction = u_charDirection(static_cast<UChar32>(codePointAt(text, i)));
        const bool separator = direction == U_SEGMENT_SEPARATOR || direction == U_BLOCK_SEPARATOR;
        const bool blank = direction == U_WHITE_SPACE_NEUTRAL || direction == U_BOUNDARY_NEUTRAL ||
                           isDirectionalControl(direction);
        if (separator) {
            resetting = true;
        } else if (!blank) {
            resetting = false;
        }
        if (resetting) {
            levels[i - range.begin] = paragraphLevel(data, i);
        }
    }
    return levels;
}

WritingDirection baseDirection(const AttributedString& text)
{
    if (text.length() == 0) {
        return WritingDirection::natural;
    }
    const auto& style = text.attributesAt(0).paragraphStyle;
    return style ? style->baseDirection : WritingDirection::natural;
}

// Where the pieces of an item that end each line of the text end: a carriage return keeps its line feed.
// A paragraph of many lines is measured one line at a time, so it never holds the glyphs of all of it.
std::vector<std::size_t> lineLimits(const Item& item, std::u16string_view text)
{
    std::vector<std::size_t> limits;
    for (std::size_t at = item.range.begin; at < item.range.end; ++at) {
        if (!endsLine(text[at])) {
            continue;
        }
        if (text[at] == u'\r' && at + 1 < item.range.end && text[at + 1] == u'\n') {
            ++at;
        }
        limits.push_back(at + 1);
    }
    if (limits.empty() || limits.back() != item.range.end) {
        limits.push_back(item.range.end);
    }
    return limits;
}

} // namespace

namespace detail {

// Widths are measured piece by piece (an item's part on one line of the text), in the order the whole text
// is placed on one line. Where that order is the text's own (no item runs right to left), the sums before
// a unit are final once the pieces up to it are placed, so breaking the first lines of a long paragraph
// shapes only those lines; otherwise every piece is placed before the first break.
struct MeasureProgress {
    std::vector<Item> items;
    std::vector<int32_t> visualOrder;
    bool inTextOrder = false;
    std::size_t next = 0;    // in visual order, the item after the one being placed
    std::size_t current = 0; // the item being placed
    std::vector<std::size_t> limits{};
    std::size_t piece = 0;      // the next piece of the current item
    std::size_t pieceBegin = 0; // where the rest of that piece begins once a part of it is placed, else 0
    double pen = 0;
    double tabOrigin = 0;
};

TypesetterData::~TypesetterData() = default;

} // namespace detail

namespace {

// A piece longer than this (a word a megabyte long has no break opportunity to stop at) is shaped a part
// at a time when measuring in text order, so the first lines never wait for the whole word.
constexpr std::size_t longestWholePiece = 4096;
// A part ends this many units before the end of what was shaped with it: glyphs near that end may change
// once the text after it is shaped too, so they are shaped again with the next part.
constexpr std::size_t partOverlap = 256;

// The glyphs of the first part of a long left-to-right piece, and `piece` shrunk to that part: the glyphs
// before the last cluster, well inside the first `longestWholePiece` units, that starts a grapheme and that
// HarfBuzz marks safe to break before. Shaping either side of such a place alone gives the glyphs shaping
// the two together gives, so the parts' glyphs are the whole piece's. None when no place is safe.
std::optional<std::vector<ShapedGlyph>> shapeFirstPart(Item& piece, std::u16string_view text,
                                                       const std::vector<std::size_t>& graphemes)
{
    Item part = piece;
    part.range.end = part.range.begin + longestWholePiece;
    std::vector<ShapedGlyph> glyphs = shape(part, text);
    for (std::size_t i = glyphs.size(); i-- > 1;) {
        const std::size_t cut = glyphs[i].cluster;
        if (cut > part.range.end - partOverlap || glyphs[i - 1].cluster == cut || glyphs[i].unsafeToBreak ||
            cut <= part.range.begin || !std::binary_search(graphemes.begin(), graphemes.end(), cut)) {
            continue;
        }
        glyphs.resize(i);
        piece.range.end = cut;
        return glyphs;
    }
    return std::nullopt;
}

// Places the next piece of the text set on one line, keeping only each grapheme cluster's width; the
// range it covers, or none once every piece is placed.
std::optional<TextRange> placeNextPiece(TypesetterData& data)
{
    MeasureProgress& progress = *data.progress;
    const std::u16string_view text = data.text.string();
    while (progress.piece == progress.limits.size()) {
        if (progress.next == progress.visualOrder.size()) {
            return std::nullopt;
        }
        progress.current = static_cast<std::size_t>(progress.visualOrder[progress.next++]);
        progress.limits = lineLimits(progress.items[progress.current], text);
        progress.piece = 0;
    }
    const Item& item = progress.items[progress.current];
    const std::size_t index = (item.level & 1) ? progress.limits.size() - 1 - progress.piece : progress.piece;
    Item piece = item;
    piece.range = {index == 0 ? item.range.begin : progress.limits[index - 1], progress.limits[index]};
    piece.range.begin = std::max(piece.range.begin, progress.pieceBegin);

    std::optional<std::vector<ShapedGlyph>> part;
    if (progress.inTextOrder && piece.range.length() > longestWholePiece) {
        part = shapeFirstPart(piece, text, data.graphemes);
    }
    if (part) {
        progress.pieceBegin = piece.range.end;
    } else {
        ++progress.piece;
        progress.pieceBegin = 0;
    }
    const std::vector<ShapedGlyph> glyphs = part ? std::move(*part) : shape(piece, text);
    double& pen = progress.pen;
    std::vector<double> pens;
    pens.reserve(glyphs.size() + 1);
    pens.push_back(pen);
    for (const auto& glyph : glyphs) {
        const char16_t unit = text[glyph.cluster];
        pen += unit == u'\t' ? tabAdvance(pen - progress.tabOrigin, glyph.advance * tabColumns) : glyph.advance;
        pens.push_back(pen);
        if (endsLine(unit)) {
            progress.tabOrigin = pen;
        }
    }
    // widthBefore[i + 1] first holds the width of the cluster starting at i, then the sums.
    const RunEdges edges(piece, glyphs, pens, data.graphemes);
    auto boundary = std::upper_bound(data.graphemes.begin(), data.graphemes.end(), piece.range.begin);
    for (std::size_t begin = piece.range.begin; begin < piece.range.end;) {
        const std::size_t end =
            boundary == data.graphemes.end() ? piece.range.end : std::min(*boundary++, piece.range.end);
        data.widthBefore[begin + 1] = std::abs(edges.at(end) - edges.at(begin));
        begin = end;
    }
    return piece.range;
}

// Makes the width of the units on one line from the text's start final up to `offset`: the items shaped
// and placed as layOut places them.
void measureThrough(TypesetterData& data, std::size_t offset)
{
    if (data.measuredUntil && *data.measuredUntil >= offset) {
        return;
    }
    const std::u16string_view text = data.text.string();
    const std::size_t length = text.size();
    if (!data.measuredUntil) {
        data.opportunities = lineBreakOpportunities(text);
        auto progress = std::make_unique<MeasureProgress>();
        progress->items = itemize(data, {0, length}, data.levels);
        progress->visualOrder = visualOrderOf(progress->items);
        progress->inTextOrder = true;
        for (std::size_t k = 0; k < progress->items.size(); ++k) {
            progress->inTextOrder = progress->inTextOrder && progress->visualOrder[k] == static_cast<int32_t>(k) &&
                                    (progress->items[k].level & 1) == 0;
        }
        data.progress = std::move(progress);
        data.widthBefore.assign(length + 1, 0);
        data.measuredUntil = 0;
    }
    std::vector<double>& before = data.widthBefore;
    if (!data.progress->inTextOrder) {
        while (placeNextPiece(data)) {
        }
        std::partial_sum(before.begin(), before.end(), before.begin());
        data.measuredUntil = length;
    }
    // In text order each piece starts where the sums are final, and adds to them as the whole sum would.
    while (*data.measuredUntil < offset) {
        const std::optional<TextRange> piece = placeNextPiece(data);
        if (!piece) {
            break;
        }
        for (std::size_t k = *data.measuredUntil + 1; k <= piece->end; ++k) {
            before[k] += before[k - 1];
        }
        data.measuredUntil = piece->end;
    }
    if (*data.measuredUntil >= length) {
        data.progress.reset();
    }
}

// A paragraph's level where it follows from the text and its levels alone, without ICU's lookup (which
// walks the paragraphs from the first): a level given for the text is every paragraph's; a paragraph
// without strong characters takes the default direction; one with strong characters but no explicit
// embedding, override or isolate ends with a separator at its own level (rule L1), except the last,
// which may end without one. Otherwise none.
std::optional<UBiDiLevel> knownParagraphLevel(std::u16string_view text, int32_t start, int32_t limit, bool last,
                                              UBiDiLevel given, const UBiDiLevel* levels)
{
    if (given != UBIDI_DEFAULT_LTR && given != UBIDI_DEFAULT_RTL) {
        return given;
    }
    bool strong = false;
    for (int32_t index = start; index < limit;) {
        UChar32 point = 0;
        U16_NEXT(text.data(), index, limit, point);
        const UCharDirection direction = u_charDirection(point);
        if (isDirectionalControl(direction)) {
            return std::nullopt;
        }
        strong = strong || direction == U_LEFT_TO_RIGHT || direction == U_RIGHT_TO_LEFT ||
                 direction == U_RIGHT_TO_LEFT_ARABIC;
    }
    if (!strong) {
        return static_cast<UBiDiLevel>(given & 1);
    }
    return last ? std::nullopt : std::optional<UBiDiLevel>(levels[limit - 1]);
}

UBiDiLevel askedParagraphLevel(UBiDi* bidi, int32_t index)
{
    UErrorCode status = U_ZERO_ERROR;
    UBiDiLevel level = 0;
    ubidi_getParagraphByIndex(bidi, index, nullptr, nullptr, &level, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not resolve the bidi paragraphs");
    }
    return level;
}

} // namespace

Typesetter::Typesetter(AttributedString text) : data_(std::make_unique<TypesetterData>())
{
    const std::size_t length = text.length();
    if (length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::invalid_argument("text too long for the typesetter");
    }
    data_->text = std::move(text);
    const std::u16string_view string = data_->text.string();
    data_->graphemes = graphemeBoundaries(string);
    data_->levels.assign(length, 0);
    if (length > 0) {
        const BidiHandle bidi(ubidi_open());
        const WritingDirection direction = baseDirection(data_->text);
        const UBiDiLevel paragraphLevel = direction == WritingDirection::natural       ? UBIDI_DEFAULT_LTR
                                          : direction == WritingDirection::leftToRight ? 0
                                                                                       : 1;
        UErrorCode status = U_ZERO_ERROR;
        ubidi_setPara(bidi.get(), string.data(), static_cast<int32_t>(length), paragraphLevel, nullptr, &status);
        const UBiDiLevel* levels = U_SUCCESS(status) ? ubidi_getLevels(bidi.get(), &status) : nullptr;
        if (U_FAILURE(status) || !levels) {
            throw std::runtime_error("ICU could not resolve the bidi levels");
        }
        data_->levels.assign(levels, levels + length);
        const int32_t paragraphs = ubidi_countParagraphs(bidi.get());
        data_->paragraphs.reserve(static_cast<std::size_t>(paragraphs));
        int32_t start = 0;
        for (int32_t index = 0; index < paragraphs; ++index) {
            int32_t limit = 0;
            ubidi_getParagraphByIndex(bidi.get(), index, nullptr, &limit, nullptr, &status);
            if (U_FAILURE(status) || limit <= start || limit > static_cast<int32_t>(length)) {
                throw std::runtime_error("ICU could not resolve the bidi paragraphs");
            }
            const std::optional<UBiDiLevel> known =
                knownParagraphLevel(string, start, limit, index + 1 == paragraphs, paragraphLevel, levels);
            const UBiDiLevel level = known ? *known : askedParagraphLevel(bidi.get(), index);
            data_->paragraphs.push_back({static_cast<std::size_t>(limit), level});
            start = limit;
        }
        if (U_FAILURE(status)) {
            throw std::runtime_error("ICU could not resolve the bidi paragraphs");
        }
    }
}

Typesetter::~Typesetter() = default;
Typesetter::Typesetter(Typesetter&&) noexcept = default;
Typesetter& Typesetter::operator=(Typesetter&&) noexcept = default;

const AttributedString& Typesetter::text() const
{
    return data_->text;
}

std::size_t Typesetter::suggestLineBreak(std::size_t start, double width) const
{
    const std::u16string_view text = data_->text.string();
    if (start >= text.size()) {
        throw std::out_of_range("line start outside the text");
    }
    measureThrough(*data_, start);
    // Sums of many advances differ from the line's own sum in the last bits; a line that fits exactly
    // must not be pushed to the next line by that.
    const double tolerance = 1e-9 * std::max(1.0, std::abs(width));
    const auto& before = data_->widthBefore;
    // The sums never shrink along the text: once what is measured is too wide, so is every longer line, and
    // a far break opportunity (the end of a word a megabyte long) is not measured up to.
    auto fits = [&](std::size_t end) {
        while (*data_->measuredUntil < end && before[*data_->measuredUntil] - before[start] <= width + tolerance) {
            measureThrough(*data_, *data_->measuredUntil + 1);
        }
        return *data_->measuredUntil >= end && before[end] - before[start] <= width + tolerance;
    };

    const auto& opportunities = data_->opportunities;
    const auto first =
        std::upper_bound(opportunities.begin(), opportunities.end(), start,
                         [](std::size_t value, const auto& opportunity) { return value < opportunity.offset; });
    std::size_t best = start;
    for (auto opportunity = first; opportunity != opportunities.end(); ++opportunity) {
        std::size_t visibleEnd = opportunity->offset;
        while (visibleEnd > start && hangs(text[visibleEnd - 1])) {
            --visibleEnd;
        }
        if (!fits(visibleEnd)) {
            break;
        }
        best = opportunity->offset;
        if (opportunity->mandatory) {
            break;
        }
    }
    if (best > start) {
        return best - start;
    }
    // Not even the first word fits: break inside it at a grapheme cluster.
    const std::size_t limit = first->offset;
    auto boundary = std::upper_bound(data_->graphemes.begin(), data_->graphemes.end(), start);
    std::size_t end = *boundary;
    for (++boundary; boundary != data_->graphemes.end() && *boundary < limit && fits(*boundary); ++boundary) {
        end = *boundary;
    }
    return end - start;
}

bool Typesetter::rightToLeft(std::size_t offset) const
{
    return offset < data_->text.length() && (paragraphLevel(*data_, offset) & 1) != 0;
}

Line Typesetter::createLine(TextRange range) const
{
    if (range.begin > range.end || range.end > data_->text.length()) {
        throw std::out_of_range("line range outside the text");
    }
    if (range.empty()) {
        throw std::invalid_argument("a line needs at least one character");
    }
    return Line(std::make_shared<const LineData>(layOut(*data_, range, lineLevels(*data_, range))));
}

bool detail::leftToRightThroughout(const AttributedString& text)
{
    if (text.length() > 0 && baseDirection(text) == WritingDirection::rightToLeft) {
        return false;
    }
    const std::u16string_view units = text.string();
    for (std::size_t at = 0; at < units.size(); ++at) {
        // Surrogates only encode characters outside the BMP, whose right-to-left blocks start at U+10800.
        if (units[at] < 0x0590 || (U16_IS_LEAD(units[at]) && units[at] < 0xD802)) {
            continue;
        }
        const UCharDirection direction = u_charDirection(static_cast<UChar32>(codePointAt(units, at)));
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER ||
            isDirectionalControl(direction)) {
            return false;
        }
    }
    return true;
}

Line makeLine(const AttributedString& text)
{
    return Typesetter(text).createLine({0, text.length()});
}

} // namespace TMB::Text
