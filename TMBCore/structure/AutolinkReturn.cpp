// Return inside the text of an autolink ("<https://example.org/a>"). The autolink's address is its
// text, so each half keeps what it reads as: on a candidate the autolink is first cut in two at the
// Return (each half an autolink of its own text where it is an address, plain text where it is not),
// the plain split runs there, and every glyph outside the Return must keep its faces and link before the
// candidate becomes one revision. "See <https://example.org/a> now." with Return after "exa" gives
// "See <https://exa>" and "mple.org/a now.".

#include "TMBCore/structure/ReturnKey.h"

#include <stdexcept>

namespace TMB::Loftra::detail {

bool autolinkReturn(TMBLoftraSession& session, TMBSlice range)
{
    const std::optional<TMBLoftraSession> cut = autolinksCutAt(session, range);
    if (!cut)
        return false;
    const std::optional<WritingLeaf> leaf = writingLeaf(session, range);
    if (!leaf)
        return false;
    TMBLoftraSession candidate = *cut;
    insertParagraphImpl(candidate, range, ReturnRoute::plain);

    const std::u16string_view writing = mapOf(session).text->view();
    const std::u16string expected =
        std::u16string(writing.substr(0, range.begin)) + u'\n' + std::u16string(writing.substr(range.end));
    // The glyphs after the Return leave a heading.
    const bool leavesHeading = leaf->block->kind == TMBBlockKind::heading && range.begin > leaf->visual.begin;
    const GlyphExpectation glyphs{
        .insertAt = range.begin,
        .insertedLength = 1,
        .faceMask = 0,
        .set = true,
        .headingLoss = leavesHeading ? std::optional<TMBSlice>(TMBSlice{range.end, leaf->visual.end}) : std::nullopt,
        .blockFree = std::nullopt};
    if (*mapOf(candidate).text != expected || !selectionGlyphsPreserved(*cut, candidate, {range}, glyphs))
        throw std::invalid_argument("Paragraph split would change surviving visible text");
    const TMBSelectionSet before = session.buffer.selection;
    session.commitSelectionCandidate(
        candidate, before, candidate.mappedSourceSet(TMBPlainSelectionSet({range.begin + 1, range.begin + 1})));
    return true;
}

} // namespace TMB::Loftra::detail
