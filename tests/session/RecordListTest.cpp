// A map's records are kept in shared chunks moved lazily: whatever is spliced, moved, copied or read,
// a reader must see exactly the records a plain vector with every move applied at once would hold,
// and writing through one list must never show in another. Chunks of four records in groups of three
// chunks put the chunk and group edges everywhere.

#include "TMBCore/session/TMBRecordList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace TMB::Loftra;

namespace {

struct Mark {
    TMBSlice visual;
    TMBSlice source;
    bool wholeDocument = false; // its source ends where the document ends
    int tag = 0;

    friend bool operator==(const Mark&, const Mark&) = default;
};

struct MarkTraits {
    static void move(Mark& mark, const TMBRecordMove& by)
    {
        mark.visual = TMBMovedSlice(mark.visual, by.visual);
        if (mark.wholeDocument)
            mark.source.end = TMBMovedOffset(mark.source.end, by.length);
        else
            mark.source = TMBMovedSlice(mark.source, by.source);
    }
    static bool followsLength(const Mark& mark) { return mark.wholeDocument; }
    static TMBSlice sourceSpan(const Mark& mark) { return mark.wholeDocument ? TMBSlice{} : mark.source; }
    static TMBSlice visualSpan(const Mark& mark) { return mark.visual; }
};

using Marks = TMBRecordList<Mark, MarkTraits, 4, 3>;

constexpr std::uint64_t documentLength = 10'000;

// Record i covers [10 (from + i), 10 (from + i) + 5) in both texts; every seventh is a slot of the whole
// document.
std::vector<Mark> marks(std::size_t count, int tagBase = 0, std::size_t from = 0)
{
    std::vector<Mark> result;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = 10 * (from + i);
        const bool whole = i % 7 == 3;
        result.push_back({.visual = {at, at + 5},
                          .source = whole ? TMBSlice{0, documentLength} : TMBSlice{at, at + 5},
                          .wholeDocument = whole,
                          .tag = tagBase + static_cast<int>(i)});
    }
    return result;
}

Marks listOf(const std::vector<Mark>& records)
{
    Marks list;
    for (const Mark& mark : records)
        list.push_back(mark);
    list.seal();
    return list;
}

std::vector<Mark> read(const Marks& list)
{
    return std::vector<Mark>(list.begin(), list.end());
}

std::vector<Mark> modelSplice(const std::vector<Mark>& model, std::size_t first, std::size_t last,
                              const std::vector<Mark>& replacement, const TMBRecordMove& before,
                              const TMBRecordMove& after)
{
    std::vector<Mark> result;
    for (std::size_t i = 0; i < first; ++i) {
        Mark& kept = result.emplace_back(model[i]);
        MarkTraits::move(kept, before);
    }
    result.insert(result.end(), replacement.begin(), replacement.end());
    for (std::size_t i = last; i < model.size(); ++i) {
        Mark& kept = result.emplace_back(model[i]);
        MarkTraits::move(kept, after);
    }
    return result;
}

TEST(RecordListTest, SplicesReadAsThePlainRecordsWithEveryMoveApplied)
{
    // Applied in turn to one list; moves pile up on chunks that are not read in between.
    struct Case {
        const char* name;
        std::size_t first;
        std::size_t last;
        std::size_t inserted;
        std::int64_t delta;
        bool readAfter;
    };
    const Case cases[] = {
        {"one record replaced inside a chunk", 5, 6, 1, 3, false},
        {"growing across a chunk edge", 7, 9, 6, 40, false},
        {"shrinking back", 2, 10, 1, -25, true},
        {"an insertion at the start", 0, 0, 2, 7, false},
        {"an insertion at a chunk edge", 8, 8, 1, 1, true},
        {"the last records replaced", 20, 23, 2, -4, false},
        {"an insertion at the end", 22, 22, 5, 0, true},
        {"everything replaced", 0, 27, 3, 0, true},
        {"an insertion into a short list", 1, 1, 9, 12, true},
    };
    std::vector<Mark> model = marks(23);
    Marks list = listOf(model);
    int tag = 1000;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_LE(test.last, model.size());
        std::vector<Mark> replacement = marks(test.inserted, tag);
        tag += 1000;
        const TMBRecordMove before{.length = test.delta};
        const TMBRecordMove after{.visual = test.delta, .source = test.delta, .length = test.delta};
        model = modelSplice(model, test.first, test.last, replacement, before, after);
        const Marks previous = list;
        list = Marks::spliced(previous, test.first, test.last, replacement, before, after);
        EXPECT_EQ(list.size(), model.size());
        if (test.readAfter) {
            EXPECT_EQ(read(list), model);
        }
    }
    EXPECT_EQ(read(list), model);
}

// The records of every chunk, walked chunk by chunk as the paragraph path reads them.
std::vector<Mark> readByChunk(const Marks& list)
{
    std::vector<Mark> result;
    for (std::size_t chunk = 0; chunk < list.chunkCount(); ++chunk) {
        EXPECT_EQ(list.chunkFirst(chunk), result.size());
        const auto records = list.chunkRecords(chunk);
        result.insert(result.end(), records.begin(), records.end());
    }
    return result;
}

// A random index below `bound`, or 0 when there is none.
std::size_t randomBelow(std::mt19937& random, std::size_t bound)
{
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

TEST(RecordListTest, RandomSplicesReadAsThePlainRecords)
{
    // Splices at random places, some lists read at random records between splices and some not, so
    // that pending moves pile up on made and unmade chunks; every earlier list is kept and must still
    // read as its own model.
    const unsigned seed = 20261215;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const auto below = [&random](std::size_t bound) { return randomBelow(random, bound); };
    std::vector<std::vector<Mark>> models{marks(37)};
    std::vector<Marks> lists{listOf(models.front())};
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const std::vector<Mark>& model = models.back();
        const std::size_t first = below(model.size() + 1);
        const std::size_t last = std::min(model.size(), first + below(9));
        const std::vector<Mark> replacement = marks(below(7), 1000 * (step + 1), first);
        const auto delta = static_cast<std::int64_t>(below(41)) - 20;
        const TMBRecordMove before{.length = delta};
        const TMBRecordMove after{.visual = delta, .source = delta, .length = delta};
        models.push_back(modelSplice(model, first, last, replacement, before, after));
        lists.push_back(Marks::spliced(lists.back(), first, last, replacement, before, after));
        lists.back().seal();
        ASSERT_EQ(lists.back().size(), models.back().size());
        for (std::size_t reads = below(3); reads > 0 && !models.back().empty(); --reads) {
            const std::size_t at = below(models.back().size());
            ASSERT_EQ(lists.back()[at], models.back()[at]) << "record " << at;
        }
    }
    for (std::size_t i = 0; i < lists.size(); i += 7) {
        SCOPED_TRACE(i);
        ASSERT_EQ(readByChunk(lists[i]), models[i]);
        ASSERT_EQ(read(lists[i]), models[i]);
    }
}

// Whether every span a part reports covers the spans of its records as the model holds them. A slot of
// the whole document reports an empty source span that no move moves, so a part holding one is compared
// in writing offsets only.
bool partCovers(const Marks::Part& part, const std::vector<Mark>& model)
{
    const auto covers = [](TMBSlice outer, TMBSlice inner) {
        return outer.begin <= inner.begin && inner.end <= outer.end;
    };
    const auto from = model.begin() + static_cast<std::ptrdiff_t>(part.first);
    const auto to = model.begin() + static_cast<std::ptrdiff_t>(part.end);
    const bool sourceComparable = std::none_of(from, to, [](const Mark& mark) { return mark.wholeDocument; });
    for (auto mark = from; mark != to; ++mark) {
        if (part.visual && !covers(*part.visual, mark->visual))
            return false;
        if (part.source && sourceComparable && !covers(*part.source, mark->source))
            return false;
    }
    return true;
}

TEST(RecordListTest, RandomSplicesKeepTheSumsAndProofsOfEveryGroupAndChunk)
{
    // Every list of a chain of random splices is walked as the paragraph path walks it: each part it is
    // offered covers its records' spans, every record it is not offered as a part comes in order, and a
    // list proven a moved copy of the one before it is one, and never proven so with a wrong move.
    const unsigned seed = 20261216;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const auto below = [&random](std::size_t bound) { return randomBelow(random, bound); };
    std::vector<Mark> model = marks(61);
    Marks list = listOf(model);
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const std::size_t first = below(model.size() + 1);
        const std::size_t last = std::min(model.size(), first + below(5));
        // Half the splices keep the count, as a paragraph whose records are only moved does.
        const std::size_t inserted = below(2) == 0 ? last - first : below(6);
        const std::vector<Mark> replacement = marks(inserted, 1000 * (step + 1), first);
        const auto delta = static_cast<std::int64_t>(below(41)) - 20;
        const TMBRecordMove before{.length = delta};
        const TMBRecordMove after{.visual = delta, .source = delta, .length = delta};
        const std::vector<Mark> previousModel = model;
        const Marks previous = list;
        model = modelSplice(model, first, last, replacement, before, after);
        list = Marks::spliced(previous, first, last, replacement, before, after);
        list.seal();
        for (std::size_t reads = below(3); reads > 0 && !model.empty(); --reads) {
            const std::size_t at = below(model.size());
            ASSERT_EQ(list[at], model[at]) << "record " << at;
        }

        std::size_t walked = 0;
        const bool allRead = list.allOf(
            [&](const Marks::Part& part) {
                EXPECT_TRUE(partCovers(part, model)) << "part " << part.first << ".." << part.end;
                const bool skip = part.first == walked && below(3) == 0;
                walked += skip ? part.end - part.first : 0;
                return skip;
            },
            [&](std::size_t index, const Mark& mark) {
                EXPECT_EQ(index, walked);
                EXPECT_EQ(mark, model[index]) << "record " << index;
                ++walked;
                return true;
            });
        EXPECT_TRUE(allRead);
        EXPECT_EQ(walked, model.size());

        if (inserted != last - first)
            continue;
        for (const std::int64_t error : {0, 1}) {
            SCOPED_TRACE(error);
            const TMBRecordMove claimed{.visual = delta + error, .source = delta, .length = delta};
            const auto moveOf = [&](const Marks::Part& part) -> std::optional<TMBRecordMove> {
                if (part.end <= first)
                    return before;
                if (part.first >= last)
                    return claimed;
                return std::nullopt;
            };
            const auto same = [&](const Mark& oldMark, const Mark& newMark, std::size_t index) {
                if (index >= first && index < last)
                    return newMark == model[index];
                Mark moved = oldMark;
                MarkTraits::move(moved, index < first ? before : claimed);
                return moved == newMark;
            };
            EXPECT_EQ(list.matches(previous, moveOf, same), error == 0 || last == model.size());
        }
        EXPECT_EQ(read(previous), previousModel) << "the list before";
    }
}

TEST(RecordListTest, ADocumentLengthMoveReachesOnlyChunksWithARecordThatFollowsIt)
{
    // Records 0..3 hold a whole-document slot (record 3); records 4..7 do not, so they stay as they are.
    const std::vector<Mark> model = marks(12);
    const Marks list = listOf(model);
    const Marks spliced = Marks::spliced(list, 10, 11, marks(1, 500, 10), {.length = 2}, {2, 2, 2});
    EXPECT_TRUE(spliced.chunkMovedFrom(1, list, 1, {}));
    EXPECT_TRUE(spliced.chunkMovedFrom(1, list, 1, {.length = 2}));
    EXPECT_EQ(&spliced[4], &list[4]) << "the unmoved chunk is shared, not made again";
    EXPECT_TRUE(spliced.chunkMovedFrom(0, list, 0, {.length = 2}));
    EXPECT_EQ(spliced[3].source, (TMBSlice{0, documentLength + 2}));
    EXPECT_EQ(spliced[4], model[4]);
}

TEST(RecordListTest, SharedChunksAreProvenMovedWithoutReadingThem)
{
    const Marks list = listOf(marks(16));
    const TMBRecordMove after{.visual = 5, .source = 5, .length = 5};
    const Marks once = Marks::spliced(list, 1, 2, marks(1, 100), {.length = 5}, after);
    EXPECT_FALSE(once.chunkMovedFrom(0, list, 0, {.length = 5})) << "the rebuilt chunk";
    EXPECT_TRUE(once.chunkMovedFrom(2, list, 2, after));
    EXPECT_FALSE(once.chunkMovedFrom(2, list, 2, {.visual = 5, .source = 4, .length = 5}));
    // Read, then moved again: the next list holds the made chunk, still proven from this one.
    EXPECT_EQ(once[9].visual, (TMBSlice{95, 100}));
    const Marks twice = Marks::spliced(once, 1, 2, marks(1, 200), {.length = 1}, {1, 1, 1});
    EXPECT_TRUE(twice.chunkMovedFrom(2, once, 2, {1, 1, 1}));
    EXPECT_EQ(twice[9].visual, (TMBSlice{96, 101}));
}

TEST(RecordListTest, WritingThroughOneListNeverShowsInAnother)
{
    const std::vector<Mark> model = marks(10);
    const Marks original = listOf(model);
    Marks copy = original;
    copy[5].tag = -1;
    copy.back().tag = -2;
    copy.push_back(marks(1, 77).front());
    Marks moved = Marks::spliced(original, 0, 1, {}, {}, {.visual = -10, .source = -10});
    moved[7].tag = -3;
    moved.pop_back();
    moved.resize(3);
    EXPECT_EQ(read(original), model);
    EXPECT_EQ(copy[5].tag, -1);
    EXPECT_EQ(copy.size(), 11u);
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0].visual, (TMBSlice{0, 5}));
}

TEST(RecordListTest, PartitionPointAgreesWithTheRecordsAsRead)
{
    const TMBRecordMove after{.visual = 3, .source = 3, .length = 3};
    const Marks list = Marks::spliced(listOf(marks(30)), 13, 14, marks(2, 300, 13), {.length = 3}, after);
    const std::vector<Mark> records = read(list);
    for (std::uint64_t at : {0u, 4u, 5u, 126u, 130u, 137u, 140u, 301u, 400u}) {
        SCOPED_TRACE(at);
        const auto endsBefore = [at](const Mark& mark) { return mark.visual.end <= at; };
        const auto expected = std::partition_point(records.begin(), records.end(), endsBefore) - records.begin();
        EXPECT_EQ(list.partitionPoint(endsBefore), static_cast<std::size_t>(expected));
    }
}

TEST(RecordListTest, AMovedChunkReadByManyThreadsIsMadeOnce)
{
    const Marks list = Marks::spliced(listOf(marks(40)), 0, 1, {}, {}, {.visual = 1, .source = 1});
    std::vector<const Mark*> seen(8, nullptr);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&list, &seen, i] { seen[i] = &list[25]; });
    for (std::thread& reader : readers)
        reader.join();
    for (const Mark* mark : seen)
        EXPECT_EQ(mark, seen.front());
    EXPECT_EQ(seen.front()->visual, (TMBSlice{261, 266}));
}

} // namespace
