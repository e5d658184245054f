#pragma once
// Searching UTF-16 text for a few ASCII units eight units at a time. The scanning passes of the
// Markdown engine act on a handful of units and skip the long stretches of letters between them;
// testing eight units with one vector comparison per sought unit makes those stretches cheap.
// The vectors are the compiler's generic ones (SSE2 on x86-64, NEON on ARM).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace TMB::Loftra::detail {

using UnitLanes = std::uint16_t __attribute__((vector_size(16)));
using ByteLanes = std::uint8_t __attribute__((vector_size(8)));
constexpr std::size_t laneCount = 8;

inline UnitLanes loadLanes(const char16_t* units)
{
    UnitLanes lanes;
    std::memcpy(&lanes, units, sizeof lanes);
    return lanes;
}

// The first lane of a comparison result that is set, or `laneCount` when none is. Lane 0 is the
// lowest of the first half on the little-endian machines these vectors serve.
static_assert(std::endian::native == std::endian::little);
inline std::size_t firstLane(UnitLanes hits)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if (halves[0] != 0) {
        return static_cast<std::size_t>(std::countr_zero(halves[0])) / 16;
    }
    return halves[1] != 0 ? 4 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 16 : laneCount;
}

template <char16_t... Units>
bool isOneOf(char16_t unit)
{
    return ((unit == Units) || ...);
}

template <char16_t Unit>
constexpr UnitLanes everyLane = {Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit};

// The lanes that hold one of `Units`, all bits set.
template <char16_t... Units>
UnitLanes matchingLanes(UnitLanes lanes)
{
    return (reinterpret_cast<UnitLanes>(lanes == everyLane<Units>) | ...);
}

// The lanes that hold a unit from `Low` to `High`, all bits set.
template <char16_t Low, char16_t High>
UnitLanes lanesInRange(UnitLanes lanes)
{
    return reinterpret_cast<UnitLanes>(lanes - everyLane<Low> <= everyLane<High - Low>);
}

// The first unit at or after `from` that is one of `Units`, or the size of the text.
template <char16_t... Units>
std::size_t findFirstOf(std::u16string_view text, std::size_t from)
{
    while (from + laneCount <= text.size()) {
        const std::size_t lane = firstLane(matchingLanes<Units...>(loadLanes(text.data() + from)));
        if (lane < laneCount) {
            return from + lane;
        }
        from += laneCount;
    }
    while (from < text.size() && !isOneOf<Units...>(text[from])) {
        ++from;
    }
    return from;
}

// The first unit at or after `from` that is one of `Units` or not ASCII, or the size of the text;
// the ASCII units before it are appended to `out` as bytes. `out` has room for eight bytes more
// than that while eight units remain.
template <char16_t... Units>
std::size_t copyASCIIUntil(std::u16string_view text, std::size_t from, char*& out)
{
    while (from + laneCount <= text.size()) {
        const UnitLanes lanes = loadLanes(text.data() + from);
        const std::size_t lane =
            firstLane(reinterpret_cast<UnitLanes>(lanes >= everyLane<0x80>) | matchingLanes<Units...>(lanes));
        const ByteLanes bytes = __builtin_convertvector(lanes, ByteLanes);
        std::memcpy(out, &bytes, sizeof bytes);
        out += lane;
        from += lane;
        if (lane < laneCount) {
            return from;
        }
    }
    for (; from < text.size() && text[from] < 0x80 && !isOneOf<Units...>(text[from]); ++from) {
        *out++ = static_cast<char>(text[from]);
    }
    return from;
}

} // namespace TMB::Loftra::detail
