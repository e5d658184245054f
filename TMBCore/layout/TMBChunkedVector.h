#pragma once
// A vector kept in fixed-size chunks that its copies, and vectors made from it, share until one of them
// is changed. A frame of a long document is made again and again from the one before with only a few of
// its items new: the new frame takes the unchanged runs of whole chunks over from the old one instead of
// copying every item, so making it costs the items that changed, not the document. Reading looks like
// reading a `std::vector` (random-access iterators); every change first takes a private copy of what it
// changes when another vector shares it.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TMB::Loftra {

template <class T>
class TMBChunkedVector {
public:
    static constexpr std::size_t chunkSize = 256;

private:
    using Chunk = std::vector<T>;
    struct Spine {
        std::vector<std::shared_ptr<Chunk>> chunks;
        std::size_t size = 0;
    };

    static const T& element(const Spine& spine, std::size_t index)
    {
        return (*spine.chunks[index / chunkSize])[index % chunkSize];
    }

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

        reference operator*() const { return element(*spine_, index_); }
        pointer operator->() const { return &element(*spine_, index_); }
        reference operator[](difference_type n) const { return element(*spine_, index_ + static_cast<std::size_t>(n)); }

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
    const T& operator[](std::size_t index) const { return element(*spine_, index); }
    const T& at(std::size_t index) const
    {
        if (index >= size()) {
            throw std::out_of_range("chunked vector index");
        }
        return (*this)[index];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size() - 1]; }

    void push_back(T value)
    {
        lastChunkWithRoom().push_back(std::move(value));
        ++spine_->size;
    }

    // Appends items [first, last) of `other`: whole chunks are shared, not copied, wherever this vector's
    // end and `first` both stand at a chunk's start.
    void append(const TMBChunkedVector& other, std::size_t first, std::size_t last)
    {
        while (first < last) {
            if (first % chunkSize == 0 && size() % chunkSize == 0 && last - first >= chunkSize) {
                Spine& spine = ownSpine();
                spine.chunks.push_back(other.spine_->chunks[first / chunkSize]);
                spine.size += chunkSize;
                first += chunkSize;
            } else {
                push_back(other[first]);
                ++first;
            }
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

    // The chunk the next element goes to, made first when the last is full, copied first when shared.
    Chunk& lastChunkWithRoom()
    {
        Spine& spine = ownSpine();
        if (spine.size % chunkSize == 0) {
            spine.chunks.push_back(std::make_shared<Chunk>());
            spine.chunks.back()->reserve(chunkSize);
        } else if (spine.chunks.back().use_count() > 1) {
            auto copy = std::make_shared<Chunk>();
            copy->reserve(chunkSize);
            copy->insert(copy->end(), spine.chunks.back()->begin(), spine.chunks.back()->end());
            spine.chunks.back() = std::move(copy);
        }
        return *spine.chunks.back();
    }

    std::shared_ptr<Spine> spine_;
};

} // namespace TMB::Loftra
