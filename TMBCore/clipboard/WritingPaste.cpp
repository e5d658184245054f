// Paste of a writing fragment: the entry that routes a paste to the place it lands in (a structured
// block, blank container lines, a heading or a quoted or listed paragraph, or root paragraphs), and the
// route for root paragraphs. Every route builds a candidate, proves that it shows exactly the
// fragment's pieces at the selection and every other glyph as before, and commits it as one revision.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

std::u16string expectedWriting(const TMBLoftraSession& session, const std::vector<TMBSlice>& ranges,
                               std::u16string_view payload)
{
    std::u16string writing(mapOf(session).text->view());
    for (std::size_t index = ranges.size(); index > 1; --index)
        writing.erase(ranges[index - 1].begin, ranges[index - 1].end - ranges[index - 1].begin);
    writing.replace(ranges.front().begin, ranges.front().end - ranges.front().begin, payload);
    return writing;
}

// The leaf the ranges lie in when it is a heading or a quoted or listed paragraph.
std::optional<WritingLeaf> contextualLeaf(const TMBLoftraSession& session, const std::vector<TMBSlice>& ranges)
{
    std::optional<WritingLeaf> contextual;
    std::vector<std::optional<WritingLeaf>> leaves;
    for (const TMBSlice range : ranges) {
        std::optional<WritingLeaf> leaf = writingLeaf(session, range);
        if (leaf && leaf->contextual) {
            if (contextual && contextual->block != leaf->block)
                throw std::invalid_argument("Transfer across different block contexts is not supported");
            contextual = leaf;
        }
        leaves.push_back(std::move(leaf));
    }
    if (contextual)
        for (const std::optional<WritingLeaf>& leaf : leaves)
            if (!leaf || leaf->block != contextual->block)
                throw std::invalid_argument("Transfer across different block contexts is not supported");
    return contextual;
}

// The face an inline that can end at the caret shows.
std::uint32_t faceOfInline(TMBInlineKind kind)
{
    switch (kind) {
    case TMBInlineKind::emphasis: return TMBFace::emphasis;
    case TMBInlineKind::strong: return TMBFace::strong;
    case TMBInlineKind::strikethrough: return TMBFace::strikethrough;
    case TMBInlineKind::codeSpan: return TMBFace::code;
    case TMBInlineKind::link: return TMBFace::link;
    case TMBInlineKind::highlight: return TMBFace::highlight;
    default: return 0;
    }
}

// What every stretch of the fragment's text shows: the faces, and the link address when all of it lies
// in links to one address.
struct WholeFragmentLook {
    std::uint32_t faces = ~0u;
    std::optional<std::u16string> link;
};

WholeFragmentLook lookOfWholeFragment(const std::vector<WritingPiece>& pieces)
{
    WholeFragmentLook look;
    bool first = true;
    for (const WritingPiece& piece : pieces) {
        if (piece.text.empty() || piece.separator != PieceSeparator::none)
            continue;
        look.faces &= piece.face;
        if (first)
            look.link = piece.destination.empty() ? std::nullopt : std::optional(piece.destination);
        else if (look.link != piece.destination)
            look.link.reset();
        first = false;
    }
    return look;
}

// Where the skeleton goes at a caret that ends or begins faces. Text typed there would join them, while
// the fragment brings its own faces and links: unless the whole fragment shows a face (or links to the
// same address), its text goes outside the outermost inline of that face ending there (after its closing
// delimiter), or else beginning there (before its opening one). An autolink never takes the text in: its
// address is its text.
std::optional<std::uint64_t> sourceCaretOutsideFaces(const TMBLoftraSession& candidate, std::uint64_t caret,
                                                     const WholeFragmentLook& shown)
{
    const std::optional<WritingLeaf> leaf = writingLeaf(candidate, {caret, caret});
    if (!leaf)
        return std::nullopt;
    const TMBVisualMap& map = mapOf(candidate);
    const std::u16string_view source = sourceOf(candidate);
    std::optional<std::uint64_t> after;
    std::optional<std::uint64_t> before;
    walkInlines(leaf->block->inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
        const bool link = node.kind == TMBInlineKind::link;
        const bool autolink = link && source[node.source.begin] == u'<';
        const std::uint32_t face = faceOfInline(node.kind);
        const bool takesFragment = link ? !autolink && shown.link == node.text : (face & shown.faces) != 0;
        if (!face || takesFragment)
            return 0;
        if (map.visualOffset(node.content.end) == caret && map.visualOffset(node.source.end) == caret &&
            (!after || node.source.end > *after))
            after = node.source.end;
        if (!autolink && map.visualOffset(node.content.begin) == caret && map.visualOffset(node.source.begin) == caret &&
            (!before || node.source.begin < *before))
            before = node.source.begin;
        return 0;
    });
    return after ? after : before;
}

// The paste's writing text typed over the selection without faces: the skeleton the fragment's
// Markdown then replaces. Object characters are typed as letters: they cannot be typed, and the
// fragment's images and formulas replace them anyway.
TMBLoftraSession skeleton(const TMBLoftraSession& session, const PastePlan& plan)
{
    TMBLoftraSession candidate(std::u16string(sourceOf(session)));
    for (std::size_t index = plan.ranges.size(); index > 1; --index)
        candidate.replaceVisual(plan.ranges[index - 1], u"");
    std::u16string typed(mapOf(plan.payload).text->view());
    std::replace(typed.begin(), typed.end(), TMBObjectReplacement, u'x');
    const TMBSlice first = plan.ranges.front();
    if (first.begin == first.end && !holdsLineBreak(typed))
        if (const std::optional<std::uint64_t> outside =
                sourceCaretOutsideFaces(candidate, first.begin, lookOfWholeFragment(plan.pieces)))
            if (std::optional<TMBLoftraSession> beside = typedBesideInline(candidate, *outside, first.begin, typed))
                return std::move(*beside);
    candidate.replaceVisual(first, typed);
    return candidate;
}

// The pieces as the serialiser writes them where the skeleton already shows some faces over all of the
// pasted text: an empty link there needs no delimiters of those faces of its own, which would close the
// face around it.
std::vector<WritingPiece> withoutFacesAround(std::vector<WritingPiece> pieces, const TMBVisualMap& map,
                                             TMBSlice pasted)
{
    std::uint32_t around = ~0u;
    for (const TMBVisualRun& run : map.runs)
        if (run.visual.begin < pasted.end && pasted.begin < run.visual.end)
            around &= run.faces;
    for (WritingPiece& piece : pieces)
        if (!piece.rawToken.empty())
            piece.face &= ~around;
    return pieces;
}

bool holdsRawToken(const std::vector<WritingPiece>& pieces)
{
    return std::any_of(pieces.begin(), pieces.end(), [](const WritingPiece& piece) { return !piece.rawToken.empty(); });
}

// A pasted strong span that ends where a strong span of the paragraph begins joins it, instead of the
// two meeting as four asterisks.
void mergeStrongSeam(const TMBLoftraSession& candidate, std::u16string& markdown, TMBSlice& replaced)
{
    const TMBLoftraSession alone(markdown);
    const TMBInline* last = nullptr;
    for (const TMBBlock& block : rootOf(alone).children)
        for (const TMBInline& node : block.inlines)
            if (node.kind == TMBInlineKind::strong && node.source.end == markdown.size())
                last = &node;
    if (!last || last->source.end - last->content.end != 2 ||
        std::u16string_view(markdown).substr(last->content.end, 2) != u"**")
        return;
    const std::u16string_view source = sourceOf(candidate);
    for (const TMBBlock& block : rootOf(candidate).children)
        for (const TMBInline& node : block.inlines)
            if (node.kind == TMBInlineKind::strong && node.source.begin == replaced.end &&
                node.content.begin == replaced.end + 2 && source.substr(replaced.end, 2) == u"**") {
                markdown.resize(markdown.size() - 2);
                replaced.end += 2;
                return;
            }
}

bool everyRunCarries(const TMBVisualMap& map, TMBSlice range, std::uint32_t face)
{
    return std::all_of(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& run) {
        return run.visual.end <= range.begin || range.end <= run.visual.begin || (run.faces & face);
    });
}

void applyFace(TMBLoftraSession& candidate, TMBSlice range, std::uint32_t face, TMBInlineKind kind)
{
    if (range.begin < range.end && !everyRunCarries(mapOf(candidate), range, face))
        candidate.formatVisual(range, kind);
}

// The fragment's faces put on the pasted plain text, one verified formatting edit per stretch: code per
// piece, then each other face over every run of consecutive pieces that carry it. A face the Markdown
// already wrote is not applied again.
void applyFaces(TMBLoftraSession& candidate, const std::vector<WritingPiece>& pieces, std::uint64_t start)
{
    std::uint64_t offset = start;
    for (const WritingPiece& piece : pieces) {
        if (piece.separator == PieceSeparator::none && (piece.face & TMBFace::code))
            applyFace(candidate, {offset, offset + piece.text.size()}, TMBFace::code, TMBInlineKind::codeSpan);
        offset += piece.text.size();
    }
    constexpr std::pair<std::uint32_t, TMBInlineKind> faces[] = {
        {TMBFace::strong, TMBInlineKind::strong},
        {TMBFace::emphasis, TMBInlineKind::emphasis},
        {TMBFace::strikethrough, TMBInlineKind::strikethrough},
        {TMBFace::highlight, TMBInlineKind::highlight},
    };
    for (const auto& [face, kind] : faces) {
        offset = start;
        std::uint64_t runStart = start;
        bool open = false;
        for (const WritingPiece& piece : pieces) {
            const bool carries = piece.separator == PieceSeparator::none && (piece.face & face);
            // An empty link neither extends nor ends a run.
            if (piece.text.empty() && piece.separator == PieceSeparator::none) {
                continue;
            } else if (carries && !open) {
                runStart = offset;
                open = true;
            } else if (!carries && open) {
                applyFace(candidate, {runStart, offset}, face, kind);
                open = false;
            }
            offset += piece.text.size();
        }
        if (open)
            applyFace(candidate, {runStart, offset}, face, kind);
    }
}

std::vector<const TMBBlock*> touchedRootParagraphs(const TMBLoftraSession& session, const PastePlan& plan)
{
    std::vector<const TMBBlock*> touched;
    for (const TMBBlock& child : rootOf(session).children) {
        if (child.kind != TMBBlockKind::paragraph)
            continue;
        const TMBVisualBlock* shown = visualBlockOf(session, child);
        if (!shown)
            continue;
        const bool holdsStart = shown->visual.begin <= plan.start && plan.start <= shown->visual.end;
        const bool met = std::any_of(plan.ranges.begin(), plan.ranges.end(), [shown](TMBSlice range) {
            return range.begin < shown->visual.end && range.end > shown->visual.begin;
        });
        if (holdsStart || met)
            touched.push_back(&child);
    }
    return touched;
}

} // namespace

TMBSelectionSet collapsedAt(std::uint64_t writing)
{
    TMBSelectionSet set;
    set.active = {writing, writing};
    return set;
}

void commitPlainlyAt(TMBLoftraSession& session, TMBLoftraSession& candidate, TMBSelectionSet before,
                     std::uint64_t writing)
{
    writeNewEscapesPlainly(session, candidate);
    session.commitSelectionCandidate(candidate, std::move(before), candidate.mappedSourceSet(collapsedAt(writing)));
}

void commitPaste(TMBLoftraSession& session, TMBLoftraSession& candidate, const PastePlan& plan)
{
    commitPlainlyAt(session, candidate, plan.before, plan.start + plan.length);
}

std::u16string replacedSource(const TMBLoftraSession& session, TMBSlice range, std::u16string_view text)
{
    std::u16string source(sourceOf(session));
    source.replace(range.begin, range.end - range.begin, text);
    return source;
}

void pasteIntoRootParagraphs(TMBLoftraSession& session, const PastePlan& plan)
{
    TMBLoftraSession candidate = skeleton(session, plan);
    const TMBSlice pasted = plan.pasted();
    const bool plain = !holdsRawToken(plan.pieces) && writingMatches(plan.pieces, candidate, pasted, false);
    if (!plain) {
        TMBSlice replaced = mapOf(candidate).sourceRange(pasted);
        // New lines take the line ending of the text they go into.
        // Faces are put on afterwards by the formatting edit, which writes delimiters that hold against any
        // neighbour; only a fragment with a formula keeps its own, which that edit cannot go across.
        const bool formula = std::any_of(plan.pieces.begin(), plan.pieces.end(),
                                         [](const WritingPiece& piece) { return piece.formula.has_value(); });
        std::u16string markdown =
            writingFramedLines(writingSerialize(withoutFacesAround(plan.pieces, mapOf(candidate), pasted),
                                                formula ? FaceMarkup::delimiters : FaceMarkup::none),
                               u"",
                               lineEndingAt(sourceOf(candidate), replaced.begin));
        if (holdsRawToken(plan.pieces))
            mergeStrongSeam(candidate, markdown, replaced);
        const std::uint64_t caret = replaced.begin + markdown.size();
        candidate.buffer.replace(replaced, std::move(markdown), TMBSelection{caret, caret});
        candidate.parse();
        // The references the serialiser put at the edges of plain text are written plainly where the text
        // reads the same without them, so that the faces put on next meet plain neighbours; the rest are
        // the editor's own, which those faces may still write plainly.
        writeNewEscapesPlainly(session, candidate);
    }
    if (*mapOf(candidate).text != plan.expected)
        throw std::invalid_argument("Clipboard skeleton insertion would change displayed text");
    if (!plain)
        applyFaces(candidate, plan.pieces, plan.start);

    if (!session.parseResult()->references.empty()) {
        const std::vector<const TMBBlock*> touched = touchedRootParagraphs(session, plan);
        if (!touched.empty())
            restoreWritingReferences(session, candidate, touched, plan.selection.spans, plan.start, plan.length);
    }
    const bool proven =
        *mapOf(candidate).text == plan.expected && writingMatches(plan.pieces, candidate, pasted, false) &&
        writingZeroAtomsPreserved(session, candidate, plan.selection, plan.start, plan.payload, false) &&
        structuredSurvivorsPreserved(session, candidate, plan.selection, plan.start, plan.length, std::nullopt,
                                     std::nullopt);
    if (!proven)
        throw std::invalid_argument(
            "Clipboard paste would change selected or surviving glyphs, styles, links or images");
    commitPaste(session, candidate, plan);
}

bool writingEmptyBoundaries(const TMBLoftraSession& session, TMBSlice range,
                            const std::vector<WritingAncestor>& ancestors)
{
    const TMBVisualMap& map = mapOf(session);
    if (range.end < range.begin || range.end > map.text->size())
        return false;
    for (std::uint64_t at = range.begin; at <= range.end; ++at) {
        if (at < range.end && (*map.text)[at] != u'\n')
            return false;
        const auto slots = std::count_if(map.blocks.begin(), map.blocks.end(), [at](const TMBVisualBlock& block) {
            return isKind(block, TMBBlockKind::paragraph) && !block.generated &&
                   block.source.begin == block.source.end && block.owner && block.visual == TMBSlice{at, at};
        });
        if (slots != 1)
            return false;
        const std::optional<WritingSlot> slot = emptyWritingSlot(session, {at, at});
        if (!slot || slot->frames != ancestors)
            return false;
    }
    return true;
}

} // namespace TMB::Loftra::detail

namespace TMB::Loftra {

using namespace detail;

void TMBLoftraSession::pasteVisualFragment(const TMBSelectionSet& selection, std::u16string_view markdown)
{
    // A paragraph holding inline HTML emphasis takes the paste through the rewrite that keeps its tags.
    if (rewriteNativeHtmlWriting(selection, markdown, TMBInsertedText::markdownFragment))
        return;
    // A paste inside an autolink's text cuts the autolink there first: the pasted text goes between its
    // halves, each of which reads as what it is.
    if (selection.spans.size() <= 1) {
        const TMBSlice range = selection.spans.empty() ? TMBSlice{selection.active.caret, selection.active.caret}
                                                       : selection.spans.front();
        if (std::optional<TMBLoftraSession> cut = autolinksCutAt(*this, range)) {
            cut->pasteVisualFragmentImpl(selection, markdown, TMBInsertedText::markdownFragment);
            commitSelectionCandidate(*cut, mappedSourceSet(selection), cut->buffer.selection);
            return;
        }
    }
    pasteVisualFragmentImpl(selection, markdown, TMBInsertedText::markdownFragment);
}

void TMBLoftraSession::pasteVisualFragmentImpl(const TMBSelectionSet& selection, std::u16string_view markdown,
                                               TMBInsertedText inserted)
{
    const bool literalInput = inserted == TMBInsertedText::typed;
    const EditReentry reentry;
    std::vector<TMBSlice> ranges = selection.spans;
    if (ranges.empty())
        ranges.push_back({selection.active.caret, selection.active.caret});
    if (std::any_of(ranges.begin(), ranges.end(),
                    [this](TMBSlice range) { return nativeHtmlWritingBlock(*this, range); }))
        throw std::invalid_argument("Use Source to change inline HTML structure");
    const TMBSelectionSet before = mappedSourceSet(selection);
    if (pasteStructuredFragment(selection, markdown))
        return;
    const std::uint64_t start = ranges.front().begin;

    // A selected run of blank container lines is replaced as the container's own gap.
    const std::optional<EmptyWritingGap> gap = emptyWritingSelection(*this, selection);
    if (!gap) {
        if (const std::optional<std::u16string> crossed =
                writingCohort(*this, selection, std::u16string(markdown), true)) {
            TMBLoftraSession candidate(*crossed);
            const std::uint64_t grown = mapOf(candidate).text->size() - mapOf(*this).text->size();
            commitPlainlyAt(*this, candidate, before, ranges.front().end + grown);
            return;
        }
        for (const TMBSlice range : ranges)
            writingContext(*this, range);
    }

    const TMBLoftraSession payload{std::u16string(markdown)};
    validateWritingPayload(payload);
    const std::u16string_view payloadText = *mapOf(payload).text;
    PastePlan plan{.selection = selection,
                   .before = before,
                   .ranges = ranges,
                   .start = start,
                   .markdown = markdown,
                   .payload = payload,
                   .pieces = writingPieces(payload, {wholeWriting(payload)}, {}),
                   .length = payloadText.size(),
                   .literalInput = literalInput,
                   .breaksOnly = literalInput && std::all_of(payloadText.begin(), payloadText.end(),
                                                             [](char16_t unit) { return unit == u'\n'; }),
                   .expected = expectedWriting(*this, ranges, payloadText)};

    if (gap) {
        pasteIntoEmptySlot(*this, plan, gap->slot, gap->source);
        return;
    }
    if (selection.spans.empty())
        if (const std::optional<WritingSlot> slot = emptyWritingSlot(*this, {start, start})) {
            pasteIntoEmptySlot(*this, plan, *slot, {slot->position, slot->position});
            return;
        }
    if (const std::optional<WritingLeaf> leaf = contextualLeaf(*this, ranges)) {
        pasteIntoContextualLeaf(*this, plan, *leaf);
        return;
    }
    pasteIntoRootParagraphs(*this, plan);
}

} // namespace TMB::Loftra
