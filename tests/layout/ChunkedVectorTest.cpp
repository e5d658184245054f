#include "TMBCore/layout/TMBChunkedVector.h"
#include "TMBCore/layout/TMBSharedChunks.h"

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

// An element that knows where it stands and how far it was moved, as a frame's placed item does.
struct Placed {
    std::size_t at = 0;
    int height = 0;
    friend bool operator==(const Placed&, const Placed&) = default;
};

} // namespace

template <>
struct TMBChunkTraits<Placed> {
    struct Move {
        int height = 0;
        bool rebound = false;
        Move& operator+=(const Move& later)
        {
            height += later.height;
            rebound = rebound || later.rebound;
            return *this;
        }
        friend bool operator==(const Move&, const Move&) = default;
    };
    static void move(Placed& placed, const Move& by, std::size_t at)
    {
        placed.height += by.height;
        if (by.rebound) {
            placed.at = at;
        }
    }
    static Placed standIn(const Move& by, std::size_t at) { return {.at = at, .height = by.height}; }
};

namespace {

using Moving = TMBChunkedVector<Placed>;

Moving placedFrom(std::size_t first, std::size_t count, int height)
{
    Moving made;
    for (std::size_t k = first; k < first + count; ++k) {
        made.push_back({.at = k, .height = height});
    }
    return made;
}

std::vector<Placed> placedElements(const Moving& vector)
{
    return {vector.begin(), vector.end()};
}

// A vector made from the head of one, new elements and the tail moved (the frame after an edit that added or
// removed items) reads as the same vector made element by element, takes the tail's whole chunks over
// unread, and leaves the one it was made from as it was; so does one made again from it, with both moves.
TEST(ChunkedVectorTest, ATailTakenOverMovedReadsAsIfMovedElementByElement)
{
    const std::size_t count = 3 * chunk + 37;
    struct Edit {
        std::size_t head;
        std::size_t removed;
        std::size_t added;
    };
    const Edit edits[] = {
        {0, 0, 1}, {5, 1, 0}, {chunk, 0, 3}, {chunk - 1, 2, 2}, {2 * chunk + 3, 40, 1}, {0, chunk, 0},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(testing::Message() << edit.head << " -" << edit.removed << " +" << edit.added);
        const Moving before = placedFrom(0, count, 10);
        const auto tail = edit.head + edit.removed;
        const std::size_t newCount = count - edit.removed + edit.added;
        Moving after;
        after.append(before, 0, edit.head);
        for (std::size_t k = 0; k < edit.added; ++k) {
            after.push_back({.at = edit.head + k, .height = 99});
        }
        after.append(before, tail, count, {.height = 5, .rebound = true});

        std::vector<Placed> expected;
        for (std::size_t k = 0; k < newCount; ++k) {
            const bool added = k >= edit.head && k < edit.head + edit.added;
            expected.push_back({.at = k, .height = k < edit.head ? 10 : added ? 99 : 15});
        }
        EXPECT_EQ(placedElements(after), expected);
        EXPECT_EQ(after.size(), newCount);
        EXPECT_EQ(placedElements(before), placedElements(placedFrom(0, count, 10)));
        // Whole chunks of the tail are shared: only the partial chunks around the cut were copied.
        std::size_t sharedTail = 0;
        for (std::size_t c = 0; c < after.chunkCount(); ++c) {
            sharedTail += after.chunk(c).move.rebound ? after.chunk(c).end - after.chunk(c).first : 0;
        }
        EXPECT_GE(sharedTail + chunk, count - tail);

        Moving again;
        again.append(after, 0, newCount, {.height = 1, .rebound = true});
        for (Placed& placed : expected) {
            placed.height += 1;
        }
        EXPECT_EQ(placedElements(again), expected);
    }
}

// Elements left for later are stood for by their chunks and made by their first reader; a vector that takes
// them over moved reads them at their new places, moved alike whether a reader made them before or not.
TEST(ChunkedVectorTest, StandInsAreMadeWhereTheyAreRead)
{
    const auto withStandIns = [] {
        Moving made = placedFrom(0, 3, 10);
        made.appendStandIns(2 * chunk + 1, {.rebound = true});
        return made;
    };
    const Moving made = withStandIns();
    const Moving unread = withStandIns();
    ASSERT_EQ(made.size(), 2 * chunk + 4);
    EXPECT_EQ(made.chunk(made.chunkOf(made.size() - 1)).held, nullptr);
    EXPECT_EQ(made[2], (Placed{.at = 2, .height = 10}));
    EXPECT_EQ(made[3], (Placed{.at = 3, .height = 0}));
    EXPECT_EQ(made.back(), (Placed{.at = 2 * chunk + 3, .height = 0}));

    for (const Moving* from : {&made, &unread}) {
        Moving moved;
        moved.push_back({.at = 0, .height = 7});
        moved.append(*from, 3, from->size(), {.height = 2, .rebound = true});
        EXPECT_EQ(moved[1], (Placed{.at = 1, .height = 2}));
        EXPECT_EQ(moved.back(), (Placed{.at = 2 * chunk + 1, .height = 2}));
    }
    Moving moved;
    moved.append(made, 3, made.size(), {.height = 2, .rebound = true});
    EXPECT_EQ(TMBSharedChunkPrefix(moved, made), 0u);
    EXPECT_EQ(TMBSharedChunkPrefix(made, Moving(made)), made.size());
}

} // namespace
} // namespace TMB::Loftra
