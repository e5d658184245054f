// Re-projection of one changed top-level paragraph or heading: the rest of the previous map is copied
// and moved by the change of length instead of projecting the whole document again.

#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/session/VisualMapInternal.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace TMB::Loftra {

namespace {

// Runs once per offset of the map's changed part on every keystroke, so the range check is the one the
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

// Where the paragraph stood in the previous map, in source and in writing offsets; a list's records
// must each lie wholly before or wholly after it. Only the spans that the list records are compared.
struct ParagraphCut {
    std::optional<TMBSlice> source{};
    std::optional<TMBSlice> visual{};

    enum class Side { before, after, across };
    Side side(TMBSlice sourceSpan, TMBSlice visualSpan) const
    {
        const bool before =
            (!source || sourceSpan.end <= source->begin) && (!visual || visualSpan.end <= visual->begin);
        const bool after = (!source || sourceSpan.begin >= source->end) && (!visual || visualSpan.begin >= visual->end);
        return before ? Side::before : after ? Side::after : Side::across;
    }
};

// Checks that the records of `list` before `first` lie before the paragraph and those from `last` on
// after it. A group or chunk whose summed spans settle it is not read.
template <typename List>
bool recordsAround(const List& list, std::size_t first, std::size_t last, const ParagraphCut& cut)
{
    using Traits = typename List::TraitsType;
    const auto settled = [&](const typename List::Part& part) {
        if (part.first >= first && part.end <= last)
            return true;
        if (!part.source || !part.visual)
            return false;
        const ParagraphCut::Side side = cut.side(*part.source, *part.visual);
        return (side == ParagraphCut::Side::before && part.end <= first) ||
               (side == ParagraphCut::Side::after && part.first >= last);
    };
    return list.allOf(settled, [&](std::size_t index, const auto& record) {
        if (index >= first && index < last)
            return true;
        const ParagraphCut::Side wanted = index < first ? ParagraphCut::Side::before : ParagraphCut::Side::after;
        return cut.side(Traits::sourceSpan(record), Traits::visualSpan(record)) == wanted;
    });
}

// The first index of a list with no record inside the paragraph whose record lies after it.
template <typename List>
std::size_t firstAfter(const List& list, const ParagraphCut& cut)
{
    using Traits = typename List::TraitsType;
    return list.partitionPoint([&cut](const auto& record) {
        return cut.side(Traits::sourceSpan(record), Traits::visualSpan(record)) != ParagraphCut::Side::after;
    });
}

// The same list with no record added or removed, split where it passes the paragraph: the records
// before stay, the records after move; nothing when a record lies across the paragraph.
template <typename List>
std::optional<List> movedAround(const List& list, const ParagraphCut& cut, const TMBRecordMove& before,
                                const TMBRecordMove& after)
{
    const std::size_t at = firstAfter(list, cut);
    if (!recordsAround(list, at, at, cut))
        return std::nullopt;
    return List::spliced(list, at, at, {}, before, after);
}

} // namespace

namespace detail {

std::optional<std::size_t> paragraphRecord(const TMBVisualBlockList& blocks, TMBSlice source, TMBBlockKind kind)
{
    std::optional<std::size_t> found;
    const auto elsewhere = [source](const TMBVisualBlockList::Part& part) {
        return part.source && (part.source->end < source.begin || part.source->begin > source.end);
    };
    const bool unique = blocks.allOf(elsewhere, [&](std::size_t index, const TMBVisualBlock& record) {
        if (record.kind != kind || record.source != source)
            return true;
        if (found)
            return false;
        found = index;
        return true;
    });
    return unique ? found : std::nullopt;
}

} // namespace detail

bool TMBVisualMap::projectParagraph(const TMBPieceText& newSource, const TMBPieceText& oldSource,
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
    if ((paragraph.kind != TMBBlockKind::paragraph && paragraph.kind != TMBBlockKind::heading) || paragraph.lines.empty() ||
        paragraph.lines.front().begin >= paragraph.lines.front().end || !paragraph.children.empty() ||
        paragraph.source.begin != oldSlice.begin || !newEnd || paragraph.source.end != *newEnd || *newEnd > newLength) {
        return false;
    }

    const auto recordIndex = detail::paragraphRecord(previous.blocks, oldSlice, paragraph.kind);
    if (!recordIndex)
        return false;
    const std::size_t record = *recordIndex;
    const TMBVisualBlock& oldRecord = previous.blocks[record];
    if (oldRecord.owner || oldRecord.visual.begin >= oldRecord.visual.end)
        return false;
    const std::uint64_t B = oldRecord.visual.begin, E = oldRecord.visual.end;

    // The paragraph is projected from a copy of its own source (and the two units after it, which a look
    // past a line break reads), its offsets moved to start at 0 and moved back after.
    const std::uint64_t windowBegin = paragraph.source.begin;
    const auto windowShift = static_cast<std::int64_t>(windowBegin);
    std::u16string scratch;
    const std::u16string_view window =
        newSource.slice(windowBegin, std::min<std::uint64_t>(paragraph.source.end + 2, newLength), scratch);
    TMBVisualMap single;
    std::u16string singleText;
    single.sourceLength = window.size();
    detail::VisualProjector(single, singleText).blockNode(window, TMBShiftedBlock(paragraph, -windowShift), 0);
    if (single.blocks.size() != 1 || single.blocks.front().visual.begin != 0)
        return false;
    const std::uint64_t P = single.blocks.front().visual.end;
    if (P == 0 || singleText.size() != P + 1 || singleText.back() != u'\n' || !single.caretPoints.empty() ||
        !single.htmlSpans.empty() || !single.cellStarts.empty()) {
        return false;
    }

    const std::int64_t visualDelta = static_cast<std::int64_t>(P) - static_cast<std::int64_t>(E - B);
    // What lies before the paragraph stays (but for the slots owned by the whole document, which end
    // with it); what lies after it moves by the change of length.
    const TMBRecordMove before{.length = sourceDelta};
    const TMBRecordMove after{.visual = visualDelta, .source = sourceDelta, .length = sourceDelta};
    const ParagraphCut cut{.source = oldSlice, .visual = TMBSlice{B, E}};
    TMBVisualMap result;
    result.sourceLength = newLength;

    // The runs that tile the paragraph's writing text, and the line feed after it.
    if (previous.runSourceEnds.size() != previous.runs.size())
        return false;
    const std::size_t firstRun =
        previous.runs.partitionPoint([B](const TMBVisualRun& run) { return run.visual.end <= B; });
    if (firstRun > 0 && previous.runSourceEnds[firstRun - 1] > oldSlice.begin)
        return false;
    std::uint64_t tiled = B;
    std::size_t endRun = firstRun;
    for (auto run = previous.runs.begin() + static_cast<std::ptrdiff_t>(firstRun);
         run != previous.runs.end() && run->visual.begin < E; ++run, ++endRun) {
        if (run->visual.begin != tiled || run->visual.end > E || run->image() || run->formula())
            return false;
        tiled = run->visual.end;
    }
    if (tiled != E)
        return false;

    std::vector<TMBVisualRun> paragraphRuns;
    std::vector<std::uint32_t> paragraphRunSourceEnds;
    std::uint32_t highest = firstRun == 0 ? 0 : previous.runSourceEnds[firstRun - 1];
    for (const TMBVisualRun& run : std::as_const(single.runs)) {
        if (run.visual.end > P)
            continue;
        if (run.image() || run.formula())
            return false;
        TMBVisualRun& moved = paragraphRuns.emplace_back(run);
        moved.visual = TMBSlice{run.visual.begin + B, run.visual.end + B};
        moved.source = TMBSlice{run.source.begin + windowBegin, run.source.end + windowBegin};
        highest = std::max(highest, moved.source.end);
        paragraphRunSourceEnds.push_back(highest);
    }
    std::size_t replacedEnd = endRun;
    if (endRun < previous.runs.size()) {
        const TMBVisualRun& run = previous.runs[endRun];
        const auto visual = shifted(run.visual, visualDelta);
        const auto highestAfter = shifted(previous.runSourceEnds[endRun], sourceDelta);
        if (!visual || !highestAfter || run.source.end < oldSlice.end)
            return false;
        if (run.source.begin < oldSlice.end) {
            // Only the line feed after the paragraph may start inside it: it stands for the blank
            // lines between this paragraph and the next one.
            const bool separator = run.visual.begin == E && run.visual.end == E + 1 && !run.literal && run.faces == 0 &&
                                   !run.image() && !run.formula() && (*previous.text)[E] == u'\n' &&
                                   run.source.begin == detail::trimmedEnd(oldSource, oldSlice) &&
                                   run.source.end >= oldSlice.end;
            const auto end = shifted(run.source.end, sourceDelta);
            if (!separator || !end)
                return false;
            TMBVisualRun& moved = paragraphRuns.emplace_back(run);
            moved.visual = *visual;
            moved.source = TMBSlice{detail::trimmedEnd(newSource, paragraph.source), *end};
            paragraphRunSourceEnds.push_back(*highestAfter);
            replacedEnd = endRun + 1;
        }
    }
    // Every later run lies after the paragraph (in writing order they do by the tiling).
    if (!recordsAround(previous.runs, firstRun, replacedEnd, ParagraphCut{.source = oldSlice}))
        return false;
    result.runs =
        TMBVisualRunList::spliced(previous.runs, firstRun, replacedEnd, std::move(paragraphRuns), before, after);
    result.runSourceEnds = TMBSourceOffsetList::spliced(previous.runSourceEnds, firstRun, replacedEnd,
                                                        std::move(paragraphRunSourceEnds), before, after);

    if (!recordsAround(previous.blocks, record, record + 1, cut))
        return false;
    TMBVisualBlock replaced = single.blocks.front();
    replaced.source = paragraph.source;
    replaced.visual = TMBSlice{B, B + P};
    std::vector<TMBVisualBlock> paragraphRecord;
    paragraphRecord.push_back(std::move(replaced));
    result.blocks =
        TMBVisualBlockList::spliced(previous.blocks, record, record + 1, std::move(paragraphRecord), before, after);

    auto movedCaretPoints = movedAround(previous.caretPoints, cut, before, after);
    auto movedCellStarts = movedAround(previous.cellStarts, ParagraphCut{.visual = TMBSlice{B, E}}, before, after);
    auto movedHtmlSpans = movedAround(previous.htmlSpans, cut, before, after);
    if (!movedCaretPoints || !movedCellStarts || !movedHtmlSpans)
        return false;
    result.caretPoints = std::move(*movedCaretPoints);
    result.cellStarts = std::move(*movedCellStarts);
    result.htmlSpans = std::move(*movedHtmlSpans);

    result.text = previous.text->replaced(B, E - B, std::u16string_view(singleText).substr(0, P));

    // Only the line feeds on both sides of the paragraph can stand for other blank lines than before;
    // the running maximum is made again from there until it agrees with the moved one.
    const std::size_t firstRecord = record == 0 ? 0 : record - 1;
    const std::size_t endRecord = std::min(record + 2, result.blocks.size());
    detail::linkSeparators(result, newSource, firstRecord, endRecord);
    const TMBVisualRunList& resultRuns = result.runs;
    const TMBSourceOffsetList& resultEnds = result.runSourceEnds;
    const std::uint64_t from = std::as_const(result.blocks)[firstRecord].visual.begin;
    const std::uint64_t settled = std::as_const(result.blocks)[endRecord - 1].visual.end;
    std::size_t index = resultRuns.partitionPoint([from](const TMBVisualRun& run) { return run.visual.begin < from; });
    std::uint32_t running = index == 0 ? 0 : resultEnds[index - 1];
    for (auto run = resultRuns.begin() + static_cast<std::ptrdiff_t>(index); run != resultRuns.end(); ++run, ++index) {
        running = std::max(running, run->source.end);
        const std::uint64_t held = resultEnds[index];
        if (running == held && run->visual.begin >= settled)
            break;
        if (running != held)
            result.runSourceEnds[index] = running;
    }
    result.runs.seal();
    result.runSourceEnds.seal();
    result.blocks.seal();
    *this = std::move(result);
    return true;
}

} // namespace TMB::Loftra
