// Hit testing, selection fragments and visible items of a flow frame. Every laid-out piece (paragraph,
// table cell, text-block line) offers its carets in text order, edge 1 of a character before edge 0 of the
// next, so a click exactly on a boundary lands at the end of the character before it. Hit testing first
// narrows the items to those whose box is no farther from the point than the best caret found near it:
// boxes lie in vertical order and contain their lines, so no item left out could win or tie.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBFlowHitTesting.h"
#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/session/TMBInkBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

// The paragraph layout an item is drawn and edited with: its own, or the plain lines of a refused item.
const TMBCTParagraphLayout* editableParagraph(const TMBPlacedFlowItem& placed)
{
    if (!placed.paragraph || !placed.paragraph->good() || !placed.paragraph->local) {
        return nullptr;
    }
    if (placed.kind == TMBPlacementKind::paragraph || placed.kind == TMBPlacementKind::pending) {
        return placed.paragraph.get();
    }
    return nullptr;
}

double bandDistance(double y, double top, double height)
{
    if (y >= top && y <= top + height) {
        return 0;
    }
    return y < top ? top - y : y - (top + height);
}

// Calls `visit` with the caret candidates of one placed item that may be the nearest to a point at height
// `y`, in candidate order. Of the lines of a paragraph or a table cell only those nearest in height are
// visited: every candidate of a farther line is farther from the point than theirs, so a click in a
// paragraph a megabyte long reads the cells of a line or two, not of every line.
template <typename Visit>
void forEachCandidate(const TMBFlowLayoutFrame& frame, std::uint64_t index, double y, Visit&& visit)
{
    const TMBPlacedFlowItem& placed = frame.items[index];
    if (!placed.origin) {
        return;
    }
    const double ox = placed.origin->x;
    const double oy = placed.origin->y;
    const TMBFlowOwner& owner = placed.item->owner;
    auto cellsOf = [&](const TMBDirectionalGeometry& geometry, const TMBFlowOwner& cellOwner, double dx, double dy,
                       auto lineBand) {
        const auto distance = [&](std::size_t line) {
            const auto [top, height] = lineBand(line);
            return bandDistance(y, dy + top, height);
        };
        // Whether the line had a cell to visit.
        const auto visitLine = [&](std::size_t line) {
            const auto [top, height] = lineBand(line);
            const std::vector<TMBDirectionalCell> cells = geometry.lineCells(line);
            for (const auto& cell : cells) {
                const TMBSlice visual = geometry.shifted(cell.visual);
                visit(TMBFlowHitRecord{index, cellOwner, cell.line, visual.begin, TMBSelectionEdge::leading,
                                       dx + cell.leadingX, dy + top, height});
                visit(TMBFlowHitRecord{index, cellOwner, cell.line, visual.end, TMBSelectionEdge::trailing,
                                       dx + cell.trailingX, dy + top, height});
            }
            return !cells.empty();
        };
        const std::size_t lineCount = geometry.lines().size();
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t line = 0; line < lineCount; ++line) {
            nearest = std::min(nearest, distance(line));
        }
        bool visited = false;
        for (std::size_t line = 0; line < lineCount; ++line) {
            if (distance(line) == nearest) {
                visited = visitLine(line) || visited;
            }
        }
        // Nearest lines without cells leave the decision to the others, in their order.
        for (std::size_t line = 0; !visited && line < lineCount; ++line) {
            visitLine(line);
        }
    };
    if (const TMBCTParagraphLayout* paragraph = editableParagraph(placed)) {
        const auto& lines = paragraph->local->ctLines;
        cellsOf(*TMBPlacedParagraphGeometry(frame, placed), owner, ox, oy, [&](std::uint64_t line) {
            return std::pair<double, double>{lines.at(line).top, lines.at(line).height};
        });
        return;
    }
    switch (placed.kind) {
    case TMBPlacementKind::empty:
        if (placed.height) {
            visit(TMBFlowHitRecord{index, owner, 0, placed.item->projected.begin, TMBSelectionEdge::leading, ox, oy,
                                   *placed.height});
        }
        break;
    case TMBPlacementKind::table:
        if (!placed.table) {
            break;
        }
        {
            const TMBPlacedTable table(frame, placed);
            for (const auto& row : table.layout().rows) {
                for (const auto& cell : row.cells) {
                    const auto geometry = table.geometry(cell);
                    if (!geometry || !cell.x || !cell.y) {
                        continue;
                    }
                    const TMBCTTableCellBinding binding = table.binding(cell);
                    if (binding.visual.begin == binding.visual.end && cell.height) {
                        visit(TMBFlowHitRecord{index, binding.cell, 0, binding.visual.begin,
                                               TMBSelectionEdge::leading, ox + *cell.x, oy + *cell.y, *cell.height});
                    }
                    cellsOf(*geometry, binding.cell, ox + *cell.x, oy + *cell.y, [&](std::uint64_t line) {
                        const auto& lines = cell.directionalLines;
                        return std::pair<double, double>{lines.at(line).top, lines.at(line).height};
                    });
                }
            }
        }
        break;
    case TMBPlacementKind::textBlock:
        if (!placed.textBlock) {
            break;
        }
        for (std::size_t k = 0; k < placed.textBlock->textLines.size(); ++k) {
            const TMBCTTextBlockLine& line = placed.textBlock->textLines[k];
            if (line.range.begin == line.range.end) {
                visit(TMBFlowHitRecord{index, owner, k, line.range.begin, TMBSelectionEdge::leading, ox, oy + line.top,
                                       line.height});
            }
            if (!line.directional.geometry) {
                continue;
            }
            const auto& geometry = *line.directional.geometry;
            for (const auto& cell : geometry.lineCells(0)) {
                const TMBSlice visual = geometry.shifted(cell.visual);
                visit(TMBFlowHitRecord{index, owner, k, visual.begin, TMBSelectionEdge::leading, ox + cell.leadingX,
                                       oy + line.top, line.height});
                visit(TMBFlowHitRecord{index, owner, k, visual.end, TMBSelectionEdge::trailing, ox + cell.trailingX,
                                       oy + line.top, line.height});
            }
        }
        break;
    default:
        break;
    }
}

bool samePlace(const TMBFlowHitRecord& a, const TMBFlowHitRecord& b)
{
    return a.item == b.item && a.line == b.line && a.offset == b.offset && a.edge == b.edge &&
           a.owner.path == b.owner.path;
}

struct BestHit {
    std::optional<TMBFlowHitRecord> record;
    double vertical = std::numeric_limits<double>::infinity();
    double horizontal = std::numeric_limits<double>::infinity();

    void consider(const TMBFlowHitRecord& candidate, TMBFlowPoint point,
                  const std::optional<TMBFlowHitRecord>& previous)
    {
        const double v = bandDistance(point.y, candidate.top, candidate.height);
        const double h = std::abs(point.x - candidate.x);
        if (!record || v < vertical || (v == vertical && h < horizontal) ||
            (v == vertical && h == horizontal && previous && samePlace(candidate, *previous))) {
            record = candidate;
            vertical = v;
            horizontal = h;
        }
    }
};

// The carets with edge 1 of a geometry at an offset, as a zero-width rectangle when exactly one.
std::optional<TMBFlowRect> trailingCaret(const TMBDirectionalGeometry& geometry, std::uint64_t offset,
                                         const TMBProjectionBasis& basis, double dx, double dy, const char* ambiguity)
{
    std::optional<TMBFlowRect> found;
    for (const auto& caret : geometry.caretsAt(offset, basis)) {
        if (caret.edge != TMBSelectionEdge::trailing) {
            continue;
        }
        if (found) {
            if (ambiguity) {
                throw std::invalid_argument(ambiguity);
            }
            return std::nullopt;
        }
        found = TMBFlowRect{dx + caret.x, dy + caret.top, 0, caret.height};
    }
    return found;
}

std::optional<TMBSlice> overlap(TMBSlice a, TMBSlice b)
{
    const std::uint64_t begin = std::max(a.begin, b.begin);
    const std::uint64_t end = std::min(a.end, b.end);
    if (begin >= end) {
        return std::nullopt;
    }
    return TMBSlice{begin, end};
}

// Whether a span of the selection shares text with `slice` (else no fragment of it lies there).
bool meets(TMBSlice slice, const TMBSelectionSet& selection)
{
    return std::any_of(selection.spans.begin(), selection.spans.end(),
                       [&](TMBSlice span) { return overlap(slice, span).has_value(); });
}

void addContent(TMBFlowSelectionPlan& plan, std::uint64_t item, const std::vector<TMBSelectionFragment>& fragments,
                double dx, double dy)
{
    for (const auto& fragment : fragments) {
        plan.content.push_back(
            {item, fragment.span, fragment.visual,
             TMBFlowRect{dx + fragment.minX, dy + fragment.top, fragment.maxX - fragment.minX, fragment.height}});
    }
}

void addPending(TMBFlowSelectionPlan& plan, std::uint64_t item, TMBSlice slice, const TMBSelectionSet& selection)
{
    for (std::size_t s = 0; s < selection.spans.size(); ++s) {
        if (const auto part = overlap(slice, selection.spans[s])) {
            plan.pending.push_back({item, s, *part});
        }
    }
}

// The caret at the end of a table cell's text, when the cell has geometry and exactly one such caret.
std::optional<TMBFlowRect> cellEndCaret(const TMBPlacedTable& table, const TMBCTTableCellLayout& cell,
                                        const TMBProjectionBasis& basis, double ox, double oy)
{
    const auto geometry = table.geometry(cell);
    if (!geometry || !cell.x || !cell.y) {
        return std::nullopt;
    }
    return trailingCaret(*geometry, table.visual(cell).end, basis, ox + *cell.x, oy + *cell.y, nullptr);
}

void tableFragments(TMBFlowSelectionPlan& plan, std::uint64_t i, const TMBPlacedTable& table,
                    TMBFlowPoint origin, const TMBSelectionSet& selection, const TMBProjectionBasis& basis)
{
    const double ox = origin.x;
    const double oy = origin.y;
    auto separator = [&](TMBSlice slice, const TMBCTTableCellLayout& before) {
        for (std::size_t s = 0; s < selection.spans.size(); ++s) {
            if (const auto part = overlap(slice, selection.spans[s])) {
                plan.separators.push_back({i, s, *part, cellEndCaret(table, before, basis, ox, oy)});
            }
        }
    };
    const auto& rows = table.layout().rows;
    for (const auto& row : rows) {
        for (const auto& cell : row.cells) {
            const auto geometry = table.geometry(cell);
            if (geometry && cell.x && cell.y) {
                addContent(plan, i, geometry->fragments(selection, basis), ox + *cell.x, oy + *cell.y);
            } else {
                addPending(plan, i, table.visual(cell), selection);
            }
        }
        for (std::size_t c = 1; c < row.cells.size(); ++c) {
            separator({table.visual(row.cells[c - 1]).end, table.visual(row.cells[c]).begin}, row.cells[c - 1]);
        }
    }
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        const auto& row = rows[r];
        if (row.cells.empty()) {
            continue;
        }
        separator({table.visual(row).end, table.visual(rows[r + 1]).begin}, row.cells.back());
    }
}

// The caret where an item's text ends, for the separator after it.
std::optional<TMBFlowRect> itemEndCaret(const TMBFlowLayoutFrame& frame, const TMBPlacedFlowItem& placed)
{
    const TMBProjectionBasis& basis = *frame.basis;
    if (!placed.origin) {
        return std::nullopt;
    }
    const double ox = placed.origin->x;
    const double oy = placed.origin->y;
    if (placed.kind == TMBPlacementKind::empty && placed.height) {
        return TMBFlowRect{ox, oy, 0, *placed.height};
    }
    if (placed.table && !placed.table->rows.empty() && !placed.table->rows.back().cells.empty()) {
        return cellEndCaret(TMBPlacedTable(frame, placed), placed.table->rows.back().cells.back(), basis, ox, oy);
    }
    if (placed.textBlock && !placed.textBlock->textLines.empty()) {
        const auto& last = placed.textBlock->textLines.back();
        if (!last.directional.geometry) {
            return std::nullopt;
        }
        return trailingCaret(*last.directional.geometry, placed.item->projected.end, basis, ox, oy,
                             "text block trailing edge ambiguous");
    }
    if (const auto geometry = TMBPlacedParagraphGeometry(frame, placed)) {
        return trailingCaret(*geometry, placed.item->projected.end, basis, ox, oy,
                             "separator has ambiguous trailing line edge");
    }
    return std::nullopt;
}

} // namespace

std::optional<TMBFlowHitRecord> TMBHitFlow(const TMBFlowLayoutFrame& frame, const TMBLoftraSession& session,
                                           TMBFlowPoint point, const std::optional<TMBFlowHitRecord>& previous)
{
    if (!frame.matches(session) || !finite(point.x) || !finite(point.y)) {
        throw std::invalid_argument("invalid/stale flow hit");
    }
    BestHit best;
    if (frame.items.empty()) {
        if (frame.emptyCaret) {
            const TMBFlowRect& caret = *frame.emptyCaret;
            best.consider({std::nullopt, frame.root, 0, 0, TMBSelectionEdge::leading, caret.x, caret.y, caret.height},
                          point, previous);
        }
        return best.record;
    }
    // Items with an origin come first; their boxes lie top to bottom without overlapping.
    const auto& items = frame.items;
    std::size_t placedCount = 0;
    while (placedCount < items.size() && items[placedCount].origin) {
        ++placedCount;
    }
    auto boxDistance = [&](std::size_t i) {
        return bandDistance(point.y, items[i].origin->y, items[i].height.value_or(0));
    };
    const std::size_t nearest = static_cast<std::size_t>(
        std::partition_point(
            items.begin(), items.begin() + static_cast<std::ptrdiff_t>(placedCount),
            [&](const TMBPlacedFlowItem& placed) { return placed.origin->y + placed.height.value_or(0) < point.y; }) -
        items.begin());
    std::size_t first = nearest > 0 ? nearest - 1 : 0;
    std::size_t last = std::min(nearest + 1, placedCount);
    BestHit scout;
    for (std::size_t i = first; i < last; ++i) {
        forEachCandidate(frame, i, point.y,
                         [&](const TMBFlowHitRecord& record) { scout.consider(record, point, previous); });
    }
    while (first > 0 && boxDistance(first - 1) <= scout.vertical) {
        --first;
        forEachCandidate(frame, first, point.y,
                         [&](const TMBFlowHitRecord& record) { scout.consider(record, point, previous); });
    }
    while (last < placedCount && boxDistance(last) <= scout.vertical) {
        forEachCandidate(frame, last, point.y,
                         [&](const TMBFlowHitRecord& record) { scout.consider(record, point, previous); });
        ++last;
    }
    // Again in frame order, so that ties resolve exactly as over all items.
    for (std::size_t i = first; i < last; ++i) {
        forEachCandidate(frame, i, point.y,
                         [&](const TMBFlowHitRecord& record) { best.consider(record, point, previous); });
    }
    return best.record;
}

TMBFlowSelectionPlan TMBFlowFragments(const TMBFlowLayoutFrame& frame, const TMBLoftraSession& session,
                                      const TMBSelectionSet& selection)
{
    if (!frame.matches(session)) {
        throw std::invalid_argument("selection requested against stale layout");
    }
    const TMBProjectionBasis& basis = *frame.basis;
    // Checked through the text's pieces: a caret after a key must not join a long document's text.
    if (basis.visual.pieces()) {
        TMBInkBuffer::checkSelectionSet(selection, *basis.visual.pieces());
    } else {
        TMBInkBuffer::checkSelectionSet(selection, basis.visual.view());
    }
    if (selection.spans.empty() || frame.items.empty()) {
        return {};
    }
    // Items follow each other in visual order, each one's gap after its text: only those from the first
    // that reaches the selection's start to the last that starts by its end can hold a fragment, and a
    // long document's items far from the selection are not read.
    std::uint64_t from = selection.spans.front().begin;
    std::uint64_t to = selection.spans.front().end;
    for (const TMBSlice span : selection.spans) {
        from = std::min(from, span.begin);
        to = std::max(to, span.end);
    }
    const auto reach = [&](std::size_t i) {
        const TMBFlowItem& item = *frame.items[i].item;
        return std::max(item.projected.end, item.gap.end);
    };
    std::size_t first = 0;
    for (std::size_t count = frame.items.size(); count > 0;) {
        const std::size_t half = count / 2;
        if (reach(first + half) < from) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    std::size_t last = first;
    while (last < frame.items.size() && frame.items[last].item->projected.begin <= to) {
        ++last;
    }
    return Detail::TMBFlowFragmentsOfItems(frame, selection, first, last);
}

namespace Detail {

TMBFlowSelectionPlan TMBFlowFragmentsOfItems(const TMBFlowLayoutFrame& frame, const TMBSelectionSet& selection,
                                             std::size_t first, std::size_t last)
{
    const TMBProjectionBasis& basis = *frame.basis;
    TMBFlowSelectionPlan plan;
    for (std::size_t i = first; i < last; ++i) {
        const TMBPlacedFlowItem& placed = frame.items[i];
        const TMBFlowItem& item = *placed.item;
        const TMBCTParagraphLayout* paragraph = editableParagraph(placed);
        if (placed.origin && paragraph) {
            if (meets(item.projected, selection)) {
                addContent(plan, i, TMBPlacedParagraphGeometry(frame, placed)->fragments(selection, basis),
                           placed.origin->x, placed.origin->y);
            }
        } else if (placed.origin && placed.kind == TMBPlacementKind::textBlock && placed.textBlock) {
            const TMBCTTextBlockLayout& block = *placed.textBlock;
            for (const auto& line : block.textLines) {
                if (line.directional.geometry) {
                    addContent(plan, i, line.directional.geometry->fragments(selection, basis), placed.origin->x,
                               placed.origin->y);
                }
            }
            for (const auto& lineBreak : block.breaks) {
                for (std::size_t s = 0; s < selection.spans.size(); ++s) {
                    const auto part = overlap(lineBreak.slice, selection.spans[s]);
                    if (!part) {
                        continue;
                    }
                    std::optional<TMBFlowRect> caret;
                    const TMBCTTextBlockLine& line = block.textLines.at(lineBreak.lineIndex);
                    if (line.directional.geometry) {
                        caret = trailingCaret(*line.directional.geometry, line.range.end, basis, placed.origin->x,
                                              placed.origin->y, "text LF trailing edge ambiguous");
                    }
                    plan.separators.push_back({i, s, *part, caret});
                }
            }
        } else if (placed.origin && placed.kind == TMBPlacementKind::table && placed.table) {
            // Every cell and separator lies inside the item's slice.
            if (meets(item.projected, selection)) {
                tableFragments(plan, i, TMBPlacedTable(frame, placed), *placed.origin, selection, basis);
            }
        } else {
            addPending(plan, i, item.projected, selection);
        }
        for (std::size_t s = 0; s < selection.spans.size(); ++s) {
            if (const auto part = overlap(item.gap, selection.spans[s])) {
                plan.separators.push_back({i, s, *part, itemEndCaret(frame, placed)});
            }
        }
    }
    return plan;
}

std::optional<TMBInkOverflow> TMBPlacedInkOverflow(const TMBPlacedFlowItem& placed)
{
    if (!placed.origin || !placed.height || !finite(*placed.height)) {
        return std::nullopt;
    }
    const double height = *placed.height;
    // Glyph ink in item coordinates; the null rectangle when the item draws no glyphs.
    std::optional<Graphics::Rect> ink;
    if ((placed.kind == TMBPlacementKind::paragraph || placed.kind == TMBPlacementKind::pending) && placed.paragraph &&
        placed.paragraph->hasLines) {
        // Drawn line by line at the baselines the ink was measured with.
        ink = placed.paragraph->lineInk;
    } else if (placed.kind == TMBPlacementKind::table && placed.table) {
        ink = placed.table->ink; // rules and the header fill stay inside the box
    } else if (placed.kind == TMBPlacementKind::textBlock && placed.textBlock) {
        ink = placed.textBlock->ink;
    } else if (placed.kind == TMBPlacementKind::pending && !placed.reason.empty() && !TMBEstimatedPlacement(placed)) {
        return std::nullopt; // its reason is drawn without being measured
    } else {
        ink = Graphics::Rect::null(); // an empty item draws nothing, a rule its line across the middle
    }
    if (!ink || !finiteRect(*ink)) {
        return std::nullopt;
    }
    TMBInkOverflow overflow;
    if (!ink->isNull()) {
        overflow = {.above = std::max(-ink->minY(), 0.0), .below = std::max(ink->maxY() - height, 0.0)};
    }
    if (placed.codeInset) {
        // The code background reaches from the inset above the box to the inset below it.
        overflow.above = std::max(overflow.above, TMBCodeInset::top);
        overflow.below = std::max(overflow.below, TMBCodeInset::below - TMBCodeInset::top);
    }
    if (!finite(overflow.above) || !finite(overflow.below)) {
        return std::nullopt;
    }
    return overflow;
}

void TMBFoldItemInk(TMBFlowLayoutFrame& frame, std::size_t item, TMBFlowRect drawn)
{
    TMBItemInkFolder(frame).fold(item, drawn);
}

void TMBItemInkFolder::fold(std::size_t item, TMBFlowRect drawn)
{
    TMBFlowLayoutFrame& frame = frame_;
    if (!frame.inkKnown) {
        return;
    }
    // The item as its chunk stores it and the move a reader would apply: marks and decorations are folded for
    // items all over the document, and reading a moved chunk makes its moved copy.
    const TMBPlacedFlowItem* placed = nullptr;
    std::optional<double> moved; // none: read as stored
    if (item < frame.items.size()) {
        if (item < chunk_.first || item >= chunk_.end) {
            chunk_ = frame.items.chunk(frame.items.chunkOf(item));
        }
        placed = chunk_.held ? &(*chunk_.held)[item - chunk_.first] : &frame.items[item];
        if (chunk_.held && !(chunk_.move == TMBPlacedItemMove{})) {
            moved = chunk_.move.y;
        }
    }
    if (!placed || !placed->origin || !placed->height || !finite(drawn.y) || !finite(drawn.height) ||
        !finite(drawn.y + drawn.height)) {
        frame.inkKnown = false;
        frame.inkAbove = 0;
        frame.inkBelow = 0;
        return;
    }
    const double top = moved ? placed->origin->y + *moved : placed->origin->y; // as a move adds it
    frame.inkAbove = std::max(frame.inkAbove, top - drawn.y);
    frame.inkBelow = std::max(frame.inkBelow, drawn.y + drawn.height - (top + *placed->height));
}

std::pair<std::size_t, std::size_t> TMBVisibleParagraphItems(const TMBFlowLayoutFrame& frame, TMBFlowRect rect)
{
    const std::size_t count = frame.items.size();
    const std::pair<std::size_t, std::size_t> all{0, count};
    if (!frame.inkKnown || !finite(rect.y) || !finite(rect.height) || rect.height < 0 || !finite(frame.inkAbove) ||
        frame.inkAbove < 0 || !finite(frame.inkBelow) || frame.inkBelow < 0) {
        return all;
    }
    const double bandTop = rect.y - frame.inkBelow - 2;
    const double bandBottom = rect.y + rect.height + frame.inkAbove + 2;
    if (!finite(bandTop) || !finite(bandBottom)) {
        return all;
    }
    const auto& items = frame.items;
    const auto begin = std::partition_point(items.begin(), items.end(), [&](const TMBPlacedFlowItem& placed) {
        return placed.origin && placed.origin->y + placed.height.value_or(0) < bandTop;
    });
    const auto end = std::partition_point(begin, items.end(), [&](const TMBPlacedFlowItem& placed) {
        return placed.origin && placed.origin->y <= bandBottom;
    });
    return {static_cast<std::size_t>(begin - items.begin()), static_cast<std::size_t>(end - items.begin())};
}

} // namespace Detail

} // namespace TMB::Loftra
