// The one-pointer list that holds an inline node's children must behave as a std::vector does: random
// edits applied to both read the same after every step, copies own their elements, and elements made from
// one of the list's own survive its growth.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace TMB::Loftra;

namespace {

// Long enough that every string owns heap memory, so a lost or doubled element shows.
std::string element(std::uint32_t number)
{
    return "an element long enough to be held on the heap #" + std::to_string(number);
}

bool same(const TMBIndirectVector<std::string>& list, const std::vector<std::string>& expected)
{
    // The sizes are compared first, and the reverse walk checks the list's backward iterators as
    // well as the elements.
    return list.size() == expected.size() && list == expected &&
           std::equal(list.rbegin(), list.rend(), expected.rbegin(), expected.rend());
}

TEST(IndirectVectorTest, RandomEditsReadAsAVectorDoes)
{
    // The fixed seed makes each run repeat the same edits, so the step number in a failure message
    // is enough to replay it.
    constexpr std::uint32_t seed = 20261215;
    std::mt19937 random(seed);
    TMBIndirectVector<std::string> list;
    std::vector<std::string> expected;
    for (int step = 0; step < 20'000; ++step) {
        // One random number chooses the operation and also supplies its arguments, so both
        // containers are given the same edit.
        const std::uint32_t number = random();
        const std::size_t size = expected.size();
        switch (number % 9) {
        case 0:
        case 1:
            list.push_back(element(number));
            expected.push_back(element(number));
            break;
        case 2:
            list.emplace_back(element(number));
            expected.emplace_back(element(number));
            break;
        case 3:
            // Removing the last element of an empty vector is undefined, so such a step does
            // nothing.
            if (size > 0) {
                list.pop_back();
                expected.pop_back();
            }
            break;
        case 4:
            // The new size lies between 0 and 39, so the step both shrinks and grows the list; new
            // elements must be empty strings, as in a vector.
            list.resize(number % 40);
            expected.resize(number % 40);
            break;
        case 5:
            // Reserving may change only the capacity, so the vector needs no matching call, and
            // the comparison after the step shows that the elements stayed.
            list.reserve(size + number % 5);
            EXPECT_GE(list.capacity(), size + number % 5);
            break;
        case 6:
            if (size > 0) {
                const std::size_t first = number % size;
                // The range is half-open and may be empty or reach the end. With size 10 and
                // number 42, first is 2 and last is 2 + 6 % 9 = 8, so elements 2 to 7 go.
                const std::size_t last = first + (number / 7) % (size - first + 1);
                list.erase(list.begin() + first, list.begin() + last);
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(first),
                               expected.begin() + static_cast<std::ptrdiff_t>(last));
            }
            break;
        case 7: {
            TMBIndirectVector<std::string> copy = list;
            EXPECT_EQ(copy.capacity(), list.size()) << "a copy takes the exact size";
            // The contents travel to the copy and back, so the expected vector stays untouched.
            // The list must leave its source empty after a move assignment.
            list = std::move(copy);
            EXPECT_TRUE(copy.empty());
            break;
        }
        case 8:
            // The remainder below needs a size above zero.
            if (size > 0) {
                // Grows from one of its own elements, which the growth moves away.
                list.emplace_back(list[number % size]);
                expected.push_back(expected[number % size]);
            }
            break;
        }
        // A fatal check ends the test at the first difference, since all later steps would only
        // repeat it.
        ASSERT_TRUE(same(list, expected)) << "seed " << seed << ", step " << step;
    }
}

TEST(IndirectVectorTest, CopiesAndAssignmentsOwnTheirElements)
{
    const std::vector<std::string> values = {element(1), element(2), element(3)};
    const struct Case {
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        TMBIndirectVector<std::string> (*made)(const std::vector<std::string>&);
    } cases[] = {
        {"from a vector", [](const std::vector<std::string>& from) { return TMBIndirectVector<std::string>(from); }},
        {"by copy",
         [](const std::vector<std::string>& from) {
             const TMBIndirectVector<std::string> original(from);
             TMBIndirectVector<std::string> copy(original);
             return copy;
         }},
        {"by assignment over a longer list",
         [](const std::vector<std::string>& from) {
             // The target first holds nine elements, more than the three assigned, so any left
             // over from before would show in the comparison.
             TMBIndirectVector<std::string> target(std::vector<std::string>(9, element(9)));
             target = TMBIndirectVector<std::string>(from);
             return target;
         }},
        {"by count and value",
         [](const std::vector<std::string>& from) {
             TMBIndirectVector<std::string> list;
             // All places are filled with the first value, and the loop then replaces the others
             // from index 1 on.
             list.assign(from.size(), from.front());
             for (std::size_t i = 1; i < from.size(); ++i)
                 list[i] = from[i];
             return list;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBIndirectVector<std::string> list = c.made(values);
        EXPECT_TRUE(same(list, values));
        TMBIndirectVector<std::string> copy = list;
        // One change overwrites an element in place and the next one grows the copy; the original
        // must notice neither.
        copy.front() = element(7);
        copy.push_back(element(8));
        EXPECT_TRUE(same(list, values)) << "a change to a copy shows in the original";
        list.clear();
        EXPECT_TRUE(list.empty());
        // Clearing gives the memory back, unlike a std::vector, which keeps its capacity.
        EXPECT_EQ(list.capacity(), 0u) << "an emptied list holds nothing";
        // The copy holds the three values and the one appended, and must outlive the clearing of
        // the list it was made from.
        EXPECT_EQ(copy.size(), 4u);
        EXPECT_THROW((void)list.at(0), std::out_of_range);
    }
}

} // namespace
