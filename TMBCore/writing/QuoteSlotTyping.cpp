// Text typed on a blank line of a block quote. The page shows that line as an empty paragraph of its
// own, but text written straight after its ">" continues the paragraph above or below it ("> a", ">x"
// reads as one paragraph "a x"). So the typed text gets a quote line of its own, with a blank quote line
// kept on each side where a neighbouring paragraph would otherwise take it in; the first placement that
// reads back as its own paragraph, every other glyph as it was, is written.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// The typed text is a paragraph of its own exactly where the empty one was.
bool ownParagraphAt(const TMBLoftraSession& candidate, TMBSlice typed)
{
    const auto& blocks = mapOf(candidate).blocks;
    return std::any_of(blocks.begin(), blocks.end(), [&](const TMBVisualBlock& block) {
        return isKind(block, TMBBlockKind::paragraph) && block.visual == typed;
    });
}

} // namespace

bool typeIntoQuoteSlot(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                       const TMBSelectionSet& before)
{
    if (visual.begin != visual.end || text.empty() || holdsLineBreak(text))
        return false;
    const std::optional<WritingSlot> slot = emptyWritingSlot(session, visual);
    if (!slot || !slot->owner || slot->owner->kind != TMBBlockKind::blockQuote)
        return false;
    const std::u16string_view source = sourceOf(session);
    const std::u16string ending(firstLineEnding(source));
    const std::u16string prefix = writingPrefix(session, slot->owner);
    const std::u16string blankLine = withoutTrailingBlanks(prefix);
    const std::u16string literal = TMBMarkdownTextLiteral(text);
    // At the slot (just after the blank line's ">"): the text there, on a new line after the blank one,
    // or on a new line with another blank quote line after it.
    const std::u16string placements[] = {
        literal,
        ending + prefix + literal,
        ending + prefix + literal + ending + blankLine,
    };
    const std::u16string expected = [&] {
        std::u16string writing(mapOf(session).text->view());
        writing.insert(visual.begin, text);
        return writing;
    }();
    const TMBSlice typed{visual.begin, visual.begin + text.size()};
    for (const std::u16string& placement : placements) {
        std::u16string markdown(source);
        markdown.insert(slot->position, placement);
        const TMBLoftraSession candidate(std::move(markdown));
        if (*mapOf(candidate).text != expected || !ownParagraphAt(candidate, typed) ||
            !selectionGlyphsPreserved(session, candidate, {visual},
                                      {.insertAt = visual.begin,
                                       .insertedLength = text.size(),
                                       .faceMask = 0,
                                       .set = true,
                                       .headingLoss = std::nullopt,
                                       .blockFree = std::nullopt}))
            continue;
        session.commitSelectionCandidate(candidate, before, caretAfterWritingEdit(candidate, typed.end));
        return true;
    }
    throw std::invalid_argument("Text typed on the blank quote line would join a neighbouring paragraph");
}

} // namespace TMB::Loftra::detail
