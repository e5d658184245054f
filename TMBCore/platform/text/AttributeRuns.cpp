/*
 * Keeps the attribute runs of a text in chunks, listed by entries that hold each chunk's text
 * offset and the index of its first run. Ranges inside a chunk count from the chunk's start, so an
 * edit moves later chunks by changing their entries alone. Lookups search the entries by offset or
 * by run index, then look inside one chunk, which requires entries sorted on both. replace()
 * rebuilds the chunks around an edit, joining equal neighbours, and must finish by renumbering the
 * entries through rebuildFrom().
 */
#include "TMBCore/platform/text/AttributeRuns.h"

#include <algorithm>

namespace TMB::Text {

namespace {

// About 16 KB of runs per chunk: an edit copies the runs of the chunk around it.
constexpr std::size_t chunkCapacity = 512;

// Equal pointers settle it without comparing the contents. When the pointers differ, both are
// dereferenced, so neither may be null.
bool sameAttributes(const AttributeRun& a, const AttributeRun& b)
{
    return a.attributes == b.attributes || *a.attributes == *b.attributes;
}

// Drops empty runs and joins neighbours with equal attributes.
void normalize(std::vector<AttributeRun>& runs)
{
    // Works in place, as `kept` never passes the run being read. Runs must be in text order and
    // touching, because a join only moves the end: A [0,3), B [3,3), A [3,5) becomes A [0,5).
    std::size_t kept = 0;
    for (auto& run : runs) {
        if (run.range.empty()) {
            continue;
        }
        if (kept > 0 && sameAttributes(runs[kept - 1], run)) {
            runs[kept - 1].range.end = run.range.end;
        } else {
            runs[kept++] = std::move(run);
        }
    }
    runs.resize(kept);
}

} // namespace

AttributeRun AttributeRuns::operator[](std::size_t index) const
{
    // Finds the last entry whose first run index is not above `index`. With entries starting at
    // runs 0, 300 and 700, index 450 falls in the second entry at run 150. The index must be below
    // the run count.
    const auto after = std::partition_point(entries_.begin(), entries_.end(),
                                            [index](const Entry& entry) { return entry.first <= index; });
    return *Iterator(this, static_cast<std::size_t>(after - entries_.begin()) - 1, index - std::prev(after)->first);
}

// Gives the last entry starting at or before `offset`, so an offset past the end yields the last
// entry. With no entries the subtraction wraps to the largest size_t.
std::size_t AttributeRuns::entryAtOffset(std::size_t offset) const
{
    const auto after = std::partition_point(entries_.begin(), entries_.end(),
                                            [offset](const Entry& entry) { return entry.begin <= offset; });
    return static_cast<std::size_t>(after - entries_.begin()) - 1;
}

// The offset must lie inside the text, since the run found is dereferenced unchecked. The range
// returned is in text offsets.
AttributeRuns::Found AttributeRuns::find(std::size_t offset) const
{
    const Entry& entry = entries_[entryAtOffset(offset)];
    const std::size_t inside = offset - entry.begin;
    const auto& runs = entry.chunk->runs;
    // Picks the first run ending after the offset, so a boundary belongs to the run that starts
    // there: for runs [0,4) and [4,9), offset 4 finds the second.
    const auto run = std::upper_bound(runs.begin(), runs.end(), inside,
                                      [](std::size_t value, const AttributeRun& candidate) { return value < candidate.range.end; });
    return {{entry.begin + run->range.begin, entry.begin + run->range.end}, run->attributes};
}

std::vector<AttributeRun> AttributeRuns::within(TextRange range) const
{
    std::vector<AttributeRun> result;
    if (range.empty()) {
        return result;
    }
    // When there are no entries, the wrapped index fails the size test at once and the result is
    // empty.
    for (std::size_t e = entryAtOffset(range.begin); e < entries_.size() && entries_[e].begin < range.end; ++e) {
        const Entry& entry = entries_[e];
        for (const AttributeRun& run : entry.chunk->runs) {
            // Converts to text offsets and clips to the asked range, so the first and last runs
            // returned may be parts of stored ones.
            const std::size_t begin = std::max(entry.begin + run.range.begin, range.begin);
            const std::size_t end = std::min(entry.begin + run.range.end, range.end);
            if (begin < end) {
                result.push_back({{begin, end}, run.attributes});
            }
        }
    }
    return result;
}

// Puts `runs` in place of the range `replaced`. The new runs use text offsets, begin at
// replaced.begin and follow one another in order; an empty vector deletes the range.
void AttributeRuns::replace(TextRange replaced, std::vector<AttributeRun> runs)
{
    // Read off the last run's end, so it has to be computed before `runs` is moved away. Replacing
    // [5,8) with runs ending at 12 inserts 7, and old offset 20 becomes 20 - 3 + 7 = 24.
    const std::size_t inserted = runs.empty() ? 0 : runs.back().range.end - replaced.begin;
    // The stretch of whole chunks rebuilt: the ones holding the characters just before and just after the
    // replaced range too, so that the runs joined there are all in hand.
    std::size_t first = 0;
    // One past the last chunk rebuilt.
    std::size_t last = 0;
    std::vector<AttributeRun> stretch;
    if (!entries_.empty()) {
        const std::size_t oldLength = length();
        first = entryAtOffset(replaced.begin > 0 ? replaced.begin - 1 : 0);
        // The clamp makes an insertion at the very end of the text take in the last chunk.
        last = entryAtOffset(std::min(replaced.end, oldLength - 1)) + 1;
        const auto each = [&](const auto& visit) {
            for (std::size_t e = first; e < last; ++e) {
                for (const AttributeRun& run : entries_[e].chunk->runs) {
                    visit(TextRange{entries_[e].begin + run.range.begin, entries_[e].begin + run.range.end},
                          run.attributes);
                }
            }
        };
        // The parts of old runs before the replaced range, the new runs, then the parts after it, each held
        // once: where nothing comes before (a whole document's runs set at once), the new runs' own vector
        // is the stretch, and no part grows it by doubling.
        std::vector<AttributeRun> before;
        // An old run reaching across the whole replaced range is visited here and again below,
        // leaving a piece on each side.
        each([&](TextRange range, const std::shared_ptr<const Attributes>& attributes) {
            if (range.begin < replaced.begin) {
                before.push_back({{range.begin, std::min(range.end, replaced.begin)}, attributes});
            }
        });
        std::size_t after = 0;
        each([&](TextRange range, const std::shared_ptr<const Attributes>&) { after += range.end > replaced.end; });
        if (before.empty()) {
            stretch = std::move(runs);
        } else {
            stretch = std::move(before);
            stretch.reserve(stretch.size() + runs.size() + after);
            std::move(runs.begin(), runs.end(), std::back_inserter(stretch));
        }
        stretch.reserve(stretch.size() + after);
        each([&](TextRange range, const std::shared_ptr<const Attributes>& attributes) {
            if (range.end > replaced.end) {
                const std::size_t begin = std::max(range.begin, replaced.end);
                // Subtracting before adding cannot wrap, as `begin` is at least replaced.end.
                stretch.push_back(
                    {{begin - replaced.length() + inserted, range.end - replaced.length() + inserted}, attributes});
            }
        });
    } else {
        stretch = std::move(runs);
    }
    normalize(stretch);

    std::vector<Entry> made;
    // Rounds up, so 1,300 runs make 3 pieces ending at 433, 866 and 1,300. An empty stretch makes
    // none, and the old chunks simply go.
    const std::size_t pieces = (stretch.size() + chunkCapacity - 1) / chunkCapacity;
    for (std::size_t piece = 0, at = 0; piece < pieces; ++piece) {
        // Even shares, so that no chunk made here is nearly empty.
        const std::size_t end = stretch.size() * (piece + 1) / pieces;
        auto chunk = std::make_shared<Chunk>();
        chunk->runs.reserve(end - at);
        // Ranges are stored relative to this offset, which becomes the entry's `begin`.
        const std::size_t base = stretch[at].range.begin;
        for (; at < end; ++at) {
            chunk->runs.push_back(
                {{stretch[at].range.begin - base, stretch[at].range.end - base}, std::move(stretch[at].attributes)});
        }
        made.push_back({std::move(chunk), base, 0});
    }
    // Moves the entries after the edit while `last` still indexes the old list; their chunks stay
    // as they are.
    for (std::size_t e = last; e < entries_.size(); ++e) {
        entries_[e].begin = entries_[e].begin - replaced.length() + inserted;
    }
    const auto at = entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                                   entries_.begin() + static_cast<std::ptrdiff_t>(last));
    entries_.insert(at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    // The new entries were made with a run index of 0, and those after them may have shifted, so
    // numbering restarts at the first one replaced.
    rebuildFrom(first);
}

// Recomputes each entry's first run index from `entry` on, and the total count. Entries before it
// must already be right: if the previous one starts at run 300 and holds 200, this one gets 500.
void AttributeRuns::rebuildFrom(std::size_t entry)
{
    std::size_t index = entry == 0 ? 0 : entries_[entry - 1].first + entries_[entry - 1].chunk->runs.size();
    for (std::size_t e = entry; e < entries_.size(); ++e) {
        entries_[e].first = index;
        index += entries_[e].chunk->runs.size();
    }
    count_ = index;
}

// Compares run by run, so where the chunks are cut makes no difference. The size check up front
// lets the loop test only the left end.
bool operator==(const AttributeRuns& a, const AttributeRuns& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
        const AttributeRun runA = *left;
        const AttributeRun runB = *right;
        if (runA.range != runB.range || !sameAttributes(runA, runB)) {
            return false;
        }
    }
    return true;
}

} // namespace TMB::Text
