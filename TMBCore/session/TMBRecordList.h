#pragma once
// The records of a visual map (runs, block records, caret points...) held in shared immutable chunks,
// which shared immutable groups hold, each chunk and each group with a pending move applied when it is
// first read. A keystroke builds the next map from the previous one by replacing the records of one
// paragraph and moving every later group by the change of length: it copies one hold per group, one per
// chunk of the group around the change and the records of the chunk around the change, so a list of K
// chunks copies about 2 sqrt(K) holds instead of K, and only what something reads is ever moved. Each
// chunk and group sums the spans of its records, so a search for the records around a place skips the
// others unread. The list reads like the vector it replaced, so every reader sees the same absolute
// offsets as before; writing through a non-const access first gives the group and the chunk a storage
// of their own (copy on write), so a change never shows in another list.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/TMBMovedHold.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>
namespace TMB::Loftra {

// How far a record moves: its writing offsets, its source offsets, and the end of whatever it holds
// that spans the whole document (which grows with the document wherever the record is).
struct TMBRecordMove {
    std::int64_t visual = 0;
    std::int64_t source = 0;
    std::int64_t length = 0;
    // How much further than `source` the begin and the end of the outermost container around the record
    // move: a list one of whose items changed holds the change, so for its records before that item it
    // grows while they stay, and for those after it keeps its begin while they move.
    std::int64_t enclosingBegin = 0;
    std::int64_t enclosingEnd = 0;
    // How far the record's place in the parse tree is renumbered where blocks before it were split or
    // joined: the number of its top-level block (the first entry of a child-index path), and the number
    // of its child of that block (the second entry; an item after a split or joined item of its list).
    std::int64_t blockNumber = 0;
    std::int64_t childNumber = 0;

    bool none() const
    {
        return visual == 0 && source == 0 && length == 0 && enclosingBegin == 0 && enclosingEnd == 0 &&
               blockNumber == 0 && childNumber == 0;
    }
    TMBRecordMove& operator+=(const TMBRecordMove& other)
    {
        visual += other.visual;
        source += other.source;
        length += other.length;
        enclosingBegin += other.enclosingBegin;
        enclosingEnd += other.enclosingEnd;
        blockNumber += other.blockNumber;
        childNumber += other.childNumber;
        return *this;
    }
    friend TMBRecordMove operator+(TMBRecordMove a, const TMBRecordMove& b) { return a += b; }
    friend bool operator==(const TMBRecordMove&, const TMBRecordMove&) = default;
};

inline std::uint64_t TMBMovedOffset(std::uint64_t offset, std::int64_t delta)
{
    return offset + static_cast<std::uint64_t>(delta);
}

inline TMBSlice TMBMovedSlice(TMBSlice slice, std::int64_t delta)
{
    return {TMBMovedOffset(slice.begin, delta), TMBMovedOffset(slice.end, delta)};
}

// What a list needs of its record type, specialized next to each record type:
//   static void move(T& record, const TMBRecordMove& by);
//   static bool followsLength(const T& record);  // whether `by.length` changes the record
//   static TMBSlice sourceSpan(const T& record);  // the source the record covers
//   static TMBSlice visualSpan(const T& record);  // the writing text the record covers
template <typename T>
struct TMBRecordTraits;

// About 8 KB of records per chunk, and at most 512: a keystroke copies and moves every record of the chunk
// around the change, so a list of small records (offsets) takes chunks of fewer bytes.
template <typename T>
constexpr std::size_t TMBRecordChunkCapacity = std::clamp<std::size_t>(8192 / sizeof(T), 32, 512);

// Chunks per group: a keystroke copies one hold per group and one per chunk of the group it changes, and
// the check of a re-projected paragraph reads every chunk of the group it changes; sixteen keeps both
// small up to tens of millions of units.
constexpr std::size_t TMBRecordGroupCapacity = 16;

template <typename T, typename Traits = TMBRecordTraits<T>, std::size_t Capacity = TMBRecordChunkCapacity<T>,
          std::size_t GroupCapacity = TMBRecordGroupCapacity>
class TMBRecordList {

public:
    static constexpr std::size_t chunkCapacity = Capacity;
    static constexpr std::size_t groupCapacity = GroupCapacity;

    // The records [first, end) of a group or a chunk, with the spans they cover as read; no spans where
    // the part was not summed.
    struct Part {
        std::size_t first = 0;
        std::size_t end = 0;
        std::optional<TMBSlice> source;
        std::optional<TMBSlice> visual;
    };

private:
    // A move as a part takes it: a part no record of which follows the document's length takes none of it.
    static TMBRecordMove effective(TMBRecordMove by, bool followsLength)
    {
        if (!followsLength)
            by.length = 0;
        return by;
    }

    // The smallest begin and largest end of the source and writing spans of a part's records, as its
    // hold holds them (unmoved), and whether some record follows the document's length; only when `summed`.
    struct Summary {
        TMBSlice source;
        TMBSlice visual;
        bool summed = false;
        bool followsLength = false;

        void include(TMBSlice sourceSpan, TMBSlice visualSpan, bool follows, bool first)
        {
            const auto widen = [first](TMBSlice& sum, TMBSlice span) {
                sum = first ? span : TMBSlice{std::min(sum.begin, span.begin), std::max(sum.end, span.end)};
            };
            widen(source, sourceSpan);
            widen(visual, visualSpan);
            followsLength = (!first && followsLength) || follows;
        }
        Part part(std::size_t first, std::size_t end, const TMBRecordMove& by) const
        {
            Part result{.first = first, .end = end, .source = std::nullopt, .visual = std::nullopt};
            if (summed) {
                result.source = TMBMovedSlice(source, by.source);
                result.visual = TMBMovedSlice(visual, by.visual);
            }
            return result;
        }
    };

    struct Chunk {
        std::vector<T> records;
        Summary summary;

        std::size_t size() const { return records.size(); }
        bool followsLength() const
        {
            return summary.summed ? summary.followsLength
                                  : std::any_of(records.begin(), records.end(),
                                                [](const T& record) { return Traits::followsLength(record); });
        }
        void sum()
        {
            summary = {};
            for (std::size_t i = 0; i < records.size(); ++i)
                summary.include(Traits::sourceSpan(records[i]), Traits::visualSpan(records[i]),
                                Traits::followsLength(records[i]), i == 0);
            summary.summed = true;
        }
    };

    struct ChunkHold : TMBMovedHold<Chunk, ChunkHold, TMBRecordMove> {
        using TMBMovedHold<Chunk, ChunkHold, TMBRecordMove>::TMBMovedHold;
        // The index of the chunk's first record in its group, in the hold's tail padding.
        std::uint32_t first = 0;

        std::size_t size() const { return this->held->size(); }
        std::shared_ptr<const Chunk> madeShifted() const
        {
            auto copy = std::make_shared<Chunk>(*this->held);
            for (T& record : copy->records)
                Traits::move(record, this->shift);
            if (copy->summary.summed)
                copy->sum();
            return copy;
        }
    };
    static_assert(sizeof(ChunkHold) == sizeof(TMBMovedHold<Chunk, ChunkHold, TMBRecordMove>));

    struct Group {
        std::vector<ChunkHold> chunks;
        std::size_t count = 0; // records
        Summary summary;       // of the chunks as this group reads them

        bool followsLength() const
        {
            return summary.summed ? summary.followsLength
                                  : std::any_of(chunks.begin(), chunks.end(),
                                                [](const ChunkHold& chunk) { return chunk.held->followsLength(); });
        }
        // Sums the chunks' sums; the group stays unsummed while one of them is.
        void sum()
        {
            summary = {};
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                const ChunkHold& chunk = chunks[i];
                const Summary& sums = chunk.held->summary;
                if (!sums.summed)
                    return;
                summary.include(TMBMovedSlice(sums.source, chunk.shift.source),
                                TMBMovedSlice(sums.visual, chunk.shift.visual), sums.followsLength, i == 0);
            }
            summary.summed = true;
        }
        // The chunk that holds the group's record `index`.
        std::size_t chunkOf(std::size_t index) const
        {
            const auto after = std::partition_point(chunks.begin(), chunks.end(),
                                                    [index](const ChunkHold& chunk) { return chunk.first <= index; });
            return static_cast<std::size_t>(after - chunks.begin()) - 1;
        }
    };

    struct GroupHold : TMBMovedHold<Group, GroupHold, TMBRecordMove> {
        using TMBMovedHold<Group, GroupHold, TMBRecordMove>::TMBMovedHold;
        std::size_t first = 0;        // the list index of the group's first record
        std::size_t chunksBefore = 0; // the chunks of the groups before it

        std::size_t size() const { return this->held->count; }
        // Moving a chunk only records the move on it, so a moved group costs one hold copy per chunk.
        std::shared_ptr<const Group> madeShifted() const
        {
            auto copy = std::make_shared<Group>(*this->held);
            for (ChunkHold& chunk : copy->chunks)
                moveHold(chunk, this->shift);
            if (copy->summary.summed)
                copy->sum();
            return copy;
        }
    };

    template <typename Hold>
    static void moveHold(Hold& hold, const TMBRecordMove& by)
    {
        const TMBRecordMove move = effective(by, hold.held->followsLength());
        if (!move.none())
            hold.move(move);
    }

    // Whether `mine` (moved further by `mineExtra`) holds what `theirs` (moved further by `theirsExtra`)
    // holds moved by `by`, without reading either.
    template <typename Hold>
    static bool movedFrom(const Hold& mine, const TMBRecordMove& mineExtra, const Hold& theirs,
                          const TMBRecordMove& theirsExtra, const TMBRecordMove& by)
    {
        const TMBRecordMove moved = theirsExtra + effective(by, theirs.held->followsLength());
        const TMBRecordMove mineMove = mine.shift + mineExtra;
        if (mine.held == theirs.held)
            return mineMove == theirs.shift + moved;
        const auto* made = theirs.madeValue();
        return made && mine.held.get() == made && mineMove == moved;
    }

    // Where a record lies: its group, its chunk in the group, and the list indices the chunk holds.
    struct Place {
        std::size_t group = 0;
        std::size_t chunk = 0;
        std::size_t first = 0;
        std::size_t end = 0;
    };

    // A chunk as its list reads it, found without making anything: its hold, in its group as made where a
    // reader made it, and the move its group's hold adds to it.
    struct ChunkView {
        const ChunkHold& hold;
        TMBRecordMove groupMove;

        TMBRecordMove move() const { return hold.shift + groupMove; }
    };

public:
    using TraitsType = Traits;
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;

    template <typename List, typename Reference>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = Reference;
        using pointer = std::remove_reference_t<Reference>*;

        Iterator() = default;
        Iterator(List* owner, std::size_t at) : list(owner), index(at) {}
        // A mutable iterator converts to a read-only one.
        template <typename OtherList, typename OtherReference>
        requires std::is_const_v<List> &&
            (!std::is_const_v<OtherList>)Iterator(const Iterator<OtherList, OtherReference>& other)
            : list(other.list), index(other.index), place(other.place)
        {
        }

        reference operator*() const { return list->recordAt(index, place); }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { return ++index, *this; }
        Iterator& operator--() { return --index, *this; }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++index;
            return before;
        }
        Iterator operator--(int)
        {
            Iterator before = *this;
            --index;
            return before;
        }
        Iterator& operator+=(difference_type n) { return index += static_cast<std::size_t>(n), *this; }
        Iterator& operator-=(difference_type n) { return index -= static_cast<std::size_t>(n), *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b)
        {
            return static_cast<difference_type>(a.index) - static_cast<difference_type>(b.index);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index == b.index; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index <=> b.index; }

    private:
        template <typename, typename>
        friend class Iterator;
        friend class TMBRecordList;
        List* list = nullptr;
        std::size_t index = 0;
        // Where the last record read lies: walking the list finds each chunk once.
        mutable Place place;
    };
    using iterator = Iterator<TMBRecordList, T&>;
    using const_iterator = Iterator<const TMBRecordList, const T&>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    TMBRecordList() = default;
    TMBRecordList(std::initializer_list<T> records)
    {
        for (const T& record : records)
            push_back(record);
    }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T& operator[](std::size_t index) const
    {
        Place place;
        return recordAt(index, place);
    }
    T& operator[](std::size_t index)
    {
        Place place;
        return recordAt(index, place);
    }
    const T& front() const { return (*this)[0]; }
    T& front() { return (*this)[0]; }
    const T& back() const { return (*this)[count - 1]; }
    T& back() { return (*this)[count - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count); }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, count); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    friend bool operator==(const TMBRecordList& a, const TMBRecordList& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

    // Chunks are sized by the list itself; a reservation has nothing to size.
    void reserve(std::size_t) {}
    void clear()
    {
        groups.clear();
        count = 0;
    }
    void push_back(T record) { emplace_back(std::move(record)); }
    template <typename... Arguments>
    T& emplace_back(Arguments&&... arguments)
    {
        if (groups.empty() || (groups.back().held->chunks.size() >= groupCapacity &&
                               groups.back().held->chunks.back().size() >= chunkCapacity)) {
            const std::size_t chunksBefore = chunkCount();
            GroupHold& added = groups.emplace_back(std::make_shared<Group>());
            added.first = count;
            added.chunksBefore = chunksBefore;
        }
        Group& group = editGroup(groups.size() - 1);
        if (group.chunks.empty() || group.chunks.back().size() >= chunkCapacity)
            group.chunks.emplace_back(std::make_shared<Chunk>()).first = static_cast<std::uint32_t>(group.count);
        std::vector<T>& records = editChunk(group.chunks.back()).records;
        // A list's first chunk grows by doubling, so a short list holds about what it uses; once a chunk has
        // filled, the list is long and each later chunk takes its whole capacity at once.
        if (records.size() == records.capacity())
            records.reserve(chunkCount() > 1 ? chunkCapacity
                                             : std::min(chunkCapacity, std::max<std::size_t>(8, 2 * records.size())));
        T& added = records.emplace_back(std::forward<Arguments>(arguments)...);
        ++group.count;
        ++count;
        return added;
    }
    void pop_back() { resize(count - 1); }
    void resize(std::size_t wanted)
    {
        while (count > wanted) {
            const std::size_t groupFirst = groups.back().first;
            if (wanted <= groupFirst) {
                count = groupFirst;
                groups.pop_back();
                continue;
            }
            Group& group = editGroup(groups.size() - 1);
            const std::size_t keep = wanted - groupFirst;
            while (group.count > keep) {
                ChunkHold& last = group.chunks.back();
                if (keep <= last.first) {
                    group.count = last.first;
                    group.chunks.pop_back();
                    continue;
                }
                editChunk(last).records.resize(keep - last.first);
                group.count = keep;
            }
            count = wanted;
        }
        while (count < wanted)
            emplace_back();
    }

    // Sums every chunk and group changed since the last call, so the searches below can skip them; called
    // once a list is built, before it is shared.
    void seal()
    {
        for (GroupHold& hold : groups) {
            if (hold.pending() || hold.held.use_count() != 1 || hold.held->summary.summed)
                continue;
            Group& group = hold.edit(); // this list's own already: nothing is copied
            for (ChunkHold& chunk : group.chunks)
                if (!chunk.pending() && chunk.held.use_count() == 1 && !chunk.held->summary.summed)
                    chunk.edit().sum();
            group.sum();
        }
        // A chunk begun by appending took a whole chunk's capacity; the list's last one keeps only what it
        // holds (in a short list, that capacity is most of what the list would hold).
        if (!groups.empty() && !groups.back().pending() && groups.back().held.use_count() == 1) {
            ChunkHold& last = groups.back().edit().chunks.back();
            if (!last.pending() && last.held.use_count() == 1)
                last.edit().records.shrink_to_fit(); // this list's own already: nothing is copied
        }
    }

    // The records of `previous` with [first, last) replaced by `replacement`, every record before `first`
    // moved by `before` and every record from `last` on by `after`. Only the chunks around the replaced
    // records are copied, and the holds of their groups; the other groups are shared with `previous` and
    // moved when first read.
    static TMBRecordList spliced(const TMBRecordList& previous, std::size_t first, std::size_t last,
                                 std::vector<T> replacement, const TMBRecordMove& before, const TMBRecordMove& after)
    {
        // The chunks [openChunk, closeChunk) are made again around the replacement (chunks numbered across
        // the groups), and the groups that hold them are made again around those.
        const std::size_t chunkTotal = previous.chunkCount();
        std::size_t openChunk = chunkTotal == 0 ? 0 : previous.chunkNumber(std::min(first, previous.count - 1));
        if (chunkTotal != 0 && first == previous.count &&
            previous.groups.back().held->chunks.back().size() >= chunkCapacity)
            openChunk = chunkTotal;
        const std::size_t closeChunk =
            last > first ? previous.chunkNumber(last - 1) + 1 : std::min(openChunk + 1, chunkTotal);
        const std::size_t openGroup = chunkTotal == 0 ? 0 : previous.groupOfChunk(std::min(openChunk, chunkTotal - 1));
        const std::size_t closeGroup =
            chunkTotal == 0 ? 0
                            : previous.groupOfChunk(std::min(std::max(closeChunk, openChunk + 1), chunkTotal) - 1) + 1;

        TMBRecordList result;
        result.groups.reserve(previous.groups.size() + 2);
        for (std::size_t g = 0; g < openGroup; ++g)
            moveHold(result.groups.emplace_back(previous.groups[g]), before);
        result.count = openGroup < previous.groups.size() ? previous.groups[openGroup].first : previous.count;

        // The chunks of the groups made again, each moved by its group's move, and their first indices.
        std::vector<ChunkHold> around;
        std::vector<std::size_t> firsts;
        for (std::size_t g = openGroup; g < closeGroup; ++g)
            for (std::size_t c = 0; c < previous.groups[g].held->chunks.size(); ++c) {
                const ChunkView view = previous.viewOf(g, c);
                moveHold(around.emplace_back(view.hold), view.groupMove);
                firsts.push_back(previous.groups[g].first + view.hold.first);
            }
        const std::size_t base = openGroup < previous.groups.size() ? previous.groups[openGroup].chunksBefore : 0;
        const std::size_t open = openChunk - base, close = closeChunk - base;

        std::vector<ChunkHold> chunks;
        chunks.reserve(around.size() + 2);
        for (std::size_t c = 0; c < open; ++c)
            moveHold(chunks.emplace_back(std::move(around[c])), before);
        std::vector<T> records;
        if (open < close) {
            const std::size_t from = firsts[open];
            const std::size_t to = firsts[close - 1] + around[close - 1].size();
            records.reserve(to - from - (last - first) + replacement.size());
            copyMoved(around, firsts, open, from, first, before, records);
            std::move(replacement.begin(), replacement.end(), std::back_inserter(records));
            copyMoved(around, firsts, open, last, to, after, records);
        } else {
            records = std::move(replacement);
        }
        for (std::size_t at = 0; at < records.size(); at += chunkCapacity) {
            auto chunk = std::make_shared<Chunk>();
            const std::size_t end = std::min(records.size(), at + chunkCapacity);
            if (at == 0 && end == records.size())
                chunk->records = std::move(records);
            else
                chunk->records.assign(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(at)),
                                      std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end)));
            chunk->sum();
            chunks.emplace_back(std::move(chunk));
        }
        for (std::size_t c = close; c < around.size(); ++c)
            moveHold(chunks.emplace_back(std::move(around[c])), after);
        result.appendGroups(std::move(chunks));

        for (std::size_t g = closeGroup; g < previous.groups.size(); ++g) {
            const std::size_t chunksBefore = result.chunkCount();
            GroupHold& hold = result.groups.emplace_back(previous.groups[g]);
            moveHold(hold, after);
            hold.first = result.count;
            hold.chunksBefore = chunksBefore;
            result.count += hold.size();
        }
        return result;
    }

    // The first index whose record fails `inside` (records ordered so that `inside` holds on a prefix).
    // Only the first record of each group, then of each chunk in the group found, is looked at, moved as
    // a copy, until the chunk is found.
    template <typename Predicate>
    std::size_t partitionPoint(Predicate inside) const
    {
        const auto firstInside = [&inside](const ChunkView& view) {
            T record = view.hold.held->records.front();
            Traits::move(record, view.move());
            return inside(std::as_const(record));
        };
        const auto lastInside = [&firstInside](std::size_t parts, const auto& viewAt) {
            std::size_t low = 0, high = parts;
            while (low < high) {
                const std::size_t middle = low + (high - low) / 2;
                if (firstInside(viewAt(middle)))
                    low = middle + 1;
                else
                    high = middle;
            }
            return low;
        };
        const std::size_t groupsInside = lastInside(groups.size(), [this](std::size_t g) { return viewOf(g, 0); });
        if (groupsInside == 0)
            return 0;
        const std::size_t g = groupsInside - 1;
        const std::size_t c =
            lastInside(groups[g].held->chunks.size(), [this, g](std::size_t chunk) { return viewOf(g, chunk); }) - 1;
        const ChunkHold& chunk = groups[g].read().chunks[c];
        const std::vector<T>& records = chunk.read().records;
        return groups[g].first + chunk.first +
               static_cast<std::size_t>(std::partition_point(records.begin(), records.end(), inside) - records.begin());
    }

    // Whether `check(index, record)` holds for every record. A group, then a chunk of a group not skipped,
    // that `settled(part)` vouches for is skipped unread.
    template <typename Settled, typename Check>
    bool allOf(const Settled& settled, const Check& check) const
    {
        for (const GroupHold& hold : groups) {
            if (settled(hold.held->summary.part(hold.first, hold.first + hold.size(), hold.shift)))
                continue;
            for (const ChunkHold& chunk : hold.read().chunks) {
                const std::size_t first = hold.first + chunk.first;
                if (settled(chunk.held->summary.part(first, first + chunk.size(), chunk.shift)))
                    continue;
                const std::vector<T>& records = chunk.read().records;
                for (std::size_t i = 0; i < records.size(); ++i)
                    if (!check(first + i, records[i]))
                        return false;
            }
        }
        return true;
    }

    // Whether every record is the record of `previous` at the same index as `same(old, new, index)` compares
    // them. A group, then a chunk, that this list took from `previous` is proven by its move alone, unread,
    // when `moveOf(part)` (the part as `previous` reads it) names the move it took.
    template <typename MoveOf, typename Same>
    bool matches(const TMBRecordList& previous, const MoveOf& moveOf, const Same& same) const
    {
        if (count != previous.count)
            return false;
        std::size_t theirs = 0;
        for (const GroupHold& mine : groups) {
            while (theirs < previous.groups.size() && previous.groups[theirs].first < mine.first)
                ++theirs;
            if (theirs < previous.groups.size() && previous.groups[theirs].first == mine.first &&
                previous.groups[theirs].size() == mine.size()) {
                const GroupHold& old = previous.groups[theirs];
                const auto by = moveOf(old.held->summary.part(old.first, old.first + old.size(), old.shift));
                if (by && movedFrom(mine, {}, old, {}, *by))
                    continue;
            }
            for (const ChunkHold& chunk : mine.read().chunks) {
                const std::size_t first = mine.first + chunk.first, end = first + chunk.size();
                const Place place = previous.placeOf(first);
                const bool aligned = place.first == first && place.end == end;
                if (aligned) {
                    const ChunkView old = previous.viewOf(place.group, place.chunk);
                    const auto by = moveOf(old.hold.held->summary.part(first, end, old.move()));
                    if (by && movedFrom(chunk, {}, old.hold, old.groupMove, *by))
                        continue;
                }
                const std::vector<T>& records = chunk.read().records;
                const auto sameFrom = [&](auto oldRecord) {
                    for (std::size_t i = 0; i < records.size(); ++i, ++oldRecord)
                        if (!same(*oldRecord, records[i], first + i))
                            return false;
                    return true;
                };
                if (!(aligned ? sameFrom(previous.groups[place.group].read().chunks[place.chunk].read().records.begin())
                              : sameFrom(previous.begin() + static_cast<std::ptrdiff_t>(first))))
                    return false;
            }
        }
        return true;
    }

    // Chunks numbered across the groups, as a walk over the whole list sees them.
    std::size_t chunkCount() const
    {
        return groups.empty() ? 0 : groups.back().chunksBefore + groups.back().held->chunks.size();
    }
    std::size_t chunkFirst(std::size_t chunk) const
    {
        const std::size_t g = groupOfChunk(chunk);
        return groups[g].first + groups[g].held->chunks[chunk - groups[g].chunksBefore].first;
    }
    std::size_t chunkSize(std::size_t chunk) const
    {
        const std::size_t g = groupOfChunk(chunk);
        return groups[g].held->chunks[chunk - groups[g].chunksBefore].size();
    }
    // The records of a chunk as read, for walks that would otherwise find the chunk again for every record.
    std::span<const T> chunkRecords(std::size_t chunk) const
    {
        const std::size_t g = groupOfChunk(chunk);
        return groups[g].read().chunks[chunk - groups[g].chunksBefore].read().records;
    }
    // The source span of a chunk's records as read; nothing when the chunk was not summed.
    std::optional<TMBSlice> chunkSource(std::size_t chunk) const { return chunkPart(chunk).source; }
    std::optional<TMBSlice> chunkVisual(std::size_t chunk) const { return chunkPart(chunk).visual; }
    // Whether chunk `chunk` of this list holds the records of chunk `other` of `previous` moved by `by`,
    // without reading them.
    bool chunkMovedFrom(std::size_t chunk, const TMBRecordList& previous, std::size_t other,
                        const TMBRecordMove& by) const
    {
        const std::size_t g = groupOfChunk(chunk), og = previous.groupOfChunk(other);
        const ChunkView mine = viewOf(g, chunk - groups[g].chunksBefore);
        const ChunkView theirs = previous.viewOf(og, other - previous.groups[og].chunksBefore);
        return movedFrom(mine.hold, mine.groupMove, theirs.hold, theirs.groupMove, by);
    }

private:
    Group& editGroup(std::size_t g)
    {
        Group& group = groups[g].edit();
        group.summary.summed = false;
        return group;
    }
    static Chunk& editChunk(ChunkHold& hold)
    {
        Chunk& chunk = hold.edit();
        chunk.summary.summed = false;
        return chunk;
    }
    std::size_t groupOfChunk(std::size_t chunk) const
    {
        const auto after = std::partition_point(groups.begin(), groups.end(),
                                                [chunk](const GroupHold& hold) { return hold.chunksBefore <= chunk; });
        return static_cast<std::size_t>(after - groups.begin()) - 1;
    }
    Place placeOf(std::size_t index) const
    {
        const auto after = std::partition_point(groups.begin(), groups.end(),
                                                [index](const GroupHold& hold) { return hold.first <= index; });
        const auto g = static_cast<std::size_t>(after - groups.begin()) - 1;
        const Group& group = *groups[g].held;
        const std::size_t c = group.chunkOf(index - groups[g].first);
        const std::size_t first = groups[g].first + group.chunks[c].first;
        return {.group = g, .chunk = c, .first = first, .end = first + group.chunks[c].size()};
    }
    std::size_t chunkNumber(std::size_t index) const
    {
        const Place place = placeOf(index);
        return groups[place.group].chunksBefore + place.chunk;
    }
    ChunkView viewOf(std::size_t g, std::size_t c) const
    {
        const GroupHold& hold = groups[g];
        if (const Group* made = hold.madeValue())
            return {made->chunks[c], {}};
        const ChunkHold& chunk = hold.held->chunks[c];
        return {chunk, effective(hold.shift, chunk.held->followsLength())};
    }
    Part chunkPart(std::size_t chunk) const
    {
        const std::size_t g = groupOfChunk(chunk);
        const ChunkView view = viewOf(g, chunk - groups[g].chunksBefore);
        const std::size_t first = groups[g].first + view.hold.first;
        return view.hold.held->summary.part(first, first + view.hold.size(), view.move());
    }
    const T& recordAt(std::size_t index, Place& place) const
    {
        if (index < place.first || index >= place.end)
            place = placeOf(index);
        return groups[place.group].read().chunks[place.chunk].read().records[index - place.first];
    }
    T& recordAt(std::size_t index, Place& place)
    {
        if (index < place.first || index >= place.end)
            place = placeOf(index);
        return editChunk(editGroup(place.group).chunks[place.chunk]).records[index - place.first];
    }
    // Appends the records [from, to) of `chunks` (whose first indices are `firsts`) to `records`, moved by
    // `by`, starting the search at chunk `chunk`: each chunk's records are copied in one go from its unmoved
    // storage and moved once.
    static void copyMoved(const std::vector<ChunkHold>& chunks, const std::vector<std::size_t>& firsts,
                          std::size_t chunk, std::size_t from, std::size_t to, const TMBRecordMove& by,
                          std::vector<T>& records)
    {
        for (; from < to; ++chunk) {
            const ChunkHold& hold = chunks[chunk];
            const std::size_t end = firsts[chunk] + hold.size();
            if (end <= from)
                continue;
            const TMBRecordMove move = hold.shift + effective(by, hold.held->followsLength());
            const auto source = hold.held->records.begin();
            const std::size_t copied = records.size();
            records.insert(records.end(), source + static_cast<std::ptrdiff_t>(from - firsts[chunk]),
                           source + static_cast<std::ptrdiff_t>(std::min(to, end) - firsts[chunk]));
            if (!move.none())
                for (std::size_t i = copied; i < records.size(); ++i)
                    Traits::move(records[i], move);
            from = std::min(to, end);
        }
    }
    // Gathers `chunks` into groups of at most the group capacity, of even sizes, so that a group that grew
    // past its capacity splits in two halves.
    void appendGroups(std::vector<ChunkHold> chunks)
    {
        const std::size_t groupCount = (chunks.size() + groupCapacity - 1) / groupCapacity;
        for (std::size_t g = 0; g < groupCount; ++g) {
            const auto from = static_cast<std::ptrdiff_t>(chunks.size() * g / groupCount);
            const auto to = static_cast<std::ptrdiff_t>(chunks.size() * (g + 1) / groupCount);
            auto group = std::make_shared<Group>();
            group->chunks.assign(std::make_move_iterator(chunks.begin() + from),
                                 std::make_move_iterator(chunks.begin() + to));
            for (ChunkHold& chunk : group->chunks) {
                chunk.first = static_cast<std::uint32_t>(group->count);
                group->count += chunk.size();
            }
            group->sum();
            const std::size_t chunksBefore = chunkCount();
            GroupHold& hold = groups.emplace_back(std::move(group));
            hold.first = count;
            hold.chunksBefore = chunksBefore;
            count += hold.size();
        }
    }

    std::vector<GroupHold> groups;
    std::size_t count = 0;
};

} // namespace TMB::Loftra
