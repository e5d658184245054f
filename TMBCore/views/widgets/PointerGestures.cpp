// Pointer gestures on the writing page: a press places the caret, Shift extends, a double click
// selects a word, Ctrl adds a range (or, on a link, asks the window to open it); dragging extends by
// characters or whole words and scrolls the page every 0.05 s while the pointer is outside the visible
// area. A gesture is abandoned as soon as the session changes under it.

#include "TMBCore/platform/text/TextBoundaries.h"
#include "TMBCore/views/TMBPageGeometry.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>

namespace TMB {

using namespace Loftra;

namespace {

// The word (or run of spaces or punctuation) a double click at a hit selects, inside its item or cell.
std::optional<TMBSlice> pointerWord(const TMBFlowLayoutFrame& frame, const TMBFlowHitRecord& hit)
{
    // The item index comes with the hit, so it is checked against this frame before use.
    if (!hit.item || *hit.item >= frame.items.size() || !frame.basis) {
        return std::nullopt;
    }
    const TMBPlacedFlowItem& placed = frame.items[*hit.item];
    std::optional<TMBSlice> range;
    // A hit in a table cell is limited to that cell's text. A hit owned by a table cell but
    // without a cell binding gets no range, so the word can't spread over the rest of the table's
    // item.
    if (const std::optional<TMBCTTableCellBinding> cell = TMBHitCell(frame, hit)) {
        range = cell->visual;
    } else if (hit.owner.kind != TMBBlockKind::tableCell && placed.item) {
        range = placed.item->projected;
    }
    const std::u16string_view text = frame.basis->visual.view();
    if (!range || range->begin == range->end || text.size() < range->end) {
        return std::nullopt;
    }
    // A trailing hit gives the offset after the character under the pointer, so it steps back one.
    // In "ab cd", a trailing hit on "b" has offset 2, which is the space; stepping back to 1
    // selects "ab". The clamp below makes a hit at the very end take the last unit, and end - 1 is
    // valid because empty ranges have already been turned away.
    std::uint64_t at = hit.offset;
    if (at > range->begin && hit.edge == TMBSelectionEdge::trailing) {
        --at;
    }
    at = std::min(at, range->end - 1);
    if (at < range->begin) {
        return std::nullopt;
    }
    const std::u16string_view scope = text.substr(range->begin, range->end - range->begin);
    // Boundaries count from the start of the scope, not of the page, so the offset is made local
    // and the result is shifted back. With a range starting at 10, boundaries 0, 2, 3, 5 and at =
    // 13, local is 3; the first boundary past it is 5 and the one before that is 3, giving the
    // word 13 to 15.
    const std::vector<std::size_t> boundaries = Text::wordBoundaries(scope);
    const std::uint64_t local = at - range->begin;
    const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), local);
    if (after == boundaries.begin() || after == boundaries.end()) {
        return std::nullopt;
    }
    const TMBSlice word{.begin = range->begin + *std::prev(after), .end = range->begin + *after};
    if (word.begin == word.end || !TMBScalarBoundary(text, word.begin) || !TMBScalarBoundary(text, word.end)) {
        return std::nullopt;
    }
    return word;
}

// Keeps the first word selected whichever way the drag goes, by choosing which of its ends is the
// anchor. For an initial word 10 to 15: a current word 20 to 24 selects from 10 to 24; an
// overlapping one selects just 10 to 15; one at 3 to 7 before it anchors at 15 and puts the caret
// at 3.
TMBSelectionSet wordSelection(TMBSlice initial, TMBSlice current)
{
    if (initial.begin < current.end && current.begin >= initial.end) {
        return TMBPageSelection(initial.begin, current.end, TMBSelectionEdge::leading, TMBSelectionEdge::trailing);
    }
    if (initial.begin < current.end) {
        return TMBPageSelection(initial.begin, initial.end, TMBSelectionEdge::leading, TMBSelectionEdge::trailing);
    }
    return TMBPageSelection(initial.end, current.begin, TMBSelectionEdge::trailing, TMBSelectionEdge::leading);
}

TMBSelectionSet pointerSelection(TMBNavigationBoundary anchor, const TMBFlowHitRecord& hit)
{
    return TMBPageSelection(anchor.offset, hit.offset, anchor.association, hit.edge);
}

} // namespace

// Needs a gesture to be present, as it is dereferenced unchecked. It compares the session with
// what the gesture recorded: revision, mode, both texts and both forms of the selection.
// pointerDrag records the selection again after changing it, so the gesture's own changes pass
// while a change from elsewhere ends it.
bool TMBWritingInputView::gestureMatches() const
{
    const PointerGesture& gesture = *pointerGesture_;
    return gesture.basis && gesture.revision == session_->buffer.revision && gesture.mode == session_->mode &&
           gesture.basis->source == std::u16string_view(*session_->buffer.text) &&
           gesture.basis->visual == session_->visualMap()->text->view() && gesture.raw == session_->buffer.selection &&
           gesture.visual == session_->visualSelectionSet();
}

void TMBWritingInputView::endPointerGesture()
{
    stopPointerAutoscroll();
    pointerGesture_.reset();
}

void TMBWritingInputView::stopPointerAutoscroll()
{
    pointerTimer_.stop();
    pointerPosition_.reset();
}

void TMBWritingInputView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        TMBWritingSurface::mousePressEvent(event);
        return;
    }
    // Qt reports the second press of a double click as a double-click event; later presses in quick
    // succession count on.
    const qint64 now = event->timestamp();
    // A press counts on only when it is close to the last one in both time and place. The third
    // press of a series reaches 3, which pointerPress treats as neither a word nor a link click,
    // so without modifiers it places the caret.
    const bool quick = lastPressTime_ &&
                       now - *lastPressTime_ <= QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                       (event->position() - lastPressPosition_).manhattanLength() <=
                           QGuiApplication::styleHints()->startDragDistance();
    clickCount_ = quick ? clickCount_ + 1 : 1;
    lastPressTime_ = now;
    lastPressPosition_ = event->position();
    pointerPress(event, clickCount_);
}

// This event stands in for the second press, which mousePressEvent therefore doesn't see. The
// count is set to 2 outright, and the time and place are stored so that a third press can be
// measured against them.
void TMBWritingInputView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    clickCount_ = 2;
    lastPressTime_ = event->timestamp();
    lastPressPosition_ = event->position();
    pointerPress(event, clickCount_);
}

void TMBWritingInputView::pointerPress(QMouseEvent* event, int clickCount)
{
    // Comes before the checks, so that a refused press still ends the earlier gesture and its
    // scrolling.
    endPointerGesture();
    if (hasMarkedText() || !admitted()) {
        return;
    }
    reporting([&] {
        try {
            if (!isPresentationCurrent()) {
                throw std::invalid_argument("Mouse presentation stale");
            }
            const TMBFlowLayoutFrame& frame = presentation()->frame;
            // Where the press is now: laying its place out first may have scrolled the page under it.
            const QPointF pressed = mapFromGlobal(event->globalPosition());
            const std::optional<TMBFlowHitRecord> hit = TMBPageHit(frame, *session_, flowPoint(pressed));
            if (!hit) {
                return;
            }
            const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
            const bool control = event->modifiers().testFlag(Qt::ControlModifier);
            // Returns before a gesture is stored or focus is taken, so moving the pointer after
            // opening a link selects nothing.
            if (control && !shift && clickCount == 1 && openLinkAt(hit->offset)) {
                return;
            }
            // Taken before the selection changes below: Shift needs its anchor, and an additive
            // drag needs its spans.
            const TMBSelectionSet before = session_->visualSelectionSet();
            auto gesture = PointerGesture{};
            std::optional<TMBSelectionSet> selection;
            // Stays empty when a double click finds no word; the press then places a plain caret.
            std::optional<TMBSlice> word =
                clickCount == 2 && !shift && !control ? pointerWord(frame, *hit) : std::nullopt;
            // Shift comes first among the cases, so Ctrl with Shift extends from the existing
            // anchor and adds no range.
            if (shift) {
                gesture.anchor = {.offset = before.active.anchor, .association = before.anchorEdge};
                selection = pointerSelection(gesture.anchor, *hit);
            } else if (control) {
                // The press alone sets no selection here, so a Ctrl click without a drag leaves
                // the existing ranges as they are.
                gesture.granularity = GestureGranularity::additive;
                gesture.anchor = {.offset = hit->offset, .association = hit->edge};
            } else if (word) {
                gesture.granularity = GestureGranularity::words;
                gesture.initialWord = *word;
                gesture.anchor = {.offset = word->begin, .association = TMBSelectionEdge::leading};
                selection = wordSelection(*word, *word);
            } else {
                gesture.anchor = {.offset = hit->offset, .association = hit->edge};
                selection = TMBPageSelection(hit->offset, hit->offset, hit->edge, hit->edge);
            }
            if (selection) {
                input_->selectVisualSet(*selection);
                // Remembers the cell a bare caret was put in, along with the selection as the
                // session holds it after the change. A selected range clears the record and sets
                // none.
                tableOccurrence_.reset();
                const std::optional<TMBCTTableCellBinding> cell = TMBHitCell(frame, *hit);
                if (cell && selection->active.anchor == selection->active.caret) {
                    tableOccurrence_ = TableOccurrence{
                        .binding = *cell, .raw = session_->buffer.selection, .visual = session_->visualSelectionSet()};
                }
            }
            // Recorded after the selection is applied, since gestureMatches compares these values
            // with the live session on each drag. Taken earlier, they would make the first move
            // abandon the gesture.
            gesture.basis = presentation()->frame.basis;
            gesture.revision = session_->buffer.revision;
            gesture.mode = session_->mode;
            gesture.raw = session_->buffer.selection;
            gesture.visual = session_->visualSelectionSet();
            gesture.frozenSpans = before.spans;
            pointerGesture_ = std::move(gesture);
            setFocus(Qt::MouseFocusReason);
        } catch (...) {
            endPointerGesture();
            throw;
        }
    });
}

// Without a handler, or when the handler declines, the answer is false and the press goes on to
// start an additive range.
bool TMBWritingInputView::openLinkAt(std::uint64_t offset)
{
    return openLink_ && openLink_(offset);
}

void TMBWritingInputView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pointerGesture_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    pointerDrag(event->globalPosition());
}

void TMBWritingInputView::mouseReleaseEvent(QMouseEvent* event)
{
    stopPointerAutoscroll();
    if (pointerGesture_) {
        // The drag to the release point can start the timer again when that point is outside the
        // visible area, so the gesture is ended after it, which stops the timer once more.
        pointerDrag(event->globalPosition());
    }
    endPointerGesture();
}

void TMBWritingInputView::focusOutEvent(QFocusEvent* event)
{
    endPointerGesture();
    TMBWritingSurface::focusOutEvent(event);
}

// Takes a global position because scrolling moves the page under a pointer that stands still: the
// same global point then maps to a new place in the text.
void TMBWritingInputView::pointerDrag(QPointF globalPosition)
{
    if (!pointerGesture_) {
        return;
    }
    // The null check above has to come first, since gestureMatches relies on it.
    if (hasMarkedText() || !admitted() || !gestureMatches() || !isPresentationCurrent()) {
        endPointerGesture();
        return;
    }
    reporting([&] {
        try {
            QPointF position = mapFromGlobal(globalPosition);
            QScrollArea* area = scrollArea();
            const QRect visible = visibleRegion().boundingRect();
            if (area && !visible.contains(position.toPoint())) {
                // Scroll by how far the pointer is outside, then keep scrolling while it stays there.
                QScrollBar* bar = area->verticalScrollBar();
                // Rounding up makes the smallest distance move the bar: 3.2 below scrolls by 4,
                // and 0.1 by 1. The bar clamps the value at its ends. A pointer that is only off
                // to the side scrolls nothing, yet the timer still runs.
                const double below = position.y() - visible.bottom();
                const double above = visible.top() - position.y();
                if (below > 0) {
                    bar->setValue(bar->value() + static_cast<int>(std::ceil(below)));
                } else if (above > 0) {
                    bar->setValue(bar->value() - static_cast<int>(std::ceil(above)));
                }
                pointerPosition_ = globalPosition;
                if (!pointerTimer_.isActive()) {
                    pointerTimer_.start();
                }
                // The page may just have moved, so the position from before the scroll would hit
                // the wrong text.
                position = mapFromGlobal(globalPosition);
            } else {
                stopPointerAutoscroll();
            }
            const TMBFlowLayoutFrame& frame = presentation()->frame;
            const std::optional<TMBFlowHitRecord> hit = TMBPageHit(frame, *session_, flowPoint(position));
            if (!hit) {
                endPointerGesture();
                return;
            }
            const std::optional<TMBCTTableCellBinding> cell = TMBHitCell(frame, *hit);
            PointerGesture& gesture = *pointerGesture_;
            TMBSelectionSet selection;
            switch (gesture.granularity) {
            case GestureGranularity::characters:
                selection = pointerSelection(gesture.anchor, *hit);
                break;
            case GestureGranularity::additive: {
                // At the anchor there is no range to add, so the selection is left as it stands.
                if (hit->offset == gesture.anchor.offset) {
                    return;
                }
                selection = pointerSelection(gesture.anchor, *hit);
                // Each move starts from the spans held before the press, not from the live
                // selection, so a drag that shrinks gives back what it had covered.
                std::vector<TMBSlice> spans = gesture.frozenSpans;
                spans.insert(spans.end(), selection.spans.begin(), selection.spans.end());
                std::sort(spans.begin(), spans.end(), [](TMBSlice a, TMBSlice b) {
                    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
                });
                // Joins the sorted spans where they overlap or touch. Held spans 2 to 5 and 10 to
                // 12 with a drag from 5 to 8 become 2 to 8 and 10 to 12. Just the spans are
                // rebuilt; the active anchor and caret stay those of the drag.
                selection.spans.clear();
                for (const TMBSlice& span : spans) {
                    if (!selection.spans.empty() && span.begin <= selection.spans.back().end) {
                        selection.spans.back().end = std::max(selection.spans.back().end, span.end);
                    } else {
                        selection.spans.push_back(span);
                    }
                }
                break;
            }
            case GestureGranularity::words: {
                const std::optional<TMBSlice> word = pointerWord(frame, *hit);
                if (!word) {
                    endPointerGesture();
                    return;
                }
                // Measured from the word first clicked, not from the last selection, so dragging
                // back shrinks the selection a word at a time.
                selection = wordSelection(gesture.initialWord, *word);
                break;
            }
            }
            input_->selectVisualSet(selection);
            tableOccurrence_.reset();
            if (cell && selection.active.anchor == selection.active.caret) {
                tableOccurrence_ = TableOccurrence{
                    .binding = *cell, .raw = session_->buffer.selection, .visual = session_->visualSelectionSet()};
            }
            // Checked again because the gesture can be ended while the selection is applied. The
            // new selection is recorded so that the next move still matches; basis and revision
            // keep their values from the press, so a text change ends the drag.
            if (pointerGesture_) {
                pointerGesture_->raw = session_->buffer.selection;
                pointerGesture_->visual = session_->visualSelectionSet();
            }
        } catch (...) {
            // Ends the gesture before passing the error on, so the timer doesn't repeat a drag
            // that failed.
            endPointerGesture();
            throw;
        }
    });
}

} // namespace TMB
