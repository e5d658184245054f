// Preparing the output page: the publish typography over the writing typography, the flow frame at the
// page's width with the container and text decorations, and the print bands of every line, list mark,
// picture and decoration.

#include "TMBCore/publish/TMBOutputLayout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

namespace TMB::Loftra {

namespace {

// Checks and applies an optional publish style, lays the text out on a one-page flow and records
// the rectangles that page breaks must respect. TMBPrepareOutputLayout drives it: typography
// first, then the frame, then container and text decorations, and only then BandCollector, which
// reads all of these. The collector indexes decorations and pictures by text range in
// StretchBoxes, so a line's band can grow to cover what belongs to it. Restyler changes attributes
// but not characters, so text offsets stay valid throughout. Input that is out of bounds or a
// layout that is not finished ends in std::invalid_argument rather than a partial page.
constexpr const char* typographyRefusal = "Publish typography is outside supported bounds";
constexpr double flowInset = 16; // the flow stands 8 points in from both sides
const Graphics::Color black{0, 0, 0, 1};
const Graphics::Color grey{0.38, 0.38, 0.38, 1};

// Both ends of each range are allowed, so a body size of exactly 8 or 28 passes, while NaN and
// infinity are refused. The later size arithmetic relies on this: sizes stay positive, and a
// heading scale of at least 1 keeps headings from falling below the body size.
void checkStyle(const TMBPublishStyle& style)
{
    const auto within = [](double value, double low, double high) {
        return std::isfinite(value) && value >= low && value <= high;
    };
    if (!within(style.bodySize, 8, 28) || !within(style.lineSpacing, 0, 20) || !within(style.headingScale, 1, 3))
        throw std::invalid_argument(typographyRefusal);
}

// Code wins over everything else and ignores the serif choice and the heading level. Otherwise the
// size comes from the first match of footnote reference, heading and footnote definition. Bold and
// italic are applied last, on top of whichever font was chosen.
Text::Font styleFont(const TMBPublishStyle& style, std::uint32_t faces, std::int32_t level)
{
    const double body = style.bodySize;
    Text::Font font = Text::Font::system(body);
    if (faces & TMBFace::code) {
        font = Text::Font::monospacedSystem(body * 0.9);
    } else {
        // Heading sizes fall in even steps from the full scale at level 1 towards the body size.
        // With a 12 point body and a scale of 2, level 1 gives 12 * (1 * 6 / 6 + 1) = 24 and level
        // 6 gives 12 * (1 * 1 / 6 + 1) = 14; deeper levels count as 6.
        double size = body;
        if (faces & TMBFace::footnoteReference)
            size = body * 0.72;
        else if (level >= 1)
            size = body * ((style.headingScale - 1) * (7 - std::min(level, 6)) / 6 + 1);
        else if (faces & TMBFace::footnoteDefinition)
            size = body * 0.87;
        // The weight depends on the level alone, so a footnote reference inside a heading is small
        // but still semibold.
        const Text::FontWeight weight = level >= 1 ? Text::FontWeight::semibold : Text::FontWeight::regular;
        font = style.serif ? Text::Font::named("serif", size, weight) : Text::Font::system(size, weight);
    }
    if (faces & TMBFace::strong)
        font = font.bold();
    if (faces & TMBFace::emphasis)
        font = font.italic();
    return font;
}

// The accent test comes first, so a link inside a footnote definition takes the accent, or black
// when there is none, and not the grey of the text around it.
Graphics::Color styleColor(const TMBPublishStyle& style, std::uint32_t faces, std::int32_t level)
{
    if (level >= 1 || (faces & (TMBFace::link | TMBFace::footnoteReference)))
        return style.accent.value_or(black);
    if (faces & TMBFace::footnoteDefinition)
        return grey;
    return black;
}

// The styled attributes of the text: one pass over the backing's attribute runs cut at the visual runs,
// each piece given the run's font and colour (pieces between runs keep theirs), every line the spaced
// minimum height. Equal inputs share one attribute object.
class Restyler {
public:
    Restyler(const TMBPublishStyle& style, double lineHeight) : style_(style), lineHeight_(lineHeight) {}

    // Both lists must be in ascending order and the visual runs must not overlap, because the
    // index into them only moves forward. A text run 0-10 with a visual run 3-5 comes out as 0-3,
    // 3-5 and 5-10, and only the middle piece gets the new font and colour.
    std::vector<Text::AttributedString::Run> runs(const Text::AttributedString& text, const TMBVisualRunList& visual)
    {
        std::vector<Text::AttributedString::Run> result;
        // This is a first estimate and not a limit: one text run around one visual run already
        // gives three pieces.
        result.reserve(text.runs().size() + visual.size());
        std::size_t next = 0;
        for (const Text::AttributedString::Run& run : text.runs()) {
            std::size_t position = run.range.begin;
            while (position < run.range.end) {
                // The index is kept from one text run to the next, so a visual run that spans
                // several text runs goes on applying. Skipping runs that end at or before the
                // position also drops empty ones, which guarantees that each piece is at least one
                // unit long and the loop ends.
                while (next < visual.size() && visual[next].visual.end <= position)
                    ++next;
                const bool inside = next < visual.size() && visual[next].visual.begin <= position;
                const std::size_t end =
                    inside ? std::min<std::size_t>(run.range.end, visual[next].visual.end)
                           : std::min<std::size_t>(run.range.end,
                                                   next < visual.size() ? visual[next].visual.begin : run.range.end);
                result.push_back({{position, end}, styled(run.attributes, inside ? &visual[next] : nullptr)});
                position = end;
            }
        }
        return result;
    }

private:
    using Key = std::tuple<const Text::Attributes*, bool, std::uint32_t, std::int32_t>;

    std::shared_ptr<const Text::Attributes> styled(const std::shared_ptr<const Text::Attributes>& base,
                                                   const TMBVisualRun* run)
    {
        // Base attributes are compared by address, not by content, so the text must keep them
        // alive during the pass. The flag separates a piece outside the visual runs from a plain
        // run with no faces and level 0, which does get the body font.
        const Key key{base.get(), run != nullptr, run ? run->faces : 0u, run ? run->level : 0};
        if (const auto found = cache_.find(key); found != cache_.end())
            return found->second;
        // The base object is const and may be shared by other runs, so the changes go into a copy.
        // What is not set below, such as the other paragraph settings, carries over.
        Text::Attributes attributes = *base;
        Text::ParagraphStyle paragraph = attributes.paragraphStyle.value_or(Text::ParagraphStyle{});
        paragraph.minimumLineHeight = lineHeight_;
        attributes.paragraphStyle = paragraph;
        if (run) {
            attributes.font = styleFont(style_, run->faces, run->level);
            attributes.foreground = styleColor(style_, run->faces, run->level);
            if (run->faces & TMBFace::footnoteReference)
                attributes.baselineOffset = style_.bodySize * 0.33;
        }
        return cache_.emplace(key, std::make_shared<const Text::Attributes>(std::move(attributes))).first->second;
    }

    const TMBPublishStyle& style_;
    double lineHeight_;
    std::map<Key, std::shared_ptr<const Text::Attributes>> cache_;
};

void restyle(TMBWritingTypography& typography, const TMBLoftraSession& session, const TMBPublishStyle& style)
{
    Text::AttributedString text = typography.fullBacking;
    const Text::Font body = styleFont(style, 0, 0);
    // The text layer has no line spacing of its own: every line is given at least the body line's height
    // plus the spacing.
    const double lineHeight = body.ascent() + body.descent() + body.leading() + style.lineSpacing;
    // The new runs are computed in full from the old ones before the replacement starts. They must
    // cover the text without gaps, which holds as long as the existing runs do.
    if (text.length() > 0)
        text.replaceAttributeRuns({0, text.length()},
                                  Restyler(style, lineHeight).runs(text, session.visualMap()->runs));
    typography.fullBacking = std::move(text);
    typography.containerIndent = style.bodySize * 1.5;
    typography.markerColor = black;
    typography.quoteColor = style.accent.value_or(black);

    // The fonts of the writing page are thrown away and rebuilt for items with no text and for the
    // code, table, HTML and math kinds; other items with text get no entry. The map lets items of
    // equal faces and level share one font.
    typography.emptyFonts.clear();
    std::map<std::pair<std::uint32_t, std::int32_t>, Text::Font> fonts;
    for (const TMBFlowItem& item : typography.ownerIndex->items) {
        const TMBBlockKind kind = item.owner.kind;
        const bool code = kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode;
        if (item.projected.begin == item.projected.end || code || kind == TMBBlockKind::table ||
            kind == TMBBlockKind::htmlBlock || kind == TMBBlockKind::mathBlock) {
            const std::pair<std::uint32_t, std::int32_t> key{code ? TMBFace::code : 0u, item.owner.level};
            auto found = fonts.find(key);
            if (found == fonts.end())
                found = fonts.emplace(key, styleFont(style, key.first, key.second)).first;
            typography.emptyFonts.push_back({item.owner.path, item.projected.begin, found->second});
        }
    }
    // The list is never left empty: a document with no such item still offers the body font, at
    // offset 0.
    if (typography.emptyFonts.empty())
        typography.emptyFonts.push_back({{}, 0, body});
}

// The result is the smallest box holding both: x 0 with width 10 and x 8 with width 6 give x 0
// with width 14. A box of zero size still pulls the result out to its position, so callers must
// leave out boxes that mean nothing.
TMBPrintBand unite(const TMBPrintBand& a, const TMBPrintBand& b)
{
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    return {left, top, std::max(a.x + a.width, b.x + b.width) - left, std::max(a.y + a.height, b.y + b.height) - top};
}

// Ranges are half open, so 0-5 and 5-9 do not overlap. An empty range counts only when it lies
// strictly inside the other one.
bool overlaps(TMBSlice a, TMBSlice b)
{
    return a.begin < b.end && b.begin < a.end;
}

// Boxes that belong to stretches of the writing text, found by the stretch a line covers: sorted by group
// and start, so each line looks only at the boxes that can reach it rather than at every box of the page.
class StretchBoxes {
public:
    // The longest stretch is tracked because overlapping() uses it to decide how far back to
    // search. A reversed range counts as length 0, since the unsigned subtraction would otherwise
    // wrap. Add everything first and then call seal(), as the search needs sorted entries.
    void add(std::uint64_t group, TMBSlice range, const TMBPrintBand& box)
    {
        entries_.push_back({group, range, box, entries_.size()});
        longest_ = std::max(longest_, range.end - std::min(range.begin, range.end));
    }

    void seal()
    {
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return std::tie(a.group, a.range.begin, a.order) < std::tie(b.group, b.range.begin, b.order);
        });
    }

    // The boxes of the group whose stretch overlaps `range`, in the order they were added.
    std::vector<TMBPrintBand> overlapping(std::uint64_t group, TMBSlice range) const
    {
        // No box that starts more than the longest stretch before the range can reach it. With a
        // longest stretch of 5 and a range 20-30 the search starts at 15, since a box from 14 ends
        // by 19. Near the start of the text the inner minimum stops the result at 0 instead of
        // wrapping.
        const std::uint64_t from = range.begin - std::min(range.begin, longest_);
        auto entry = std::lower_bound(entries_.begin(), entries_.end(), std::pair{group, from},
                                      [](const Entry& candidate, std::pair<std::uint64_t, std::uint64_t> key) {
                                          return std::pair{candidate.group, candidate.range.begin} < key;
                                      });
        std::vector<const Entry*> found;
        // Entries are sorted by start, so the first one at or past the end of the range finishes
        // the search. Those before it still need the overlap test, because a short box may end
        // before the range begins.
        for (; entry != entries_.end() && entry->group == group && entry->range.begin < range.end; ++entry)
            if (overlaps(entry->range, range))
                found.push_back(&*entry);
        std::sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
        std::vector<TMBPrintBand> boxes;
        boxes.reserve(found.size());
        for (const Entry* match : found)
            boxes.push_back(match->box);
        return boxes;
    }

private:
    struct Entry {
        std::uint64_t group;
        TMBSlice range;
        TMBPrintBand box;
        std::size_t order;
    };
    std::vector<Entry> entries_;
    std::uint64_t longest_ = 0;
};

// Collects the bands of a prepared presentation.
class BandCollector {
public:
    // Decorations are looked up within their own item, while pictures share group 0 and are
    // matched by text position alone. The collector keeps references to both arguments, so they
    // must outlive it.
    BandCollector(const TMBWritingPresentation& presentation, TMBOutputLayout& page)
        : presentation_(presentation), page_(page)
    {
        for (const TMBTextDecoration& decoration : presentation.textDecorations)
            decorations_.add(decoration.itemIndex, decoration.range,
                             {decoration.x, decoration.y, decoration.width, decoration.height});
        const TMBFlowLayoutFrame& frame = presentation.frame;
        for (const TMBFlowAssetPlacement& placement : frame.assetPlacements)
            if (placement.assetIndex < frame.assets.size())
                pictures_.add(0, frame.assets[placement.assetIndex].asset.visual,
                              {placement.x, placement.y, placement.width, placement.height});
        decorations_.seal();
        pictures_.seal();
    }

    // Each item's origin is read without a test, so the caller must already have refused items
    // that have none.
    void collect()
    {
        const TMBFlowLayoutFrame& frame = presentation_.frame;
        for (std::size_t i = 0; i < frame.items.size(); ++i) {
            const TMBPlacedFlowItem& item = frame.items[i];
            const double x = item.origin->x;
            const double y = item.origin->y;
            if (item.paragraph && item.paragraph->local && item.kind == TMBPlacementKind::paragraph) {
                const TMBCTParagraphLocalStorage& storage = *item.paragraph->local;
                for (const TMBCTDirectionalLine& line : storage.ctLines) {
                    if (!line.line)
                        continue;
                    const Text::TextRange local = line.line->range();
                    // A line counts from the start of its paragraph, while decorations and
                    // pictures use positions in the whole text. For a paragraph that begins at
                    // 100, local 5-20 becomes 105-120. Table cells are shifted the same way below;
                    // text block lines are passed with their range as it stands.
                    const std::uint64_t start = item.paragraph->binding.visual.begin;
                    add(*line.line, i, x + line.originX, y + line.top, line.height,
                        {start + local.begin, start + local.end});
                }
            }
            if (item.table) {
                for (const TMBCTTableRowLayout& row : item.table->rows)
                    for (const TMBCTTableCellLayout& cell : row.cells) {
                        if (!cell.x || !cell.y)
                            continue;
                        for (std::size_t k = 0; k < cell.directionalLines.size(); ++k) {
                            const TMBCTDirectionalLine& line = cell.directionalLines[k];
                            if (!line.line)
                                continue;
                            const TMBSlice local = k < cell.lineRanges.size() ? cell.lineRanges[k] : TMBSlice{};
                            add(*line.line, i, x + *cell.x + line.originX, y + *cell.y + line.top, line.height,
                                {cell.place.visual.begin + local.begin, cell.place.visual.begin + local.end});
                        }
                    }
            }
            if (item.textBlock) {
                for (const TMBCTTextBlockLine& line : item.textBlock->textLines)
                    if (line.line)
                        add(*line.line, i, x + line.originX, y + line.top, line.height, line.range);
            }
        }
        collectKeeps();
        // Marks, pictures and decorations also get bands of their own, even where a line's band
        // already includes them, so that one with no line beside it is still covered. Bands may
        // therefore overlap.
        for (const TMBListMark& mark : presentation_.listMarks)
            append({mark.x, mark.y, mark.width, mark.height});
        for (const TMBFlowAssetPlacement& placement : frame.assetPlacements)
            append({placement.x, placement.y, placement.width, placement.height});
        for (const TMBTextDecoration& decoration : presentation_.textDecorations)
            append({decoration.x, decoration.y, decoration.width, decoration.height});
    }

private:
    // The tops and bottoms of an item's lines (a table's rows), in flow coordinates.
    static std::vector<std::pair<double, double>> linesOf(const TMBPlacedFlowItem& item)
    {
        // The result has at least one entry, which collectKeeps relies on when it takes the first
        // and last: an item without lines counts as one line of its full height.
        std::vector<std::pair<double, double>> lines;
        const double y = item.origin->y;
        if (item.paragraph && item.paragraph->local && item.kind == TMBPlacementKind::paragraph) {
            for (const TMBCTDirectionalLine& line : item.paragraph->local->ctLines)
                lines.emplace_back(y + line.top, y + line.top + line.height);
        } else if (item.table) {
            for (const TMBCTTableRowLayout& row : item.table->rows)
                if (row.top && row.height)
                    lines.emplace_back(y + *row.top, y + *row.top + *row.height);
        } else if (item.textBlock) {
            for (const TMBCTTextBlockLine& line : item.textBlock->textLines)
                lines.emplace_back(y + line.top, y + line.top + line.height);
        }
        if (lines.empty())
            lines.emplace_back(y, y + *item.height);
        return lines;
    }

    // The band takes the full frame width even for an indented item, since only its vertical
    // extent matters for keeping lines together. Empty or reversed spans are dropped.
    void keep(double x, double top, double bottom)
    {
        if (bottom > top)
            page_.keepBands.push_back({x, top, presentation_.frame.width, bottom - top});
    }

    // A block keeps two lines together at either end, so a break never leaves one line of it alone on a
    // page; a table keeps each row whole; a heading keeps its last line with the first line after it.
    void collectKeeps()
    {
        const TMBFlowLayoutFrame& frame = presentation_.frame;
        for (std::size_t i = 0; i < frame.items.size(); ++i) {
            const TMBPlacedFlowItem& item = frame.items[i];
            const double x = item.origin->x;
            const auto lines = linesOf(item);
            if (item.table) {
                for (const auto& [top, bottom] : lines)
                    keep(x, top, bottom);
            } else if (lines.size() >= 2) {
                // Three lines at 0-18, 18-36 and 36-54 give the bands 0-36 and 18-54, which
                // overlap and so hold the whole block together. From four lines on, a break can
                // fall between the two pairs. Two lines simply give the same band twice.
                keep(x, lines[0].first, lines[1].second);
                keep(x, lines[lines.size() - 2].first, lines.back().second);
            }
            // The band runs from the top of the heading's last line to the bottom of the next
            // item's first line, or first row for a table, and so includes the gap between them. A
            // heading at the very end has nothing to hold on to.
            if (item.item->owner.kind == TMBBlockKind::heading && i + 1 < frame.items.size())
                keep(x, lines.back().first, linesOf(frame.items[i + 1]).front().second);
        }
    }

    // Starts from the line's layout box and widens it to everything the line may paint: the font's
    // ascent and descent, the ink, and the decorations and pictures of its range. Cutting a page
    // at the layout box alone could slice glyphs that reach outside it.
    void add(const Text::Line& line, std::size_t item, double x, double top, double height, TMBSlice range)
    {
        const double ascent = line.ascent();
        const double baseline = top + ascent;
        TMBPrintBand band{x, top, line.width(), height};
        band = unite(band, {x, baseline - ascent, line.width(), ascent + line.descent()});
        // Ink is measured upwards from the baseline while the flow grows downwards, so the box is
        // flipped. Ink with y -3 and height 12 reaches from 9 above the baseline to 3 below it.
        // Empty ink is left out, as it would only drag the band towards its position.
        const Graphics::Rect ink = line.inkBounds();
        if (!ink.isNull() && ink.width > 0 && ink.height > 0)
            band = unite(band, {x + ink.x, baseline - ink.y - ink.height, ink.width, ink.height});
        for (const TMBPrintBand& box : decorations_.overlapping(item, range))
            band = unite(band, box);
        for (const TMBPrintBand& box : pictures_.overlapping(0, range))
            band = unite(band, box);
        append(band);
        // The key is the line's address with its place, so the same line object may appear at
        // different places but not twice at one. A line of zero area is still recorded here
        // although append() adds no band for it.
        if (!page_.printLines.emplace(TMBPrintLineKey{&line, x, baseline}, band).second)
            throw std::invalid_argument("Native print line occurrence is ambiguous");
    }

    // Bad numbers are refused here, before they can reach the page size or the break search; a
    // band with no area is dropped without an error, as it has nothing to cut.
    void append(const TMBPrintBand& band)
    {
        if (!std::isfinite(band.x) || !std::isfinite(band.y) || !std::isfinite(band.width) ||
            !std::isfinite(band.height) || band.width < 0 || band.height < 0)
            throw std::invalid_argument("Native print band is not finite and nonnegative");
        if (band.width == 0 || band.height == 0)
            return;
        page_.printBands.push_back(band);
    }

    const TMBWritingPresentation& presentation_;
    TMBOutputLayout& page_;
    StretchBoxes decorations_; // grouped by item
    StretchBoxes pictures_;    // one group
};

} // namespace

// The style is checked before any typography is built. Without a style the shared typography is
// returned unchanged.
TMBWritingTypography TMBPublishWritingTypography(const TMBLoftraSession& session,
                                                 const std::optional<std::string>& documentURL,
                                                 const std::optional<TMBPublishStyle>& style,
                                                 const Graphics::SystemColors& colors)
{
    if (style)
        checkStyle(*style);
    TMBWritingTypography typography = TMBSharedWritingTypography(session, documentURL, nullptr, colors);
    if (style)
        restyle(typography, session, *style);
    return typography;
}

TMBOutputLayout TMBPrepareOutputLayout(const TMBLoftraSession& snapshot, const std::optional<std::string>& documentURL,
                                       const std::optional<TMBPublishStyle>& style, double width,
                                       const TMBAssetEnvironment& environment, double labelReach)
{
    if (!std::isfinite(width) || width <= 0)
        throw std::invalid_argument("Output width is not positive and finite");
    const TMBWritingTypography typography =
        TMBPublishWritingTypography(snapshot, documentURL, style, environment.colors);

    auto presentation = std::make_shared<TMBWritingPresentation>();
    const double indent = TMBWritingContainerIndent(snapshot, typography);
    TMBOutputLayout page;
    // A width of 612 leaves 596 for the flow; widths of 17 or less are held at 1 so the layout
    // never gets a zero or negative width.
    page.flowWidth = std::max(width - flowInset, 1.0);
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    operands.width = page.flowWidth;
    operands.origin = {TMBOutputFlow::originX, 0};
    operands.gap = TMBOutputFlow::gap;
    operands.indentStep = indent;
    operands.previous = nullptr;
    operands.snapshot = nullptr; // restyled text proves nothing against the writing page's typography
    operands.environment = environment;
    operands.purpose = TMBLayoutPurpose::paper;
    presentation->frame = TMBPrepareFlowFrame(snapshot, operands);
    TMBPrepareContainerDecorations(*presentation, typography, indent, TMBOutputFlow::originX, environment.colors,
                                   nullptr, nullptr, labelReach);
    presentation->selection = snapshot.visualSelectionSet();
    TMBPrepareTextDecorations(*presentation, snapshot, environment.colors);

    const TMBFlowLayoutFrame& frame = presentation->frame;
    // A missing height or a decoration still waiting would give bands that do not match the final
    // page, so the layout is refused rather than returned in part.
    if (!frame.contentHeight || !presentation->pendingDecorations.empty())
        throw std::invalid_argument("Output layout is incomplete");
    // This check is what allows the extent loop and BandCollector to read origin and height
    // directly, so it has to stay ahead of both.
    for (const TMBPlacedFlowItem& item : frame.items)
        if (!item.origin || !item.height || item.kind == TMBPlacementKind::pending || !item.reason.empty())
            throw std::invalid_argument("Output owner layout is pending");

    // The extent starts from the full requested width, not the narrower flow width, and grows when
    // a table or picture runs past the right side.
    double extentWidth = width;
    for (const TMBPlacedFlowItem& item : frame.items)
        if (item.table && item.table->width)
            extentWidth = std::max(extentWidth, item.origin->x + *item.table->width);
    for (const TMBFlowAssetPlacement& placement : frame.assetPlacements)
        extentWidth = std::max(extentWidth, placement.x + placement.width);
    const double extentHeight = std::max(*frame.contentHeight, 1.0);
    if (!std::isfinite(extentWidth) || !std::isfinite(extentHeight))
        throw std::invalid_argument("Output extent is not finite");

    // Collecting must come before the size loop below, which reads the bands it fills in.
    BandCollector(*presentation, page).collect();
    page.width = std::ceil(extentWidth);
    page.height = std::ceil(extentHeight);
    // Ink and decorations can pass the layout's extent, so the page grows to the right and
    // downwards until each band fits. A band ending at 612.4 makes the width at least 613.
    for (const TMBPrintBand& band : page.printBands) {
        page.width = std::max(page.width, std::ceil(band.x + band.width));
        page.height = std::max(page.height, std::ceil(band.y + band.height));
    }
    // The page takes over the presentation because the keys in printLines hold addresses of lines
    // reached through it; without this they would dangle.
    page.presentation = std::move(presentation);
    return page;
}

// A zero, negative or NaN size is refused before the bands are looked at. Only printBands are
// tested on both axes; keepBands have no say in whether a size fits.
bool TMBPrintSizeFits(const TMBOutputLayout& page, double width, double height)
{
    return width > 0 && height > 0 && TMBPrintBandsFit(page.printBands, TMBPrintAxis::horizontal, width) &&
           TMBPrintBandsFit(page.printBands, TMBPrintAxis::vertical, height);
}

} // namespace TMB::Loftra
