// The formatting commands of the writing view (Bold, Italic, Strikethrough, Highlight, Code): a face
// toggled over every range of the selection, or over one range, formatted on a candidate, proved, and
// committed as one revision, so one undo step takes the whole command back. Inline HTML emphasis the
// ranges touch is first rewritten as Markdown delimiters; for code, reference labels and decoded atoms
// in the range are first made explicit.

#include "TMBCore/session/TMBPieceSelectionMapping.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

std::optional<std::uint32_t> commandFace(TMBInlineKind kind)
{
    if (kind == TMBInlineKind::codeSpan) {
        return TMBFace::code;
    }
    if (const std::uint32_t face = delimiterFace(kind)) {
        return face;
    }
    return std::nullopt;
}

struct SpanFaces {
    bool fullyFaced = true;
    bool visible = false;
};

SpanFaces facesOf(const TMBVisualMap& map, TMBSlice span, std::uint32_t face)
{
    SpanFaces faces;
    auto run = std::partition_point(map.runs.begin(), map.runs.end(),
                                    [&](const TMBVisualRun& candidate) { return candidate.visual.end <= span.begin; });
    std::uint64_t covered = span.begin;
    for (; run != map.runs.end() && run->visual.begin < span.end; ++run) {
        for (std::uint64_t k = covered; k < std::max<std::uint64_t>(covered, run->visual.begin); ++k)
            if (!isLineBreak((*map.text)[k]))
                faces.visible = true, faces.fullyFaced = false;
        const std::uint64_t end = std::min<std::uint64_t>(run->visual.end, span.end);
        for (std::uint64_t k = std::max<std::uint64_t>(run->visual.begin, span.begin); k < end; ++k)
            if (!isLineBreak((*map.text)[k])) {
                faces.visible = true;
                if (!(run->faces & face))
                    faces.fullyFaced = false;
            }
        covered = std::max(covered, end);
    }
    for (std::uint64_t k = covered; k < span.end; ++k)
        if (!isLineBreak((*map.text)[k]))
            faces.visible = true, faces.fullyFaced = false;
    return faces;
}

// The empty links the HTML rewrite kept must all be there, unchanged.
// The adoption proved that its text keeps every empty link; the formatting made on it is proved against
// it, so that the proof reads the blocks the formatting re-read.
void checkAdoptedEmptyLinks(const TMBLoftraSession& adopted, const TMBLoftraSession& candidate)
{
    const TMBLoftraSession nothingInserted(u"");
    // Nothing is inserted, so where the proof places the insertion moves no link; placed inside the blocks
    // the formatting re-read, it lets the proof read only those.
    const std::uint64_t insertAt = candidate.receipt() ? candidate.receipt()->oldVisual.begin : 0;
    if (!writingZeroAtomsPreserved(adopted, candidate, TMBSelectionSet{}, insertAt, nothingInserted, false))
        throw std::invalid_argument("HTML formatting changed a retained empty Link");
}

// `set` with its spans replaced by one range, in the direction of its active selection.
TMBSelectionSet rangeSelection(TMBSelectionSet set, TMBSlice range)
{
    const bool backward = set.active.caret < set.active.anchor;
    set.spans = {range};
    set.active = backward ? TMBSelection{range.end, range.begin} : TMBSelection{range.begin, range.end};
    return set;
}

// A candidate copied from the live session that made exactly one revision holds that revision already:
// it becomes the live session with `after` as the revision's selection, instead of committing its text
// again and re-parsing it. Any other candidate is committed.
void commitFormatted(TMBLoftraSession& live, TMBLoftraSession&& candidate, const TMBSelectionSet& before,
                     const TMBSelectionSet& after)
{
    const bool oneRevision = candidate.buffer.revision == live.buffer.revision + 1 &&
                             candidate.buffer.history.cursor() == live.buffer.history.cursor() + 1 &&
                             candidate.buffer.history.size() == candidate.buffer.history.cursor() &&
                             candidate.buffer.history.lastApplied().before == before;
    if (!oneRevision) {
        live.commitSelectionCandidate(candidate, before, after);
        return;
    }
    TMBInkBuffer::checkSelectionSet(after, *candidate.buffer.text);
    candidate.buffer.history.rewriteLastAfter(after);
    candidate.buffer.selection = after;
    live = std::move(candidate);
}

} // namespace
} // namespace detail

void TMBLoftraSession::formatVisualSelectionSet(TMBSelectionSet visual, TMBInlineKind kind)
{
    using namespace detail;
    if (const std::optional<SourceReplacement> adopted =
            adoptedHtmlFrames(*this, visual.spans, TMBCaretAdoption::rangesOnly)) {
        const TMBSelectionSet before = mappedSourceSet(visual);
        TMBLoftraSession candidate = sessionWithReplacement(*this, *adopted);
        const TMBLoftraSession adoptedSession = candidate;
        candidate.selectVisualSet(visual);
        candidate.formatVisualSelectionSet(visual, kind);
        checkAdoptedEmptyLinks(adoptedSession, candidate);
        commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(visual));
        return;
    }
    const TMBVisualMap& map = mapOf(*this);
    if (visual.spans.empty())
        guardFormattingHtml(map, {visual.active.caret, visual.active.caret});
    for (const TMBSlice span : visual.spans)
        guardFormattingHtml(map, span);
    const TMBSelectionSet before = mappedSourceSet(visual);
    if (visual.spans.empty())
        throw std::invalid_argument("Select visible characters to format");
    const std::optional<std::uint32_t> face = commandFace(kind);
    if (!face)
        throw std::invalid_argument("unsupported inline format");

    std::vector<bool> fullyFaced;
    for (const TMBSlice span : visual.spans) {
        const SpanFaces faces = facesOf(map, span, *face);
        if (!faces.visible)
            throw std::invalid_argument("Select visible characters, not paragraph separators");
        fullyFaced.push_back(faces.fullyFaced);
    }
    const bool all = std::all_of(fullyFaced.begin(), fullyFaced.end(), [](bool faced) { return faced; });

    TMBLoftraSession candidate = *this;
    candidate.buffer.selectSet(before);
    for (std::size_t i = visual.spans.size(); i > 0; --i)
        if (all || !fullyFaced[i - 1])
            candidate.formatVisual(visual.spans[i - 1], kind);

    const GlyphExpectation expectation{.insertAt = 0,
                                       .insertedLength = 0,
                                       .faceMask = *face,
                                       .set = !all,
                                       .headingLoss = std::nullopt,
                                       .blockFree = std::nullopt};
    if (*mapOf(candidate).text != *map.text || !selectionGlyphsPreserved(*this, candidate, visual.spans, expectation))
        throw std::invalid_argument("Disjoint formatting would change an unselected glyph, style or link");
    const TMBSelectionSet after = candidate.mappedSourceSet(visual);
    const TMBSelectionSet shown = sourceToVisualSet(mapOf(candidate), *candidate.buffer.text, *candidate.parseResult(),
                                                    after, TMBUnmappedSpans::refuse);
    if (!(shown == visual))
        throw std::invalid_argument("formatted selection set cannot be represented by source boundaries");
    commitFormatted(*this, std::move(candidate), before, after);
}

void TMBLoftraSession::formatVisual(TMBSlice visual, TMBInlineKind kind)
{
    using namespace detail;
    if (const std::optional<SourceReplacement> adopted =
            adoptedHtmlFrames(*this, {visual}, TMBCaretAdoption::rangesOnly)) {
        const TMBSelectionSet range = rangeSelection(visualSelectionSet(), visual);
        mappedSourceSet(range);
        TMBLoftraSession candidate = sessionWithReplacement(*this, *adopted);
        const TMBLoftraSession adoptedSession = candidate;
        candidate.selectVisualSet(range);
        candidate.formatVisualSelectionSet(range, kind);
        checkAdoptedEmptyLinks(adoptedSession, candidate);
        commitSelectionCandidate(candidate, buffer.selection, candidate.mappedSourceSet(range));
        return;
    }
    guardFormattingHtml(mapOf(*this), visual);

    if (kind == TMBInlineKind::codeSpan) {
        // Formats the expanded candidate, proves it kept every glyph and its metadata, and commits it.
        const auto formattedCandidate = [&](TMBLoftraSession& candidate, const char* refusal,
                                            const GlyphExpectation& expectation, auto&& format) {
            candidate.selectVisualSet(visualSelectionSet());
            format(candidate);
            if (!selectionGlyphsPreserved(*this, candidate, {visual}, expectation))
                throw std::invalid_argument(refusal);
            commitSelectionCandidate(candidate, buffer.selection, candidate.buffer.selection);
        };
        const auto codeExpectation = [](bool adding) {
            return GlyphExpectation{.insertAt = 0,
                                    .insertedLength = 0,
                                    .faceMask = TMBFace::code,
                                    .set = adding,
                                    .headingLoss = std::nullopt,
                                    .blockFree = std::nullopt};
        };
        if (std::optional<std::u16string> expanded = expandedReferenceLabels(*this, visual, true)) {
            bool adding = false;
            for (const TMBVisualRun& run : mapOf(*this).runs)
                if (run.visual.begin < visual.end && run.visual.end > visual.begin && !(run.faces & TMBFace::code))
                    adding = true;
            TMBLoftraSession candidate(std::move(*expanded));
            formattedCandidate(
                candidate, "Code formatting an implicit reference label would change its glyphs or metadata",
                codeExpectation(adding), [&](TMBLoftraSession& labelled) { labelled.formatVisual(visual, kind); });
            return;
        }
        if (std::optional<std::u16string> expanded = expandedSelectedAtoms(*this, visual)) {
            TMBLoftraSession candidate(std::move(*expanded));
            if (*mapOf(candidate).text != *mapOf(*this).text)
                throw std::invalid_argument("expanding a selected decoded atom would change displayed text");
            formattedCandidate(candidate, "partial decoded code formatting would alter an unselected glyph or metadata",
                               codeExpectation(true), [&](TMBLoftraSession& decoded) {
                                   decoded.formatVisualImpl(visual, kind, TMBFaceChange::toggle);
                               });
            return;
        }
        formatVisualImpl(visual, kind, TMBFaceChange::toggle);
        return;
    }

    TMBLoftraSession candidate = *this;
    candidate.formatVisualImpl(visual, kind, TMBFaceChange::toggle);
    const TMBSelectionSet after = candidate.mappedSourceSet(rangeSelection(visualSelectionSet(), visual));
    commitFormatted(*this, std::move(candidate), TMBSelectionSet(buffer.selection), after);
}

} // namespace TMB::Loftra
