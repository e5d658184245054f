#pragma once
// A half-open range of UTF-16 offsets into one text.

#include <cstddef>

namespace TMB::Text {

struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t length() const { return end - begin; }
    bool empty() const { return begin == end; }
    bool contains(std::size_t offset) const { return offset >= begin && offset < end; }

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

} // namespace TMB::Text
