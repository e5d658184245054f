// Deleting the whole text of a line that Markdown cannot leave empty in place: a one-line paragraph in a
// quote ("> a" over a blank ">" line), or the first line of a wrapped paragraph ("q" of "q" / "more").
// The writer still sees the emptied line, but a quote line that holds only its marker is no paragraph
// (it would vanish into the blank line below), and no paragraph starts with an empty line. The emptied
// line is written as the blank lines (with the quote's marker) that the page shows as one empty line,
// the fewest that prove, marker alone before marker and blank; the rest of a wrapped paragraph becomes
// the paragraph after it. Every other glyph must keep its place and faces.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {
namespace {

// Blank quote lines tried for one emptied line: one more than the separating line, up to a pair.
constexpr std::size_t mostBlankLines = 3;

bool quotePrefix(std::u16string_view prefix)
{
    return prefix.find(u'>') != std::u16string_view::npos &&
           std::all_of(prefix.begin(), prefix.end(), [](char16_t unit) { return unit == u'>' || unit == u' '; });
}

// The first of several lines of the leaf, or in a quote the whole text of a one-line leaf (an emptied
// paragraph of the document itself is already kept by the ordinary edit).
bool emptiedLine(const TMBPieceText& writing, const WritingLeaf& leaf, TMBSlice visual)
{
    const bool firstLine =
        visual.begin == leaf.visual.begin && visual.end < leaf.visual.end && writing[visual.end] == u'\n';
    return firstLine || (leaf.contextual && visual == leaf.visual);
}

} // namespace

bool keepEmptiedLine(TMBLoftraSession& session, TMBSlice visual, const TMBSelectionSet& before)
{
    // The deleted units and the one after them decide most deletions: the writing text is joined only for
    // an emptied line.
    const TMBPieceText& shown = *mapOf(session).text;
    const std::optional<WritingLeaf> leaf = writingLeaf(session, visual);
    std::u16string scratch;
    // A formula, image or other object is deleted by its own edits.
    if (visual.begin == visual.end || !leaf || leaf->block->kind != TMBBlockKind::paragraph ||
        shown.slice(visual.begin, visual.end, scratch).find(TMBObjectReplacement) != std::u16string_view::npos ||
        !emptiedLine(shown, *leaf, visual))
        return false;
    const std::u16string_view source = sourceOf(session);
    const TMBSlice text = mapOf(session).sourceRange(visual);
    std::uint64_t lineStart = text.begin;
    while (lineStart > 0 && !isLineBreak(source[lineStart - 1]))
        --lineStart;
    std::uint64_t lineEnd = text.end;
    while (lineEnd < source.size() && !isLineBreak(source[lineEnd]))
        ++lineEnd;
    const std::u16string_view prefix = source.substr(lineStart, text.begin - lineStart);
    const std::u16string_view rest = source.substr(text.end, lineEnd - text.end);
    const bool framed = leaf->contextual ? quotePrefix(prefix) : prefix.empty();
    if (!framed || rest.find_first_not_of(u" \t") != std::u16string_view::npos)
        return false;

    const std::u16string_view writing = shown.view();
    std::u16string expected(writing.substr(0, visual.begin));
    expected += writing.substr(visual.end);
    const auto proves = [&](const TMBLoftraSession& candidate) {
        return *mapOf(candidate).text == expected &&
               selectionGlyphsPreserved(session, candidate, {visual},
                                        {.insertAt = visual.begin,
                                         .insertedLength = 0,
                                         .faceMask = 0,
                                         .set = true,
                                         .headingLoss = std::nullopt,
                                         .blockFree = std::nullopt});
    };
    // Where the plain deletion already keeps the line, the ordinary edit writes it.
    std::u16string plain(source);
    plain.erase(text.begin, text.end - text.begin);
    if (proves(TMBLoftraSession(std::move(plain))))
        return false;
    std::u16string trimmed(prefix);
    while (!trimmed.empty() && trimmed.back() == u' ')
        trimmed.pop_back();
    const std::u16string lineEnding = lineEndingAt(source, lineStart);
    for (std::size_t lines = 1; lines <= mostBlankLines; ++lines)
        for (const std::u16string& blank : {trimmed, std::u16string(prefix)}) {
            std::u16string written = blank;
            for (std::size_t more = 1; more < lines; ++more)
                written += lineEnding + blank;
            std::u16string markdown(source);
            markdown.replace(lineStart, lineEnd - lineStart, written);
            const TMBLoftraSession candidate(std::move(markdown));
            if (proves(candidate)) {
                session.commitSelectionCandidate(
                    candidate, before,
                    candidate.mappedSourceSet(TMBPlainSelectionSet({visual.begin, visual.begin})));
                return true;
            }
        }
    return false;
}

} // namespace TMB::Loftra::detail
