#pragma once
// Searching UTF-16 text for a few ASCII units eight (or sixteen) units at a time. The scanning passes of the
// Markdown engine act on a handful of units and skip the long stretches of letters between them;
// testing eight units with one vector comparison per sought unit makes those stretches cheap.
// The vectors are the compiler's generic ones (SSE2 on x86-64, NEON on ARM), but for narrowing
// units to bytes with saturation, which has no generic form: SSE2's pack there, a clamp elsewhere.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first lane of a comparison result that is set, or `lanes` when none is, for lanes of `laneBits`
// bits. Lane 0 is the lowest of the first half on the little-endian machines these vectors serve.
static_assert(std::endian::native == std::endian::little);
template <std::size_t laneBits, std::size_t lanes, typename Hits>
inline std::size_t firstSetLane(Hits hits)
{
    static_assert(sizeof(Hits) == 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if (halves[0] != 0)
        return static_cast<std::size_t>(std::countr_zero(halves[0])) / laneBits;
    return halves[1] != 0 ? lanes / 2 + static_cast<std::size_t>(std::countr_zero(halves[1])) / laneBits : lanes;
}

inline std::size_t firstLane(UnitLanes hits)
{
    return firstSetLane<16, laneCount>(hits);
}

// Sixteen units as bytes: an ASCII unit as itself, every other unit as 0x7F or a byte from 0x80 on (each
// unit saturated as a signed number), so that a byte test for an ASCII unit other than 0x7F is exact and
// every unit past ASCII reads as 0x7F or more.
using NarrowLanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t narrowLaneCount = 16;

inline NarrowLanes loadNarrowLanes(const char16_t* units)
{
#if defined(__SSE2__)
    return reinterpret_cast<NarrowLanes>(_mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units)),
                                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8))));
#else
    using SignedUnits = std::int16_t __attribute__((vector_size(16)));
    using SignedHalf = std::int8_t __attribute__((vector_size(8)));
    const auto narrowed = [](const char16_t* eight) {
        SignedUnits lanes;
        std::memcpy(&lanes, eight, sizeof lanes);
        const SignedUnits low = {-128, -128, -128, -128, -128, -128, -128, -128};
        const SignedUnits high = {127, 127, 127, 127, 127, 127, 127, 127};
        lanes = lanes < low ? low : lanes;
        return __builtin_convertvector(lanes > high ? high : lanes, SignedHalf);
    };
    return reinterpret_cast<NarrowLanes>(__builtin_shufflevector(narrowed(units), narrowed(units + 8), 0, 1, 2, 3, 4, 5,
                                                                 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
#endif
}

inline std::size_t firstLane(NarrowLanes hits)
{
    return firstSetLane<8, narrowLaneCount>(hits);
}

// One bit for each lane of a comparison result, set where the lane is.
inline std::uint32_t laneBits(NarrowLanes hits)
{
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits)));
#else
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    // The top bit of each byte, gathered into the top byte by one multiplication.
    const auto gathered = [](std::uint64_t half) {
        return static_cast<std::uint32_t>(((half & 0x8080808080808080) * 0x0002040810204081) >> 56);
    };
    return gathered(halves[0]) | gathered(halves[1]) << 8;
#endif
}

// Calls `visit` with each lane of a comparison result that is set, in order.
template <typename Visit>
inline void forEachSetLane(NarrowLanes hits, Visit&& visit)
{
    for (std::uint32_t bits = laneBits(hits); bits != 0; bits &= bits - 1)
        visit(static_cast<std::size_t>(std::countr_zero(bits)));
}

template <std::uint8_t Byte>
constexpr NarrowLanes everyByte = {Byte, Byte, Byte, Byte, Byte, Byte, Byte, Byte,
                                   Byte, Byte, Byte, Byte, Byte, Byte, Byte, Byte};

// The byte lanes that hold one of `Units`, all bits set.
template <char16_t... Units>
NarrowLanes matchingBytes(NarrowLanes lanes)
{
    return (reinterpret_cast<NarrowLanes>(lanes == everyByte<static_cast<std::uint8_t>(Units)>) | ...);
}

// The byte lanes that hold a unit from `Low` to `High` (below 0x7F), all bits set.
template <char16_t Low, char16_t High>
NarrowLanes bytesInRange(NarrowLanes lanes)
{
    static_assert(High < 0x7F);
    return reinterpret_cast<NarrowLanes>(lanes - everyByte<static_cast<std::uint8_t>(Low)> <=
                                         everyByte<static_cast<std::uint8_t>(High - Low)>);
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

// The first unit at or after `from` that is one of `Units` (ASCII units below 0x7F, which narrowed units
// keep exactly), or the size of the text.
template <char16_t... Units>
std::size_t findFirstOf(std::u16string_view text, std::size_t from)
{
    static_assert(((Units < 0x7F) && ...));
    while (from + narrowLaneCount <= text.size()) {
        const std::size_t lane = firstLane(matchingBytes<Units...>(loadNarrowLanes(text.data() + from)));
        if (lane < narrowLaneCount) {
            return from + lane;
        }
        from += narrowLaneCount;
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
