// Return in a paragraph or heading whose emphasis is written as inline HTML. The spans the Return
// touches are first rewritten as Markdown delimiters on a candidate, the plain split runs there with
// each half written around the spans it holds whole, and the candidate must show the same glyphs and
// keep every untouched span byte for byte before it becomes one revision.

#include "TMBCore/structure/ReturnKey.h"

#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// The Return selection: the range, in the direction of the writer's selection.
TMBSelectionSet returnSelection(const TMBLoftraSession& session, TMBSlice range)
{
    const TMBSelectionSet current = session.visualSelectionSet();
    TMBSelectionSet selection = TMBPlainSelectionSet({range.begin, range.end});
    if (current.active.caret < current.active.anchor)
        selection.active = {range.end, range.begin};
    return selection;
}

// Whether the Return leaves this span alone.
bool untouched(const TMBNativeHtmlSpan& span, TMBSlice range)
{
    if (range.begin == range.end)
        return span.visual.begin > range.begin || span.visual.end < range.begin;
    return span.visual.end <= range.begin || span.visual.begin >= range.end;
}

// Where a writing offset of the live text lies after the Return: the range gives way to one line feed.
// An offset at the range's begin moves only when `follows` (the begin of a span with text there).
std::uint64_t moved(std::uint64_t offset, TMBSlice range, bool follows)
{
    if (offset >= range.end && range.end > range.begin)
        offset -= range.end - range.begin;
    return offset > range.begin || (offset == range.begin && follows) ? offset + 1 : offset;
}

// The source of a span from its opening tag to its closing tag.
std::u16string_view tagged(const TMBLoftraSession& session, const TMBNativeHtmlSpan& span)
{
    return sourceOf(session).substr(span.opening.begin, span.closing.end - span.opening.begin);
}

// Every span the Return did not touch is in the candidate in the same order at its moved place, with its
// faces and its source from the opening tag to the closing tag unchanged; a span that moves out of a
// heading loses only the heading face.
bool untouchedSpansKept(const TMBLoftraSession& live, const TMBLoftraSession& candidate, TMBSlice range,
                        bool headingLeaf)
{
    const TMBNativeHtmlSpanList& now = mapOf(candidate).htmlSpans;
    std::size_t next = 0;
    for (const TMBNativeHtmlSpan& span : mapOf(live).htmlSpans) {
        if (!untouched(span, range))
            continue;
        if (next == now.size())
            return false;
        const TMBNativeHtmlSpan& kept = now[next++];
        const bool nonEmpty = span.visual.begin < span.visual.end;
        std::uint32_t faces = span.faces;
        std::uint32_t keptFaces = kept.faces;
        if (headingLeaf && span.visual.begin >= range.end) {
            faces &= ~TMBFace::heading;
            keptFaces &= ~TMBFace::heading;
        }
        if (kept.visual.begin != moved(span.visual.begin, range, nonEmpty) ||
            kept.visual.end != moved(span.visual.end, range, false) || keptFaces != faces ||
            tagged(candidate, kept) != tagged(live, span))
            return false;
    }
    return next == now.size();
}

} // namespace

void nativeHtmlReturn(TMBLoftraSession& session, TMBSlice range)
{
    const TMBSelectionSet before = session.buffer.selection;
    const TMBSelectionSet selection = returnSelection(session, range);
    (void)session.mappedSourceSet(selection); // throws when the range has no place in the source
    const std::optional<WritingLeaf> leaf = writingLeaf(session, range);
    if (!leaf)
        throw std::invalid_argument("HTML Return requires one actual writing owner");

    // The candidate is the session with the adopted spans replaced, so that its parse and the proofs
    // below read only the paragraph the Return splits.
    const std::optional<SourceReplacement> adopted = adoptedHtmlFrames(session, {range}, TMBCaretAdoption::caretsToo);
    TMBLoftraSession candidate = adopted ? sessionWithReplacement(session, *adopted) : session;
    candidate.selectVisualSet(selection);
    insertParagraphImpl(candidate, range, ReturnRoute::nativeHtml);

    const bool heading = leaf->block->kind == TMBBlockKind::heading;
    // The glyphs after the Return leave a heading, unless the Return stood before its first glyph and
    // an empty line went in before the heading.
    const bool leavesHeading = heading && range.begin > leaf->visual.begin;
    const GlyphExpectation glyphs{
        .insertAt = range.begin,
        .insertedLength = 1,
        .faceMask = 0,
        .set = true,
        .headingLoss = leavesHeading ? std::optional<TMBSlice>(TMBSlice{range.end, leaf->visual.end}) : std::nullopt,
        .blockFree = std::nullopt};
    const TMBLoftraSession lineBreaks(u"\n\n");
    if (!writesReturn(*mapOf(session).text, *mapOf(candidate).text, range) ||
        !selectionGlyphsPreserved(session, candidate, selection.spans, glyphs) ||
        !writingZeroAtomsPreserved(session, candidate, selection, range.begin, lineBreaks, false))
        throw std::invalid_argument("HTML Return changed surviving glyphs or zero metadata");
    if (!untouchedSpansKept(session, candidate, range, heading))
        throw std::invalid_argument("HTML Return changed an untouched native frame");

    const TMBSelectionSet after = candidate.mappedSourceSet(TMBPlainSelectionSet({range.begin + 1, range.begin + 1}));
    session.commitSelectionCandidate(candidate, before, after);
}

} // namespace TMB::Loftra::detail
