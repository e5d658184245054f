// Editing the source text: validated replacements recorded as revisions, undo, redo and finalization.

#include "TMBCore/session/SessionInternal.h"
#include "TMBCore/session/TMBInkBuffer.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

// Keeps the source as shared immutable texts and changes it by installing a new one. An edit
// through replace is checked, moves the marks in writtenEscapes, enters the history and becomes
// the fresh revision; undo and redo pass through apply, which replays an entry without recording
// it. The text change, the selection and the revision number are updated together.
// finalizeSelectionSet may correct the selection of the latest edit, but only while that edit is
// still fresh.
constexpr const char* editOutOfRangeMessage = "edit splits a UTF-16 scalar or exceeds source";
constexpr const char* unpairedReplacementMessage = "replacement contains an unpaired UTF-16 surrogate";
constexpr const char* replacementOutOfRangeMessage = "source replacement exceeds source";
constexpr const char* finalizationMessage = "selection finalization requires the fresh committed revision";

// The source with `count` units at `position` (fewer when the source ends first) replaced; it shares
// every other unit with `source`.
std::shared_ptr<const TMBPieceText> replacementSource(const TMBPieceText& source, std::uint64_t position,
                                                      std::uint64_t count, std::u16string_view replacement)
{
    if (position > source.size())
        throw std::out_of_range(replacementOutOfRangeMessage);
    return source.replaced(position, count, replacement);
}

template <typename Text>
void checkedReplacement(TMBSlice slice, std::u16string_view replacement, const Text& source)
{
    // Both ends must lie on scalar boundaries, so an edit cannot leave half a surrogate pair in
    // the source; the replacement is tested for the same reason.
    if (slice.begin > slice.end || !TMBScalarBoundary(source, slice.begin) || !TMBScalarBoundary(source, slice.end))
        throw std::out_of_range(editOutOfRangeMessage);
    if (!detail::pairedText(replacement))
        throw std::invalid_argument(unpairedReplacementMessage);
}

// The marks after `replaced` move by what the change added or took; the marks it touches are forgotten.
void moveMarks(std::vector<TMBSlice>& marks, TMBSlice replaced, std::uint64_t insertedLength)
{
    // Sharing an edge is not touching: a mark [10, 12) survives a replacement of [4, 10) or an
    // insertion at 10, but not an insertion at 11.
    std::erase_if(marks, [&](TMBSlice mark) { return mark.begin < replaced.end && replaced.begin < mark.end; });
    for (TMBSlice& mark : marks) {
        if (mark.begin >= replaced.end) {
            // A mark at [10, 12) becomes [13, 15) when [4, 6) is replaced by 5 units. Subtracting
            // first is fine because the mark begins at or after the replaced end.
            mark.begin = mark.begin - replaced.end + replaced.begin + insertedLength;
            mark.end = mark.end - replaced.end + replaced.begin + insertedLength;
        }
    }
}

} // namespace

TMBInkBuffer::TMBInkBuffer(std::u16string initialText)
    : text(std::make_shared<const TMBPieceText>(std::move(initialText))),
      savedText(text),
      selection(TMBPlainSelectionSet({0, 0}))
{
}

void TMBInkBuffer::select(TMBSelection newSelection)
{
    // The check runs before any member changes, so a refused selection leaves the old one in
    // place.
    TMBSelectionSet set = TMBPlainSelectionSet(checkSelection(newSelection, *text));
    selection = std::move(set);
    // Moving the selection ends the chance to finalize the last edit.
    freshRevision = 0;
}

void TMBInkBuffer::selectSet(TMBSelectionSet set)
{
    checkSelectionSet(set, *text);
    selection = std::move(set);
    freshRevision = 0;
}

void TMBInkBuffer::checkReplacement(TMBSlice slice, std::u16string_view replacement, std::u16string_view source)
{
    checkedReplacement(slice, replacement, source);
}

void TMBInkBuffer::checkReplacement(TMBSlice slice, std::u16string_view replacement, const TMBPieceText& source)
{
    checkedReplacement(slice, replacement, source);
}

void TMBInkBuffer::replace(TMBSlice slice, std::u16string replacement, TMBSelectionSet before, TMBSelectionSet after)
{
    replace(slice, std::move(replacement), std::move(before), std::move(after), nullptr);
}

void TMBInkBuffer::replace(TMBSlice slice, std::u16string replacement, TMBSelectionSet before, TMBSelectionSet after,
                           std::shared_ptr<const TMBPieceText> result)
{
    const TMBPieceText& current = *text;
    // Must precede the length arithmetic below, which relies on slice.begin not exceeding
    // slice.end.
    checkReplacement(slice, replacement, current);
    // A text of the wrong length cannot be the result; it is built instead, as without one.
    const bool resultFits = result && result->size() == current.size() - (slice.end - slice.begin) + replacement.size();
    auto newText =
        resultFits ? std::move(result) : replacementSource(current, slice.begin, slice.end - slice.begin, replacement);
    // The selection before belongs to the old text and the one after to the new. Both are checked
    // before a member changes, so a refused set leaves text, marks and history as they were.
    checkSelectionSet(before, current);
    checkSelectionSet(after, *newText);

    // The new text equals the old exactly when the slice already held the replacement.
    std::u16string scratch;
    std::u16string removed(current.slice(slice.begin, slice.end, scratch));
    // No history entry and no new revision arise here; only the selection changes, and nothing is
    // left to finalize.
    if (removed == replacement) {
        selection = std::move(after);
        freshRevision = 0;
        return;
    }

    // Copied because the history entry below takes over the original.
    TMBSelectionSet installed = after;
    // Has to run before the replacement is moved into the history, since it needs its length.
    moveMarks(writtenEscapes, slice, replacement.size());
    history.record({slice, std::move(removed), std::move(replacement), std::move(before), std::move(after)});
    // Records the old and new text with the lengths of their common beginning and end: replacing
    // [4, 6) in 20 units gives 4 and 14. It must come before text is overwritten.
    lastChange = TMBTextChange{text, newText, slice.begin, current.size() - slice.end};
    text = std::move(newText);
    selection = std::move(installed);
    ++revision;
    freshRevision = revision;
}

void TMBInkBuffer::replace(TMBSlice slice, std::u16string replacement, TMBSelection after)
{
    replace(slice, std::move(replacement), selection, TMBPlainSelectionSet(after));
}

void TMBInkBuffer::apply(const TMBRevision& entry, Direction direction)
{
    const bool backwards = direction == Direction::backwards;
    const TMBPieceText& current = *text;
    const std::u16string& put = backwards ? entry.removed : entry.inserted;
    // What is taken out is what the entry left in the text: with "ab" replaced by "xyz", undo
    // takes 3 units and puts 2, redo takes 2 and puts 3.
    const std::uint64_t taken = (backwards ? entry.inserted : entry.removed).size();
    auto newText = replacementSource(current, entry.slice.begin, taken, put);
    TMBSelectionSet newSelection = backwards ? entry.before : entry.after;

    moveMarks(writtenEscapes, {entry.slice.begin, entry.slice.begin + taken}, put.size());
    // Limited to the end of the text, as the replacement is, so the length of the common end
    // cannot wrap below zero.
    const std::uint64_t resume = entry.slice.begin + std::min<std::uint64_t>(taken, current.size() - entry.slice.begin);
    lastChange = TMBTextChange{text, newText, entry.slice.begin, current.size() - resume};
    text = std::move(newText);
    selection = std::move(newSelection);
    // Undo and redo also count upwards, so a revision number does not return to an earlier value.
    ++revision;
    freshRevision = 0;
}

void TMBInkBuffer::markWritten(TMBSlice slice)
{
    // The marks are kept in order of their beginning, which this search depends on; a mark already
    // present is not added twice.
    const auto at = std::lower_bound(writtenEscapes.begin(), writtenEscapes.end(), slice,
                                     [](TMBSlice a, TMBSlice b) { return a.begin < b.begin; });
    if (at == writtenEscapes.end() || *at != slice)
        writtenEscapes.insert(at, slice);
}

void TMBInkBuffer::adoptWritten(const std::vector<TMBSlice>& marks, TMBSlice region)
{
    // A mark that reaches beyond the region on either side is left out.
    for (const TMBSlice mark : marks)
        if (region.begin <= mark.begin && mark.end <= region.end)
            markWritten(mark);
}

bool TMBInkBuffer::undo()
{
    if (history.cursor() == 0)
        return false;
    // The entry is applied before the cursor moves, since the cursor decides which entry
    // lastApplied gives.
    apply(history.lastApplied(), Direction::backwards);
    history.stepBack();
    return true;
}

bool TMBInkBuffer::redo()
{
    if (history.cursor() >= history.size())
        return false;
    apply(history.nextUndone(), Direction::forwards);
    history.stepForward();
    return true;
}

void TMBInkBuffer::reset(std::u16string newText)
{
    text = std::make_shared<const TMBPieceText>(std::move(newText));
    // The new text counts as saved from the start, and the old history is dropped because its
    // offsets belong to another text.
    savedText = text;
    selection = TMBPlainSelectionSet({0, 0});
    history.clear();
    lastChange.reset();
    writtenEscapes.clear();
    ++revision;
    freshRevision = 0;
}

void TMBInkBuffer::finalizeSelectionSet(std::uint64_t committedRevision, TMBSelectionSet set)
{
    // The edit must be the newest change and the last history entry, with nothing undone, since
    // the entry rewritten below is the last one applied.
    if (freshRevision == 0 || committedRevision != freshRevision || committedRevision != revision ||
        history.cursor() == 0 || history.cursor() != history.size())
        throw std::invalid_argument(finalizationMessage);
    checkSelectionSet(set, *text);
    // The entry is rewritten too, so that a redo restores the finalized selection and not the
    // provisional one.
    history.rewriteLastAfter(set);
    selection = std::move(set);
    freshRevision = 0;
}

void TMBInkBuffer::finalizeSelection(std::uint64_t committedRevision, TMBSelection finalSelection)
{
    finalizeSelectionSet(committedRevision, TMBPlainSelectionSet(finalSelection));
}

} // namespace TMB::Loftra
