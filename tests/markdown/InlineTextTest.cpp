// An inline node's text holds short texts in place and longer ones behind a pointer; every way of
// writing, copying and moving one must read back the same units.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace TMB::Loftra;

namespace {

struct TextCase {
    const char* name;
    std::u16string units;
};

// Around the in-place capacity, a unit whose low bit is set and one beyond the first plane's halves.
const TextCase textCases[] = {
    {"empty", u""},
    {"one line feed", u"\n"},
    {"odd unit", u"a"},
    {"three units in place", u"abc"},
    {"four units behind a pointer", u"abcd"},
    {"surrogate pair", u"\U0001F600"},
    {"embedded zero", std::u16string(u"a\0b\0c", 5)},
    {"long", std::u16string(1000, u'x') + u"end"},
};

TEST(InlineText, ReadsBackWhatWasWritten)
{
    for (const TextCase& c : textCases) {
        SCOPED_TRACE(c.name);
        const TMBInlineText text(c.units);
        EXPECT_EQ(text.view(), c.units);
        EXPECT_EQ(text.size(), c.units.size());
        EXPECT_EQ(text.empty(), c.units.empty());
        EXPECT_EQ(text.str(), c.units);
        EXPECT_TRUE(text == c.units);
    }
}

TEST(InlineText, CopiesMovesAndOverwritesKeepTheUnits)
{
    for (const TextCase& c : textCases) {
        for (const TextCase& other : textCases) {
            SCOPED_TRACE(std::string(c.name) + " over " + other.name);
            TMBInlineText copied(other.units);
            const TMBInlineText original(c.units);
            copied = original;
            EXPECT_EQ(copied.view(), c.units);
            EXPECT_EQ(original.view(), c.units);

            TMBInlineText moved(other.units);
            TMBInlineText source(c.units);
            moved = std::move(source);
            EXPECT_EQ(moved.view(), c.units);
            EXPECT_TRUE(source.empty());

            TMBInlineText constructed(std::move(moved));
            EXPECT_EQ(constructed.view(), c.units);
            EXPECT_TRUE(moved.empty());
        }
    }
}

TEST(InlineText, TakesAPieceOfItself)
{
    for (const TextCase& c : textCases) {
        SCOPED_TRACE(c.name);
        if (c.units.size() < 2)
            continue;
        const std::u16string_view inner = std::u16string_view(c.units).substr(1, c.units.size() - 2);
        TMBInlineText assigned(c.units);
        assigned = assigned.substr(1, assigned.size() - 2);
        EXPECT_EQ(assigned.view(), inner);
        TMBInlineText rewritten(c.units);
        rewritten.assign(rewritten.substr(1, rewritten.size() - 2));
        EXPECT_EQ(rewritten.view(), inner);
    }
}

} // namespace
