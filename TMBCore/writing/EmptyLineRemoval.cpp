// Backspace or Delete at the line feed next to an empty list item, task item or quote line, such as the
// one Return has just made: the whole empty line goes, its marker with it, and the caret stays where the
// line feed was. Proven on a fresh session before the one revision is written.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

bool removeEmptyContainerLine(TMBLoftraSession& session, TMBSlice visual, const TMBSelectionSet& before)
{
    const TMBVisualMap& map = mapOf(session);
    // One unit decides most deletions.
    if (visual.end != visual.begin + 1 || (*map.text)[visual.begin] != u'\n')
        return false;
    // The empty line after the line feed (Backspace after Return), or before it (Backspace at the start
    // of the text that follows an empty line).
    const auto emptyLineAt = [&](std::uint64_t at) -> std::optional<WritingSlot> {
        std::optional<WritingSlot> slot = emptyWritingSlot(session, {at, at});
        const bool emptyItem = slot && slot->owner && slot->owner->kind == TMBBlockKind::listItem &&
                               slot->owner->children.empty();
        if (emptyItem || (slot && slot->owner && slot->owner->kind == TMBBlockKind::blockQuote))
            return slot;
        return std::nullopt;
    };
    const std::u16string_view source = sourceOf(session);
    const auto lineEnd = [&](std::uint64_t at) {
        while (at < source.size() && source[at] != u'\n' && source[at] != u'\r')
            ++at;
        return at;
    };
    TMBSlice removed;
    if (const std::optional<WritingSlot> after = emptyLineAt(visual.end)) {
        removed = {map.sourceRange({visual.begin, visual.begin}).begin, lineEnd(after->position)};
    } else if (const std::optional<WritingSlot> earlier = emptyLineAt(visual.begin)) {
        std::uint64_t lineStart = earlier->position;
        while (lineStart > 0 && source[lineStart - 1] != u'\n' && source[lineStart - 1] != u'\r')
            --lineStart;
        std::uint64_t end = lineEnd(earlier->position);
        if (source.substr(end, 2) == u"\r\n")
            end += 2;
        else if (end < source.size())
            ++end;
        removed = {lineStart, end};
    } else {
        return false;
    }
    if (removed.begin > removed.end)
        return false;
    std::u16string markdown(source.substr(0, removed.begin));
    markdown += source.substr(removed.end);
    const TMBLoftraSession candidate(std::move(markdown));
    // Joined only here: a long document's writing text is in pieces, and most line feeds have no empty
    // line beside them.
    std::u16string expected(map.text->view());
    expected.erase(visual.begin, 1);
    if (*mapOf(candidate).text != expected ||
        !selectionGlyphsPreserved(session, candidate, {visual},
                                  {.insertAt = visual.begin,
                                   .insertedLength = 0,
                                   .faceMask = 0,
                                   .set = true,
                                   .headingLoss = std::nullopt,
                                   .blockFree = std::nullopt}))
        return false;
    session.commitSelectionCandidate(candidate, before, caretAfterWritingEdit(candidate, visual.begin));
    return true;
}

} // namespace TMB::Loftra::detail
