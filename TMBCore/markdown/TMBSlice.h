#pragma once
// A span of UTF-16 code units [begin, end) in the one text a tree or map was made from, and its compact
// form for the records a document holds by the hundred thousand.

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace TMB::Loftra {

struct TMBSlice {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    friend bool operator==(const TMBSlice&, const TMBSlice&) = default;
};

// A slice in half the space, for offsets below 2^32 units (a text of 8 GiB). It reads and compares as a
// TMBSlice; a slice beyond that range is refused with std::length_error instead of being cut short,
// which would move the record somewhere else in the text without a word.
struct TMBCompactSlice {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    TMBCompactSlice() = default;
    TMBCompactSlice(const TMBSlice& slice) : begin(narrowed(slice.begin)), end(narrowed(slice.end)) {}
    operator TMBSlice() const { return {begin, end}; }

    friend bool operator==(const TMBCompactSlice&, const TMBCompactSlice&) = default;
    friend bool operator==(const TMBCompactSlice& a, const TMBSlice& b) { return TMBSlice(a) == b; }

private:
    static std::uint32_t narrowed(std::uint64_t offset)
    {
        if (offset > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
            throw std::length_error("a text offset beyond 4,294,967,295 units");
        return static_cast<std::uint32_t>(offset);
    }
};

} // namespace TMB::Loftra
