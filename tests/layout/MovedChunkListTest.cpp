#include "TMBCore/layout/TMBMovedChunkList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace TMB::Loftra {
namespace {

// A record at a writing offset; one that spans the document follows its length instead.
struct Mark {
    std::uint64_t at = 0;
    bool wholeDocument = false;

    friend bool operator==(const Mark&, const Mark&) = default;
};

std::size_t movedRecords = 0;

struct MarkTraits {
    static void move(Mark& mark, const TMBRecordMove& by)
    {
        ++movedRecords;
        mark.at = TMBMovedOffset(mark.at, mark.wholeDocument ? by.length : by.visual);
    }
    static bool followsLength(const Mark& mark) { return mark.wholeDocument; }
};

using Marks = TMBMovedChunkList<Mark, MarkTraits>;
constexpr std::size_t chunk = Marks::chunkSize;

std::vector<Mark> numbered(std::size_t count)
{
    std::vector<Mark> marks;
    for (std::size_t k = 0; k < count; ++k) {
        marks.push_back({.at = 10 * k, .wholeDocument = k == 3});
    }
    return marks;
}

std::vector<Mark> read(const Marks& list)
{
    return {list.begin(), list.end()};
}

// The model of a splice: the same replacement and moves on a plain vector.
std::vector<Mark> spliced(std::vector<Mark> marks, std::size_t first, std::size_t last,
                          const std::vector<Mark>& replacement, const TMBRecordMove& before, const TMBRecordMove& after)
{
    const auto moved = [](Mark mark, const TMBRecordMove& by) {
        MarkTraits::move(mark, by);
        return mark;
    };
    std::vector<Mark> result;
    for (std::size_t k = 0; k < first; ++k) {
        result.push_back(moved(marks[k], before));
    }
    result.insert(result.end(), replacement.begin(), replacement.end());
    for (std::size_t k = last; k < marks.size(); ++k) {
        result.push_back(moved(marks[k], after));
    }
    return result;
}

// A list spliced the way a keystroke rebases an index holds what the same splice of a vector holds, wherever
// the replaced records fall against the chunks and whether or not their number changes, also when spliced
// again from a list that was read in part; the list it was made from still reads as before.
TEST(MovedChunkListTest, ASplicedListHoldsTheMovedRecordsAndLeavesItsSourceAlone)
{
    const std::size_t count = 3 * chunk + 37;
    struct Case {
        const char* name;
        std::size_t first;
        std::size_t last;
        std::size_t replacements;
    };
    const Case cases[] = {
        {"one record in the middle", chunk + 5, chunk + 6, 1},
        {"the first record", 0, 1, 1},
        {"the last record", count - 1, count, 1},
        {"a chunk's last record", 2 * chunk - 1, 2 * chunk, 1},
        {"a chunk's first record", 2 * chunk, 2 * chunk + 1, 1},
        {"records across a chunk's end", chunk - 2, chunk + 3, 5},
        {"one record more", chunk + 5, chunk + 6, 2},
        {"two records fewer", 5, 8, 1},
        {"records appended", count, count, 3},
        {"everything", 0, count, 4},
    };
    const TMBRecordMove before{.visual = 0, .source = 0, .length = 7};
    const TMBRecordMove after{.visual = 3, .source = 4, .length = 7};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Marks original(numbered(count));
        const std::vector<Mark> replacement(test.replacements, Mark{.at = 999, .wholeDocument = false});
        const Marks once = Marks::spliced(original, test.first, test.last, replacement, before, after);
        const std::vector<Mark> expected = spliced(numbered(count), test.first, test.last, replacement, before, after);
        EXPECT_EQ(read(once), expected);
        EXPECT_EQ(read(original), numbered(count));

        // Spliced again, after reading one far chunk of it: both moves add up.
        (void)once[once.size() - 1];
        const std::size_t at = test.first + test.replacements / 2;
        const Marks twice = Marks::spliced(once, at, at, {Mark{.at = 5, .wholeDocument = false}}, before, after);
        EXPECT_EQ(read(twice), spliced(expected, at, at, {Mark{.at = 5, .wholeDocument = false}}, before, after));
        EXPECT_EQ(read(once), expected);
        EXPECT_EQ(twice.size(), count - (test.last - test.first) + test.replacements + 1);
    }
}

// A list made record by record in its builder is the list made from the same records at once, also once
// spliced with a move of the document's length, which only the chunks holding a record that follows it take;
// a record is the builder's to change until the list is taken.
TEST(MovedChunkListTest, ABuiltListIsTheListOfTheSameRecords)
{
    const TMBRecordMove longer{.visual = 0, .source = 0, .length = 2};
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 37}) {
        SCOPED_TRACE(count);
        Marks::Builder builder;
        builder.reserve(count);
        for (const Mark& mark : numbered(count)) {
            builder.push_back({.at = mark.at + 1, .wholeDocument = mark.wholeDocument});
        }
        ASSERT_EQ(builder.size(), count);
        for (std::size_t k = 0; k < count; ++k) {
            builder[k].at -= 1;
        }
        const Marks built = builder.take();
        EXPECT_TRUE(builder.empty());
        const Marks whole(numbered(count));
        EXPECT_EQ(read(built), read(whole));
        movedRecords = 0;
        const std::vector<Mark> movedBuilt = read(Marks::spliced(built, count, count, {}, longer, {}));
        const std::size_t movedByBuilt = movedRecords;
        movedRecords = 0;
        EXPECT_EQ(movedBuilt, read(Marks::spliced(whole, count, count, {}, longer, {})));
        EXPECT_EQ(movedByBuilt, movedRecords) << "the same chunks moved";
        EXPECT_EQ(movedBuilt, spliced(numbered(count), count, count, {}, longer, {}));
    }
}

// Typing replaces one record by one: the splice copies and moves the chunk around it alone, and a chunk is
// moved when it is first read, once, however often it is read.
TEST(MovedChunkListTest, AKeepingSpliceMovesOnlyTheChunkAroundTheChangeUntilOthersAreRead)
{
    const Marks original(numbered(10 * chunk));
    const TMBRecordMove before{.visual = 0, .source = 0, .length = 1};
    const TMBRecordMove after{.visual = 1, .source = 1, .length = 1};
    movedRecords = 0;
    const Marks typed = Marks::spliced(original, 4 * chunk + 2, 4 * chunk + 3, {Mark{}}, before, after);
    EXPECT_EQ(movedRecords, chunk - 1) << "the changed chunk's other records";
    EXPECT_EQ(typed[9 * chunk].at, 10 * 9 * chunk + 1);
    EXPECT_EQ(typed[9 * chunk + 1].at, 10 * (9 * chunk + 1) + 1);
    EXPECT_EQ(movedRecords, 2 * chunk - 1) << "the one chunk read";
    EXPECT_EQ(typed[0].at, 0U);
    EXPECT_EQ(typed[3].at, 31U) << "a record that follows the length";
    EXPECT_EQ(movedRecords, 3 * chunk - 1) << "the first chunk, which holds one record that follows the length";
    EXPECT_EQ(typed[chunk].at, 10 * chunk);
    EXPECT_EQ(movedRecords, 3 * chunk - 1) << "a chunk before the change that nothing in it moves";
}

// Return adding a record and Backspace removing one keep the chunks after the change as they keep those
// before it: the splice copies and moves the records of the chunk around the change alone, and every record
// after it is the stored record of the list before, at its new index.
TEST(MovedChunkListTest, ASpliceThatChangesTheNumberOfRecordsKeepsTheChunksAfterIt)
{
    const Marks original(numbered(10 * chunk));
    const TMBRecordMove before{.visual = 0, .source = 0, .length = 2};
    const TMBRecordMove after{.visual = 2, .source = 2, .length = 2};
    struct Case {
        const char* name;
        std::size_t first;
        std::size_t last;
        std::size_t replacements;
    };
    const Case cases[] = {
        {"one record split in two", 4 * chunk + 2, 4 * chunk + 3, 2},
        {"two records joined", 4 * chunk + 2, 4 * chunk + 4, 1},
        {"a record added at a chunk's start", 4 * chunk, 4 * chunk, 1},
        {"a chunk's last record removed", 5 * chunk - 1, 5 * chunk, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        movedRecords = 0;
        const std::vector<Mark> replacement(test.replacements, Mark{.at = 999, .wholeDocument = false});
        const Marks edited = Marks::spliced(original, test.first, test.last, replacement, before, after);
        EXPECT_LE(movedRecords, chunk) << "the records of the chunk around the change alone";
        const std::size_t shift = test.replacements - (test.last - test.first);
        for (std::size_t k = 5 * chunk; k < original.size(); ++k)
            ASSERT_TRUE(edited.sameStored(k + shift, original, k)) << k;
        for (std::size_t k = 0; k < 4 * chunk; ++k)
            ASSERT_TRUE(edited.sameStored(k, original, k)) << k;
        EXPECT_FALSE(edited.sameStored(9 * chunk + shift, original, 9 * chunk + 1)) << "another record";
        EXPECT_EQ(read(edited), spliced(numbered(10 * chunk), test.first, test.last, replacement, before, after));
    }
}

// Splices of every kind one after another, each from the last list, leave chunks of many sizes: every way of
// reading a record (an index, a walk, a shared record, a walk chunk by chunk) reads what the same splices of
// a vector hold.
TEST(MovedChunkListTest, SplicesOneAfterAnotherReadAsTheSameSplicesOfAVector)
{
    const unsigned seed = 20261218;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Marks list(numbered(7 * chunk + 5));
    std::vector<Mark> model = numbered(7 * chunk + 5);
    for (int step = 0; step < 200; ++step) {
        const std::size_t first = random() % (model.size() + 1);
        const std::size_t last = std::min<std::size_t>(model.size(), first + random() % 4);
        const std::vector<Mark> replacement(random() % 4,
                                            Mark{.at = static_cast<std::uint64_t>(step), .wholeDocument = false});
        const TMBRecordMove before{.length = 1};
        const TMBRecordMove after{.visual = static_cast<std::int64_t>(random() % 5), .length = 1};
        list = Marks::spliced(list, first, last, replacement, before, after);
        model = spliced(model, first, last, replacement, before, after);
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
        if (step % 20 != 19)
            continue;
        EXPECT_EQ(read(list), model) << "step " << step;
        std::size_t covered = 0;
        for (std::size_t at = 0; at < list.size(); at = list.chunkEnd(at)) {
            ASSERT_GT(list.chunkEnd(at), at);
            covered += list.chunkEnd(at) - at;
        }
        EXPECT_EQ(covered, model.size());
        for (std::size_t k = 0; k < model.size(); k += 7) {
            EXPECT_EQ(list[k], model[k]) << k;
            EXPECT_EQ(*list.shared(k), model[k]) << k;
        }
    }
}

// A record handed out shared is the record read there, moved or not, and keeps its chunk alone alive: the
// list it came from, and the list that list was spliced from, may go.
TEST(MovedChunkListTest, ASharedRecordOutlivesItsListsAndHoldsItsChunkAlone)
{
    std::shared_ptr<const Mark> kept;
    std::shared_ptr<const Mark> moved;
    std::weak_ptr<const Mark> neighbour;
    {
        const Marks original(numbered(4 * chunk));
        const TMBRecordMove none{};
        const TMBRecordMove after{.visual = 1, .source = 1, .length = 1};
        const Marks typed = Marks::spliced(original, chunk + 2, chunk + 3, {Mark{}}, none, after);
        kept = typed.shared(5);
        moved = typed.shared(3 * chunk + 1);
        neighbour = typed.shared(3 * chunk + 2);
        EXPECT_EQ(kept.get(), &typed[5]);
        EXPECT_EQ(kept.get(), &original[5]) << "a chunk before the change is the very chunk";
        EXPECT_EQ(moved.get(), &typed[3 * chunk + 1]);
    }
    EXPECT_EQ(*kept, numbered(4 * chunk)[5]);
    EXPECT_EQ(moved->at, 10 * (3 * chunk + 1) + 1) << "read moved";
    EXPECT_TRUE(neighbour.lock()) << "the chunk of a record still held";
    moved.reset();
    EXPECT_FALSE(neighbour.lock()) << "nothing else holds the chunk";
}

} // namespace
} // namespace TMB::Loftra
