// Child-index paths of blocks: up to three entries below 2^32 inline, any other path on the heap. Every
// path is held in the one form its entries call for, so both forms compare by their entries alone.

#include "TMBCore/layout/LayoutInternal.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

namespace TMB::Loftra {

// Stores a path in one of two forms, and an empty heap_ is what marks the inline one. push_back
// moves a path to the heap once an entry no longer fits, and pop_back moves it back as soon as the
// rest fits. The constructor and prefix build through push_back, so they get the right form
// without choosing it.
TMBFlowPath::TMBFlowPath(std::initializer_list<std::uint64_t> entries)
{
    for (const auto entry : entries) {
        push_back(entry);
    }
}

std::size_t TMBFlowPath::size() const
{
    return heap_.empty() ? inlineSize_ : heap_.size();
}

std::uint64_t TMBFlowPath::operator[](std::size_t index) const
{
    if (index >= size()) {
        throw std::out_of_range("flow path index out of range");
    }
    return heap_.empty() ? inline_[index] : heap_[index];
}

void TMBFlowPath::push_back(std::uint64_t entry)
{
    if (!heap_.empty()) {
        heap_.push_back(entry);
        return;
    }
    if (inlineSize_ < inlineCapacity && entry <= std::numeric_limits<std::uint32_t>::max()) {
        inline_[inlineSize_++] = static_cast<std::uint32_t>(entry);
        return;
    }
    heap_.reserve(inlineSize_ + 1);
    for (std::size_t i = 0; i < inlineSize_; ++i) {
        heap_.push_back(inline_[i]);
    }
    heap_.push_back(entry);
    // pop_back refills the inline slots from inlineSize_ on, so the count must be 0 while heap_
    // holds the entries.
    inline_ = {};
    inlineSize_ = 0;
}

void TMBFlowPath::pop_back()
{
    // Popping an empty path does nothing.
    if (heap_.empty()) {
        if (inlineSize_ > 0) {
            inline_[--inlineSize_] = 0;
        }
        return;
    }
    heap_.pop_back();
    // Size alone does not decide: {1, 2^32, 5} stays on the heap after losing 5, and goes inline
    // as {1} after losing 2^32.
    const bool fitsInline = heap_.size() <= inlineCapacity &&
        std::ranges::all_of(heap_, [](std::uint64_t entry) { return entry <= std::numeric_limits<std::uint32_t>::max(); });
    if (fitsInline) {
        for (const std::uint64_t entry : heap_) {
            inline_[inlineSize_++] = static_cast<std::uint32_t>(entry);
        }
        heap_.clear();
    }
}

TMBFlowPath TMBFlowPath::prefix(std::size_t count) const
{
    TMBFlowPath result;
    // A count past the end yields the whole path.
    for (std::size_t i = 0; i < count && i < size(); ++i) {
        result.push_back((*this)[i]);
    }
    return result;
}

std::vector<std::uint64_t> TMBFlowPath::entries() const
{
    if (!heap_.empty()) {
        return {heap_.begin(), heap_.end()};
    }
    return {inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(inlineSize_)};
}

bool operator==(const TMBFlowPath& a, const TMBFlowPath& b)
{
    // Different forms mean different entries, since no path may be held in both.
    if (a.heap_.empty() != b.heap_.empty()) {
        return false;
    }
    if (!a.heap_.empty()) {
        return a.heap_ == b.heap_;
    }
    return std::ranges::equal(std::span(a.inline_.data(), a.inlineSize_), std::span(b.inline_.data(), b.inlineSize_));
}

} // namespace TMB::Loftra
