#pragma once
// The records of a visual map (runs, block records, caret points...) held in shared immutable chunks,
// each with a pending move applied when the chunk is first read. A keystroke builds the next map from
// the previous one by replacing the records of one paragraph and moving every later chunk by the change
// of length: it copies one pointer per chunk instead of every record, and only the chunks something
// reads are ever moved. The list reads like the vector it replaced, so every reader sees the same
// absolute offsets as before; writing through a non-const access first gives the chunk a storage of
// its own (copy on write), so a change never shows in another list.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/TMBMadeOnce.h"

#include <algorithm>
#include <atomic>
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

    bool none() const { return visual == 0 && source == 0 && length == 0; }
    TMBRecordMove& operator+=(const TMBRecordMove& other)
    {
        visual += other.visual;
        source += other.source;
        length += other.length;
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

// About 32 KB of records per chunk: a keystroke copies the chunk around the change and one entry per chunk.
template <typename T>
constexpr std::size_t TMBRecordChunkCapacity = std::max<std::size_t>(64, 32768 / sizeof(T));

template <typename T, typename Traits = TMBRecordTraits<T>, std::size_t Capacity = TMBRecordChunkCapacity<T>>
class TMBRecordList {

public:
    static constexpr std::size_t chunkCapacity = Capacity;

private:
    struct Chunk {
        std::vector<T> records;
        // The smallest begin and largest end of the records' source and writing spans, unmoved; only
        // when `summed`.
        TMBSlice source;
        TMBSlice visual;
        bool summed = false;
        // Whether some record follows the document's length.
        bool followsLength = false;

        void sum()
        {
            source = {};
            visual = {};
            followsLength = false;
            const auto widen = [](TMBSlice& sum, TMBSlice span, bool first) {
                sum = first ? span : TMBSlice{std::min(sum.begin, span.begin), std::max(sum.end, span.end)};
            };
            for (std::size_t i = 0; i < records.size(); ++i) {
                widen(source, Traits::sourceSpan(records[i]), i == 0);
                widen(visual, Traits::visualSpan(records[i]), i == 0);
                followsLength = followsLength || Traits::followsLength(records[i]);
            }
            summed = true;
        }
    };

    struct Entry {
        std::shared_ptr<Chunk> chunk; // never changed while another entry holds it
        TMBRecordMove move;           // applied to every record of `chunk` when it is read
        std::size_t first = 0;        // the list index of the chunk's first record
        // `chunk` moved by `move`, made by the first reader and published through `state`.
        mutable std::shared_ptr<Chunk> moved;
        enum State : std::uint8_t { absent = TMBMadeOnceAbsent, made = TMBMadeOnceMade };
        mutable std::atomic<std::uint8_t> state = absent;

        Entry(std::shared_ptr<Chunk> held, std::size_t at) : chunk(std::move(held)), first(at) {}
        // A copy takes the moved chunk where one was made, so the move is never made twice.
        Entry(const Entry& other) : first(other.first)
        {
            if (!other.move.none() && other.state.load(std::memory_order_acquire) == made) {
                chunk = other.moved;
            } else {
                chunk = other.chunk;
                move = other.move;
            }
        }
        Entry(Entry&& other) noexcept
            : chunk(std::move(other.chunk)),
              move(other.move),
              first(other.first),
              moved(std::move(other.moved)),
              state(other.state.load(std::memory_order_relaxed))
        {
            other.move = {};
            other.state.store(absent, std::memory_order_relaxed);
        }
        Entry& operator=(const Entry& other)
        {
            if (this != &other)
                *this = Entry(other);
            return *this;
        }
        Entry& operator=(Entry&& other) noexcept
        {
            chunk = std::move(other.chunk);
            move = other.move;
            first = other.first;
            moved = std::move(other.moved);
            state.store(other.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
            other.move = {};
            other.state.store(absent, std::memory_order_relaxed);
            return *this;
        }

        std::size_t size() const { return chunk->records.size(); }

        std::shared_ptr<Chunk> makeMoved() const
        {
            auto copy = std::make_shared<Chunk>(*chunk);
            for (T& record : copy->records)
                Traits::move(record, move);
            copy->summed = false;
            if (chunk->summed)
                copy->sum();
            return copy;
        }

        const Chunk& read() const
        {
            if (move.none())
                return *chunk;
            TMBMakeOnce(state, [this] { moved = makeMoved(); });
            return *moved;
        }

        // The chunk as this entry's own, unmoved storage; its summary is made again when the list is sealed.
        Chunk& edit()
        {
            settle();
            if (chunk.use_count() != 1)
                chunk = std::make_shared<Chunk>(*chunk);
            chunk->summed = false;
            return *chunk;
        }

        // Applies the pending move into a storage of this entry's own.
        void settle()
        {
            if (move.none())
                return;
            chunk = state.load(std::memory_order_acquire) == made ? std::move(moved) : makeMoved();
            move = {};
            moved.reset();
            state.store(absent, std::memory_order_relaxed);
        }

        // Adds `by` to the pending move; a chunk no document-length move changes takes none.
        void add(const TMBRecordMove& by)
        {
            const TMBRecordMove effective = effectiveMove(by);
            if (effective.none())
                return;
            if (!move.none() && state.load(std::memory_order_acquire) == made) {
                chunk = std::move(moved);
                move = {};
                state.store(absent, std::memory_order_relaxed);
            }
            move += effective;
        }

        TMBRecordMove effectiveMove(TMBRecordMove by) const
        {
            const bool follows = chunk->summed ? chunk->followsLength
                                               : std::any_of(chunk->records.begin(), chunk->records.end(),
                                                             [](const T& r) { return Traits::followsLength(r); });
            if (!follows)
                by.length = 0;
            return by;
        }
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
            : list(other.list), index(other.index), chunk(other.chunk)
        {
        }

        reference operator*() const { return list->recordAt(index, chunk); }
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
        // The chunk that held the last record read: walking the list finds each chunk once.
        mutable std::size_t chunk = 0;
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
        std::size_t chunk = 0;
        return recordAt(index, chunk);
    }
    T& operator[](std::size_t index)
    {
        std::size_t chunk = 0;
        return recordAt(index, chunk);
    }
    const T& front() const { return entries.front().read().records.front(); }
    T& front() { return entries.front().edit().records.front(); }
    const T& back() const { return entries.back().read().records.back(); }
    T& back() { return entries.back().edit().records.back(); }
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
        entries.clear();
        count = 0;
    }
    void push_back(T record) { emplace_back(std::move(record)); }
    template <typename... Arguments>
    T& emplace_back(Arguments&&... arguments)
    {
        if (entries.empty() || entries.back().size() >= chunkCapacity)
            entries.emplace_back(std::make_shared<Chunk>(), count);
        std::vector<T>& records = entries.back().edit().records;
        // A list's first chunk grows by doubling, so a short list holds about what it uses; once a chunk has
        // filled, the list is long and each later chunk takes its whole capacity at once.
        if (records.size() == records.capacity())
            records.reserve(entries.size() > 1 ? chunkCapacity
                                               : std::min(chunkCapacity, std::max<std::size_t>(8, 2 * records.size())));
        T& added = records.emplace_back(std::forward<Arguments>(arguments)...);
        ++count;
        return added;
    }
    void pop_back()
    {
        entries.back().edit().records.pop_back();
        --count;
        if (entries.back().size() == 0)
            entries.pop_back();
    }
    void resize(std::size_t wanted)
    {
        while (count > wanted) {
            Entry& last = entries.back();
            const std::size_t keep = wanted > last.first ? wanted - last.first : 0;
            if (keep == 0) {
                count = last.first;
                entries.pop_back();
                continue;
            }
            last.edit().records.resize(keep);
            count = wanted;
        }
        while (count < wanted)
            emplace_back();
    }

    // Sums every chunk changed since the last call, so the chunk searches below can skip chunks; called
    // once a list is built, before it is shared.
    void seal()
    {
        for (Entry& entry : entries)
            if (!entry.chunk->summed && entry.move.none() && entry.chunk.use_count() == 1)
                entry.chunk->sum();
    }

    // The records of `previous` with [first, last) replaced by `replacement`, every record before `first`
    // moved by `before` and every record from `last` on by `after`. Only the chunks around the
    // replaced records are copied; the others are shared with `previous` and moved when first read.
    static TMBRecordList spliced(const TMBRecordList& previous, std::size_t first, std::size_t last,
                                 std::vector<T> replacement, const TMBRecordMove& before, const TMBRecordMove& after)
    {
        TMBRecordList result;
        const std::size_t entryCount = previous.entries.size();
        std::size_t openEntry = entryCount == 0 ? 0 : previous.entryOf(std::min(first, previous.count - 1));
        if (entryCount != 0 && first == previous.count && previous.entries.back().size() >= chunkCapacity)
            openEntry = entryCount;
        std::size_t closeEntry = last > first ? previous.entryOf(last - 1) + 1 : std::min(openEntry + 1, entryCount);
        result.entries.reserve(entryCount + 2);
        for (std::size_t e = 0; e < openEntry; ++e) {
            result.entries.push_back(previous.entries[e]);
            result.entries.back().add(before);
        }
        result.count = openEntry < entryCount ? previous.entries[openEntry].first : previous.count;

        std::vector<T> records;
        if (openEntry < closeEntry) {
            const std::size_t from = previous.entries[openEntry].first;
            const std::size_t to = previous.entries[closeEntry - 1].first + previous.entries[closeEntry - 1].size();
            records.reserve(to - from - (last - first) + replacement.size());
            previous.copyMoved(openEntry, from, first, before, records);
            std::move(replacement.begin(), replacement.end(), std::back_inserter(records));
            previous.copyMoved(openEntry, last, to, after, records);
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
            result.entries.emplace_back(std::move(chunk), result.count);
            result.count += end - at;
        }
        for (std::size_t e = closeEntry; e < entryCount; ++e) {
            Entry& entry = result.entries.emplace_back(previous.entries[e]);
            entry.add(after);
            entry.first = result.count;
            result.count += entry.size();
        }
        return result;
    }

    // The first index whose record fails `inside` (records ordered so that `inside` holds on a prefix).
    // Only the first record of each chunk is looked at, moved as a copy, until the chunk is found.
    template <typename Predicate>
    std::size_t partitionPoint(Predicate inside) const
    {
        // The last chunk whose first record is inside.
        std::size_t low = 0, high = entries.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (inside(firstMoved(entries[middle])))
                low = middle + 1;
            else
                high = middle;
        }
        if (low == 0)
            return 0;
        const Entry& entry = entries[low - 1];
        const std::vector<T>& records = entry.read().records;
        return entry.first +
               static_cast<std::size_t>(std::partition_point(records.begin(), records.end(), inside) - records.begin());
    }

    // Chunks as the session's paragraph path and its proof see them.
    std::size_t chunkCount() const { return entries.size(); }
    std::size_t chunkFirst(std::size_t chunk) const { return entries[chunk].first; }
    std::size_t chunkSize(std::size_t chunk) const { return entries[chunk].size(); }
    // The records of a chunk as read, for walks that would otherwise find the chunk again for every record.
    std::span<const T> chunkRecords(std::size_t chunk) const { return entries[chunk].read().records; }
    // The source span of a chunk's records as read; nothing when the chunk was not summed.
    std::optional<TMBSlice> chunkSource(std::size_t chunk) const
    {
        const Entry& entry = entries[chunk];
        if (!entry.chunk->summed)
            return std::nullopt;
        return TMBMovedSlice(entry.chunk->source, entry.move.source);
    }
    std::optional<TMBSlice> chunkVisual(std::size_t chunk) const
    {
        const Entry& entry = entries[chunk];
        if (!entry.chunk->summed)
            return std::nullopt;
        return TMBMovedSlice(entry.chunk->visual, entry.move.visual);
    }
    // Whether chunk `chunk` of this list holds the records of chunk `other` of `previous` moved by `by`,
    // without reading them.
    bool chunkMovedFrom(std::size_t chunk, const TMBRecordList& previous, std::size_t other,
                        const TMBRecordMove& by) const
    {
        const Entry& mine = entries[chunk];
        const Entry& theirs = previous.entries[other];
        const TMBRecordMove effective = theirs.effectiveMove(by);
        if (mine.chunk == theirs.chunk)
            return mine.move == theirs.move + effective;
        return !theirs.move.none() && theirs.state.load(std::memory_order_acquire) == Entry::made &&
               mine.chunk == theirs.moved && mine.move == effective;
    }

private:
    std::size_t entryOf(std::size_t index) const
    {
        const auto after = std::partition_point(entries.begin(), entries.end(),
                                                [index](const Entry& entry) { return entry.first <= index; });
        return static_cast<std::size_t>(after - entries.begin()) - 1;
    }
    bool holds(std::size_t chunk, std::size_t index) const
    {
        return chunk < entries.size() && entries[chunk].first <= index &&
               index < entries[chunk].first + entries[chunk].size();
    }
    const T& recordAt(std::size_t index, std::size_t& chunk) const
    {
        if (!holds(chunk, index))
            chunk = holds(chunk + 1, index) ? chunk + 1 : entryOf(index);
        return entries[chunk].read().records[index - entries[chunk].first];
    }
    T& recordAt(std::size_t index, std::size_t& chunk)
    {
        if (!holds(chunk, index))
            chunk = holds(chunk + 1, index) ? chunk + 1 : entryOf(index);
        return entries[chunk].edit().records[index - entries[chunk].first];
    }
    // Appends the records [from, to) to `records`, moved by `by`, starting the search at entry `entry`:
    // each chunk's records are copied in one go from its unmoved storage and moved once.
    void copyMoved(std::size_t entry, std::size_t from, std::size_t to, const TMBRecordMove& by,
                   std::vector<T>& records) const
    {
        for (; from < to; ++entry) {
            const Entry& held = entries[entry];
            const std::size_t end = held.first + held.size();
            if (end <= from)
                continue;
            const TMBRecordMove move = held.move + held.effectiveMove(by);
            const auto source = held.chunk->records.begin();
            const std::size_t copied = records.size();
            records.insert(records.end(), source + static_cast<std::ptrdiff_t>(from - held.first),
                           source + static_cast<std::ptrdiff_t>(std::min(to, end) - held.first));
            if (!move.none())
                for (std::size_t i = copied; i < records.size(); ++i)
                    Traits::move(records[i], move);
            from = std::min(to, end);
        }
    }
    T firstMoved(const Entry& entry) const
    {
        T record = entry.chunk->records.front();
        Traits::move(record, entry.move);
        return record;
    }

    std::vector<Entry> entries;
    std::size_t count = 0;
};

} // namespace TMB::Loftra
