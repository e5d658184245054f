#pragma once
// A vector kept in chunks that its copies, and vectors made from it, share until one of them is changed.
// A frame of a long document is made again and again from the one before with only a few of its items
// new: the new frame takes the unchanged runs of whole chunks over from the old one instead of copying
// every item, so making it costs the items that changed, not the document. The items below an edit are
// the old ones moved (lower on the page, tied to the new owner index): a taken chunk records that move and
// is copied and moved only when something first reads it, and a chunk may stand for elements it does not
// hold yet (items left for a later frame), made likewise on first read. Chunks hold at most `chunkSize`
// elements and may hold fewer, wherever one vector was cut and joined from others. Reading looks like
// reading a `std::vector` (random-access iterators); every change first takes a private copy of what it
// changes when another vector shares it.

#include "TMBCore/markdown/TMBMovedHold.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TMB::Loftra {

// What a chunked vector needs of elements that move, specialized next to each such element type:
//   using Move = ...;  // added with +=, compared with ==, Move{} for no move; the later of two moves
//                      // added wins where they disagree on anything but amounts
//   static void move(T& element, const Move& by, std::size_t at);  // the element, now at index `at`
//   static T standIn(const Move& by, std::size_t at);  // what a chunk without elements holds at `at`
// Elements that never move take this default.
template <class T>
struct TMBChunkTraits {
    struct Move {
        Move& operator+=(const Move&) { return *this; }
        friend bool operator==(const Move&, const Move&) = default;
    };
    static void move(T&, const Move&, std::size_t) {}
    static T standIn(const Move&, std::size_t) { return T{}; }
};

template <class T, class Traits = TMBChunkTraits<T>>
class TMBChunkedVector {
public:
    static constexpr std::size_t chunkSize = 256;
    using Move = typename Traits::Move;

private:
    using Chunk = std::vector<T>;
    struct ChunkHold : TMBMovedHold<Chunk, ChunkHold, Move> {
        using TMBMovedHold<Chunk, ChunkHold, Move>::TMBMovedHold;
        std::size_t first = 0; // the index of the chunk's first element in its vector
        std::size_t count = 0;

        std::shared_ptr<const Chunk> madeShifted() const
        {
            auto made = std::make_shared<Chunk>();
            made->reserve(count);
            if (this->held) {
                made->insert(made->end(), this->held->begin(), this->held->end());
                for (std::size_t k = 0; k < count; ++k) {
                    Traits::move((*made)[k], this->shift, first + k);
                }
            } else {
                for (std::size_t k = 0; k < count; ++k) {
                    made->push_back(Traits::standIn(this->shift, first + k));
                }
            }
            return made;
        }
    };
    struct Spine {
        std::vector<ChunkHold> chunks;
        std::size_t size = 0;

        // The chunk that holds element `index`: the one a division finds while every chunk is full, else
        // a search over the chunks' starts.
        std::size_t chunkOf(std::size_t index) const
        {
            const std::size_t guess = std::min(index / chunkSize, chunks.size() - 1);
            const ChunkHold& hold = chunks[guess];
            if (hold.first <= index && index < hold.first + hold.count) {
                return guess;
            }
            const auto after = std::upper_bound(chunks.begin(), chunks.end(), index,
                                                [](std::size_t at, const ChunkHold& c) { return at < c.first; });
            return static_cast<std::size_t>(after - chunks.begin()) - 1;
        }
        const T& element(std::size_t index) const
        {
            const ChunkHold& hold = chunks[chunkOf(index)];
            return hold.read()[index - hold.first];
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

        reference operator*() const { return spine_->element(index_); }
        pointer operator->() const { return &spine_->element(index_); }
        reference operator[](difference_type n) const { return spine_->element(index_ + static_cast<std::size_t>(n)); }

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
        friend class TMBChunkedVector;
        const_iterator(const Spine* spine, std::size_t index) : spine_(spine), index_(index) {}

        // The storage, not the vector: like a std::vector's, an iterator outlives moving its vector.
        const Spine* spine_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    // One chunk as a vector holds it, for readers that recognise chunks they have seen before: `held` is
    // the chunk's storage, to be read with `move` applied (or, when null, stood for by the traits), unless
    // a reader has already made the moved elements (`made`).
    struct ChunkView {
        std::size_t first = 0;
        std::size_t end = 0;
        const Chunk* held = nullptr;
        Move move{};
        const Chunk* made = nullptr;
    };

    TMBChunkedVector() = default;
    TMBChunkedVector(std::initializer_list<T> values)
    {
        for (const T& value : values) {
            push_back(value);
        }
    }

    const_iterator begin() const { return {spine_.get(), 0}; }
    const_iterator end() const { return {spine_.get(), size()}; }
    std::size_t size() const { return spine_ ? spine_->size : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t index) const { return spine_->element(index); }
    const T& at(std::size_t index) const
    {
        if (index >= size()) {
            throw std::out_of_range("chunked vector index");
        }
        return (*this)[index];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size() - 1]; }

    std::size_t chunkCount() const { return spine_ ? spine_->chunks.size() : 0; }
    // The chunk that holds element `index`.
    std::size_t chunkOf(std::size_t index) const { return spine_->chunkOf(index); }
    ChunkView chunk(std::size_t c) const
    {
        const ChunkHold& hold = spine_->chunks[c];
        return {.first = hold.first,
                .end = hold.first + hold.count,
                .held = hold.held.get(),
                .move = hold.shift,
                .made = hold.madeValue()};
    }
    // Whether chunk `c` of this vector and chunk `otherChunk` of `other` read as the very same elements.
    bool sameChunk(std::size_t c, const TMBChunkedVector& other, std::size_t otherChunk) const
    {
        const ChunkHold& a = spine_->chunks[c];
        const ChunkHold& b = other.spine_->chunks[otherChunk];
        return a.first == b.first && a.count == b.count && a.held == b.held && a.shift == b.shift;
    }

    void push_back(T value)
    {
        Spine& spine = ownSpine();
        if (spine.chunks.empty() || spine.chunks.back().count == chunkSize) {
            ChunkHold& hold = spine.chunks.emplace_back(std::make_shared<Chunk>());
            hold.first = spine.size;
        }
        ChunkHold& last = spine.chunks.back();
        Chunk& chunk = last.edit();
        chunk.reserve(chunkSize);
        chunk.push_back(std::move(value));
        ++last.count;
        ++spine.size;
    }

    // Appends elements [first, last) of `other`, each moved by `by`: whole chunks are shared, not copied,
    // their move recorded, wherever they lie wholly in [first, last).
    void append(const TMBChunkedVector& other, std::size_t first, std::size_t last, const Move& by = {})
    {
        while (first < last) {
            const ChunkHold& hold = other.spine_->chunks[other.chunkOf(first)];
            if (hold.first == first && first + hold.count <= last) {
                Spine& spine = ownSpine();
                ChunkHold& taken = spine.chunks.emplace_back(hold);
                taken.first = spine.size;
                if (!(by == Move{})) {
                    taken.move(by);
                }
                spine.size += hold.count;
                first += hold.count;
            } else {
                T element = other[first];
                Traits::move(element, by, size());
                push_back(std::move(element));
                ++first;
            }
        }
    }

    // Appends `count` elements that the traits stand in for, made with `by` when first read.
    void appendStandIns(std::size_t count, const Move& by)
    {
        Spine& spine = ownSpine();
        while (count > 0) {
            ChunkHold& hold = spine.chunks.emplace_back(nullptr, by);
            hold.first = spine.size;
            hold.count = std::min(count, chunkSize);
            spine.size += hold.count;
            count -= hold.count;
        }
    }

    void clear() { spine_.reset(); }
    // Whether two vectors share one storage (then they are equal without comparing elements).
    bool sameStorage(const TMBChunkedVector& other) const { return spine_ == other.spine_; }

    friend bool operator==(const TMBChunkedVector& a, const TMBChunkedVector& b)
    {
        return a.sameStorage(b) || std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    Spine& ownSpine()
    {
        if (!spine_) {
            spine_ = std::make_shared<Spine>();
        } else if (spine_.use_count() > 1) {
            spine_ = std::make_shared<Spine>(*spine_);
        }
        return *spine_;
    }

    std::shared_ptr<Spine> spine_;
};

} // namespace TMB::Loftra
