// A compact slice must read back every slice it takes, compare like one, and refuse one it cannot hold.

#include "TMBCore/markdown/TMBSlice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

using namespace TMB::Loftra;

namespace {

constexpr std::uint64_t largest = 0xFFFF'FFFFu;

TEST(CompactSlice, ReadsBackAndComparesLikeASlice)
{
    const TMBSlice slices[] = {{0, 0}, {3, 17}, {largest - 1, largest}, {largest, largest}};
    for (const TMBSlice& slice : slices) {
        const TMBCompactSlice compact = slice;
        EXPECT_EQ(TMBSlice(compact), slice);
        EXPECT_TRUE(compact == slice);
        EXPECT_TRUE(slice == compact);
        EXPECT_FALSE(compact == (TMBSlice{slice.begin, slice.end + 1}));
    }
}

TEST(CompactSlice, RefusesAnOffsetBeyondItsRange)
{
    const TMBSlice beyond[] = {{0, largest + 1}, {largest + 1, largest + 1}, {1ull << 32, (1ull << 32) + 5}};
    for (const TMBSlice& slice : beyond)
        EXPECT_THROW(TMBCompactSlice{slice}, std::length_error);
}

} // namespace
