// The rules every selection from outside must meet before an operation accepts it, and selection equality.

#include "TMBCore/session/SessionInternal.h"
#include "TMBCore/session/TMBInkBuffer.h"

#include <cmath>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

// Checks the offsets, edges, navigation context and spans of a selection against a text and
// reports the first broken rule by throwing. An offset that is past the end or inside a surrogate
// pair throws std::out_of_range; a fault of form throws std::invalid_argument. Plain strings and
// piece texts go through the same templates, which meet again in the two TMBScalarBoundary
// overloads, so both obey the same rules. A set that carries a bookmark is checked twice: first
// the bookmark against its own writing text, then the set against the source. Nothing is altered
// or clamped.
constexpr const char* boundToOtherSourceMessage = "projected selection is bound to different source content";
constexpr const char* activeOutOfRangeMessage = "selection splits a UTF-16 scalar or exceeds source";
constexpr const char* uncollapsedCaretMessage = "an empty selection set requires a collapsed active caret";
constexpr const char* invalidEdgeMessage = "selection set has an invalid glyph edge";
constexpr const char* invalidNavigationMessage = "selection set has invalid navigation context";
constexpr const char* secondaryOutOfRangeMessage =
    "secondary navigation offset splits a UTF-16 scalar or exceeds source";
constexpr const char* verticalGoalOutOfRangeMessage =
    "vertical navigation goal splits a UTF-16 scalar or exceeds source";
constexpr const char* invalidAssociationMessage = "vertical navigation goal has an invalid glyph association";
constexpr const char* emptySpanMessage = "selection spans must be nonempty";
constexpr const char* spanOutOfRangeMessage = "selection span splits a UTF-16 scalar or exceeds source";
constexpr const char* unorderedSpansMessage = "selection spans must be ordered and nonoverlapping";

// The unsigned cast turns a negative value into a large one, so a single comparison refuses
// everything but 0 and 1.
bool validEdge(TMBSelectionEdge edge)
{
    return static_cast<std::uint32_t>(edge) <= 1;
}

// `Text` is a plain string or a session's piece text, read only at the offsets checked.
template <typename Text>
void checkNavigation(const TMBNavigationContext& navigation, const Text& source)
{
    // A context not marked valid is accepted unread, so whatever its other fields hold cannot fail
    // the set.
    if (!navigation.valid)
        return;
    // The finite test also refuses NaN, which ordinary range comparisons would not catch reliably.
    if (static_cast<std::uint32_t>(navigation.affinity) > 1 || static_cast<std::uint32_t>(navigation.granularity) > 4 ||
        !std::isfinite(navigation.anchorPositionOffset))
        throw std::invalid_argument(invalidNavigationMessage);
    if (navigation.secondary && !TMBScalarBoundary(source, *navigation.secondary))
        throw std::out_of_range(secondaryOutOfRangeMessage);
    if (navigation.verticalGoal) {
        if (!TMBScalarBoundary(source, navigation.verticalGoal->offset))
            throw std::out_of_range(verticalGoalOutOfRangeMessage);
        if (!validEdge(navigation.verticalGoal->association))
            throw std::invalid_argument(invalidAssociationMessage);
    }
}

// Every rule after the bookmark's own, shared by a set and by its bookmark (checked against its writing text).
template <typename Text>
void checkSelectionFields(const std::vector<TMBSlice>& spans, TMBSelection active, TMBSelectionEdge anchorEdge,
                          TMBSelectionEdge caretEdge, const TMBNavigationContext& navigation, const Text& source)
{
    if (!TMBScalarBoundary(source, active.anchor) || !TMBScalarBoundary(source, active.caret))
        throw std::out_of_range(activeOutOfRangeMessage);
    // With no spans the active selection is a bare caret, so a differing anchor would claim a
    // range that no span covers.
    if (spans.empty() && active.anchor != active.caret)
        throw std::invalid_argument(uncollapsedCaretMessage);
    if (!validEdge(anchorEdge) || !validEdge(caretEdge))
        throw std::invalid_argument(invalidEdgeMessage);
    checkNavigation(navigation, source);
    // End of the previous span. Spans may touch but not overlap: after [2,5), a span [5,7) passes
    // because 5 is not below 5, while [4,7) throws.
    std::uint64_t runningEnd = 0;
    for (const TMBSlice& span : spans) {
        // Catches reversed spans as well as empty ones, and runs before the boundary test, so such
        // a span throws std::invalid_argument even when it also lies past the source.
        if (span.begin >= span.end)
            throw std::invalid_argument(emptySpanMessage);
        if (!TMBScalarBoundary(source, span.begin) || !TMBScalarBoundary(source, span.end))
            throw std::out_of_range(spanOutOfRangeMessage);
        if (span.begin < runningEnd)
            throw std::invalid_argument(unorderedSpansMessage);
        runningEnd = span.end;
    }
}

bool sameBasis(const std::shared_ptr<const TMBProjectionBasis>& a, const std::shared_ptr<const TMBProjectionBasis>& b)
{
    // Also makes two null bases equal; a null and a non-null one fall through to false below.
    if (a == b)
        return true;
    return a && b && a->source == b->source && a->visual == b->visual;
}

template <typename Text>
bool scalarBoundary(const Text& text, std::uint64_t offset)
{
    // The end of the text itself is a valid offset; this test must come first because the units
    // are indexed next.
    if (offset > text.size())
        return false;
    // Only the middle of a real pair is refused. For "a" followed by one pair, size 3, offsets 0,
    // 1 and 3 pass and 2 fails; beside a lone surrogate every offset passes.
    return !(offset > 0 && offset < text.size() && detail::isHighSurrogate(text[offset - 1]) &&
             detail::isLowSurrogate(text[offset]));
}

template <typename Text>
TMBSelection checkedSelection(TMBSelection selection, const Text& source)
{
    if (!TMBScalarBoundary(source, selection.anchor) || !TMBScalarBoundary(source, selection.caret))
        throw std::out_of_range(activeOutOfRangeMessage);
    return selection;
}

template <typename Text>
void checkSet(const TMBSelectionSet& set, const Text& source)
{
    if (const auto& bookmark = set.projection) {
        // A writing text shows the lone surrogates of its source as they stand, so it need only be paired
        // when its source is.
        const std::u16string_view whole = source;
        // The null test has to stay first, since the operands after it read through the basis. The
        // source is compared by content, so a basis made from another copy of the same text is
        // accepted.
        if (!bookmark->basis || bookmark->basis->source != whole ||
            (!detail::pairedText(bookmark->basis->visual) && detail::pairedText(whole)))
            throw std::invalid_argument(boundToOtherSourceMessage);
        // The bookmark's offsets count units of the writing text, not of the source, so they are
        // measured against the visual text.
        checkSelectionFields(bookmark->spans, bookmark->active, bookmark->anchorEdge, bookmark->caretEdge,
                             bookmark->navigation, bookmark->basis->visual.view());
    }
    // Runs with or without a bookmark: the set's own fields are source offsets and must hold by
    // themselves.
    checkSelectionFields(set.spans, set.active, set.anchorEdge, set.caretEdge, set.navigation, source);
}

} // namespace

bool TMBScalarBoundary(std::u16string_view text, std::uint64_t offset)
{
    return scalarBoundary(text, offset);
}

bool TMBScalarBoundary(const TMBPieceText& text, std::uint64_t offset)
{
    return scalarBoundary(text, offset);
}

bool TMBInkBuffer::boundary(std::uint64_t offset) const
{
    return TMBScalarBoundary(*text, offset);
}

TMBSelection TMBInkBuffer::checkSelection(TMBSelection selection, std::u16string_view source)
{
    return checkedSelection(selection, source);
}

TMBSelection TMBInkBuffer::checkSelection(TMBSelection selection, const TMBPieceText& source)
{
    return checkedSelection(selection, source);
}

void TMBInkBuffer::checkSelectionSet(const TMBSelectionSet& set, std::u16string_view source)
{
    checkSet(set, source);
}

void TMBInkBuffer::checkSelectionSet(const TMBSelectionSet& set, const TMBPieceText& source)
{
    checkSet(set, source);
}

// Bases compare by shared object first and by source and writing text otherwise, so bookmarks from
// separate but identical projections are equal.
bool TMBProjectedSelection::operator==(const TMBProjectedSelection& other) const
{
    return sameBasis(basis, other.basis) && spans == other.spans && active == other.active &&
           anchorEdge == other.anchorEdge && caretEdge == other.caretEdge && navigation == other.navigation;
}

// Offsets are not validated here. Anchor 7 and caret 3 give the span [3,7), while the active
// selection keeps its direction; a collapsed selection gives no span, the form
// checkSelectionFields requires of an empty set.
TMBSelectionSet TMBPlainSelectionSet(TMBSelection selection)
{
    TMBSelectionSet set;
    if (selection.anchor != selection.caret)
        set.spans.push_back({std::min(selection.anchor, selection.caret), std::max(selection.anchor, selection.caret)});
    set.active = selection;
    return set;
}

} // namespace TMB::Loftra
