// Re-projection of one changed top-level paragraph: the rest of the previous map is copied and
// moved by the change of length instead of projecting the whole document again.

#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/session/VisualMapInternal.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

// Runs once per offset of the whole map on every keystroke, so the range check is the one the
// compiler emits for the mixed-sign sum: nothing when the true result fits in 64 unsigned bits.
std::optional<std::uint64_t> shifted(std::uint64_t value, std::int64_t delta)
{
    std::uint64_t result = 0;
    if (__builtin_add_overflow(value, delta, &result))
        return std::nullopt;
    return result;
}

std::optional<TMBSlice> shifted(TMBSlice slice, std::int64_t delta)
{
    const auto begin = shifted(slice.begin, delta);
    const auto end = shifted(slice.end, delta);
    if (!begin || !end)
        return std::nullopt;
    return TMBSlice{*begin, *end};
}

// Moves what lies after the paragraph by the change of length; what lies before stays; nothing may
// reach into the paragraph.
struct Rebase {
    TMBSlice oldParagraph;
    std::int64_t sourceDelta;
    TMBSlice oldVisual;
    std::int64_t visualDelta;

    std::optional<TMBSlice> source(TMBSlice slice) const
    {
        if (slice.end <= oldParagraph.begin)
            return slice;
        if (slice.begin < oldParagraph.end)
            return std::nullopt;
        return shifted(slice, sourceDelta);
    }
    std::optional<TMBSlice> visual(TMBSlice slice) const
    {
        if (slice.end <= oldVisual.begin)
            return slice;
        if (slice.begin < oldVisual.end)
            return std::nullopt;
        return shifted(slice, visualDelta);
    }
};

// The asset is shared with the previous map, so a moved formula is a new asset.
std::shared_ptr<const TMBFormulaAsset> shiftedFormula(const TMBFormulaAsset& original, std::int64_t delta)
{
    TMBFormulaAsset formula = original;
    auto source = shifted(formula.source, delta);
    auto opening = shifted(formula.opening, delta);
    auto closing = shifted(formula.closing, delta);
    if (!source || !opening || !closing)
        return nullptr;
    formula.source = *source;
    formula.opening = *opening;
    formula.closing = *closing;
    for (auto& slice : formula.content) {
        auto moved = shifted(slice, delta);
        if (!moved)
            return nullptr;
        slice = *moved;
    }
    if (formula.kind == TMBFormulaTokenKind::mathBlock) {
        auto moved = shifted(formula.closingBodyBegin, delta);
        if (!moved)
            return nullptr;
        formula.closingBodyBegin = *moved;
    }
    return std::make_shared<const TMBFormulaAsset>(std::move(formula));
}

} // namespace

bool TMBVisualMap::projectParagraph(std::u16string_view newSource, std::u16string_view oldSource,
                                    const TMBBlock& paragraph, TMBSlice oldSlice, const TMBVisualMap* previousMap)
{
    if (!previousMap)
        return false;
    const TMBVisualMap& previous = *previousMap;
    const std::uint64_t oldLength = oldSource.size(), newLength = newSource.size();
    const std::int64_t sourceDelta = static_cast<std::int64_t>(newLength) - static_cast<std::int64_t>(oldLength);
    if (previous.sourceLength != oldLength || oldSlice.begin >= oldSlice.end || oldSlice.end > oldLength) {
        return false;
    }
    const auto newEnd = shifted(oldSlice.end, sourceDelta);
    if (paragraph.kind != TMBBlockKind::paragraph || paragraph.lines.size() != 1 ||
        paragraph.lines.front().begin >= paragraph.lines.front().end || !paragraph.children.empty() ||
        paragraph.source.begin != oldSlice.begin || !newEnd || paragraph.source.end != *newEnd || *newEnd > newLength) {
        return false;
    }

    const TMBVisualBlock* oldRecord = nullptr;
    for (const auto& block : previous.blocks) {
        if (block.kind != TMBBlockKind::paragraph || block.source != oldSlice)
            continue;
        if (oldRecord)
            return false;
        oldRecord = &block;
    }
    if (!oldRecord || oldRecord->owner || oldRecord->visual.begin >= oldRecord->visual.end)
        return false;
    const std::uint64_t B = oldRecord->visual.begin, E = oldRecord->visual.end;

    TMBVisualMap single;
    single.sourceLength = newLength;
    detail::VisualProjector(single).blockNode(newSource, paragraph, 0);
    if (single.blocks.size() != 1 || single.blocks.front().visual.begin != 0)
        return false;
    const std::uint64_t P = single.blocks.front().visual.end;
    if (P == 0 || single.text.size() != P + 1 || single.text.back() != u'\n' || !single.caretPoints.empty() ||
        !single.htmlSpans.empty() || !single.cellStarts.empty()) {
        return false;
    }

    const std::int64_t visualDelta = static_cast<std::int64_t>(P) - static_cast<std::int64_t>(E - B);
    const Rebase rebase{oldSlice, sourceDelta, {B, E}, visualDelta};
    TMBVisualMap result;
    result.sourceLength = newLength;
    result.text.reserve(previous.text.size() + P);
    result.text.append(previous.text, 0, B);
    result.text.append(single.text, 0, P);
    result.text.append(previous.text, E);

    // The running maximum of source ends: the previous one before the paragraph, made again inside it,
    // and the previous one moved after it (every later run ends at or after the paragraph's end).
    result.runs.reserve(previous.runs.size() + single.runs.size());
    result.runSourceEnds.reserve(previous.runs.size() + single.runs.size());
    if (previous.runSourceEnds.size() != previous.runs.size())
        return false;
    bool inserted = false;
    const auto insertParagraphRuns = [&] {
        std::uint64_t highest = result.runSourceEnds.empty() ? 0 : result.runSourceEnds.back();
        for (const auto& run : single.runs) {
            if (run.visual.end > P)
                continue;
            if (run.image || run.formula)
                return false;
            TMBVisualRun moved = run;
            moved.visual = {run.visual.begin + B, run.visual.end + B};
            result.runs.push_back(std::move(moved));
            highest = std::max(highest, run.source.end);
            result.runSourceEnds.push_back(highest);
        }
        inserted = true;
        return true;
    };
    std::uint64_t tiled = B;
    const std::uint64_t oldTrimmed = detail::trimmedEnd(oldSource, oldSlice);
    for (std::size_t index = 0; index < previous.runs.size(); ++index) {
        const TMBVisualRun& run = previous.runs[index];
        if (run.visual.end <= B) {
            if (run.source.end > oldSlice.begin)
                return false;
            result.runs.push_back(run);
            result.runSourceEnds.push_back(previous.runSourceEnds[index]);
            continue;
        }
        if (run.visual.begin < E) {
            if (run.visual.begin != tiled || run.visual.end > E || run.image || run.formula)
                return false;
            tiled = run.visual.end;
            continue;
        }
        if (!inserted && (tiled != E || !insertParagraphRuns()))
            return false;
        // Shifted in place: a failure discards the whole result anyway.
        TMBVisualRun& moved = result.runs.emplace_back(run);
        const auto visual = shifted(run.visual, visualDelta);
        const auto highest = shifted(previous.runSourceEnds[index], sourceDelta);
        if (!visual || !highest || run.source.end < oldSlice.end)
            return false;
        result.runSourceEnds.push_back(*highest);
        moved.visual = *visual;
        if (run.source.begin >= oldSlice.end) {
            const auto source = shifted(run.source, sourceDelta);
            if (!source)
                return false;
            moved.source = *source;
            if (run.formula && !(moved.formula = shiftedFormula(*run.formula, sourceDelta)))
                return false;
        } else {
            // Only the line feed after the paragraph may start inside it: it stands for the blank
            // lines between this paragraph and the next one.
            const bool separator = run.visual.begin == E && run.visual.end == E + 1 && !run.literal && run.faces == 0 &&
                                   !run.image && !run.formula && previous.text[E] == u'\n' &&
                                   run.source.begin == oldTrimmed && run.source.end >= oldSlice.end;
            const auto end = shifted(run.source.end, sourceDelta);
            if (!separator || !end)
                return false;
            moved.source = {detail::trimmedEnd(newSource, paragraph.source), *end};
        }
    }
    if (!inserted && (tiled != E || !insertParagraphRuns()))
        return false;

    result.blocks.reserve(previous.blocks.size());
    for (const auto& block : previous.blocks) {
        if (&block == oldRecord) {
            TMBVisualBlock replaced = single.blocks.front();
            replaced.visual = {B, B + P};
            result.blocks.push_back(std::move(replaced));
            continue;
        }
        TMBVisualBlock& moved = result.blocks.emplace_back(block);
        const auto source = rebase.source(block.source);
        const auto visual = rebase.visual(block.visual);
        if (!source || !visual)
            return false;
        moved.source = *source;
        moved.visual = *visual;
        if (block.owner) {
            if (block.owner->kind == TMBBlockKind::document && block.owner->source == TMBSlice{0, oldLength}) {
                moved.owner->source = {0, newLength};
            } else if (const auto owner = rebase.source(block.owner->source)) {
                moved.owner->source = *owner;
            } else {
                return false;
            }
        }
    }

    result.caretPoints.reserve(previous.caretPoints.size());
    for (const auto& [writing, source] : previous.caretPoints) {
        if (writing <= B) {
            if (source > oldSlice.begin)
                return false;
            result.caretPoints.emplace_back(writing, source);
            continue;
        }
        const auto movedWriting = shifted(writing, visualDelta);
        const auto movedSource = shifted(source, sourceDelta);
        if (writing < E || source < oldSlice.end || !movedWriting || !movedSource)
            return false;
        result.caretPoints.emplace_back(*movedWriting, *movedSource);
    }

    result.cellStarts.reserve(previous.cellStarts.size());
    for (const std::uint64_t start : previous.cellStarts) {
        if (start <= B) {
            result.cellStarts.push_back(start);
            continue;
        }
        const auto moved = shifted(start, visualDelta);
        if (start < E || !moved)
            return false;
        result.cellStarts.push_back(*moved);
    }

    result.htmlSpans.reserve(previous.htmlSpans.size());
    for (const auto& span : previous.htmlSpans) {
        const auto opening = rebase.source(span.opening);
        const auto content = rebase.source(span.content);
        const auto closing = rebase.source(span.closing);
        const auto visual = rebase.visual(span.visual);
        if (!opening || !content || !closing || !visual)
            return false;
        result.htmlSpans.push_back({*opening, *content, *closing, *visual, span.faces});
    }

    // Only the line feeds on both sides of the paragraph can stand for other blank lines than before;
    // the running maximum is made again from there until it agrees with the moved one.
    const auto paragraphRecord = static_cast<std::size_t>(oldRecord - previous.blocks.data());
    const std::size_t firstRecord = paragraphRecord == 0 ? 0 : paragraphRecord - 1;
    const std::size_t endRecord = std::min(paragraphRecord + 2, result.blocks.size());
    detail::VisualProjector(result).linkSeparators(newSource, firstRecord, endRecord);
    const std::uint64_t from = result.blocks[firstRecord].visual.begin;
    const std::uint64_t settled = result.blocks[endRecord - 1].visual.end;
    auto run = static_cast<std::size_t>(
        std::partition_point(result.runs.begin(), result.runs.end(),
                             [from](const TMBVisualRun& candidate) { return candidate.visual.begin < from; }) -
        result.runs.begin());
    std::uint64_t highest = run == 0 ? 0 : result.runSourceEnds[run - 1];
    for (; run < result.runs.size(); ++run) {
        highest = std::max(highest, result.runs[run].source.end);
        if (highest == result.runSourceEnds[run] && result.runs[run].visual.begin >= settled)
            break;
        result.runSourceEnds[run] = highest;
    }
    *this = std::move(result);
    return true;
}

} // namespace TMB::Loftra
