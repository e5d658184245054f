// Backspace or Delete at the line feed before an empty list item, task item or quote line, such as the
// one Return has just made: the whole empty line goes, its marker with it, and the caret is back at the
// end of the text before it. Proven on a fresh session before the one revision is written.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

bool removeEmptyContainerLine(TMBLoftraSession& session, TMBSlice visual, const TMBSelectionSet& before)
{
    const TMBVisualMap& map = mapOf(session);
    const std::u16string_view writing = map.text->view();
    if (visual.end != visual.begin + 1 || writing[visual.begin] != u'\n')
        return false;
    const std::optional<WritingSlot> slot = emptyWritingSlot(session, {visual.end, visual.end});
    const bool emptyItem = slot && slot->owner && slot->owner->kind == TMBBlockKind::listItem &&
                           slot->owner->children.empty();
    if (!emptyItem && !(slot && slot->owner && slot->owner->kind == TMBBlockKind::blockQuote))
        return false;
    const std::u16string_view source = sourceOf(session);
    const std::uint64_t from = map.sourceRange({visual.begin, visual.begin}).begin;
    std::uint64_t to = slot->position;
    while (to < source.size() && source[to] != u'\n' && source[to] != u'\r')
        ++to;
    if (from > slot->position)
        return false;
    std::u16string markdown(source.substr(0, from));
    markdown += source.substr(to);
    const TMBLoftraSession candidate(std::move(markdown));
    std::u16string expected(writing);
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
