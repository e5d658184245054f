// Geometry queries of the writing page over a flow frame. Carets, hits and selection rectangles are
// the flow layout's own (TMBFlowCaret, TMBHitFlow, TMBFlowFragments); this file adds what the page
// asks on top: composed-character envelopes, the table cell of a hit and the input method's rectangle.

#include "TMBCore/views/TMBPageGeometry.h"

#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/platform/text/TextBoundaries.h"
#include "TMBCore/views/TMBCaretCommandPlanner.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {

TMBSlice TMBEnvelope(std::u16string_view text, std::uint64_t location, std::uint64_t length)
{
    const std::uint64_t size = text.size();
    if (location > size || length > size - location) {
        throw std::invalid_argument("Protocol query outside projection");
    }
    if (length > 0) {
        const Text::TextRange first = Text::composedCharacterRange(text, location);
        const Text::TextRange last = Text::composedCharacterRange(text, location + length - 1);
        return {.begin = first.begin, .end = last.end};
    }
    if (location == size) {
        return {.begin = size, .end = size};
    }
    const Text::TextRange sequence = Text::composedCharacterRange(text, location);
    if (sequence.begin == location) {
        return {.begin = location, .end = location};
    }
    return {.begin = sequence.begin, .end = sequence.end};
}

TMBSelectionSet TMBPaintedSelection(const TMBSelectionSet& set, std::u16string_view text)
{
    TMBSelectionSet painted = set;
    painted.projection.reset();
    painted.spans.clear();
    for (const TMBSlice& span : set.spans) {
        const TMBSlice widened = TMBEnvelope(text, span.begin, span.end - span.begin);
        if (painted.spans.empty() || widened.begin > painted.spans.back().end) {
            painted.spans.push_back(widened);
        } else {
            painted.spans.back().end = std::max(painted.spans.back().end, widened.end);
        }
    }
    return painted;
}

std::optional<TMBFlowRect> TMBResolveWritingCaret(std::span<const TMBFlowRect> rectangles)
{
    if (rectangles.size() != 1) {
        return std::nullopt;
    }
    return rectangles.front();
}

std::optional<TMBFlowRect> TMBScalarRect(const TMBFlowLayoutFrame& frame, std::uint64_t offset, TMBSelectionEdge edge)
{
    return TMBFlowCaret(frame, offset, edge);
}

std::optional<TMBFlowHitRecord> TMBPageHit(const TMBFlowLayoutFrame& frame, const TMBLoftraSession& session,
                                           TMBFlowPoint point)
{
    return TMBHitFlow(frame, session, point, std::nullopt);
}

std::optional<TMBCTTableCellBinding> TMBHitCell(const TMBFlowLayoutFrame& frame, const TMBFlowHitRecord& hit)
{
    if (!hit.item || *hit.item >= frame.items.size() || hit.owner.kind != TMBBlockKind::tableCell) {
        return std::nullopt;
    }
    const TMBPlacedFlowItem& placed = frame.items[*hit.item];
    if (!placed.table) {
        return std::nullopt;
    }
    const TMBPlacedTable table(frame, placed);
    for (const TMBCTTableRowLayout& row : table.layout().rows) {
        for (const TMBCTTableCellLayout& cell : row.cells) {
            const TMBSlice visual = table.visual(cell);
            if (visual.begin <= hit.offset && hit.offset <= visual.end) {
                TMBCTTableCellBinding binding = table.binding(cell);
                if (binding.cell == hit.owner) {
                    return binding;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<TMBCharacterRangeRect> TMBFirstRectForRange(const TMBFlowLayoutFrame& frame,
                                                          const TMBLoftraSession& session, std::uint64_t location,
                                                          std::uint64_t length, const TMBSelectionSet& displayed)
{
    if (!frame.basis) {
        return std::nullopt;
    }
    const std::u16string_view text = frame.basis->visual.view();
    if (location > text.size()) {
        return std::nullopt;
    }
    length = std::min<std::uint64_t>(length, text.size() - location);
    const TMBSlice envelope = TMBEnvelope(text, location, length);
    if (length == 0 && TMBScalarBoundary(text, location)) {
        const TMBSelectionEdge edge =
            displayed.active.caret == location ? displayed.caretEdge : TMBSelectionEdge::leading;
        if (const std::optional<TMBFlowRect> caret = TMBScalarRect(frame, location, edge)) {
            return TMBCharacterRangeRect{.rect = *caret, .actual = envelope};
        }
    }
    if (envelope.begin == envelope.end) {
        return std::nullopt;
    }
    // The first selected character's rectangle in frame order stands for the range.
    const TMBFlowSelectionPlan plan = TMBFlowFragments(frame, session, TMBPageSelection(envelope.begin, envelope.end));
    if (plan.content.empty()) {
        return std::nullopt;
    }
    const TMBFlowContentFragment& first = plan.content.front();
    return TMBCharacterRangeRect{.rect = first.rect, .actual = first.visual};
}

} // namespace TMB::Loftra
