// A selection of several writing ranges replaced by one text: the text takes the place of the first
// range and every later range is deleted, as one revision. The special paths come first (deleting inside
// inline HTML, rewriting a paragraph that holds inline HTML, blank paragraphs, whole structures, owned
// separators, merges across blocks); otherwise the ranges are replaced one by one on a candidate, from
// the last to the first so earlier offsets stay valid, the inserted glyphs are made plain, and the whole
// result is proved before it is committed.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

// Holds a bare caret with no spans, in writing offsets. Callers map it through the candidate's own
// mappedSourceSet, so the source position is worked out against the edited text and not the old
// one.
TMBSelectionSet caretSet(std::uint64_t offset)
{
    TMBSelectionSet set;
    set.active = {offset, offset};
    return set;
}

// Ranges are half-open: {2,5} and {5,8} only touch, so they do not overlap. An empty range counts
// strictly inside the other but not at its edge: {3,3} meets {2,5}, {2,2} does not.
bool overlaps(TMBSlice a, TMBSlice b)
{
    return a.begin < b.end && b.begin < a.end;
}

// Whether the selection reaches a paragraph or heading whose source holds an inline HTML span.
void guardHtmlParagraphs(const TMBVisualMap& map, const TMBSelectionSet& visual)
{
    if (map.htmlSpans.empty())
        return;
    // With no spans the caret stands in as an empty range, so plain typing is guarded too.
    std::vector<TMBSlice> reached = visual.spans;
    if (reached.empty())
        reached.push_back({visual.active.caret, visual.active.caret});
    for (const TMBVisualBlock& block : map.blocks) {
        if (!isKind(block, TMBBlockKind::paragraph) && !isKind(block, TMBBlockKind::heading))
            continue;
        const bool meets = std::any_of(reached.begin(), reached.end(), [&](TMBSlice range) {
            // A caret is tested with both block ends included, because overlaps would miss one
            // standing at the very start or end of the block.
            return range.begin == range.end ? block.visual.begin <= range.begin && range.begin <= block.visual.end
                                            : overlaps(range, block.visual);
        });
        if (!meets)
            continue;
        // A span belongs to the block only when both its tags lie within the block's source. The
        // refusal is a throw, so the caller needs no result to check.
        for (const TMBNativeHtmlSpan& span : map.htmlSpans)
            if (block.source.begin <= span.opening.begin && span.closing.end <= block.source.end)
                throw std::invalid_argument("Use Source to change inline HTML structure");
    }
}

bool facedRunIn(const TMBVisualMap& map, TMBSlice range)
{
    return std::any_of(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& run) {
        return overlaps(run.visual, range) && (run.faces & formattingFaces);
    });
}

// A reference-style link of the leaf that the selection touches: typing there goes through the paste,
// which keeps the link's reference.
bool touchesReferenceLink(const TMBLoftraSession& session, const TMBBlock& leaf, const TMBSelectionSet& visual,
                          std::uint64_t p)
{
    const TMBVisualMap& map = mapOf(session);
    const std::u16string_view source = sourceOf(session);
    bool touched = false;
    walkInlines(leaf.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
        if (node.kind == TMBInlineKind::image)
            return std::nullopt;
        if (node.kind != TMBInlineKind::link || touched)
            return 0;
        // Judged from the source characters: "[a][b]", "[a][]" and "[a]" pass, "[a](u)" fails on
        // the "](" after its content, and "<u>" fails because it does not start with a bracket.
        const bool referenceStyle =
            source.substr(node.source.begin).starts_with(u"[") && !source.substr(node.content.end).starts_with(u"](");
        if (!referenceStyle)
            return 0;
        const TMBSlice writing{map.visualOffset(node.source.begin), map.visualOffset(node.source.end)};
        if (!visual.spans.empty()) {
            touched = std::any_of(visual.spans.begin(), visual.spans.end(),
                                  [&](TMBSlice span) { return overlaps(span, writing); });
        } else if (writing.begin != writing.end) {
            // The caret is compared in source offsets, since hidden brackets share a writing
            // offset with the text beside them. Both content ends count as inside, and a link with
            // no visible width is passed over.
            const std::uint64_t caret = map.sourceRange({p, p}).begin;
            touched = node.content.begin <= caret && caret <= node.content.end;
        }
        return 0;
    });
    return touched;
}

// Collects only direct children of the root, so paragraphs inside quotes or lists are left out.
// The pointers lead into the session's own tree and hold only while that session is not parsed
// again; the caller edits a copy meanwhile.
std::vector<const TMBBlock*> rootLeavesReached(const TMBLoftraSession& session, const TMBSelectionSet& visual,
                                               std::uint64_t p)
{
    std::vector<const TMBBlock*> blocks;
    const TMBVisualMap& map = mapOf(session);
    for (const TMBBlock& block : rootOf(session).children) {
        if (block.kind != TMBBlockKind::paragraph && block.kind != TMBBlockKind::heading)
            continue;
        // Tree blocks carry source ranges and map blocks carry writing ranges as well, so the two
        // are paired by equal kind and source to learn where the block is shown.
        const auto shown = std::find_if(map.blocks.begin(), map.blocks.end(), [&](const TMBVisualBlock& candidate) {
            return candidate.kind == block.kind && candidate.source == block.source;
        });
        if (shown == map.blocks.end())
            continue;
        const bool reached = (shown->visual.begin <= p && p <= shown->visual.end) ||
                             std::any_of(visual.spans.begin(), visual.spans.end(),
                                         [&](TMBSlice span) { return overlaps(span, shown->visual); });
        if (reached)
            blocks.push_back(&block);
    }
    return blocks;
}

} // namespace
} // namespace detail

void TMBLoftraSession::replaceVisualSelectionSet(TMBSelectionSet visual, std::u16string text)
{
    using namespace detail;
    const TMBVisualMap& map = mapOf(*this);

    if (text.empty() && visual.spans.size() == 1 && visual.spans.front().begin < visual.spans.front().end) {
        const TMBSlice span = visual.spans.front();
        // The bounds are inclusive, so deleting the whole shown text of a span also takes this
        // path, ahead of the guard below that would refuse it.
        const bool insideHtml =
            std::any_of(map.htmlSpans.begin(), map.htmlSpans.end(), [&](const TMBNativeHtmlSpan& html) {
                return html.visual.begin <= span.begin && span.end <= html.visual.end;
            });
        if (insideHtml) {
            const TMBSelectionSet before = mappedSourceSet(visual);
            TMBLoftraSession candidate = *this;
            candidate.replaceVisual(span, u"");
            commitSelectionCandidate(candidate, before, candidate.buffer.selection);
            return;
        }
    }
    if (visual.spans.size() > 1 && rewriteNativeHtmlWriting(visual, text, TMBInsertedText::typed))
        return;
    guardHtmlParagraphs(map, visual);

    TMBSelectionSet before = mappedSourceSet(visual);
    // Taking the front span as the insertion point relies on the spans being disjoint and in
    // ascending order; the backward loops below rely on it too.
    const std::uint64_t p = visual.spans.empty() ? visual.active.caret : visual.spans.front().begin;
    const std::u16string typed = normalizedLineBreaks(text);
    const bool multiline = holdsLineBreak(typed);
    // When the request is the selection already in place, its exact source offsets are recorded
    // instead of ones mapped back from writing offsets.
    if (multiline && visualSelectionSet() == visual)
        before = buffer.selection;

    if (replaceOwnedMultiline(*this, visual, typed, before) || replaceStructuredSelection(*this, visual, typed, before))
        return;
    if (typed.empty() && eraseOwnedSeparator(*this, visual, before))
        return;
    // Later ranges all lie after the first, so deleting them never shifts this caret: p = 3 with
    // "ab" typed gives 5 however much is removed further on.
    const std::uint64_t e = p + typed.size();
    if (const std::optional<std::u16string> markdown = writingCohort(*this, visual, typed, false)) {
        const TMBLoftraSession candidate(*markdown);
        commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(caretSet(e)));
        return;
    }
    const TMBSlice first = visual.spans.empty() ? TMBSlice{p, p} : visual.spans.front();
    // Only a caret or a single range goes this way; text with line breaks over several ranges
    // falls through to the range-by-range path.
    if (multiline && visual.spans.size() <= 1) {
        TMBLoftraSession candidate = *this;
        candidate.selectVisualSet(visual);
        candidate.replaceVisual(first, text);
        commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(caretSet(e)));
        return;
    }
    if (!typed.empty() && !multiline) {
        const std::optional<WritingLeaf> leaf = writingLeaf(*this, first);
        if (leaf && leaf->contextual && leaf->block->lines.size() == 1) {
            const std::vector<WritingAncestor> frames = writingAncestors(*this, leaf->block);
            const bool quoted = std::any_of(frames.begin(), frames.end(), [](const WritingAncestor& frame) {
                return frame.kind == TMBBlockKind::blockQuote;
            });
            // With no spans this holds trivially, so a lone caret qualifies as well.
            const bool inside = std::all_of(visual.spans.begin(), visual.spans.end(), [&](TMBSlice span) {
                return leaf->visual.begin <= span.begin && span.end <= leaf->visual.end;
            });
            if (quoted && inside && touchesReferenceLink(*this, *leaf->block, visual, p)) {
                // The typed text is escaped first, because the paste reads Markdown and would
                // otherwise take typed punctuation as markup.
                pasteVisualFragment(visual, TMBMarkdownTextLiteral(typed));
                return;
            }
        }
    }

    // The expected text is built apart from the candidate, as a check on it. With "abcdefgh",
    // ranges {1,2} and {4,6} and "X" typed, erasing the later range gives "abcdgh" and replacing
    // the first gives "aXcdgh".
    std::u16string expected(map.text->view());
    for (std::size_t i = visual.spans.size(); i > 1; --i)
        expected.erase(visual.spans[i - 1].begin, visual.spans[i - 1].end - visual.spans[i - 1].begin);
    expected.replace(first.begin, first.end - first.begin, typed);

    // All edits run on a copy, so a throw in any step or check leaves this session as it was.
    TMBLoftraSession candidate = *this;
    for (std::size_t i = visual.spans.size(); i > 1; --i)
        candidate.replaceVisual(visual.spans[i - 1], u"");
    candidate.replaceVisual(first, text);
    // Inserted glyphs can take on the formatting around them, so any found on the new range is
    // stripped before the proof.
    if (facedRunIn(mapOf(candidate), {p, e}))
        candidate.formatVisualImpl({p, e}, TMBInlineKind::strong, TMBFaceChange::strip);
    if (!parseResult()->references.empty()) {
        const std::vector<const TMBBlock*> blocks = rootLeavesReached(*this, visual, p);
        if (!blocks.empty())
            restoreWritingReferences(*this, candidate, blocks, visual.spans, p, typed.size());
    }
    // Checked again after the strip and the reference step, since both may rewrite the candidate.
    if (facedRunIn(mapOf(candidate), {p, e}))
        throw std::invalid_argument("Disjoint visual insertion must create plain literal glyphs");

    const TMBSelectionSet after = candidate.mappedSourceSet(caretSet(e));
    const GlyphExpectation replaced{.insertAt = p,
                                    .insertedLength = typed.size(),
                                    .faceMask = 0,
                                    .set = true,
                                    .headingLoss = std::nullopt,
                                    .blockFree = std::nullopt};
    // Three things must agree: the visible text, the caret mapped to source and back to e, and the
    // glyphs outside the replaced ranges. Equal text alone would miss a lost style or link.
    if (*mapOf(candidate).text != expected || mapOf(candidate).visualOffset(after.active.caret) != e ||
        !selectionGlyphsPreserved(*this, candidate, visual.spans, replaced))
        throw std::invalid_argument(
            "Disjoint visual replacement would change an unselected glyph, style, link or caret");
    commitSelectionCandidate(candidate, before, after);
}

} // namespace TMB::Loftra
