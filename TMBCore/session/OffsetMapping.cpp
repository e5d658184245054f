// The lookup indexes of a finished projection and the two offset mappings between source and
// writing text.

#include <algorithm>
#include <span>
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

// An autolink shows its address as its text; a caret at its start stays outside it, so what is typed
// there does not change the address.
bool autolinkText(const TMBVisualRun& run, const TMBPieceText& writing)
{
    const std::u16string_view link = run.link().view();
    const std::uint64_t length = run.visual.end - run.visual.begin;
    if (link.empty() || length == 0 || length > link.size())
        return false;
    for (std::uint64_t at = 0; at < length; ++at)
        if (writing[run.visual.begin + at] != link[link.size() - length + at])
            return false;
    return link.size() == length || link.substr(0, link.size() - length) == u"mailto:";
}

std::uint64_t sourceAt(const TMBVisualRun& run, std::uint64_t writing)
{
    return run.literal ? run.source.begin + (writing - run.visual.begin) : run.source.begin;
}

bool cellStartAt(const TMBVisualOffsetList& starts, std::uint64_t writing)
{
    const std::size_t at = starts.partitionPoint([writing](std::uint64_t start) { return start < writing; });
    return at < starts.size() && starts[at] == writing;
}

// Reads a record list in order from one index, a chunk's records at a time: a walk finds each chunk
// once instead of once for every record.
template <typename List>
class InOrder {
public:
    using Record = typename List::value_type;

    InOrder(const List& list, std::size_t from) : list_(list), index_(from)
    {
        if (atEnd())
            return;
        std::size_t low = 0, high = list_.chunkCount();
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            (list_.chunkFirst(middle) <= index_ ? low : high) = middle;
        }
        chunk_ = low;
        reread();
    }

    bool atEnd() const { return index_ >= list_.size(); }
    std::size_t index() const { return index_; }
    const Record& operator*() const { return records_[index_ - first_]; }
    const Record* operator->() const { return &records_[index_ - first_]; }
    InOrder& operator++()
    {
        ++index_;
        while (!atEnd() && index_ >= first_ + records_.size()) {
            ++chunk_;
            reread();
        }
        return *this;
    }
    // Reads the chunk again, after a write through the list gave it storage of its own.
    void reread()
    {
        first_ = list_.chunkFirst(chunk_);
        records_ = list_.chunkRecords(chunk_);
    }

private:
    const List& list_;
    std::size_t index_;
    std::size_t chunk_ = 0;
    std::size_t first_ = 0;
    std::span<const Record> records_;
};

} // namespace

void detail::indexProjection(TMBVisualMap& map, std::u16string_view source)
{
    linkSeparators(map, source, 0, map.blocks.size());
    map.runSourceEnds.clear();
    std::uint32_t highest = 0;
    for (InOrder run(std::as_const(map.runs), 0); !run.atEnd(); ++run) {
        highest = std::max(highest, run->source.end);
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
    const TMBPieceText& writing = *map.text;
    InOrder second(std::as_const(map.blocks), firstBlock);
    const std::uint64_t from = second->visual.begin;
    InOrder run(reading, reading.partitionPoint(
                             [from](const TMBVisualRun& candidate) { return candidate.visual.begin < from; }));
    for (const TMBVisualBlock* first = &*second; (++second).index() < endBlock; first = &*second) {
        if (!textRecord(*first) || !textRecord(*second) || second->visual.begin != first->visual.end + 1)
            continue;
        while (!run.atEnd() && run->visual.begin < first->visual.end)
            ++run;
        if (run.atEnd() || run->visual.begin != first->visual.end)
            continue;
        const TMBVisualRun& separator = *run;
        if (separator.visual.end != second->visual.begin || writing[separator.visual.begin] != u'\n')
            continue;
        const std::uint64_t begin = detail::trimmedEnd(source, first->source);
        if (begin > second->source.begin)
            continue;
        const TMBSlice linked{begin, second->source.begin};
        if (separator.source == linked && separator.faces == 0)
            continue;
        TMBVisualRun& written = map.runs[run.index()];
        written.source = linked;
        written.faces = 0;
        if (&written != &separator)
            run.reread();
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
            const bool captive = ((starting->faces & captivatingFaces) != 0 && !autolinkText(*starting, *text)) ||
                                 starting->image() || starting->formula() || cellStartAt(cellStarts, b);
            if (captive)
                return {starting->source.begin, starting->source.begin};
            // After the line feed that closes a code block, table, rule or formula (a separator that
            // stands for no source of its own) the caret belongs to the block that starts here, not
            // to the blank line before it.
            const auto left = endingAtOrAfter(b);
            if (b != 0 && left != runs.end() && left->visual.end == b && left->source.begin == left->source.end &&
                (*text)[b - 1] == u'\n')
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
