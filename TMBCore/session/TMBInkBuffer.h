#pragma once
// The editable Markdown source of one session: current and saved text as shared immutable texts,
// the selection, the undo history, and a counter that numbers every change of the text so that
// prepared results can tell whether they are stale. The buffer knows nothing of Markdown.

#include "TMBCore/session/TMBPieceText.h"
#include "TMBCore/session/TMBRevisionHistory.h"
#include "TMBCore/session/TMBSelection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// What the buffer knows about its last change of text: `from` (the text before it) and `to` (the
// text it made) agree on at least `prefix` leading and `suffix` trailing units. It lets the session
// find the changed span without comparing whole texts; the pointers are weak so no text is kept alive.
struct TMBTextChange {
    std::weak_ptr<const TMBPieceText> from;
    std::weak_ptr<const TMBPieceText> to;
    std::uint64_t prefix = 0;
    std::uint64_t suffix = 0;
};

struct TMBInkBuffer {
    // Each revision shares all it did not change with the one before; undo holds the change alone.
    std::shared_ptr<const TMBPieceText> text;      // never changed in place
    std::shared_ptr<const TMBPieceText> savedText; // the writing document moves it to `text` on save
    TMBSelectionSet selection;
    TMBRevisionHistory history;      // its cursor() counts the applied entries
    std::uint64_t revision = 0;      // grows by one with every change of the text
    std::uint64_t freshRevision = 0; // `revision` right after a text-changing replace, else 0
    std::optional<TMBTextChange> lastChange;
    // Slices the editor marked as escapes it wrote itself (the writer and the file wrote the others), in
    // order. Every change of the text moves the marks after it and forgets the marks it touches; a reset
    // forgets them all. Only marked escapes are ever written plainly again.
    std::vector<TMBSlice> writtenEscapes;

    explicit TMBInkBuffer(std::u16string initialText);

    bool boundary(std::uint64_t offset) const;

    void select(TMBSelection selection);
    void selectSet(TMBSelectionSet set);

    // Replaces `slice` by `replacement` as one revision; leaves everything as it was when it throws.
    void replace(TMBSlice slice, std::u16string replacement, TMBSelectionSet before, TMBSelectionSet after);
    // The same when the caller already holds the resulting text (a candidate's): `result` becomes the
    // text instead of a new copy. It must equal the text the replacement makes.
    void replace(TMBSlice slice, std::u16string replacement, TMBSelectionSet before, TMBSelectionSet after,
                 std::shared_ptr<const TMBPieceText> result);
    // The same with the current selection before and the plain set of `after` after.
    void replace(TMBSlice slice, std::u16string replacement, TMBSelection after);

    void markWritten(TMBSlice slice);
    // Takes over the marks of `marks` (a candidate's, over the same text) that lie inside `region`.
    void adoptWritten(const std::vector<TMBSlice>& marks, TMBSlice region);

    // Applies a revision backwards (undo) or forwards (redo) without validation.
    enum class Direction { backwards, forwards };
    void apply(const TMBRevision& entry, Direction direction);
    bool undo();
    bool redo();
    // New text as current and saved text, caret at 0, no history.
    void reset(std::u16string newText);

    // Rewrites the final selection of the revision just committed, once.
    void finalizeSelectionSet(std::uint64_t committedRevision, TMBSelectionSet set);
    void finalizeSelection(std::uint64_t committedRevision, TMBSelection selection);

    // Each check reads a session's text only around the offsets it checks.
    static TMBSelection checkSelection(TMBSelection selection, std::u16string_view source);
    static TMBSelection checkSelection(TMBSelection selection, const TMBPieceText& source);
    static void checkSelectionSet(const TMBSelectionSet& set, std::u16string_view source);
    static void checkSelectionSet(const TMBSelectionSet& set, const TMBPieceText& source);
    static void checkReplacement(TMBSlice slice, std::u16string_view replacement, std::u16string_view source);
    static void checkReplacement(TMBSlice slice, std::u16string_view replacement, const TMBPieceText& source);
};

// Whether `offset` lies in `text` and does not stand between the two units of a surrogate pair.
bool TMBScalarBoundary(std::u16string_view text, std::uint64_t offset);
bool TMBScalarBoundary(const TMBPieceText& text, std::uint64_t offset);

} // namespace TMB::Loftra
