// Drawing a prepared presentation with cairo, back to front: cards and proposal boxes, block backgrounds
// and table rules, quote bars, highlights and the selection, then text, pictures and formulas, rules,
// underlines and strike-throughs, marks, and the caret on top. Only what can paint into the clip is
// visited: the items whose ink meets it (found by binary search over the frame) with their marks,
// decorations and selection, and the other shapes whose bounds meet it. Items whose own layout was refused are drawn as
// the plain lines they were given, or as their reason when they have none.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBPresentationDrawing.h"
#include "TMBCore/layout/TMBSharedChunks.h"
#include "TMBCore/layout/UnmovedChunks.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ranges>
#include <span>

namespace TMB::Loftra {

namespace {

using namespace detail;

constexpr double cardRadius = 10;
constexpr double boxRadius = 8; // proposal boxes and tables
constexpr double codeRadius = 7;
constexpr double caretWidth = 2;
constexpr double ruleThickness = 1;
constexpr double separatorMarkWidth = 5; // a selected line feed shows as a short bar after its line
constexpr double strokeReach = 1;        // how far a one-point outline reaches beyond its path, rounded up

void setColor(cairo_t* context, Graphics::Color color)
{
    cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
}

void roundedRect(cairo_t* context, double x, double y, double width, double height, double radius)
{
    radius = std::max(0.0, std::min({radius, width / 2, height / 2}));
    cairo_new_sub_path(context);
    cairo_arc(context, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(context, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(context, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(context, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(context);
}

void fillRect(cairo_t* context, const TMBFlowRect& rect, Graphics::Color color)
{
    setColor(context, color);
    cairo_rectangle(context, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(context);
}

void drawMark(cairo_t* context, const TMBListMark& mark)
{
    if (mark.marker.length() == 0) {
        return;
    }
    Text::makeLine(mark.marker).draw(context, {mark.x, mark.y + mark.ascent});
}

Graphics::Color resolved(const Graphics::SystemColors& colors, Graphics::SystemColor color)
{
    return colors.resolve ? colors.resolve(color) : Graphics::defaultSystemColor(color);
}

void drawAsset(cairo_t* context, const TMBPreparedFlowAsset& asset, const TMBFlowAssetPlacement& placement)
{
    if (placement.width <= 0 || placement.height <= 0) {
        return;
    }
    Graphics::CairoStateGuard guard(context);
    if (asset.presentation && asset.reason.empty() && asset.placeholder.empty()) {
        const Graphics::VectorImage& picture = asset.presentation->image();
        const Graphics::Size size = picture.size();
        if (size.width <= 0 || size.height <= 0) {
            return;
        }
        cairo_translate(context, placement.x, placement.y);
        cairo_scale(context, placement.width / size.width, placement.height / size.height);
        picture.draw(context, {0, 0});
        return;
    }
    if (!asset.image) {
        return;
    }
    const double width = asset.image->width();
    const double height = asset.image->height();
    if (width <= 0 || height <= 0) {
        return;
    }
    cairo_translate(context, placement.x, placement.y);
    cairo_scale(context, placement.width / width, placement.height / height);
    cairo_set_source_surface(context, asset.image->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
    cairo_paint(context);
}

// The item that holds the caret, for focus mode.
std::optional<std::size_t> caretItem(const TMBWritingPresentation& presentation)
{
    const std::uint64_t caret = presentation.selection.active.caret;
    const auto& items = presentation.frame.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TMBSlice projected = items[i].item->projected;
        if (caret >= projected.begin && caret <= projected.end + (items[i].item->gap.end - items[i].item->gap.begin)) {
            return i;
        }
    }
    return std::nullopt;
}

class Painter {
public:
    Painter(cairo_t* context, const TMBWritingPresentation& presentation, const TMBPresentationStyle& style,
            TMBFlowRect clip)
        : cr_(context), presentation_(presentation), frame_(presentation.frame), style_(style), clip_(clip)
    {
        std::tie(first_, last_) = Detail::TMBVisibleParagraphItems(frame_, clip);
        if (frame_.mode == TMBWritingMode::focus) {
            focused_ = caretItem(presentation);
        }
    }

    void paint()
    {
        for (const auto& card : presentation_.sectionCards) {
            if (!meets({card.x, card.y, card.width, card.height}, strokeReach)) {
                continue;
            }
            roundedRect(cr_, card.x, card.y, card.width, card.height, cardRadius);
            setColor(cr_, style_.card);
            cairo_fill_preserve(cr_);
            setColor(cr_, style_.cardBorder);
            cairo_set_line_width(cr_, 1);
            cairo_stroke(cr_);
        }
        for (const auto& mark : presentation_.proposalMarks) {
            if (!mark.ink || meets(*mark.ink, 0)) {
                paintProposal(mark);
            }
        }
        for (std::size_t i = first_; i < last_; ++i) {
            withFocus(i, [&] { paintBackground(frame_.items[i]); });
        }
        for (const auto& bar : presentation_.quoteBars) {
            if (meets(bar, 0)) {
                paintQuoteBar(bar);
            }
        }
        paintDecorations(TMBTextDecorationKind::highlight);
        paintSelection(presentation_.selectionPlan);
        for (std::size_t i = first_; i < last_; ++i) {
            withFocus(i, [&] { paintItem(i); });
        }
        for (const auto& placement : frame_.assetPlacements) {
            if (placement.assetIndex < frame_.assets.size() &&
                meets({placement.x, placement.y, placement.width, placement.height}, 0)) {
                // A formula or picture dims with the text around it in focus mode.
                withFocusIf(insideFocused(placement.y + placement.height / 2),
                            [&] { drawAsset(cr_, frame_.assets[placement.assetIndex], placement); });
                // A selected picture or formula is tinted like selected text: the picture would hide the
                // selection painted under it.
                if (selected(frame_.assets[placement.assetIndex].asset.visual)) {
                    fillRect(cr_, {placement.x, placement.y, placement.width, placement.height}, style_.selection);
                }
            }
        }
        paintDecorations(TMBTextDecorationKind::underline);
        paintDecorations(TMBTextDecorationKind::strikethrough);
        for (const auto& mark : attached(presentation_.listMarks, &TMBListMark::itemIndex)) {
            if ((style_.drawTaskMarks || !mark.task) && (!mark.ink || meets(*mark.ink, 0))) {
                // A mark dims with its item in focus mode.
                withFocus(mark.itemIndex, [&] { drawMark(cr_, mark); });
            }
        }
        if (presentation_.markedPlan) {
            for (const auto& fragment : presentation_.markedPlan->content) {
                const TMBFlowRect underline{fragment.rect.x, fragment.rect.y + fragment.rect.height - 2,
                                            fragment.rect.width, 1.5};
                if (meets(underline, 0)) {
                    fillRect(cr_, underline, style_.markedUnderline);
                }
            }
        }
        if (style_.drawCaret && presentation_.caret && presentation_.selection.spans.empty()) {
            const TMBFlowRect& caret = *presentation_.caret;
            fillRect(cr_, {caret.x - caretWidth / 2, caret.y, caretWidth, caret.height}, style_.caret);
        }
    }

private:
    template <typename Paint>
    void withFocus(std::size_t i, Paint&& paint)
    {
        withFocusIf(!focused_ || *focused_ == i, paint);
    }

    template <typename Paint>
    void withFocusIf(bool focused, Paint&& paint)
    {
        if (focused) {
            paint();
            return;
        }
        cairo_push_group(cr_);
        paint();
        cairo_pop_group_to_source(cr_);
        cairo_paint_with_alpha(cr_, style_.focusDimming);
    }

    // Whether a writing range lies inside one of the selection's spans.
    bool selected(TMBSlice range) const
    {
        const auto& spans = presentation_.selection.spans;
        const auto after = std::upper_bound(spans.begin(), spans.end(), range.begin,
                                            [](std::uint64_t offset, const TMBSlice& span) { return offset < span.begin; });
        return after != spans.begin() && std::prev(after)->begin <= range.begin && range.end <= std::prev(after)->end;
    }

    // Whether a height of the flow lies beside the item that holds the caret; always outside focus mode.
    bool insideFocused(double y) const
    {
        if (!focused_) {
            return true;
        }
        const TMBPlacedFlowItem& placed = frame_.items[*focused_];
        return placed.origin && placed.height && y >= placed.origin->y && y <= placed.origin->y + *placed.height;
    }

    // In focus mode a quote's bar stays at full strength only beside the item that holds the caret.
    void paintQuoteBar(const TMBFlowRect& bar)
    {
        const TMBPlacedFlowItem* placed = focused_ ? &frame_.items[*focused_] : nullptr;
        if (!placed || !placed->origin || !placed->height) {
            withFocusIf(!focused_, [&] { fillRect(cr_, bar, presentation_.quoteColor); });
            return;
        }
        const double top = std::clamp(placed->origin->y, bar.y, bar.y + bar.height);
        const double bottom = std::clamp(placed->origin->y + *placed->height, top, bar.y + bar.height);
        withFocusIf(false, [&] {
            fillRect(cr_, {bar.x, bar.y, bar.width, top - bar.y}, presentation_.quoteColor);
            fillRect(cr_, {bar.x, bottom, bar.width, bar.y + bar.height - bottom}, presentation_.quoteColor);
        });
        fillRect(cr_, {bar.x, top, bar.width, bottom - top}, presentation_.quoteColor);
    }

    void paintProposal(const TMBProposalMark& mark)
    {
        roundedRect(cr_, mark.box.x, mark.box.y, mark.box.width, mark.box.height, boxRadius);
        setColor(cr_, style_.proposalBox);
        cairo_fill_preserve(cr_);
        setColor(cr_, style_.proposalBorder);
        cairo_set_line_width(cr_, 1);
        cairo_stroke(cr_);
        for (const auto& line : wrapText(mark.previewText, mark.textRect.width)) {
            line.line->draw(cr_, {mark.textRect.x, mark.textRect.y + line.top + line.line->ascent()});
        }
        if (mark.labelText.length() > 0) {
            const Text::Line label = Text::makeLine(mark.labelText);
            const double height = label.ascent() + label.descent();
            label.draw(cr_, {mark.controlsRect.x,
                             mark.controlsRect.y + (mark.controlsRect.height - height) / 2 + label.ascent()});
        }
        setColor(cr_, style_.proposalOutline);
        cairo_set_line_width(cr_, 1);
        for (const auto& rect : mark.rects) {
            cairo_rectangle(cr_, rect.x + 0.5, rect.y + 0.5, std::max(rect.width - 1, 0.0),
                            std::max(rect.height - 1, 0.0));
        }
        cairo_stroke(cr_);
        drawMark(cr_, mark.tag);
    }

    void paintBackground(const TMBPlacedFlowItem& placed)
    {
        if (!placed.origin || !placed.height) {
            return;
        }
        const double ox = placed.origin->x;
        const double oy = placed.origin->y;
        if (placed.codeInset) {
            // Outlined half a point inside the box, so the one-point line covers whole pixels.
            roundedRect(cr_, ox - TMBCodeInset::left + 0.5, oy - TMBCodeInset::top + 0.5,
                        placed.availableWidth.value_or(frame_.width) + TMBCodeInset::narrower - 1,
                        *placed.height + TMBCodeInset::below - 1, codeRadius);
            setColor(cr_, style_.codeBackground);
            cairo_fill_preserve(cr_);
            setColor(cr_, style_.boxRule);
            cairo_set_line_width(cr_, ruleThickness);
            cairo_stroke(cr_);
        }
        if (placed.kind == TMBPlacementKind::table && placed.table && !placed.table->columnWidths.empty()) {
            paintTableRules(*placed.table, ox, oy);
        }
    }

    void paintTableRules(const TMBCTTableLayout& table, double ox, double oy)
    {
        double width = 0;
        for (const double column : table.columnWidths) {
            width += column;
        }
        const double height = table.height.value_or(0);
        if (!table.rows.empty() && table.rows.front().top && table.rows.front().height) {
            // The header band keeps to the table's rounded corners.
            Graphics::CairoStateGuard state(cr_);
            roundedRect(cr_, ox + 0.5, oy + 0.5, width - 1, height - 1, boxRadius);
            cairo_clip(cr_);
            fillRect(cr_, {ox, oy + *table.rows.front().top, width, *table.rows.front().height}, style_.tableHeader);
        }
        setColor(cr_, style_.boxRule);
        cairo_set_line_width(cr_, ruleThickness);
        roundedRect(cr_, ox + 0.5, oy + 0.5, width - 1, height - 1, boxRadius);
        // A rule at the left edge of every column but the leftmost (a right-to-left table has its first
        // column on the right), and at the top of every row but the first; rules that cannot paint into the
        // clip are left out of the path, which is stroked as a whole. A rule moves to the pixel grid: it
        // covers at most two rule thicknesses around its edge.
        const double margin = 2 * ruleThickness;
        if (!table.rows.empty()) {
            for (const auto& cell : table.rows.front().cells) {
                const double x = cell.x ? ox + *cell.x - TMBTableMetrics::horizontalPadding / 2 : ox;
                if (x > ox + 0.5 && x + margin >= clip_.x && x - margin <= clip_.x + clip_.width) {
                    cairo_move_to(cr_, std::round(x) + 0.5, oy);
                    cairo_line_to(cr_, std::round(x) + 0.5, oy + height);
                }
            }
            const auto firstRule = std::ranges::partition_point(table.rows, [&](const TMBCTTableRowLayout& row) {
                return row.top && oy + *row.top + margin < clip_.y;
            });
            for (auto row = std::max(firstRule, table.rows.begin() + 1); row < table.rows.end(); ++row) {
                if (!row->top) {
                    continue;
                }
                if (oy + *row->top - margin > clip_.y + clip_.height) {
                    break;
                }
                const double y = std::round(oy + *row->top) + 0.5;
                cairo_move_to(cr_, ox, y);
                cairo_line_to(cr_, ox + width, y);
            }
        }
        cairo_stroke(cr_);
    }

    // The rows of a table that can paint into the clip: its lines' boxes lie inside their rows and its glyphs
    // reach no further than its ink reach beyond them. Rows stand top to bottom; every row when the ink is
    // not known.
    std::span<const TMBCTTableRowLayout> rowsNearClip(const TMBCTTableLayout& table, double oy) const
    {
        const std::span<const TMBCTTableRowLayout> rows(table.rows);
        if (!table.ink) {
            return rows;
        }
        const double reach = table.inkReach;
        const auto first = std::ranges::partition_point(rows, [&](const TMBCTTableRowLayout& row) {
            return row.top && row.height && oy + *row.top + *row.height + reach < clip_.y;
        });
        const auto last = std::ranges::partition_point(first, rows.end(), [&](const TMBCTTableRowLayout& row) {
            return row.top && oy + *row.top - reach <= clip_.y + clip_.height;
        });
        return {first, last};
    }

    // The lines of a table's cells that can paint into the clip: those whose box meets it, and those whose glyphs
    // reach into it. A table may hold hundreds of thousands of cells: drawing a line costs more than telling its
    // ink, which the cells of one text share.
    void paintTableCells(const TMBCTTableLayout& table, double ox, double oy)
    {
        LineInk lineInk;
        for (const auto& row : rowsNearClip(table, oy)) {
            for (const auto& cell : row.cells) {
                if (!cell.x || !cell.y) {
                    continue;
                }
                for (const auto& line : cell.directionalLines) {
                    if (!line.line) {
                        continue;
                    }
                    const Graphics::Point baseline{ox + *cell.x + line.originX,
                                                   oy + *cell.y + line.top + line.line->ascent()};
                    const TMBFlowRect box{baseline.x, oy + *cell.y + line.top, line.line->width(), line.height};
                    if (meets(box, 0) || inkMeets(drawnInk(lineInk.bounds(line), baseline))) {
                        line.line->draw(cr_, baseline);
                    }
                }
            }
        }
    }

    void paintItem(std::size_t i)
    {
        const TMBPlacedFlowItem& placed = frame_.items[i];
        if (!placed.origin) {
            return;
        }
        const double ox = placed.origin->x;
        const double oy = placed.origin->y;
        if (placed.paragraph && placed.paragraph->local && !placed.paragraph->local->ctLines.empty() &&
            (placed.kind == TMBPlacementKind::paragraph || placed.kind == TMBPlacementKind::pending)) {
            const TMBCTParagraphLocalStorage& storage = *placed.paragraph->local;
            for (std::size_t k = 0; k < storage.ctLines.size(); ++k) {
                const auto& line = storage.ctLines[k];
                if (!line.line) {
                    continue;
                }
                const bool measured = k < storage.lineMetrics.size();
                const double baseline = measured ? storage.lineMetrics[k].baseline : line.line->ascent();
                // Only the lines that can paint into the clip: a paragraph may hold thousands, and drawing
                // one kept without glyphs shapes it again.
                if (measured && !lineMeets(storage.lineMetrics[k].glyphBounds, oy + line.top, baseline, line.height)) {
                    continue;
                }
                line.line->draw(cr_, {ox + line.originX, oy + line.top + baseline});
            }
            return;
        }
        if (placed.kind == TMBPlacementKind::table && placed.table) {
            paintTableCells(*placed.table, ox, oy);
            return;
        }
        if (placed.kind == TMBPlacementKind::textBlock && placed.textBlock) {
            for (const auto& line : placed.textBlock->textLines) {
                if (line.line) {
                    line.line->draw(cr_, {ox + line.originX, oy + line.top + line.line->ascent()});
                }
            }
            return;
        }
        if (placed.kind == TMBPlacementKind::rule && placed.height) {
            const double y = std::round(oy + *placed.height / 2) + 0.5;
            setColor(cr_, style_.rule);
            cairo_set_line_width(cr_, ruleThickness);
            cairo_move_to(cr_, ox, y);
            cairo_line_to(cr_, ox + placed.availableWidth.value_or(frame_.width), y);
            cairo_stroke(cr_);
            return;
        }
        if (placed.kind == TMBPlacementKind::pending && !placed.reason.empty() && !TMBEstimatedPlacement(placed)) {
            Text::Attributes attributes;
            attributes.font = Text::Font::system(11);
            attributes.foreground = style_.pendingText;
            const std::string& reason = placed.reason;
            const Text::Line line =
                Text::makeLine(Text::AttributedString(std::u16string(reason.begin(), reason.end()), attributes));
            line.draw(cr_, {ox, oy + line.ascent()});
        }
    }

    void paintDecorations(TMBTextDecorationKind kind)
    {
        for (const auto& decoration : attached(presentation_.textDecorations.vector(), &TMBTextDecoration::itemIndex)) {
            const TMBFlowRect rect{decoration.x, decoration.y, decoration.width, decoration.height};
            if (decoration.kind == kind && meets(rect, 0)) {
                fillRect(cr_, rect, decoration.color);
            }
        }
    }

    // Selected characters and separators lie inside their items' boxes.
    void paintSelection(const TMBFlowSelectionPlan& plan)
    {
        setColor(cr_, style_.selection);
        for (const auto& fragment : attached(plan.content, &TMBFlowContentFragment::item)) {
            if (meets(fragment.rect, 0)) {
                cairo_rectangle(cr_, fragment.rect.x, fragment.rect.y, fragment.rect.width, fragment.rect.height);
            }
        }
        for (const auto& separator : attached(plan.separators, &TMBFlowSeparatorFragment::item)) {
            if (separator.caret) {
                const TMBFlowRect mark{separator.caret->x, separator.caret->y, separatorMarkWidth,
                                       separator.caret->height};
                if (meets(mark, 0)) {
                    cairo_rectangle(cr_, mark.x, mark.y, mark.width, mark.height);
                }
            }
        }
        cairo_fill(cr_);
    }

    // Whether a rectangle, widened by `reach` on every side (half a stroke's width), meets the clip.
    // Whether a line from `top` whose glyphs leave `ink` (relative to its origin, y upwards) can paint into
    // the clip's rows: its box or its ink reaches them.
    bool lineMeets(const Graphics::Rect& ink, double top, double baseline, double height) const
    {
        const auto rows = [this](double from, double to) { return from <= clip_.y + clip_.height && to >= clip_.y; };
        const double inkTop = top + baseline - ink.maxY();
        return rows(top, top + height) || (!ink.isNull() && rows(inkTop, inkTop + ink.height));
    }

    bool inkMeets(const Graphics::Rect& ink) const
    {
        return !ink.isNull() && meets({ink.x, ink.y, ink.width, ink.height}, 0);
    }

    bool meets(const TMBFlowRect& rect, double reach) const
    {
        return rect.x - reach <= clip_.x + clip_.width && rect.x + rect.width + reach >= clip_.x &&
               rect.y - reach <= clip_.y + clip_.height && rect.y + rect.height + reach >= clip_.y;
    }

    // The elements, in the order of the items they belong to, whose items can paint into the clip. Every
    // element lies within its item's ink (the frame counts list marks and decorations in it), so no other
    // element can paint into the clip.
    template <typename Elements, typename Element>
    std::ranges::subrange<typename Elements::const_iterator> attached(const Elements& elements,
                                                                      std::uint64_t Element::*item) const
    {
        const auto begin = std::partition_point(elements.begin(), elements.end(),
                                                [&](const Element& element) { return element.*item < first_; });
        const auto end =
            std::partition_point(begin, elements.end(), [&](const Element& element) { return element.*item < last_; });
        return {begin, end};
    }

    cairo_t* cr_;
    const TMBWritingPresentation& presentation_;
    const TMBFlowLayoutFrame& frame_;
    const TMBPresentationStyle& style_;
    TMBFlowRect clip_;
    std::size_t first_ = 0;
    std::size_t last_ = 0;
    std::optional<std::size_t> focused_;
};

// The band two presentations may draw differently in, grown shape by shape.
class ChangeBand {
public:
    void add(double top, double bottom)
    {
        if (!finite(top) || !finite(bottom)) {
            known_ = false;
            return;
        }
        top_ = std::min(top_, top - drawingSlack);
        bottom_ = std::max(bottom_, bottom + drawingSlack);
    }
    // A rectangle of negative height stands for nothing drawn.
    void add(const TMBFlowRect& rect)
    {
        if (rect.height >= 0) {
            add(rect.y, rect.y + rect.height);
        }
    }
    void add(const std::optional<TMBFlowRect>& rect)
    {
        if (!rect) {
            known_ = false;
        } else {
            add(*rect);
        }
    }
    void forget() { known_ = false; }

    // Adds the items of both frames outside their longest common start and end of items drawn alike. The items
    // are read as their chunks store them: below a structural edit every item moved, and reading them would make
    // every moved chunk of both frames.
    void addItems(const TMBFlowLayoutFrame& before, const TMBFlowLayoutFrame& after)
    {
        const auto& a = before.items;
        const auto& b = after.items;
        detail::StoredPlacedItems storedA(a);
        detail::StoredPlacedItems storedB(b);
        const std::size_t shorter = std::min(a.size(), b.size());
        std::size_t prefix = TMBSharedChunkPrefix(a, b); // the very same items
        bool same = true;
        while (same && prefix < shorter) {
            // A whole chunk the edit left where it was (above an edit, taken over past a chunk placed again)
            // is drawn alike unread, as in the walk from the end below.
            const std::size_t chunkA = a.chunkOf(prefix);
            const std::size_t chunkB = b.chunkOf(prefix);
            const auto viewA = a.chunk(chunkA);
            const auto viewB = b.chunk(chunkB);
            if (viewA.first == prefix && viewB.first == prefix && viewB.end <= shorter &&
                detail::readsAsUnmoved(b, chunkB, a, chunkA)) {
                prefix = viewB.end;
                continue;
            }
            const std::size_t within = std::min({viewA.end, viewB.end, shorter});
            for (; prefix < within && same; prefix += same ? 1 : 0) {
                same = drawnAlike(storedA[prefix], before, storedB[prefix], after);
            }
        }
        // Items that both frames of one document left for later draw nothing in either: the common end is
        // looked for above them (a slice of a long document leaves most of it for later).
        std::size_t endA = a.size();
        std::size_t endB = b.size();
        if (endA == endB && before.deferredFrom && after.deferredFrom) {
            endA = endB = std::max({*before.deferredFrom, *after.deferredFrom, prefix});
        }
        std::size_t suffix = 0;
        bool alike = true;
        while (alike && suffix < std::min(endA, endB) - prefix) {
            // A whole chunk the edit left where it was, at the same distance from both ends: its items are
            // drawn alike without reading them. Else the items are compared one by one down to the start of
            // either chunk.
            const std::size_t chunkA = a.chunkOf(endA - 1 - suffix);
            const std::size_t chunkB = b.chunkOf(endB - 1 - suffix);
            const auto viewA = a.chunk(chunkA);
            const auto viewB = b.chunk(chunkB);
            const std::size_t left = std::min(endA, endB) - prefix - suffix;
            const std::size_t count = viewB.end - viewB.first;
            if (viewA.end == endA - suffix && viewB.end == endB - suffix && count <= left &&
                detail::readsAsUnmoved(b, chunkB, a, chunkA)) {
                suffix += count;
                continue;
            }
            const std::size_t within = std::min({endA - suffix - viewA.first, endB - suffix - viewB.first, left});
            for (std::size_t k = 0; k < within && alike; ++k) {
                alike = drawnAlike(storedA[endA - 1 - suffix], before, storedB[endB - 1 - suffix], after);
                suffix += alike ? 1 : 0;
            }
        }
        // Below a structural edit every item moved down to the last: the band reaches from the first item that
        // differs to the end of both frames, found without reading the items between.
        const std::optional<std::pair<double, double>> tailA = suffix == 0 ? tailBand(before, storedA, prefix) : std::nullopt;
        const std::optional<std::pair<double, double>> tailB = suffix == 0 ? tailBand(after, storedB, prefix) : std::nullopt;
        if (tailA && tailB) {
            add(tailA->first, tailA->second);
            add(tailB->first, tailB->second);
            coveredFrom_ = prefix;
            return;
        }
        for (std::size_t i = prefix; i + suffix < endA; ++i) {
            addItem(storedA[i]);
        }
        for (std::size_t i = prefix; i + suffix < endB; ++i) {
            addItem(storedB[i]);
        }
    }

    // Whether the band holds whatever item `index` of either frame draws, its marks and decorations with it.
    bool covers(std::uint64_t index) const { return coveredFrom_ && index >= *coveredFrom_; }

    void addItem(const TMBPlacedFlowItem& placed) { addItem({placed, placed.origin}); }

    void addItem(const detail::StoredPlacedItems::Item& item)
    {
        const TMBPlacedFlowItem& placed = item.placed;
        if (!item.origin && !placed.paragraph && !placed.table && !placed.textBlock) {
            return; // left for a later frame: draws nothing
        }
        const auto overflow = Detail::TMBPlacedInkOverflow(placed);
        if (!overflow) {
            known_ = false;
            return;
        }
        add(item.origin->y - overflow->above, item.origin->y + *placed.height + overflow->below);
    }

    // Adds what either sequence draws outside their longest common start and end of equal shapes. Shapes in
    // the order of the items they belong to stop at the first whose item the band already holds.
    template <typename Shapes, typename Same, typename Extent>
    void addShapes(const Shapes& a, const Shapes& b, Same same, Extent extent)
    {
        addShapes(a, b, same, extent, [](const auto&) { return false; });
    }

    template <typename Shapes, typename Same, typename Extent, typename Covered>
    void addShapes(const Shapes& a, const Shapes& b, Same same, Extent extent, Covered covered)
    {
        if constexpr (requires { a.sameStorage(b); }) {
            if (a.sameStorage(b)) {
                return; // one storage: the very same shapes
            }
        }
        const std::size_t shorter = std::min(a.size(), b.size());
        std::size_t prefix = 0;
        if constexpr (requires { TMBSharedChunkPrefix(a, b); }) {
            prefix = TMBSharedChunkPrefix(a, b); // the very same shapes
        }
        while (prefix < shorter && same(a[prefix], b[prefix])) {
            ++prefix;
        }
        std::size_t suffix = 0;
        while (suffix < shorter - prefix && same(a[a.size() - 1 - suffix], b[b.size() - 1 - suffix])) {
            ++suffix;
        }
        for (std::size_t i = prefix; i + suffix < a.size() && !covered(a[i]); ++i) {
            add(extent(a[i]));
        }
        for (std::size_t i = prefix; i + suffix < b.size() && !covered(b[i]); ++i) {
            add(extent(b[i]));
        }
    }

    TMBDrawingChange result() const
    {
        if (!known_) {
            return {};
        }
        if (top_ > bottom_) {
            return {.known = true};
        }
        return {.known = true, .top = top_, .bottom = bottom_};
    }

private:
    // Antialiasing and glyph hinting may touch a little more than the measured shapes.
    static constexpr double drawingSlack = 2;

    // The band that items `first` to the last of a frame that laid every item out draw in: the items stand one
    // below the other, and the frame's ink tells how far anything drawn for one of them (its glyphs, marks and
    // decorations) reaches beyond its box. Nothing when that is not known or `first` is not placed.
    static std::optional<std::pair<double, double>> tailBand(const TMBFlowLayoutFrame& frame,
                                                             detail::StoredPlacedItems& stored, std::size_t first)
    {
        if (first >= frame.items.size() || frame.deferredFrom || !frame.contentHeight || !frame.inkKnown ||
            frame.mode == TMBWritingMode::cards) {
            return std::nullopt;
        }
        const std::optional<TMBFlowPoint> origin = stored[first].origin;
        if (!origin) {
            return std::nullopt;
        }
        return std::pair{origin->y - frame.inkAbove, frame.origin.y + *frame.contentHeight + frame.inkBelow};
    }

    // Whether two placed items draw the same pixels: same place and size, and the very same typeset lines.
    static bool drawnAlike(const detail::StoredPlacedItems::Item& itemA, const TMBFlowLayoutFrame& frameA,
                           const detail::StoredPlacedItems::Item& itemB, const TMBFlowLayoutFrame& frameB)
    {
        const TMBPlacedFlowItem& a = itemA.placed;
        const TMBPlacedFlowItem& b = itemB.placed;
        if (a.kind != b.kind || itemA.origin != itemB.origin || a.height != b.height || a.codeInset != b.codeInset ||
            a.availableWidth.value_or(frameA.width) != b.availableWidth.value_or(frameB.width) ||
            a.reason != b.reason) {
            return false;
        }
        // Told apart by their source: reading a far paragraph's lines would lay them out again.
        const TMBParagraphLines none;
        const TMBParagraphLines& linesA = a.paragraph ? a.paragraph->local : none;
        const TMBParagraphLines& linesB = b.paragraph ? b.paragraph->local : none;
        if (linesA != linesB || !a.textBlock != !b.textBlock || !a.table != !b.table) {
            return false;
        }
        if (a.textBlock && a.textBlock->lines != b.textBlock->lines) {
            return false;
        }
        return !a.table || tablesAlike(*a.table, *b.table);
    }

    static bool tablesAlike(const TMBCTTableLayout& a, const TMBCTTableLayout& b)
    {
        if (&a == &b) {
            return true; // a table an edit only moved
        }
        if (a.columnWidths != b.columnWidths || a.height != b.height || a.rows.size() != b.rows.size()) {
            return false;
        }
        for (std::size_t r = 0; r < a.rows.size(); ++r) {
            const auto& rowA = a.rows[r];
            const auto& rowB = b.rows[r];
            if (rowA.top != rowB.top || rowA.height != rowB.height || rowA.cells.size() != rowB.cells.size()) {
                return false;
            }
            for (std::size_t c = 0; c < rowA.cells.size(); ++c) {
                const auto& cellA = rowA.cells[c];
                const auto& cellB = rowB.cells[c];
                if (cellA.x != cellB.x || cellA.y != cellB.y || cellA.lines != cellB.lines) {
                    return false;
                }
            }
        }
        return true;
    }

    bool known_ = true;
    std::optional<std::uint64_t> coveredFrom_; // the first item whose drawing the band holds in both frames
    double top_ = std::numeric_limits<double>::infinity();
    double bottom_ = -std::numeric_limits<double>::infinity();
};

// A shape that draws nothing (a selected line feed without a caret).
constexpr TMBFlowRect nothingDrawn{0, 0, 0, -1};

bool sameRect(const TMBFlowRect& a, const TMBFlowRect& b)
{
    return a == b;
}

TMBFlowRect widened(const TMBFlowRect& rect, double reach)
{
    return {rect.x - reach, rect.y - reach, rect.width + 2 * reach, rect.height + 2 * reach};
}

bool sameMark(const TMBListMark& a, const TMBListMark& b)
{
    return a.x == b.x && a.y == b.y && a.ascent == b.ascent && a.task == b.task && a.ink == b.ink &&
           a.marker == b.marker;
}

bool sameProposal(const TMBProposalMark& a, const TMBProposalMark& b)
{
    return a.box == b.box && a.textRect == b.textRect && a.controlsRect == b.controlsRect && a.rects == b.rects &&
           a.ink == b.ink && sameMark(a.tag, b.tag) && a.previewText == b.previewText && a.labelText == b.labelText;
}

// Whether a placed picture or formula draws the same: same place, and the very same raster or vector image.
bool samePlacement(const TMBFlowLayoutFrame& frameA, const TMBFlowAssetPlacement& a, const TMBFlowLayoutFrame& frameB,
                   const TMBFlowAssetPlacement& b)
{
    if (!(a == b) || a.assetIndex >= frameA.assets.size() || b.assetIndex >= frameB.assets.size()) {
        return false;
    }
    const TMBPreparedFlowAsset& assetA = frameA.assets[a.assetIndex];
    const TMBPreparedFlowAsset& assetB = frameB.assets[b.assetIndex];
    const cairo_surface_t* imageA = assetA.image ? assetA.image->surface() : nullptr;
    const cairo_surface_t* imageB = assetB.image ? assetB.image->surface() : nullptr;
    return imageA == imageB && assetA.presentation == assetB.presentation && assetA.reason == assetB.reason &&
           assetA.placeholder == assetB.placeholder;
}

} // namespace

TMBDrawingChange TMBChangedDrawing(const TMBWritingPresentation& before, const TMBWritingPresentation& after)
{
    const TMBFlowLayoutFrame& frameA = before.frame;
    const TMBFlowLayoutFrame& frameB = after.frame;
    ChangeBand band;
    if (frameA.mode != frameB.mode || frameA.width != frameB.width) {
        return {};
    }
    band.addItems(frameA, frameB);
    if (frameA.mode == TMBWritingMode::focus) {
        // The item holding the caret is drawn at full strength, every other one dimmed.
        const auto focusedA = caretItem(before);
        const auto focusedB = caretItem(after);
        if (focusedA != focusedB) {
            for (const auto& [frame, focused] : {std::pair{&frameA, focusedA}, std::pair{&frameB, focusedB}}) {
                if (focused) {
                    band.addItem(frame->items[*focused]);
                }
            }
        }
    }
    band.addShapes(
        before.sectionCards, after.sectionCards,
        [](const TMBSectionCard& a, const TMBSectionCard& b) {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        },
        [](const TMBSectionCard& card) {
            return widened({card.x, card.y, card.width, card.height}, strokeReach);
        });
    band.addShapes(before.proposalMarks, after.proposalMarks, sameProposal,
                   [](const TMBProposalMark& mark) { return mark.ink; });
    if (before.quoteColor == after.quoteColor) {
        band.addShapes(before.quoteBars, after.quoteBars, sameRect, [](const TMBFlowRect& bar) { return bar; });
    } else {
        for (const auto* bars : {&before.quoteBars, &after.quoteBars}) {
            for (const TMBFlowRect& bar : *bars) {
                band.add(bar);
            }
        }
    }
    band.addShapes(
        before.textDecorations, after.textDecorations,
        [](const TMBTextDecoration& a, const TMBTextDecoration& b) {
            return a.kind == b.kind && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
                   a.color == b.color;
        },
        [](const TMBTextDecoration& decoration) {
            return TMBFlowRect{decoration.x, decoration.y, decoration.width, decoration.height};
        },
        [&](const TMBTextDecoration& decoration) { return band.covers(decoration.itemIndex); });
    const auto fragmentsOf = [&](const TMBFlowSelectionPlan& a, const TMBFlowSelectionPlan& b) {
        band.addShapes(
            a.content, b.content,
            [](const TMBFlowContentFragment& x, const TMBFlowContentFragment& y) { return x.rect == y.rect; },
            [](const TMBFlowContentFragment& fragment) { return fragment.rect; });
        band.addShapes(
            a.separators, b.separators,
            [](const TMBFlowSeparatorFragment& x, const TMBFlowSeparatorFragment& y) { return x.caret == y.caret; },
            [](const TMBFlowSeparatorFragment& separator) {
                return separator.caret ? TMBFlowRect{separator.caret->x, separator.caret->y, separatorMarkWidth,
                                                     separator.caret->height}
                                       : nothingDrawn;
            });
    };
    fragmentsOf(before.selectionPlan, after.selectionPlan);
    const TMBFlowSelectionPlan noPlan;
    fragmentsOf(before.markedPlan ? *before.markedPlan : noPlan, after.markedPlan ? *after.markedPlan : noPlan);
    band.addShapes(
        before.listMarks, after.listMarks, sameMark, [](const TMBListMark& mark) { return mark.ink; },
        [&](const TMBListMark& mark) { return mark.ink && band.covers(mark.itemIndex); });
    band.addShapes(
        frameA.assetPlacements, frameB.assetPlacements,
        [&](const TMBFlowAssetPlacement& a, const TMBFlowAssetPlacement& b) {
            return samePlacement(frameA, a, frameB, b);
        },
        [](const TMBFlowAssetPlacement& placement) {
            return TMBFlowRect{placement.x, placement.y, placement.width, placement.height};
        });
    const auto caretOf = [](const TMBWritingPresentation& presentation) -> std::optional<TMBFlowRect> {
        if (!presentation.caret || !presentation.selection.spans.empty()) {
            return std::nullopt;
        }
        return widened(*presentation.caret, caretWidth / 2);
    };
    const auto caretA = caretOf(before);
    const auto caretB = caretOf(after);
    if (caretA != caretB) {
        for (const auto& caret : {caretA, caretB}) {
            if (caret) {
                band.add(*caret);
            }
        }
    }
    return band.result();
}

TMBPresentationStyle TMBDefaultPresentationStyle(const Graphics::SystemColors& colors)
{
    const Graphics::Color accent = resolved(colors, Graphics::SystemColor::controlAccent);
    const Graphics::Color label = resolved(colors, Graphics::SystemColor::label);
    const Graphics::Color ink{label.red, label.green, label.blue, 1};
    return {.background = resolved(colors, Graphics::SystemColor::textBackground),
            .selection = accent.withAlpha(0.25),
            .markedUnderline = accent,
            .caret = accent,
            .card = ink.withAlpha(0.035),
            .cardBorder = ink.withAlpha(0.10),
            .codeBackground = ink.withAlpha(0.05),
            .rule = ink.withAlpha(0.18),
            .boxRule = ink.withAlpha(0.18),
            .tableHeader = ink.withAlpha(0.04),
            .proposalBox = accent.withAlpha(0.06),
            .proposalBorder = accent.withAlpha(0.35),
            .proposalOutline = accent.withAlpha(0.7),
            .pendingText = resolved(colors, Graphics::SystemColor::tertiaryLabel)};
}

void TMBDrawWritingPresentation(cairo_t* context, const TMBWritingPresentation& presentation,
                                const TMBPresentationStyle& style, TMBFlowRect clip)
{
    Graphics::CairoStateGuard guard(context);
    cairo_rectangle(context, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(context);
    Painter(context, presentation, style, clip).paint();
}

Graphics::Image TMBPresentationImage(const TMBWritingPresentation& presentation, const TMBPresentationStyle& style,
                                     double width, double height, double scale)
{
    const auto pixels = [&](double points) { return std::max(1, static_cast<int>(std::ceil(points * scale))); };
    Graphics::Image image = Graphics::Image::create(pixels(width), pixels(height));
    auto context = image.drawingContext();
    cairo_scale(context.get(), scale, scale);
    setColor(context.get(), style.background);
    cairo_paint(context.get());
    TMBDrawWritingPresentation(context.get(), presentation, style, {0, 0, width, height});
    cairo_surface_flush(image.surface());
    return image;
}

} // namespace TMB::Loftra
