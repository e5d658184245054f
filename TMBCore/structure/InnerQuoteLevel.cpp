// Backspace at the start of a paragraph of a quote that stands inside another quote or a list item:
// the paragraph leaves that one quote, as writers expect, and becomes a paragraph of the container
// around it ("> > nested" becomes "> nested"). One ">" goes from each of its lines; the candidate must
// show the same text with every glyph as it was, the paragraph one quote less deep.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {
namespace {

std::size_t quotesOn(const std::vector<const TMBBlock*>& path)
{
    return static_cast<std::size_t>(std::count_if(
        path.begin(), path.end(), [](const TMBBlock* block) { return block->kind == TMBBlockKind::blockQuote; }));
}

std::uint64_t lineStartBefore(const TMBPieceText& source, std::uint64_t offset)
{
    while (offset > 0 && !isLineBreak(source[offset - 1]))
        --offset;
    return offset;
}

} // namespace

bool leaveInnerQuote(TMBLoftraSession& session, const WritingLeaf& leaf, const TMBSelectionSet& before)
{
    const std::vector<const TMBBlock*> path = writingPath(session, leaf.block);
    if (path.size() < 3 || path[path.size() - 2]->kind != TMBBlockKind::blockQuote)
        return false;
    const std::size_t depth = quotesOn(path);
    const TMBPieceText& source = *session.buffer.text;
    // The markers go on a copy of the live session, whose parse then re-reads only the blocks around them.
    // Last line first, so that the offsets of the earlier lines hold. A lazy line has no marker to lose.
    TMBLoftraSession candidate = session;
    for (auto line = leaf.block->lines.rbegin(); line != leaf.block->lines.rend(); ++line) {
        std::size_t seen = 0;
        for (std::uint64_t at = lineStartBefore(source, line->begin); at < line->begin; ++at)
            if (source[at] == u'>' && ++seen == depth) {
                const bool space = at + 1 < line->begin && source[at + 1] == u' ';
                candidate.buffer.replace({at, at + (space ? 2 : 1)}, u"", TMBSelection{at, at});
                break;
            }
    }
    candidate.parse();
    const std::optional<WritingLeaf> moved = writingLeaf(candidate, {leaf.visual.begin, leaf.visual.begin});
    if (*mapOf(candidate).text != *mapOf(session).text || !moved ||
        quotesOn(writingPath(candidate, moved->block)) + 1 != depth ||
        !selectionGlyphsPreserved(session, candidate, {},
                                  // Nothing is inserted; the place names the block the check may keep to.
                                  {.insertAt = leaf.visual.begin,
                                   .insertedLength = 0,
                                   .faceMask = 0,
                                   .set = true,
                                   .headingLoss = std::nullopt,
                                   // Out of its last quote the paragraph's text loses the quote's flag.
                                   .blockFree = leaf.visual}))
        return false;
    session.commitSelectionCandidate(
        candidate, before, candidate.mappedSourceSet(TMBPlainSelectionSet({leaf.visual.begin, leaf.visual.begin})));
    return true;
}

} // namespace TMB::Loftra::detail
