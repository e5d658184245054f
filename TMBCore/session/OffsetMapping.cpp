// The lookup indexes of a finished projection and the two offset mappings between source and
// writing text.

#include <algorithm>
#include <stdexcept>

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

} // namespace

void detail::VisualProjector::indexProjection(std::u16string_view source)
{
    linkSeparators(source, 0, blocks.size());
    runSourceEnds.resize(runs.size());
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        highest = std::max(highest, runs[i].source.end);
        runSourceEnds[i] = highest;
    }
}

void detail::VisualProjector::linkSeparators(std::u16string_view source, std::size_t firstBlock, std::size_t endBlock)
{
    // The line feed between two paragraphs stands for the blank lines between them.
    if (firstBlock >= endBlock)
        return;
    const std::uint64_t from = blocks[firstBlock].visual.begin;
    std::size_t r = static_cast<std::size_t>(
        std::partition_point(runs.begin(), runs.end(),
                             [from](const TMBVisualRun& run) { return run.visual.begin < from; }) -
        runs.begin());
    for (std::size_t k = firstBlock; k + 1 < endBlock; ++k) {
        const TMBVisualBlock& first = blocks[k];
        const TMBVisualBlock& second = blocks[k + 1];
        if (!textRecord(first) || !textRecord(second) || second.visual.begin != first.visual.end + 1)
            continue;
        while (r < runs.size() && runs[r].visual.begin < first.visual.end)
            ++r;
        if (r == runs.size() || runs[r].visual.begin != first.visual.end)
            continue;
        TMBVisualRun& separator = runs[r];
        if (separator.visual.end != second.visual.begin || text[separator.visual.begin] != u'\n')
            continue;
        const std::uint64_t begin = detail::trimmedEnd(source, first.source);
        if (begin > second.source.begin)
            continue;
        separator.source = {begin, second.source.begin};
        separator.faces = 0;
    }
}

std::uint64_t TMBVisualMap::visualOffset(std::uint64_t sourceOffset) const
{
    for (const auto& [writing, point] : caretPoints) {
        if (point == sourceOffset)
            return writing;
    }
    const auto found = std::lower_bound(runSourceEnds.begin(), runSourceEnds.end(), sourceOffset);
    if (found == runSourceEnds.end())
        return text.size();
    const TMBVisualRun& run = runs[found - runSourceEnds.begin()];
    if (sourceOffset < run.source.begin)
        return run.visual.begin;
    if (run.literal) {
        return run.visual.begin + std::min(sourceOffset - run.source.begin, run.visual.end - run.visual.begin);
    }
    return sourceOffset == run.source.end ? run.visual.end : run.visual.begin;
}

TMBSlice TMBVisualMap::sourceRange(TMBSlice visualSlice) const
{
    const auto [b, e] = visualSlice;
    if (e < b || e > text.size())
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
        return std::lower_bound(runs.begin(), runs.end(), w,
                                [](const TMBVisualRun& run, std::uint64_t x) { return run.visual.end < x; });
    };
    const auto endingAfter = [&](std::uint64_t w) {
        return std::upper_bound(runs.begin(), runs.end(), w,
                                [](std::uint64_t x, const TMBVisualRun& run) { return x < run.visual.end; });
    };

    if (b == e) {
        const auto starting = endingAfter(b);
        if (starting != runs.end() && starting->visual.begin == b && starting->source.begin < starting->source.end) {
            const bool captive = (starting->faces & captivatingFaces) != 0 || starting->image || starting->formula ||
                                 std::binary_search(cellStarts.begin(), cellStarts.end(), b);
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
