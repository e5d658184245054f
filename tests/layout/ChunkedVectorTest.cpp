#include "TMBCore/layout/TMBChunkedVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace TMB::Loftra {
namespace {

constexpr std::size_t chunk = TMBChunkedVector<std::string>::chunkSize;

TMBChunkedVector<std::string> numbered(std::size_t count)
{
    TMBChunkedVector<std::string> made;
    for (std::size_t k = 0; k < count; ++k) {
        made.push_back(std::to_string(k));
    }
    return made;
}

std::vector<std::string> elements(const TMBChunkedVector<std::string>& vector)
{
    return {vector.begin(), vector.end()};
}

// A vector made the way a continued frame is, from the head and the tail of another with new elements
// between, holds exactly those elements wherever the cuts fall against the chunks, and neither it nor the
// one it was made from sees the other's later changes.
TEST(ChunkedVectorTest, AVectorMadeFromPartsOfAnotherHoldsThemAndStaysApart)
{
    const std::size_t count = 3 * chunk + 37;
    struct Cut {
        std::size_t head; // elements taken from the start
        std::size_t tail; // taken again from here to the end
    };
    const Cut cuts[] = {
        {0, 0},         {0, count},     {chunk, chunk},         {chunk, 2 * chunk},
        {chunk - 1, chunk + 1},         {chunk + 5, 3 * chunk}, {2 * chunk + 3, 2 * chunk + 200},
        {count, count}, {1, count - 1},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(testing::Message() << cut.head << ".." << cut.tail);
        TMBChunkedVector<std::string> source = numbered(count);
        TMBChunkedVector<std::string> made;
        made.append(source, 0, cut.head);
        for (std::size_t k = cut.head; k < cut.tail; ++k) {
            made.push_back("new " + std::to_string(k));
        }
        made.append(source, cut.tail, count);

        std::vector<std::string> expected = elements(numbered(count));
        for (std::size_t k = cut.head; k < cut.tail; ++k) {
            expected[k] = "new " + std::to_string(k);
        }
        ASSERT_EQ(elements(made), expected);
        EXPECT_EQ(made.size(), count);
        EXPECT_EQ(made.back(), expected.back());

        made.push_back("made's");
        source.push_back("source's");
        EXPECT_EQ(elements(source).back(), "source's");
        EXPECT_EQ(source[count - 1], std::to_string(count - 1));
        EXPECT_EQ(made[count], "made's");
        EXPECT_EQ(made[count - 1], expected.back());
    }
}

TEST(ChunkedVectorTest, ACopyIsChangedAlone)
{
    const TMBChunkedVector<std::string> original = numbered(chunk + 3);
    TMBChunkedVector<std::string> copy = original;
    EXPECT_TRUE(copy.sameStorage(original));
    copy.push_back("more");
    EXPECT_FALSE(copy.sameStorage(original));
    EXPECT_EQ(original.size(), chunk + 3);
    EXPECT_EQ(copy.size(), chunk + 4);
    EXPECT_EQ(elements(original), elements(numbered(chunk + 3)));
    EXPECT_FALSE(copy == original);
    copy = numbered(chunk + 3);
    EXPECT_TRUE(copy == original);
}

// The searches the frame's readers make over its items: iterators step and subtract across chunks.
TEST(ChunkedVectorTest, SearchesFindElementsAcrossChunks)
{
    TMBChunkedVector<std::size_t> sorted;
    for (std::size_t k = 0; k < 3 * chunk; ++k) {
        sorted.push_back(2 * k);
    }
    for (const std::size_t wanted : {std::size_t{0}, chunk - 1, chunk, 2 * chunk + 1, 3 * chunk - 1}) {
        const auto found = std::lower_bound(sorted.begin(), sorted.end(), 2 * wanted);
        ASSERT_NE(found, sorted.end());
        EXPECT_EQ(static_cast<std::size_t>(found - sorted.begin()), wanted);
        EXPECT_EQ(*found, 2 * wanted);
        EXPECT_EQ(found[0], sorted[wanted]);
    }
    EXPECT_EQ(std::upper_bound(sorted.begin(), sorted.end(), 6 * chunk), sorted.end());
    EXPECT_EQ(std::count_if(sorted.begin(), sorted.end(), [](std::size_t v) { return v % 4 == 0; }),
              static_cast<std::ptrdiff_t>(3 * chunk / 2));
    auto back = sorted.end();
    --back;
    EXPECT_EQ(*back, 2 * (3 * chunk - 1));
}

} // namespace
} // namespace TMB::Loftra
