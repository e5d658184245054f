// The caret command planner: validates the composed-character partition and the selection, then finds
// the neighbouring boundaries of the caret by binary search and builds one plan. It changes nothing.

#include "TMBCore/views/TMBCaretCommandPlanner.h"

#include "TMBCore/session/TMBInkBuffer.h"
#include "TMBCore/session/TMBPieceText.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {

// Turns a caret command into a plan: a range to delete, a new selection, or nothing. Both public
// overloads share one template, which runs its two checks before any lookup, so the switch can
// rely on rising boundaries and at most one span. The selections it builds come from the function
// below, which sorts the span's ends but keeps anchor and caret as given, so a selection made
// backwards still knows which end moves. Equal anchor and caret give no span, the shape the
// selection check demands of a bare caret.
TMBSelectionSet TMBPageSelection(std::uint64_t anchor, std::uint64_t caret, TMBSelectionEdge anchorEdge,
                                 TMBSelectionEdge caretEdge)
{
    TMBSelectionSet set;
    set.active = {.anchor = anchor, .caret = caret};
    if (anchor != caret) {
        set.spans.push_back({.begin = std::min(anchor, caret), .end = std::max(anchor, caret)});
    }
    set.anchorEdge = anchorEdge;
    set.caretEdge = caretEdge;
    return set;
}

namespace {

// `Text` is a std::u16string_view or the session's TMBPieceText: the planner reads only its length and
// whether a few offsets split a surrogate pair, so the session's text is never joined for it.
template <typename Text>
void checkPartition(const Text& text, std::span<const std::uint64_t> boundaries)
{
    const std::uint64_t length = text.size();
    // An empty text still needs the single boundary 0, which is then both first and last. Gaps are
    // not noticed: for length 5, {0, 5} passes, so the caller must include the boundaries next to
    // the caret.
    if (boundaries.empty() || boundaries.front() != 0 || boundaries.back() != length) {
        throw std::invalid_argument("Composed partition does not cover visual text");
    }
    for (std::size_t index = 1; index < boundaries.size(); ++index) {
        const std::uint64_t boundary = boundaries[index];
        // Strictly rising order is what makes the binary searches valid; {0, 2, 2, 5} fails at the
        // second 2. The range test comes first, so the text is not asked about an offset past its
        // end.
        if (boundary > length || !TMBScalarBoundary(text, boundary) || boundary <= boundaries[index - 1]) {
            throw std::invalid_argument("Invalid composed partition");
        }
    }
}

// Accepts a bare caret without spans, or one span reaching exactly from anchor to caret in either
// direction: anchor 7 and caret 3 need the span 3 to 7. The ends may lie inside a composed
// character, but not inside a surrogate pair.
template <typename Text>
void checkSelection(const Text& text, const TMBSelectionSet& selection)
{
    const TMBSelection active = selection.active;
    const bool endsValid = TMBScalarBoundary(text, active.anchor) && TMBScalarBoundary(text, active.caret);
    bool shapeValid = false;
    if (selection.spans.empty()) {
        shapeValid = active.anchor == active.caret;
    } else if (selection.spans.size() == 1) {
        const TMBSlice expected{.begin = std::min(active.anchor, active.caret),
                                .end = std::max(active.anchor, active.caret)};
        shapeValid = active.anchor != active.caret && selection.spans.front() == expected;
    }
    if (!endsValid || !shapeValid) {
        throw std::invalid_argument("Command requires one contiguous active selection");
    }
}

template <typename Text>
TMBCaretPlan planOver(const Text& text, const TMBSelectionSet& selection, std::span<const std::uint64_t> boundaries,
                      TMBCaretCommand command)
{
    checkPartition(text, boundaries);
    checkSelection(text, selection);

    const std::uint64_t caret = selection.active.caret;
    // With boundaries 0, 2, 5 and the caret at 2, the searches find 2 and 5, so `before` is 0 and
    // `after` is 5. With the caret at 3 both find 5, giving 2 and 5.
    const auto notLess = std::lower_bound(boundaries.begin(), boundaries.end(), caret);
    const auto greater = std::upper_bound(boundaries.begin(), boundaries.end(), caret);
    // At either end of the text the missing neighbour becomes the caret itself, which the cases
    // below read as no movement.
    const std::uint64_t before = notLess == boundaries.begin() ? caret : *std::prev(notLess);
    const std::uint64_t after = greater == boundaries.end() ? caret : *greater;
    const bool onBoundary = notLess != boundaries.end() && *notLess == caret;
    const bool hasSpan = !selection.spans.empty();

    TMBCaretPlan result{.kind = TMBCaretPlanKind::nothing, .selection = selection, .deletion = {}};
    switch (command) {
    case TMBCaretCommand::deleteBackward:
    case TMBCaretCommand::deleteForward: {
        TMBSlice deletion;
        if (hasSpan) {
            deletion = selection.spans.front();
        } else if (!onBoundary) {
            deletion = {.begin = before, .end = after}; // the whole sequence the caret stands inside
        } else if (command == TMBCaretCommand::deleteBackward) {
            deletion = {.begin = before, .end = caret};
        } else {
            deletion = {.begin = caret, .end = after};
        }
        // Backspace at the start or Delete at the end leaves an empty range, and the plan stays
        // `nothing` with the selection it was given.
        if (deletion.begin != deletion.end) {
            result.kind = TMBCaretPlanKind::deletion;
            result.deletion = deletion;
            // Text before the deletion does not shift, so this offset still holds once the range
            // is gone.
            result.selection = TMBPageSelection(deletion.begin, deletion.begin);
        }
        break;
    }
    case TMBCaretCommand::extendBackward:
    case TMBCaretCommand::extendForward: {
        const std::uint64_t target = command == TMBCaretCommand::extendBackward ? before : after;
        if (target != caret) {
            result.kind = TMBCaretPlanKind::selectionChange;
            // The anchor and its edge stay put. If the target reaches the anchor, the result is a
            // bare caret without a span.
            result.selection = TMBPageSelection(selection.active.anchor, target, selection.anchorEdge);
        }
        break;
    }
    case TMBCaretCommand::moveBackward:
    case TMBCaretCommand::moveForward: {
        const bool backward = command == TMBCaretCommand::moveBackward;
        std::uint64_t target = backward ? before : after;
        if (hasSpan) {
            // A selection collapses to its edge instead of stepping a character: 3 to 7 gives 3
            // backward and 7 forward, whichever end holds the caret.
            target = backward ? selection.spans.front().begin : selection.spans.front().end;
        } else if (target == caret) {
            break;
        }
        result.kind = TMBCaretPlanKind::selectionChange;
        result.selection = TMBPageSelection(target, target);
        break;
    }
    }
    return result;
}

} // namespace

TMBCaretPlan TMBCaretCommandPlanner::plan(std::u16string_view text, const TMBSelectionSet& selection,
                                          std::span<const std::uint64_t> boundaries, TMBCaretCommand command)
{
    return planOver(text, selection, boundaries, command);
}

TMBCaretPlan TMBCaretCommandPlanner::plan(const TMBPieceText& text, const TMBSelectionSet& selection,
                                          std::span<const std::uint64_t> boundaries, TMBCaretCommand command)
{
    return planOver(text, selection, boundaries, command);
}

} // namespace TMB::Loftra
