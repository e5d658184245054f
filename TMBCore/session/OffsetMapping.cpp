// The lookup indexes of a finished projection and the two offset mappings between source and
// writing text.

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/session/VisualMapInternal.h"

namespace TMB::Loftra {

namespace {

bool textRecord(const TMBVisualBlock& block)
{
    return block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading;
}

// Faces that keep a caret at the start of a piece inside the piece; footnote bits do not.
constexpr std::uint32_t captivatingFaces = ~(TMBFace::footnoteReference | TMBFace::footnoteDefinition);

std::uint64_t sourceAt(const TMBVisualRun& run, std::uint64_t writing)
{
    return run.literal ? run.source.begin + (writing - run.visual.begin) : run.source.begin;
}

bool cellStartAt(const TMBVisualOffsetList& starts, std::uint64_t writing)
{
    const std::size_t at = starts.partitionPoint([writing](std::uint64_t start) { return start < writing; });
    return at < starts.size() && starts[at] == writing;
}

} // namespace

void detail::indexProjection(TMBVisualMap& map, std::u16string_view source)
{
    linkSeparators(map, source, 0, map.blocks.size());
    map.runSourceEnds.clear();
    std::uint32_t highest = 0;
    for (const TMBVisualRun& run : std::as_const(map.runs)) {
        highest = std::max(highest, run.source.end);
        map.runSourceEnds.push_back(highest);
    }
    map.runs.seal();
    map.blocks.seal();
    map.htmlSpans.seal();
    map.caretPoints.seal();
    map.runSourceEnds.seal();
    map.cellStarts.seal();
}

template <typename Text>
void detail::linkSeparators(TMBVisualMap& map, const Text& source, std::size_t firstBlock, std::size_t endBlock)
{
    // The line feed between two paragraphs stands for the blank lines between them. Read through a
    // read-only view: a record is written (and its chunk made this map's own) only where it changes.
    if (firstBlock >= endBlock)
        return;
    const TMBVisualRunList& reading = map.runs;
    const TMBVisualBlockList& records = map.blocks;
    const TMBPieceText& writing = *map.text;
    const std::uint64_t from = records[firstBlock].visual.begin;
    auto run = reading.begin() + static_cast<std::ptrdiff_t>(reading.partitionPoint(
                                     [from](const TMBVisualRun& candidate) { return candidate.visual.begin < from; }));
    auto record = records.begin() + static_cast<std::ptrdiff_t>(firstBlock);
    for (std::size_t k = firstBlock; k + 1 < endBlock; ++k, ++record) {
        const TMBVisualBlock& first = *record;
        const TMBVisualBlock& second = *(record + 1);
        if (!textRecord(first) || !textRecord(second) || second.visual.begin != first.visual.end + 1)
            continue;
        while (run != reading.end() && run->visual.begin < first.visual.end)
            ++run;
        if (run == reading.end() || run->visual.begin != first.visual.end)
            continue;
        const TMBVisualRun& separator = *run;
        if (separator.visual.end != second.visual.begin || writing[separator.visual.begin] != u'\n')
            continue;
        const std::uint64_t begin = detail::trimmedEnd(source, first.source);
        if (begin > second.source.begin)
            continue;
        const TMBSlice linked{begin, second.source.begin};
        if (separator.source == linked && separator.faces == 0)
            continue;
        TMBVisualRun& written = map.runs[static_cast<std::size_t>(run - reading.begin())];
        written.source = linked;
        written.faces = 0;
    }
}

template void detail::linkSeparators(TMBVisualMap&, const std::u16string_view&, std::size_t, std::size_t);
template void detail::linkSeparators(TMBVisualMap&, const TMBPieceText&, std::size_t, std::size_t);

std::uint64_t TMBVisualMap::visualOffset(std::uint64_t sourceOffset) const
{
    for (const auto& [writing, point] : caretPoints) {
        if (point == sourceOffset)
            return writing;
    }
    const std::size_t found =
        runSourceEnds.partitionPoint([sourceOffset](std::uint64_t end) { return end < sourceOffset; });
    if (found == runSourceEnds.size())
        return text->size();
    const TMBVisualRun& run = runs[found];
    if (sourceOffset < run.source.begin)
        return run.visual.begin;
    if (run.literal) {
        return run.visual.begin +
               std::min<std::uint64_t>(sourceOffset - run.source.begin, run.visual.end - run.visual.begin);
    }
    return sourceOffset == run.source.end ? run.visual.end : run.visual.begin;
}

TMBSlice TMBVisualMap::sourceRange(TMBSlice visualSlice) const
{
    const auto [b, e] = visualSlice;
    if (e < b || e > text->size())
        throw std::out_of_range("visual range exceeds projection");
    if (b == e) {
        for (const auto& [writing, point] : caretPoints) {
            if (writing == b)
                return {point, point};
        }
    }
    if (runs.empty())
        return {sourceLength, sourceLength};
    const std::uint64_t lastEnd = runs.back().source.end;

    // Runs tile the writing text, so they are ordered by both ends of their writing slices.
    const auto endingAtOrAfter = [&](std::uint64_t w) {
        return runs.begin() + static_cast<std::ptrdiff_t>(
                                  runs.partitionPoint([w](const TMBVisualRun& run) { return run.visual.end < w; }));
    };
    const auto endingAfter = [&](std::uint64_t w) {
        return runs.begin() + static_cast<std::ptrdiff_t>(
                                  runs.partitionPoint([w](const TMBVisualRun& run) { return run.visual.end <= w; }));
    };

    if (b == e) {
        const auto starting = endingAfter(b);
        if (starting != runs.end() && starting->visual.begin == b && starting->source.begin < starting->source.end) {
            const bool captive = (starting->faces & captivatingFaces) != 0 || starting->image() ||
                                 starting->formula() || cellStartAt(cellStarts, b);
            if (captive)
                return {starting->source.begin, starting->source.begin};
        }
        if (b != 0) {
            const auto left = endingAtOrAfter(b);
            if (left != runs.end() && left->visual.begin < b) {
                const std::uint64_t at = left->literal ? sourceAt(*left, b) : left->source.end;
                return {at, at};
            }
            const auto right = endingAfter(b);
            if (right != runs.end() && right->visual.begin <= b) {
                const std::uint64_t at = sourceAt(*right, b);
                return {at, at};
            }
        } else if (runs.front().visual.begin == 0) {
            return {runs.front().source.begin, runs.front().source.begin};
        }
        return {lastEnd, lastEnd};
    }

    std::uint64_t start = lastEnd;
    const auto first = endingAfter(b);
    if (first != runs.end() && first->visual.begin <= b)
        start = sourceAt(*first, b);

    std::uint64_t end = lastEnd;
    const auto last = endingAtOrAfter(e);
    if (last != runs.end() && last->visual.begin < e) {
        end = last->literal ? sourceAt(*last, e) : last->source.end;
    } else if (const auto next = endingAfter(e); next != runs.end() && next->visual.begin <= e) {
        end = sourceAt(*next, e);
    }
    return {start, end};
}

} // namespace TMB::Loftra
