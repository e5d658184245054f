// Preparing the writing presentation of one session state, in the order the parts depend on each other:
// container indent, proposal placement (it reserves space in the frame), the frame, container marks,
// proposal boxes, the selection's fragments, the caret, marked text, and the text decorations measured
// from the frame's runs. The caret is the one place of the selection's caret offset with its edge; where
// the offset has a caret only on the other edge (the end of a paragraph after typing, which has no
// character after it), that one caret is shown rather than none.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/layout/TMBWritingPresentation.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

struct CaretCandidates {
    std::vector<TMBFlowRect> wanted;
    std::vector<TMBFlowRect> other;

    void add(const TMBDirectionalCaret& caret, TMBSelectionEdge edge, double dx, double dy)
    {
        const TMBFlowRect rect{dx + caret.x, dy + caret.top, 0, caret.height};
        (caret.edge == edge ? wanted : other).push_back(rect);
    }
};

// A caret on a line made tall by a picture or formula is as high as the line's text, standing on its
// baseline, not as high as the picture.
TMBDirectionalCaret textHigh(TMBDirectionalCaret caret, const TMBCTParagraphLocalStorage& storage)
{
    if (caret.line >= storage.ctLines.size() || caret.line >= storage.lineMetrics.size() ||
        !storage.ctLines[caret.line].line) {
        return caret;
    }
    const Text::Line& line = *storage.ctLines[caret.line].line;
    double ascent = 0;
    double descent = 0;
    bool object = false;
    for (const Text::GlyphRun& run : line.runs()) {
        object = object || run.isRunDelegate();
        if (run.attributes && run.attributes->font) {
            ascent = std::max(ascent, run.font().ascent());
            descent = std::max(descent, run.font().descent());
        }
    }
    // Only an inline object raises a line above its text; a line's spacing leaves the caret as it is.
    if (!object || !(ascent > 0) || line.ascent() <= ascent + 0.5) {
        return caret;
    }
    const double baseline = caret.top + storage.lineMetrics[caret.line].baseline;
    if (baseline - ascent > caret.top) {
        caret.height = std::min(ascent + descent, caret.top + caret.height - (baseline - ascent));
        caret.top = baseline - ascent;
    }
    return caret;
}

} // namespace

std::optional<TMBFlowRect> TMBFlowCaret(const TMBFlowLayoutFrame& frame, std::uint64_t offset, TMBSelectionEdge edge)
{
    if (frame.emptyCaret && offset == 0) {
        return frame.emptyCaret;
    }
    if (!frame.basis) {
        return std::nullopt;
    }
    const TMBProjectionBasis& basis = *frame.basis;
    CaretCandidates candidates;
    auto fromGeometry = [&](const TMBDirectionalGeometry& geometry, double dx, double dy,
                            const TMBCTParagraphLocalStorage* storage = nullptr) {
        const TMBSlice visual = geometry.visual();
        if (offset < visual.begin || offset > visual.end) {
            return;
        }
        for (const auto& caret : geometry.caretsAt(offset, basis)) {
            candidates.add(storage ? textHigh(caret, *storage) : caret, edge, dx, dy);
        }
    };
    // Items lie in writing order: start at the last item that begins at or before the offset.
    const auto& items = frame.items;
    auto after = std::upper_bound(items.begin(), items.end(), offset, [](std::uint64_t value, const auto& placed) {
        return value < placed.item->projected.begin;
    });
    for (auto at = after; at != items.begin();) {
        --at;
        const TMBPlacedFlowItem& placed = *at;
        const TMBSlice projected = placed.item->projected;
        if (projected.end < offset) {
            break;
        }
        if (!placed.origin) {
            continue;
        }
        const double ox = placed.origin->x;
        const double oy = placed.origin->y;
        if (placed.kind == TMBPlacementKind::empty) {
            if (offset == projected.begin && placed.height) {
                (edge == TMBSelectionEdge::leading ? candidates.wanted : candidates.other)
                    .push_back({ox, oy, 0, *placed.height});
            }
        } else if (placed.table && placed.kind == TMBPlacementKind::table) {
            const TMBPlacedTable table(frame, placed);
            for (const auto& row : table.rowsHolding(offset)) {
                for (const auto& cell : row.cells) {
                    const TMBSlice visual = table.visual(cell);
                    if (cell.x && cell.y && offset >= visual.begin && offset <= visual.end) {
                        if (const auto geometry = table.geometry(cell)) {
                            fromGeometry(*geometry, ox + *cell.x, oy + *cell.y);
                        }
                    }
                }
            }
        } else if (placed.textBlock && placed.kind == TMBPlacementKind::textBlock) {
            for (const auto& line : placed.textBlock->textLines) {
                if (line.directional.geometry) {
                    fromGeometry(*line.directional.geometry, ox, oy);
                }
            }
        } else if (placed.paragraph && placed.paragraph->good() &&
                   (placed.kind == TMBPlacementKind::paragraph || placed.kind == TMBPlacementKind::pending)) {
            fromGeometry(*TMBPlacedParagraphGeometry(frame, placed), ox, oy, placed.paragraph->local.get());
        }
    }
    if (candidates.wanted.size() == 1) {
        return candidates.wanted.front();
    }
    if (candidates.wanted.empty() && candidates.other.size() == 1) {
        return candidates.other.front();
    }
    return std::nullopt;
}

std::shared_ptr<const TMBWritingPresentation> TMBPrepareWritingPresentation(const TMBLoftraSession& session,
                                                                            const TMBWritingTypography& typography,
                                                                            const TMBPresentationRequest& request)
{
    const Graphics::SystemColors& colors = request.environment.colors;
    auto presentation = std::make_shared<TMBWritingPresentation>();
    const double step = TMBWritingContainerIndent(session, typography);
    const TMBProposalPlacement placement =
        TMBPlaceProposalOverlay(request.overlay.get(), session, typography, request.width, request.gap, colors);
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    operands.width = request.width;
    operands.origin = request.origin;
    operands.gap = request.gap;
    operands.indentStep = step;
    operands.previous = request.previous;
    operands.trailingSpaces = placement.trailingSpaces;
    operands.environment = request.environment;
    presentation->frame = TMBPrepareFlowFrame(session, operands);
    TMBPrepareContainerDecorations(*presentation, typography, step, request.origin.x, colors);
    presentation->proposalOverlay = request.overlay;
    TMBPrepareProposalMarks(*presentation, session, placement, request.origin.x, request.gap, colors);
    presentation->selection = session.visualSelectionSet();
    presentation->selectionPlan = TMBFlowFragments(presentation->frame, session, presentation->selection);
    presentation->caret =
        TMBFlowCaret(presentation->frame, presentation->selection.active.caret, presentation->selection.caretEdge);
    if (request.marked) {
        TMBSelectionSet marked;
        if (request.marked->begin != request.marked->end) {
            marked.spans.push_back(*request.marked);
        }
        marked.active = {request.marked->begin, request.marked->end};
        if (marked.spans.empty()) {
            marked.active.anchor = marked.active.caret;
        }
        presentation->markedPlan = TMBFlowFragments(presentation->frame, session, marked);
    }
    TMBPrepareTextDecorations(*presentation, session, colors);
    if (!presentation->frame.matches(session)) {
        throw std::invalid_argument("display changed during preparation");
    }
    return presentation;
}

} // namespace TMB::Loftra
