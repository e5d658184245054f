// Geometry queries of the writing page over a flow frame. Carets, hits and selection rectangles are
// the flow layout's own (TMBFlowCaret, TMBHitFlow, TMBFlowFragments); this file adds what the page
// asks on top: composed-character envelopes, the table cell of a hit and the input method's rectangle.

#include "TMBCore/views/TMBPageGeometry.h"

#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/markdown/TextUnits.h"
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

namespace {

// Units read at a time while seeking a line break.
constexpr std::size_t lineSeekStep = 256;

// The line around `offset` (which lies in the text): from just after the line break before it to the line
// break after it, a CR LF pair kept whole. A composed character never crosses a line break (one stands
// before and after every CR, LF and CR LF, and nothing before a break changes the rules after it), so
// the line's own boundaries are the text's there.
TMBSlice lineAround(const TMBPieceText& text, std::size_t offset)
{
    std::u16string scratch;
    std::size_t begin = offset;
    while (begin > 0) {
        const std::size_t from = begin > lineSeekStep ? begin - lineSeekStep : 0;
        const std::u16string_view units = text.slice(from, begin, scratch);
        const auto found = std::find_if(units.rbegin(), units.rend(), detail::isLineBreak);
        if (found != units.rend()) {
            begin = from + std::size_t(units.rend() - found);
            break;
        }
        begin = from;
    }
    if (begin == offset && begin > 0 && text[begin - 1] == u'\r' && text[begin] == u'\n')
        --begin;
    std::size_t end = offset + 1;
    while (end < text.size()) {
        const std::size_t to = std::min(end + lineSeekStep, text.size());
        const std::u16string_view units = text.slice(end, to, scratch);
        const auto found = std::find_if(units.begin(), units.end(), detail::isLineBreak);
        if (found != units.end()) {
            end += std::size_t(found - units.begin());
            break;
        }
        end = to;
    }
    if (end < text.size() && end == offset + 1 && text[offset] == u'\r' && text[end] == u'\n')
        ++end;
    return {.begin = begin, .end = end};
}

// TMBEnvelope of one offset's composed character (an empty range at `offset`), within its line.
TMBSlice envelopeInLine(const TMBPieceText& text, std::uint64_t offset, std::uint64_t length)
{
    const TMBSlice line = lineAround(text, offset);
    std::u16string scratch;
    const TMBSlice found = TMBEnvelope(text.slice(line.begin, line.end, scratch), offset - line.begin, length);
    return {.begin = line.begin + found.begin, .end = line.begin + found.end};
}

} // namespace

TMBSlice TMBEnvelope(const TMBPieceText& text, std::uint64_t location, std::uint64_t length)
{
    const std::uint64_t size = text.size();
    if (location > size || length > size - location) {
        throw std::invalid_argument("Protocol query outside projection");
    }
    if (location == size) {
        return {.begin = size, .end = size};
    }
    // Inside a surrogate pair the break iterator backs up as far as its context lets it.
    if (!TMBScalarBoundary(text, location) || !TMBScalarBoundary(text, location + length)) {
        return TMBEnvelope(text.view(), location, length);
    }
    if (length == 0) {
        return envelopeInLine(text, location, 0);
    }
    return {.begin = envelopeInLine(text, location, 1).begin,
            .end = envelopeInLine(text, location + length - 1, 1).end};
}

TMBSelectionSet TMBPaintedSelection(const TMBSelectionSet& set, const TMBPieceText& text)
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
    for (const TMBCTTableRowLayout& row : table.rowsHolding(hit.offset)) {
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
