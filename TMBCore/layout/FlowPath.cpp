// Child-index paths of blocks: up to three entries inline, longer paths on the heap. Both forms compare
// by their entries alone.

#include "TMBCore/layout/LayoutInternal.h"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace TMB::Loftra {

namespace {
using InlineEntries = std::array<std::uint64_t, 3>;
}

TMBFlowPath::TMBFlowPath(std::initializer_list<std::uint64_t> entries)
{
    for (const auto entry : entries) {
        push_back(entry);
    }
}

std::size_t TMBFlowPath::size() const
{
    if (const auto* heap = std::get_if<std::vector<std::uint64_t>>(&storage_)) {
        return heap->size();
    }
    return inlineSize_;
}

std::uint64_t TMBFlowPath::operator[](std::size_t index) const
{
    if (index >= size()) {
        throw std::out_of_range("flow path index out of range");
    }
    if (const auto* heap = std::get_if<std::vector<std::uint64_t>>(&storage_)) {
        return (*heap)[index];
    }
    return std::get<InlineEntries>(storage_)[index];
}

void TMBFlowPath::push_back(std::uint64_t entry)
{
    if (auto* heap = std::get_if<std::vector<std::uint64_t>>(&storage_)) {
        heap->push_back(entry);
        return;
    }
    auto& entries = std::get<InlineEntries>(storage_);
    if (inlineSize_ < inlineCapacity) {
        entries[inlineSize_++] = entry;
        return;
    }
    std::vector<std::uint64_t> heap(entries.begin(), entries.end());
    heap.push_back(entry);
    storage_ = std::move(heap);
    inlineSize_ = 0;
}

void TMBFlowPath::pop_back()
{
    if (auto* heap = std::get_if<std::vector<std::uint64_t>>(&storage_)) {
        heap->pop_back();
        if (heap->size() <= inlineCapacity) {
            InlineEntries entries{};
            std::copy(heap->begin(), heap->end(), entries.begin());
            inlineSize_ = heap->size();
            storage_ = entries;
        }
        return;
    }
    if (inlineSize_ > 0) {
        --inlineSize_;
    }
}

TMBFlowPath TMBFlowPath::prefix(std::size_t count) const
{
    TMBFlowPath result;
    for (std::size_t i = 0; i < count && i < size(); ++i) {
        result.push_back((*this)[i]);
    }
    return result;
}

std::vector<std::uint64_t> TMBFlowPath::entries() const
{
    if (const auto* heap = std::get_if<std::vector<std::uint64_t>>(&storage_)) {
        return *heap;
    }
    const auto& entries = std::get<InlineEntries>(storage_);
    return {entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(inlineSize_)};
}

bool operator==(const TMBFlowPath& a, const TMBFlowPath& b)
{
    const auto entriesOf = [](const TMBFlowPath& path) {
        if (const auto* heap = std::get_if<std::vector<std::uint64_t>>(&path.storage_)) {
            return std::span<const std::uint64_t>(*heap);
        }
        return std::span<const std::uint64_t>(std::get<InlineEntries>(path.storage_).data(), path.inlineSize_);
    };
    return std::ranges::equal(entriesOf(a), entriesOf(b));
}

} // namespace TMB::Loftra
