// Typing in a paragraph or heading that shows inline HTML emphasis ("<em>", "<strong>" around plain
// text). The tags are hidden in the writing view, so an edit there must leave them byte for byte: the
// typed text goes into the source as an escaped literal at the mapped range, and the candidate must keep
// every tag, its position and its face. What would move, cut or cross a tag, or break such a paragraph
// into lines, changes HTML structure and is left to the source pane. Splitting such a block writes each
// half from writing pieces in which a span the half holds whole keeps its exact source.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

constexpr const char* htmlStructureRefusal = "Use Source to change inline HTML structure";
constexpr const char* htmlEditRefusal = "Inline HTML edit cannot preserve its tags, glyphs or metadata";

bool touches(TMBSlice writing, const TMBNativeHtmlSpan& span)
{
    const TMBSlice shown = span.visual;
    if (writing.begin == writing.end)
        return shown.begin <= writing.begin && writing.begin <= shown.end;
    return (writing.begin < shown.end && shown.begin < writing.end) ||
           (shown.begin == shown.end && writing.begin <= shown.begin && shown.begin < writing.end);
}

bool spanInside(const TMBNativeHtmlSpan& span, TMBSlice blockSource)
{
    return blockSource.begin <= span.opening.begin && span.closing.end <= blockSource.end;
}

bool anySpanInside(const TMBVisualMap& map, TMBSlice blockSource)
{
    return std::any_of(map.htmlSpans.begin(), map.htmlSpans.end(),
                       [&](const TMBNativeHtmlSpan& span) { return spanInside(span, blockSource); });
}

bool overlaps(TMBSlice a, TMBSlice b)
{
    return a.begin < b.end && b.begin < a.end;
}

std::u16string_view sliceOf(std::u16string_view text, TMBSlice slice)
{
    return text.substr(slice.begin, slice.end - slice.begin);
}

// The candidate keeps every span: same tags at the same (shifted) places, same faces.
bool sameSpans(const TMBLoftraSession& session, const TMBLoftraSession& candidate, TMBSlice edited,
               std::uint64_t insertedLength)
{
    const auto& old = mapOf(session).htmlSpans;
    const auto& now = mapOf(candidate).htmlSpans;
    if (old.size() != now.size())
        return false;
    const auto moved = [&](TMBSlice tag) {
        if (tag.end <= edited.begin)
            return tag;
        return TMBSlice{tag.begin - (edited.end - edited.begin) + insertedLength,
                        tag.end - (edited.end - edited.begin) + insertedLength};
    };
    const std::u16string_view oldSource = sourceOf(session);
    const std::u16string_view newSource = sourceOf(candidate);
    for (std::size_t k = 0; k < old.size(); ++k) {
        const TMBSlice opening = moved(old[k].opening);
        const TMBSlice closing = moved(old[k].closing);
        if (now[k].opening != opening || now[k].closing != closing || now[k].faces != old[k].faces ||
            sliceOf(newSource, opening) != sliceOf(oldSource, old[k].opening) ||
            sliceOf(newSource, closing) != sliceOf(oldSource, old[k].closing))
            return false;
    }
    return true;
}

void appendPieces(std::vector<WritingPiece>& pieces, const TMBLoftraSession& session, TMBSlice writing)
{
    if (writing.begin == writing.end)
        return;
    std::vector<WritingPiece> more =
        writingPieces(session, {writing}, {.inlineReferences = false, .trustedContext = true, .withSource = true});
    pieces.insert(pieces.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The span as one piece: its text and face, written as its own source.
WritingPiece spanPiece(const TMBLoftraSession& session, const TMBNativeHtmlSpan& span)
{
    constexpr std::uint32_t blockContext = TMBFace::heading | TMBFace::quote | TMBFace::footnoteDefinition;
    const TMBSlice whole{span.opening.begin, span.closing.end};
    WritingPiece piece;
    piece.text = sliceOf(*mapOf(session).text, span.visual);
    piece.face = span.faces & ~blockContext;
    piece.rawMarkdown = sliceOf(sourceOf(session), whole);
    piece.rawFaces = sliceOf(sourceOf(session), span.opening) == u"<em>" ? TMBFace::emphasis : TMBFace::strong;
    piece.source = whole;
    return piece;
}

} // namespace

std::vector<WritingPiece> nativeHtmlWritingPieces(const TMBLoftraSession& session, TMBSlice writing,
                                                  const TMBNativeHtmlSpanList& spans)
{
    std::vector<WritingPiece> pieces;
    std::uint64_t cursor = writing.begin;
    for (const TMBNativeHtmlSpan& span : spans) {
        if (span.visual.begin < cursor || writing.end < span.visual.end)
            continue;
        appendPieces(pieces, session, {cursor, span.visual.begin});
        pieces.push_back(spanPiece(session, span));
        cursor = span.visual.end;
    }
    appendPieces(pieces, session, {cursor, writing.end});
    return pieces;
}

std::u16string nativeHtmlSurvivor(const TMBLoftraSession& session, TMBSlice writing, CaretSide side)
{
    const TMBVisualMap& map = mapOf(session);
    std::vector<WritingPiece> pieces = nativeHtmlWritingPieces(session, writing, map.htmlSpans);
    const std::uint64_t caret = side == CaretSide::after ? writing.begin : writing.end;
    const std::uint64_t caretSource = map.sourceRange({caret, caret}).begin;
    // An empty link or an empty span has no glyph: at the caret it would lie in both halves, so it goes to
    // the one its source lies in.
    std::erase_if(pieces, [&](const WritingPiece& piece) {
        const bool glyphless = !piece.rawToken.empty() || (!piece.rawMarkdown.empty() && piece.text.empty());
        if (!glyphless || !piece.source || map.visualOffset(piece.source->begin) != caret)
            return false;
        const bool sourceAfterCaret = piece.source->begin >= caretSource;
        return side == CaretSide::before ? sourceAfterCaret : !sourceAfterCaret;
    });
    return writingSerialize(pieces, FaceMarkup::delimiters);
}

bool nativeHtmlIntersects(const TMBLoftraSession& session, TMBSlice writing)
{
    const auto& spans = mapOf(session).htmlSpans;
    return std::any_of(spans.begin(), spans.end(),
                       [&](const TMBNativeHtmlSpan& span) { return touches(writing, span); });
}

bool nativeHtmlWritingBlock(const TMBLoftraSession& session, TMBSlice writing)
{
    const TMBVisualMap& map = mapOf(session);
    if (map.htmlSpans.empty())
        return false;
    const bool caret = writing.begin == writing.end;
    // A block that meets the range reaches it: only those are read.
    return anyRecordReaching(map.blocks, writing, [&](const TMBVisualBlock& block) {
        if (!isKind(block, TMBBlockKind::paragraph) && !isKind(block, TMBBlockKind::heading))
            return false;
        const bool meets = caret ? block.visual.begin <= writing.begin && writing.begin <= block.visual.end
                                 : writing.begin < block.visual.end && block.visual.begin < writing.end;
        return meets && anySpanInside(map, block.source);
    });
}

bool nativeHtmlLeafAround(const TMBLoftraSession& session, TMBSlice writing)
{
    const TMBVisualMap& map = mapOf(session);
    if (map.htmlSpans.empty())
        return false;
    // Block records stand in writing order, their ends ascending, and paragraphs and headings never
    // overlap: those that hold the slice come from the first record ending at or after its end, before
    // the first paragraph or heading that starts past its begin. Only those few are read.
    const TMBVisualBlockList& blocks = map.blocks;
    for (std::size_t i = blocks.partitionPoint([&](const TMBVisualBlock& block) { return block.visual.end < writing.end; });
         i < blocks.size(); ++i) {
        const TMBVisualBlock& block = blocks[i];
        if (!isKind(block, TMBBlockKind::paragraph) && !isKind(block, TMBBlockKind::heading))
            continue;
        if (block.visual.begin > writing.begin)
            return false;
        if (anySpanInside(map, block.source))
            return true;
    }
    return false;
}

bool replaceNativeHtml(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text)
{
    const TMBVisualMap& map = mapOf(session);
    if (map.htmlSpans.empty())
        return false;
    // The leaf is looked for (a walk of the document) only where a leaf around the edit holds a span.
    const std::optional<WritingLeaf> leaf =
        nativeHtmlLeafAround(session, visual) ? writingLeaf(session, visual) : std::nullopt;
    if (!leaf || !anySpanInside(map, leaf->block->source)) {
        if (nativeHtmlIntersects(session, visual))
            throw std::invalid_argument(htmlStructureRefusal);
        return false;
    }
    if (holdsLineBreak(text))
        throw std::invalid_argument(htmlStructureRefusal);
    const TMBSlice source = map.sourceRange(visual);
    for (const TMBNativeHtmlSpan& span : map.htmlSpans)
        if (overlaps(source, span.opening) || overlaps(source, span.closing))
            throw std::invalid_argument(htmlStructureRefusal);
    if (visual.begin == visual.end && text.empty())
        return true;

    // Parsed from the session: the paragraph is re-read alone, and its receipt lets the glyph proof read
    // only that paragraph.
    const std::u16string literal = TMBMarkdownTextLiteral(text);
    TMBLoftraSession candidate = session;
    const std::uint64_t caret = source.begin + literal.size();
    candidate.buffer.replace(source, literal, TMBSelection{caret, caret});
    candidate.parse();
    const GlyphExpectation glyphs{.insertAt = visual.begin,
                                  .insertedLength = text.size(),
                                  .faceMask = 0,
                                  .set = true,
                                  .headingLoss = std::nullopt,
                                  .blockFree = std::nullopt};
    if (!sameSpans(session, candidate, source, literal.size()) || !writingReplaced(session, candidate, visual, text) ||
        !selectionGlyphsPreserved(session, candidate, {visual}, glyphs))
        throw std::invalid_argument(htmlEditRefusal);
    session.commitSelectionCandidate(candidate, session.buffer.selection,
                                     caretAfterWritingEdit(candidate, visual.begin + text.size()));
    return true;
}

} // namespace TMB::Loftra::detail
