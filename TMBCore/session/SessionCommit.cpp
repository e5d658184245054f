// The operations that change a live session's text: committing a verified candidate as one minimal
// revision, direct source replacements, reset, undo and redo. Each leaves the session parsed, and each
// validates before it changes anything.

#include "TMBCore/session/SessionInternal.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <algorithm>

namespace TMB::Loftra {

void TMBLoftraSession::commitSelectionCandidate(const TMBLoftraSession& candidate, TMBSelectionSet before,
                                                TMBSelectionSet after)
{
    const TMBPieceText& live = *buffer.text;
    const TMBPieceText& proposed = *candidate.buffer.text;
    const detail::KnownAgreement known =
        detail::knownAgreement(buffer.text, candidate.buffer.text, candidate.buffer.lastChange);

    // The differing range, never beginning or ending between the two units of a surrogate pair. The
    // common suffix is sought only after the prefix has stepped back out of a pair.
    std::size_t i = live.commonPrefix(proposed, known.prefix);
    if (detail::splitsSurrogatePair(live, i))
        --i;
    const std::size_t limit = std::min(live.size(), proposed.size()) - i;
    const std::size_t suffix = live.commonSuffix(proposed, limit, known.suffix);
    std::size_t j = live.size() - suffix;
    std::size_t d = proposed.size() - suffix;
    if (detail::splitsSurrogatePair(live, j)) {
        ++j;
        ++d;
    }
    std::u16string scratch;
    buffer.replace({i, j}, std::u16string(proposed.slice(i, d, scratch)), std::move(before), std::move(after),
                   candidate.buffer.text);
    buffer.adoptWritten(candidate.buffer.writtenEscapes, {i, d});
    if (!adoptCandidateParse(candidate))
        parse();
}

void TMBLoftraSession::replaceSource(TMBSlice slice, std::u16string text)
{
    const std::uint64_t caret = slice.begin + text.size();
    buffer.replace(slice, std::move(text), TMBSelection{caret, caret});
    parse();
}

void TMBLoftraSession::replaceSourceSelectionSet(const TMBSelectionSet& set, std::u16string text)
{
    const TMBLoftraSession candidate = sourceSetCandidate(set, std::move(text));
    commitSelectionCandidate(candidate, set, candidate.buffer.selection);
}

TMBLoftraSession TMBLoftraSession::sourceSetCandidate(const TMBSelectionSet& set, std::u16string text) const
{
    TMBInkBuffer::checkSelectionSet(set, *buffer.text);
    // The candidate only has to hold the live text; a copy shares the live parse instead of parsing the
    // whole text again, and its history costs nothing to copy.
    TMBLoftraSession candidate(*this);
    // Later spans go first so that the earlier spans' offsets stay valid. The candidate is parsed once,
    // at the end: nothing reads its parse in between.
    for (std::size_t k = set.spans.size(); k > 1; --k) {
        const TMBSlice span = set.spans[k - 1];
        candidate.buffer.replace(span, std::u16string(), TMBSelection{span.begin, span.begin});
    }
    const TMBSlice first = set.spans.empty() ? TMBSlice{set.active.caret, set.active.caret} : set.spans.front();
    const std::uint64_t caret = first.begin + text.size();
    candidate.buffer.replace(first, std::move(text), TMBSelection{caret, caret});
    candidate.parse();
    return candidate;
}

void TMBLoftraSession::reset(std::u16string text)
{
    // Parsed apart first, so a text that does not fit in memory is refused with this session unchanged.
    TMBLoftraSession fresh(std::move(text));
    const std::uint64_t revision = buffer.revision + 1;
    buffer = std::move(fresh.buffer);
    buffer.revision = revision;
    basis.reset();
    current = std::move(fresh.current);
    current.text = buffer.text;
    installed = true;
    lastReceipt.reset();
    revisionAtParse = buffer.revision;
    parsedFrom.reset();
    lastStep = fresh.lastStep;
    ++work.fullParses;
    work.unitsScanned = lastStep.unitsScanned;
    work.topLevelReused = lastStep.topLevelReused;
}

bool TMBLoftraSession::undo()
{
    if (!buffer.undo())
        return false;
    parse();
    return true;
}

bool TMBLoftraSession::redo()
{
    if (!buffer.redo())
        return false;
    parse();
    return true;
}

} // namespace TMB::Loftra
