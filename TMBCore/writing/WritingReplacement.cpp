// The single entry of every writing-mode text edit: one writing range replaced by a text. It tries the
// specialised paths in a fixed order, cheapest first; each takes the edit and commits it, or declines.
// Every path but the typing fast path works on a candidate that is proved before it is committed, so
// a refusal leaves the session as it was.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

constexpr const char* leafEditChangedGlyphs = "Writing edit would change a surviving glyph or its formatting";

TMBSelectionSet caretSet(std::uint64_t offset)
{
    TMBSelectionSet set;
    set.active = {offset, offset};
    return set;
}

// From the edit's end to the end of the leaf that holds it: where text that joins another block may take
// that block's heading or quote face.
std::optional<TMBSlice> joinedTail(const TMBLoftraSession& session, TMBSlice visual)
{
    const std::optional<TMBSlice> leaf = writingLeafHolding(session, visual.end);
    return leaf ? std::optional<TMBSlice>(TMBSlice{visual.end, leaf->end}) : std::nullopt;
}

// A copy of the session with the text written in `form`, and the leaf edit that wrote it when it was one.
struct Candidate {
    TMBLoftraSession session;
    std::optional<LeafSourceEdit> leafEdit;
};

// The replacement on a copy of the session with the text written in `form`; nothing when that form cannot
// be written there.
std::optional<Candidate> writtenCandidate(const TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                                          LiteralForm form, WrittenEscapeUse written)
{
    Candidate candidate{.session = session, .leafEdit = std::nullopt};
    try {
        candidate.leafEdit = replaceWritingText(candidate.session, visual, text, form, written);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return candidate;
}

// Runs the leaf replacement on a copy with the text guarded (every punctuation escaped, and when that is
// not enough its first character a reference), proves the copy shows exactly the old writing text with
// the range replaced and every other glyph as it was, and commits the plainest copy that reads exactly
// as the guarded one. A plainer form whose leaf edit is the guarded one's (a letter is its own escaped
// form) is that very copy, so it is neither made nor compared again.
void commitVerifiedLeafEdit(TMBLoftraSession& session, TMBSlice visual, const std::u16string& text,
                            const TMBSelectionSet& before, std::optional<TMBSlice> blockFree, const char* refusal)
{
    const std::u16string typed = normalizedLineBreaks(text);
    const GlyphExpectation expectation{.insertAt = visual.begin,
                                       .insertedLength = typed.size(),
                                       .faceMask = 0,
                                       .set = true,
                                       .headingLoss = std::nullopt,
                                       .blockFree = blockFree};
    const auto proved = [&](const TMBLoftraSession& candidate) {
        return writingReplaced(session, candidate, visual, typed) &&
               selectionGlyphsPreserved(session, candidate, {visual}, expectation);
    };
    Candidate guarded{.session = session, .leafEdit = std::nullopt};
    guarded.leafEdit = replaceWritingText(guarded.session, visual, text, LiteralForm::fullyEscaped, WrittenEscapeUse::kept);
    if (!proved(guarded.session)) {
        // A text whose first character joins the Markdown before it (a letter that completes an
        // extended autolink) reads as itself only with that character as a reference.
        std::optional<Candidate> led =
            writtenCandidate(session, visual, text, LiteralForm::referenceLed, WrittenEscapeUse::kept);
        if (!led || !proved(led->session))
            throw std::invalid_argument(refusal);
        guarded = std::move(*led);
    }
    // The plainer form's copy; the guarded copy itself when the form writes the same leaf edit (every form
    // takes the path the guarded one took).
    std::optional<Candidate> plainer;
    const auto plainerCandidate = [&](LiteralForm form, WrittenEscapeUse use) -> const TMBLoftraSession* {
        if (guarded.leafEdit) {
            try {
                LeafSourceEdit edit = leafSourceEdit(session, visual, text, form, use);
                if (edit == *guarded.leafEdit)
                    return &guarded.session;
                plainer = Candidate{.session = session, .leafEdit = std::move(edit)};
                applyLeafSourceEdit(plainer->session, *plainer->leafEdit);
            } catch (const std::invalid_argument&) {
                return nullptr;
            }
            return &plainer->session;
        }
        plainer = writtenCandidate(session, visual, text, form, use);
        return plainer ? &plainer->session : nullptr;
    };
    const TMBLoftraSession* chosen = nullptr;
    const bool written = writtenEscapesAround(session, visual);
    std::u16string tried;
    for (const LiteralForm form : {LiteralForm::plain, LiteralForm::lineStartEscaped, LiteralForm::syntaxEscaped}) {
        std::u16string literal = typedLiteral(typed, form);
        if (form != LiteralForm::plain && literal == tried)
            continue;
        for (const WrittenEscapeUse use : {WrittenEscapeUse::relaxedAround, WrittenEscapeUse::relaxedRow,
                                           WrittenEscapeUse::relaxedNext, WrittenEscapeUse::kept}) {
            if (use != WrittenEscapeUse::kept && !written)
                continue;
            const TMBLoftraSession* candidate = plainerCandidate(form, use);
            if (candidate && (candidate == &guarded.session || sameReading(*candidate, guarded.session))) {
                chosen = candidate;
                break;
            }
        }
        if (chosen)
            break;
        tried = std::move(literal);
    }
    if (!chosen)
        chosen = &guarded.session;
    if (*chosen->buffer.text == *session.buffer.text)
        return;
    session.commitSelectionCandidate(*chosen, before, caretAfterWritingEdit(*chosen, visual.begin + typed.size()));
    markChangedEscapes(session);
}

bool ownedByOneBlock(const TMBLoftraSession& session, TMBSlice visual)
{
    if (writingLeaf(session, visual))
        return true;
    return anyRecordReaching(mapOf(session).blocks, visual, [&](const TMBVisualBlock& block) {
        return (isKind(block, TMBBlockKind::fencedCode) || isKind(block, TMBBlockKind::indentedCode) ||
                isKind(block, TMBBlockKind::tableCell)) &&
               block.visual.begin <= visual.begin && visual.end <= block.visual.end;
    });
}

} // namespace

bool writingReplaced(const TMBLoftraSession& session, const TMBLoftraSession& candidate, TMBSlice visual,
                     std::u16string_view text)
{
    const TMBPieceText& before = *mapOf(session).text;
    const TMBPieceText& after = *mapOf(candidate).text;
    const std::uint64_t tail = before.size() - visual.end;
    if (after.size() != visual.begin + text.size() + tail || before.commonPrefix(after) < visual.begin ||
        before.commonSuffix(after, tail) < tail)
        return false;
    std::u16string scratch;
    return after.slice(visual.begin, visual.begin + text.size(), scratch) == text;
}

TMBSelectionSet caretAfterWritingEdit(const TMBLoftraSession& candidate, std::uint64_t writing)
{
    TMBSelectionSet set = caretSet(writing);
    const bool atTextEnd =
        anyRecordReaching(mapOf(candidate).blocks, {writing, writing}, [writing](const TMBVisualBlock& block) {
            return block.visual.begin < writing && block.visual.end == writing;
        });
    if (atTextEnd) {
        set.anchorEdge = TMBSelectionEdge::trailing;
        set.caretEdge = TMBSelectionEdge::trailing;
    }
    return candidate.mappedSourceSet(set);
}

} // namespace detail

void TMBLoftraSession::replaceVisual(TMBSlice visual, std::u16string text)
{
    using namespace detail;
    const EditReentry reentry;
    // Read through its pieces (and held, as the edit replaces the map): a key must not join the text.
    const std::shared_ptr<const TMBPieceText> writingText = mapOf(*this).text;
    const TMBPieceText& writing = *writingText;
    TMBInkBuffer::checkReplacement(visual, text, writing);
    if (text.empty() && visual.begin > 0 && visual.end < writing.size()) {
        // A deletion may not bring a high surrogate and a low one together.
        const std::u16string joined{writing[visual.begin - 1], writing[visual.end]};
        TMBInkBuffer::checkSelectionSet(caretSet(1), joined);
    }
    if (tryLiteralInsertion(visual, text))
        return;
    if (replaceNativeHtml(*this, visual, text))
        return;

    const TMBSelectionSet before = buffer.selection;
    const bool caret = visual.begin == visual.end;
    if (caret && text.empty()) {
        commitVerifiedLeafEdit(*this, visual, text, before, std::nullopt, leafEditChangedGlyphs);
        return;
    }

    if (typeIntoQuoteSlot(*this, visual, text, before) || (text.empty() && removeEmptyContainerLine(*this, visual, before)) ||
        editAutolinkText(*this, visual, text, before) || (text.empty() && keepEmptiedLine(*this, visual, before)) ||
        (text.empty() && joinIntoSetextHeading(*this, visual, before)))
        return;
    TMBSelectionSet target;
    target.spans = {visual};
    target.active = {visual.begin, visual.end};
    if (replaceOwnedMultiline(*this, target, text, before) || replaceStructuredSelection(*this, target, text, before))
        return;
    if (text.empty() && eraseOwnedSeparator(*this, target, before))
        return;

    if (const std::optional<std::u16string> markdown = writingCohort(*this, target, text, false)) {
        const TMBLoftraSession candidate(*markdown);
        const std::uint64_t grown = mapOf(candidate).text->size() - writing.size();
        commitSelectionCandidate(candidate, before, caretAfterWritingEdit(candidate, visual.end + grown));
        return;
    }
    const auto expectedGlyphs = [&](const TMBLoftraSession& candidate) {
        return GlyphExpectation{.insertAt = visual.begin,
                                .insertedLength =
                                    mapOf(candidate).text->size() + (visual.end - visual.begin) - writing.size(),
                                .faceMask = 0,
                                .set = true,
                                .headingLoss = std::nullopt,
                                .blockFree = std::nullopt};
    };
    if (const std::optional<std::u16string> markdown = expandedReferenceLabels(*this, visual, false)) {
        TMBLoftraSession candidate(*markdown);
        candidate.replaceVisual(visual, text);
        if (!selectionGlyphsPreserved(*this, candidate, {visual}, expectedGlyphs(candidate)))
            throw std::invalid_argument(
                "Editing an implicit reference label would change a surviving glyph or metadata");
        commitSelectionCandidate(candidate, before, candidate.buffer.selection);
        return;
    }
    if (const std::optional<std::u16string> markdown = expandedSelectedAtoms(*this, visual)) {
        TMBLoftraSession candidate(*markdown);
        if (*mapOf(candidate).text != writing)
            throw std::invalid_argument("expanding a selected decoded atom would change displayed text");
        candidate.replaceVisualImpl(visual, text);
        if (!selectionGlyphsPreserved(*this, candidate, {visual}, expectedGlyphs(candidate)))
            throw std::invalid_argument("partial decoded atom edit would alter an unselected glyph or metadata");
        commitSelectionCandidate(candidate, before, candidate.buffer.selection);
        return;
    }

    const std::optional<TMBSlice> blockFree =
        holdsLineBreak(text) ? joinedTail(*this, visual) : std::optional<TMBSlice>();
    if (caret || ownedByOneBlock(*this, visual)) {
        commitVerifiedLeafEdit(*this, visual, text, before, blockFree, leafEditChangedGlyphs);
        return;
    }
    commitVerifiedLeafEdit(*this, visual, text, before, joinedTail(*this, visual),
                           "Existing separator serialization changed surviving inline metadata");
}

} // namespace TMB::Loftra
