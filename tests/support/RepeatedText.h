#pragma once
// A long input made of one short piece written many times, for tests of large and pathological text.

#include <cstddef>
#include <string>

namespace TMB::Testing {

inline std::string repeated(const std::string& unit, std::size_t count)
{
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += unit;
    }
    return out;
}

} // namespace TMB::Testing
