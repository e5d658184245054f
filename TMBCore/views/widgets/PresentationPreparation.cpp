// The writing page's `present` step: given a session (the live one, a candidate or a composition's
// preview) and the marked range, prepare its presentation at the page's width and return the closure
// that installs it. When only the selection or the marked text changed, the installed frame,
// decorations and marks are reused and only the selection plan and caret are computed again; when
// nothing changed at all the closure does nothing. A text change is refused when the page could not
// place every block or the caret, so the writer never types where the page cannot show the result.
// The first presentation of a document lays out only the screen's worth the page shows first.

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBLaidItems.h"
#include "TMBCore/views/TMBPageGeometry.h"
#include "TMBCore/views/widgets/TMBPaletteColors.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>
#include <stdexcept>

namespace TMB {

using namespace Loftra;

namespace {

bool sameEmptyFonts(const TMBSharedVector<TMBEmptyFlowFont>& a, const TMBSharedVector<TMBEmptyFlowFont>& b)
{
    if (a.sameStorage(b)) {
        return true;
    }
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (!(a[index].path == b[index].path) || a[index].offset != b[index].offset ||
            !(a[index].font == b[index].font)) {
            return false;
        }
    }
    return true;
}

// Whether a layout made with `prepared` can be shown again for `fresh`.
bool sameTypography(const TMBWritingTypography& prepared, const TMBWritingTypography& fresh)
{
    return prepared.containerIndent == fresh.containerIndent && prepared.documentURL == fresh.documentURL &&
           prepared.markerColor == fresh.markerColor && prepared.quoteColor == fresh.quoteColor &&
           (prepared.fullBacking.sameObject(fresh.fullBacking) || prepared.fullBacking == fresh.fullBacking) &&
           sameEmptyFonts(prepared.emptyFonts, fresh.emptyFonts);
}

// The presentation last found to have placed every item its frame laid out, on this thread: the frame of the
// next edit holds most of its chunks as they are stored.
thread_local std::weak_ptr<const TMBWritingPresentation> foundPlaced;

// Whether every item the frame laid out (all of them, or those before the part left for later) is placed;
// `shown`, the presentation it was made after, lends its verdict when it was found so.
bool everyLaidItemPlaced(const TMBFlowLayoutFrame& frame, const TMBWritingPresentation* shown)
{
    const auto placed = [](const TMBPlacedFlowItem& item) {
        return (item.kind != TMBPlacementKind::pending && item.origin && item.height && item.reason.empty()) ||
               TMBEstimatedPlacement(item);
    };
    // A move only lowers an item and ties it to another index record, which tells nothing here.
    if (shown && shown == foundPlaced.lock().get()) {
        return TMBEveryLaidItemAsStoredAfter(frame, placed, shown->frame);
    }
    return TMBEachLaidItemAsStored(frame, placed);
}

// Where the items a frame laid out from its top end, in flow coordinates; nothing when it laid out none.
std::optional<double> laidBottom(const TMBFlowLayoutFrame& frame)
{
    const std::size_t laid = TMBLaidFromTop(frame);
    if (laid == 0) {
        return std::nullopt;
    }
    const TMBPlacedFlowItem& last = frame.items[laid - 1];
    if (!last.origin || !last.height) {
        return std::nullopt;
    }
    return last.origin->y + *last.height;
}

// Whether the frame laid out the items the selection's ends and spans lie in: all in the part laid out
// from the top, or all in the items laid out further down, around a place jumped to.
bool selectionLaidOut(const TMBFlowLayoutFrame& frame, const TMBSelectionSet& selection)
{
    if (!frame.deferredFrom) {
        return true;
    }
    const auto [lowest, highest] = TMBSelectionReach(selection);
    if (const std::optional<std::uint64_t> until = TMBPartlyLaidUntil(frame)) {
        return highest < *until; // the lines of a paragraph laid out in part end the part laid out
    }
    const auto beginOf = [&](std::size_t i) { return frame.items[i].item->projected.begin; };
    const std::size_t top = TMBLaidFromTop(frame);
    const std::size_t end = *frame.deferredFrom;
    if (highest < beginOf(top)) {
        return true;
    }
    // Past the stand-ins: the items laid out further down.
    std::size_t ahead = top;
    while (ahead < end && TMBEstimatedPlacement(frame.items[ahead])) {
        ++ahead;
    }
    return ahead < end && lowest >= beginOf(ahead) && (end == frame.items.size() || highest < beginOf(end));
}

// The first item of a frame that shows at or below `top`, laid out (not standing in); none when there is
// none.
std::optional<std::size_t> firstShownFrom(const TMBFlowLayoutFrame& frame, double top)
{
    for (std::size_t i = 0; i < frame.deferredFrom.value_or(frame.items.size()); ++i) {
        const TMBPlacedFlowItem& placed = frame.items[i];
        if (placed.origin && placed.height && !TMBEstimatedPlacement(placed) &&
            placed.origin->y + *placed.height >= top) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

TMBWritingInputView::TypographyKey TMBWritingInputView::TypographyKey::of(const TMBLoftraSession& session)
{
    return {.map = session.visualMap(),
            .generation = session.generation(),
            .revision = session.buffer.revision,
            .mode = session.mode};
}

bool TMBWritingInputView::TypographyKey::matches(const TMBLoftraSession& session) const
{
    return map == session.visualMap() && generation == session.generation() && revision == session.buffer.revision &&
           mode == session.mode;
}

TMBPresentationInstall TMBWritingInputView::present(const TMBLoftraSession& session, std::optional<TMBSlice> marked)
{
    // Building a typography reads the whole document, so a selection change reuses the prepared one.
    const bool typographyKnown = preparedTypography_ && typographyKey_ && typographyKey_->matches(session);
    TMBWritingTypography typography = typographyKnown ? *preparedTypography_ : inputTypography_(session);
    const std::shared_ptr<const TMBWritingPresentation> current = presentation();
    const std::shared_ptr<const TMBProposalOverlay>& overlay = proposalOverlay();
    const Graphics::SystemColors colors = systemColors();
    const double width = layoutWidth();

    // A selection change keeps the frame, pictures and formulas included (pictures that arrive later drop
    // the prepared typography, see picturesArrived).
    const bool reusable = current && !current->frame.deferredFrom && current->frame.matches(session) &&
                          current->frame.width == width && preparedTypography_ &&
                          sameTypography(*preparedTypography_, typography) && current->proposalOverlay == overlay;
    std::shared_ptr<TMBWritingPresentation> prepared;
    if (reusable) {
        const bool unchanged = !marked && !hasMarkedText() && isPresentationCurrent() &&
                               current->selection == session.visualSelectionSet() &&
                               session.buffer.selection == session_->buffer.selection;
        if (unchanged) {
            return [] {};
        }
        prepared = std::make_shared<TMBWritingPresentation>(*current);
    } else {
        prepared = std::make_shared<TMBWritingPresentation>();
        // A slice of a deferred layout goes on with the installed frame, made from this very typography:
        // the container indent it was laid out with stands (finding it again reads the whole document).
        const bool slice = sliceBudget_ && current && current->frame.deferredFrom && &session == session_ && !marked;
        const bool sameBacking =
            current && current->frame.backing && current->frame.backing->sameObject(typography.fullBacking);
        const double indent = slice && typographyKnown && sameBacking ? current->containerItems.indentStep
                                                                      : TMBWritingContainerIndent(session, typography);
        const TMBProposalPlacement placement =
            TMBPlaceProposalOverlay(overlay.get(), session, typography, width, flowGap(), colors);
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
        operands.width = width;
        operands.origin = flowOrigin();
        operands.gap = flowGap();
        operands.indentStep = indent;
        operands.previous = current ? &current->frame : nullptr;
        operands.trailingSpaces = placement.trailingSpaces;
        operands.environment = assetEnvironment();
        // The first presentation of the live session lays out what the screen shows, and a screen more;
        // the rest follows in slices after the first paint. An edit or a new selection before the slices
        // are done lays out again only as far from the top as the frame it replaces did (reusing what it
        // did not change), and the screens around the caret when that lies further down; the rest too when
        // the selection reaches beyond. A place the page is scrolled or pressed to is laid out like the
        // caret's; the selection then need not be laid out (nothing reads it until the caret moves, which
        // lays out its place). The slices then go on from the new frame.
        const bool stayDeferred = current && current->frame.deferredFrom && !sliceBudget_;
        if (!current && &session == session_ && !marked) {
            operands.layoutUntil = visibleFlowBottom();
        } else if (slice) {
            operands.layoutBudget = *sliceBudget_;
        } else if (stayDeferred) {
            operands.layoutUntil = laidBottom(current->frame).value_or(visibleFlowBottom());
        }
        prepared->frame = stayDeferred
                              ? TMBPrepareFlowFrameAt(session, operands,
                                                      placeWanted_.value_or(session.visualSelectionSet().active.caret))
                              : TMBPrepareFlowFrame(session, operands);
        if (stayDeferred && !placeWanted_ && !selectionLaidOut(prepared->frame, session.visualSelectionSet())) {
            // The rest, continuing the frame just made.
            const TMBFlowLayoutFrame begun = std::move(prepared->frame);
            operands.previous = &begun;
            operands.layoutUntil.reset();
            prepared->frame = TMBPrepareFlowFrame(session, operands);
        }
        TMBPrepareContainerDecorations(*prepared, typography, indent, flowOrigin().x, colors, current.get(), &session);
        TMBPrepareTextDecorations(*prepared, session, colors, current.get());
        prepared->proposalOverlay = overlay;
        TMBPrepareProposalMarks(*prepared, session, placement, flowOrigin().x, flowGap(), colors);
    }

    // The selection parts, both ways.
    const TMBSelectionSet selection = session.visualSelectionSet();
    prepared->selection = selection;
    prepared->markedPlan.reset();
    const auto painted = [&session](const TMBSelectionSet& set) {
        return TMBPaintedSelection(set, *session.visualMap()->text);
    };
    prepared->selectionPlan = TMBFlowFragments(prepared->frame, session, painted(selection));
    prepared->caret = TMBScalarRect(prepared->frame, selection.active.caret, selection.caretEdge);
    if (marked) {
        prepared->markedPlan =
            TMBFlowFragments(prepared->frame, session, painted(TMBPageSelection(marked->begin, marked->end)));
    }

    if (!prepared->frame.matches(session)) {
        throw std::invalid_argument("Input layout origin changed during preparation");
    }
    const bool edited = !(*session.buffer.text == *session_->buffer.text);
    if (edited) {
        if (!everyLaidItemPlaced(prepared->frame, current.get())) {
            throw std::invalid_argument("Input requires completed owner geometry");
        }
        if (!prepared->caret) {
            throw std::invalid_argument("Input requires proved scalar caret geometry");
        }
    }

    const QPointer<TMBWritingInputView> view(this);
    std::shared_ptr<const TMBWritingPresentation> frozen = std::move(prepared);
    if (edited) {
        foundPlaced = frozen;
    }
    return [view, frozen, typography = std::move(typography), key = TypographyKey::of(session)] {
        if (!view) {
            return;
        }
        TMBWritingInputView& page = *view;
        page.preparedTypography_ = typography;
        page.typographyKey_ = key;
        page.inputBacking_ = typography.fullBacking;
        // Items laid out ahead of the items above them stand at an estimated place: when a frame places them
        // elsewhere, the page scrolls with them, so that what it shows stays where it was.
        const std::shared_ptr<const TMBWritingPresentation> shown = page.presentation();
        std::optional<std::size_t> anchor;
        if (shown && shown->frame.deferredFrom && shown->frame.items.size() == frozen->frame.items.size() &&
            TMBLaidFromTop(shown->frame) < *shown->frame.deferredFrom) {
            anchor = firstShownFrom(shown->frame, -page.pos().y());
        }
        // Measured before the page takes its new height, which may clamp it.
        const int scrolled = -page.pos().y();
        page.installPreparedPresentation(frozen);
        if (anchor) {
            const TMBPlacedFlowItem& before = shown->frame.items[*anchor];
            const TMBPlacedFlowItem& after = frozen->frame.items[*anchor];
            QScrollArea* area = page.scrollArea();
            if (area && after.origin && !TMBEstimatedPlacement(after) && after.origin->y != before.origin->y) {
                area->verticalScrollBar()->setValue(
                    scrolled + static_cast<int>(std::lround(after.origin->y - before.origin->y)));
            }
        }
        if (QInputMethod* method = QGuiApplication::inputMethod(); method && page.hasFocus()) {
            method->update(Qt::ImCursorRectangle | Qt::ImSurroundingText | Qt::ImCursorPosition);
        }
    };
}

} // namespace TMB
