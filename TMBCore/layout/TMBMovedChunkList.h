#pragma once
// A list of records held in shared immutable chunks of at most `chunkSize` records, each chunk with a move of
// its offsets that is applied when the chunk is first read. An owner index is made again on every keystroke
// from the one before, with one item new and every other item only moved: the new list takes the old chunks
// over and records their moves, so making it costs one hold per chunk and the chunks around the change,
// whatever the document's length; each chunk is copied and moved once, by its first reader. A replacement
// that changes the number of records (Return adding a list item, Backspace joining two paragraphs) keeps the
// chunks after it too, which then start elsewhere than a multiple of the chunk size: a record is found by
// the division while the chunks before it are full, by a binary search over the chunks' starts otherwise.

#include "TMBCore/markdown/TMBMovedHold.h"
#include "TMBCore/session/TMBRecordList.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TMB::Loftra {

template <class T, class Traits = TMBRecordTraits<T>>
class TMBMovedChunkList {
public:
    static constexpr std::size_t chunkSize = 64;

private:
    // A chunk hands out records that share its ownership (see `shared`).
    struct Chunk : std::vector<T>, std::enable_shared_from_this<Chunk> {
        using std::vector<T>::vector;
    };
    struct ChunkHold : TMBMovedHold<Chunk, ChunkHold, TMBRecordMove> {
        using TMBMovedHold<Chunk, ChunkHold, TMBRecordMove>::TMBMovedHold;
        // Whether a change of the document's length moves some record of the chunk.
        bool followsLength = false;
        // The list index of the chunk's first record.
        std::size_t first = 0;

        std::shared_ptr<const Chunk> madeShifted() const
        {
            auto copy = std::make_shared<Chunk>(*this->held);
            for (T& record : *copy) {
                Traits::move(record, this->shift);
            }
            return copy;
        }
        void moveBy(TMBRecordMove by)
        {
            if (!followsLength) {
                by.length = 0;
            }
            if (!by.none()) {
                this->move(by);
            }
        }
    };

public:
    using value_type = T;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;

        reference operator*() const { return list_->recordAt(index_, chunk_); }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return (*list_)[index_ + static_cast<std::size_t>(n)]; }

        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++index_;
            return was;
        }
        const_iterator& operator--()
        {
            --index_;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator was = *this;
            --index_;
            return was;
        }
        const_iterator& operator+=(difference_type n)
        {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator at, difference_type n) { return at += n; }
        friend const_iterator operator+(difference_type n, const_iterator at) { return at += n; }
        friend const_iterator operator-(const_iterator at, difference_type n) { return at -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b)
        {
            return a.index_ <=> b.index_;
        }

    private:
        friend class TMBMovedChunkList;
        const_iterator(const TMBMovedChunkList* list, std::size_t index) : list_(list), index_(index) {}

        const TMBMovedChunkList* list_ = nullptr;
        std::size_t index_ = 0;
        // The chunk of the last record read: a walk finds each chunk once.
        mutable std::size_t chunk_ = 0;
    };
    using iterator = const_iterator;

    // Makes a list record by record straight into its chunks, so that a long list is not held a second
    // time as one vector while it is made. The records are the builder's to finish until it hands them on.
    class Builder {
    public:
        void reserve(std::size_t count) { chunks_.reserve((count + chunkSize - 1) / chunkSize); }
        void push_back(T record)
        {
            if (size_ % chunkSize == 0) {
                chunks_.push_back(std::make_shared<Chunk>());
                chunks_.back()->reserve(chunkSize);
            }
            chunks_.back()->push_back(std::move(record));
            ++size_;
        }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        T& operator[](std::size_t index) { return (*chunks_[index / chunkSize])[index % chunkSize]; }

        // The list of the records pushed, which leaves the builder empty.
        TMBMovedChunkList take()
        {
            TMBMovedChunkList list;
            list.chunks_.reserve(chunks_.size());
            for (std::shared_ptr<Chunk>& chunk : chunks_) {
                list.appendChunk(std::move(chunk));
            }
            chunks_.clear();
            size_ = 0;
            return list;
        }

    private:
        std::vector<std::shared_ptr<Chunk>> chunks_;
        std::size_t size_ = 0;
    };

    TMBMovedChunkList() = default;
    // The records in order, chunked.
    explicit TMBMovedChunkList(std::vector<T> records) { append(std::move(records)); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t index) const
    {
        const ChunkHold& hold = chunks_[chunkOf(index)];
        return hold.read()[index - hold.first];
    }
    const T& at(std::size_t index) const
    {
        if (index >= size_) {
            throw std::out_of_range("moved chunk list index");
        }
        return (*this)[index];
    }
    // Record `index`, owned with its chunk alone: a holder keeps that chunk alive, not the list.
    std::shared_ptr<const T> shared(std::size_t index) const
    {
        const ChunkHold& hold = chunks_[chunkOf(index)];
        const Chunk& chunk = hold.read();
        return std::shared_ptr<const T>(chunk.shared_from_this(), &chunk[index - hold.first]);
    }
    // Whether record `index` of this list is record `previousIndex` of `previous`, at most moved: this list
    // took over, from `previous` or a list spliced from it, the stored chunk that holds it. Reads nothing.
    bool sameStored(std::size_t index, const TMBMovedChunkList& previous, std::size_t previousIndex) const
    {
        const ChunkHold& hold = chunks_[chunkOf(index)];
        const ChunkHold& was = previous.chunks_[previous.chunkOf(previousIndex)];
        return index - hold.first == previousIndex - was.first && hold.held &&
               (hold.held == was.held || hold.held.get() == was.madeValue());
    }
    // The index after the last record of the chunk that holds record `index`: a walk that asks something
    // of each chunk steps from one to the next.
    std::size_t chunkEnd(std::size_t index) const
    {
        const ChunkHold& hold = chunks_[chunkOf(index)];
        return hold.first + hold.held->size();
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    // The records of `previous` with [first, last) replaced by `replacement`, every record before `first`
    // moved by `before` and every record from `last` on by `after`. The chunks wholly before and wholly
    // after the replaced records are taken over with their moves recorded; the records of the chunks that
    // hold replaced ones are copied and moved now.
    static TMBMovedChunkList spliced(const TMBMovedChunkList& previous, std::size_t first, std::size_t last,
                                     std::vector<T> replacement, const TMBRecordMove& before,
                                     const TMBRecordMove& after)
    {
        TMBMovedChunkList result;
        const std::size_t keptBefore = first < previous.size_ ? previous.chunkOf(first) : previous.chunks_.size();
        // Taken over after the replaced records: the chunk that starts at `last`, or else the one after the
        // chunk that holds it, and every later one.
        std::size_t keptAfter = previous.chunks_.size();
        if (last < previous.size_) {
            keptAfter = previous.chunkOf(last);
            keptAfter += previous.chunks_[keptAfter].first == last ? 0 : 1;
        }
        result.chunks_.reserve(previous.chunks_.size() + 2);
        for (std::size_t c = 0; c < keptBefore; ++c) {
            result.chunks_.emplace_back(previous.chunks_[c]).moveBy(before);
        }
        result.size_ = keptBefore < previous.chunks_.size() ? previous.chunks_[keptBefore].first : previous.size_;
        const std::size_t rewrittenEnd =
            keptAfter < previous.chunks_.size() ? previous.chunks_[keptAfter].first : previous.size_;
        std::vector<T> records;
        records.reserve(rewrittenEnd - result.size_ - (last - first) + replacement.size());
        previous.copyMoved(result.size_, first, before, records);
        std::move(replacement.begin(), replacement.end(), std::back_inserter(records));
        previous.copyMoved(last, rewrittenEnd, after, records);
        result.append(std::move(records));
        for (std::size_t c = keptAfter; c < previous.chunks_.size(); ++c) {
            ChunkHold& hold = result.chunks_.emplace_back(previous.chunks_[c]);
            hold.moveBy(after);
            hold.first = result.size_;
            result.size_ += hold.held->size();
        }
        return result;
    }

private:
    // Record `index`, looked for first in chunk `chunk`, which becomes the chunk that holds it.
    const T& recordAt(std::size_t index, std::size_t& chunk) const
    {
        if (chunk >= chunks_.size() || index < chunks_[chunk].first ||
            index >= chunks_[chunk].first + chunks_[chunk].held->size()) {
            chunk = chunkOf(index);
        }
        const ChunkHold& hold = chunks_[chunk];
        return hold.read()[index - hold.first];
    }

    // The chunk that holds record `index`.
    std::size_t chunkOf(std::size_t index) const
    {
        const std::size_t guess = std::min(index / chunkSize, chunks_.size() - 1);
        const ChunkHold& hold = chunks_[guess];
        if (hold.first <= index && index < hold.first + hold.held->size()) {
            return guess;
        }
        const auto after = std::partition_point(chunks_.begin(), chunks_.end(),
                                                [index](const ChunkHold& chunk) { return chunk.first <= index; });
        return static_cast<std::size_t>(after - chunks_.begin()) - 1;
    }

    // Appends records [from, to) of this list, each moved by `by`, to `records`.
    void copyMoved(std::size_t from, std::size_t to, const TMBRecordMove& by, std::vector<T>& records) const
    {
        for (std::size_t c = from < to ? chunkOf(from) : 0; from < to; ++c) {
            const ChunkHold& hold = chunks_[c];
            const Chunk& chunk = *hold.held;
            const TMBRecordMove move = hold.shift + by;
            const std::size_t end = std::min(to, hold.first + chunk.size());
            const std::size_t copied = records.size();
            records.insert(records.end(), chunk.begin() + static_cast<std::ptrdiff_t>(from - hold.first),
                           chunk.begin() + static_cast<std::ptrdiff_t>(end - hold.first));
            if (!move.none()) {
                for (std::size_t i = copied; i < records.size(); ++i) {
                    Traits::move(records[i], move);
                }
            }
            from = end;
        }
    }

    // Appends records in chunks of their own.
    void append(std::vector<T> records)
    {
        for (std::size_t at = 0; at < records.size(); at += chunkSize) {
            const std::size_t end = std::min(records.size(), at + chunkSize);
            appendChunk(
                std::make_shared<Chunk>(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(at)),
                                        std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end))));
        }
    }
    // Appends a chunk of at most `chunkSize` records.
    void appendChunk(std::shared_ptr<Chunk> chunk)
    {
        const bool follows =
            std::any_of(chunk->begin(), chunk->end(), [](const T& record) { return Traits::followsLength(record); });
        ChunkHold& hold = chunks_.emplace_back(std::move(chunk));
        hold.followsLength = follows;
        hold.first = size_;
        size_ += hold.held->size();
    }

    std::vector<ChunkHold> chunks_;
    std::size_t size_ = 0;
};

} // namespace TMB::Loftra
