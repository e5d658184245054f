#pragma once
// The attribute runs of an attributed text, held in shared immutable chunks whose runs count their offsets
// from the chunk's start. Replacing the runs of one stretch copies the chunk or two around it and one entry
// per other chunk; the later runs move by the change of length through their entries' starts alone. So a
// copy of a long text's runs, and an edit of one paragraph in it, cost a few chunks rather than a run each.
// Runs are read with their offsets in the whole text.

#include "TMBCore/platform/text/Attributes.h"
#include "TMBCore/platform/text/TextRange.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace TMB::Text {

struct AttributeRun {
    TextRange range;
    std::shared_ptr<const Attributes> attributes;
};

class AttributeRuns {
    struct Chunk {
        std::vector<AttributeRun> runs; // offsets from the chunk's start
        std::size_t length() const { return runs.back().range.end; }
    };
    struct Entry {
        std::shared_ptr<const Chunk> chunk;
        std::size_t begin = 0; // the text offset the chunk's runs count from
        std::size_t first = 0; // the index of the chunk's first run
    };

public:
    // Reads runs in order; each read gives a run with whole-text offsets.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AttributeRun;
        using difference_type = std::ptrdiff_t;
        using reference = AttributeRun;
        using pointer = void;

        Iterator() = default;
        Iterator(const AttributeRuns* runs, std::size_t entry, std::size_t run) : runs_(runs), entry_(entry), run_(run)
        {
        }
        AttributeRun operator*() const
        {
            const Entry& entry = runs_->entries_[entry_];
            const AttributeRun& run = entry.chunk->runs[run_];
            return {{entry.begin + run.range.begin, entry.begin + run.range.end}, run.attributes};
        }
        Iterator& operator++()
        {
            if (++run_ == runs_->entries_[entry_].chunk->runs.size()) {
                ++entry_;
                run_ = 0;
            }
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b)
        {
            return a.entry_ == b.entry_ && a.run_ == b.run_;
        }

    private:
        const AttributeRuns* runs_ = nullptr;
        std::size_t entry_ = 0;
        std::size_t run_ = 0;
    };

    // A run found by offset, its attributes seen in the chunk that holds them.
    struct Found {
        TextRange range;
        const std::shared_ptr<const Attributes>& attributes;
    };

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The end of the last run.
    std::size_t length() const
    {
        return entries_.empty() ? 0 : entries_.back().begin + entries_.back().chunk->length();
    }
    AttributeRun operator[](std::size_t index) const;
    AttributeRun front() const { return *begin(); }
    AttributeRun back() const { return (*this)[count_ - 1]; }
    Iterator begin() const { return {this, 0, 0}; }
    Iterator end() const { return {this, entries_.size(), 0}; }

    // The run holding an offset below length().
    Found find(std::size_t offset) const;
    // The runs meeting a range, cut to it, in whole-text offsets.
    std::vector<AttributeRun> within(TextRange range) const;

    // Replaces the runs over `replaced` with `runs`, which tile [replaced.begin, replaced.begin + n) in the
    // offsets after the change; every later run moves by n - replaced.length(). Empty runs are dropped and
    // neighbours with equal attributes joined, so that every run stays the longest of its attributes.
    void replace(TextRange replaced, std::vector<AttributeRun> runs);

    friend bool operator==(const AttributeRuns& a, const AttributeRuns& b);

private:
    std::size_t entryAtOffset(std::size_t offset) const;
    void rebuildFrom(std::size_t entry);

    std::vector<Entry> entries_;
    std::size_t count_ = 0;
};

} // namespace TMB::Text
