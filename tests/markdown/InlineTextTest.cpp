// An inline node's text holds short texts in place, borrows source units a scope keeps alive and holds
// other longer ones behind a pointer; every way of writing, copying and moving one must read back the
// same units, and a copy never points into storage it does not keep.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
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

namespace {

struct BorrowCase {
    const char* name;
    std::size_t begin;
    std::size_t length;
    bool scoped; // written under a scope that keeps the storage
    bool borrows;
};

// Storage of the widest length a borrowed text can count, and one unit more.
const std::u16string storage = std::u16string(65'536, u'w') + u"tail";

const BorrowCase borrowCases[] = {
    {"three units stay in place", 10, 3, true, false},
    {"four units are borrowed", 10, 4, true, true},
    {"the whole storage's last units", storage.size() - 5, 5, true, true},
    {"the widest length that can be counted", 0, 65'535, true, true},
    {"one unit wider is held", 0, 65'536, true, false},
    {"without a scope the units are held", 10, 20, false, false},
};

TEST(InlineText, BorrowsOnlyUnitsAScopeKeeps)
{
    for (const BorrowCase& c : borrowCases) {
        SCOPED_TRACE(c.name);
        const std::u16string_view units = std::u16string_view(storage).substr(c.begin, c.length);
        TMBInlineText text(u"replaced text");
        {
            std::optional<TMBKeptUnits> kept;
            if (c.scoped)
                kept.emplace(&storage);
            text.assignSourceUnits(units);
        }
        EXPECT_EQ(text.view(), units);
        EXPECT_EQ(text.borrowed(), c.borrows);
        EXPECT_EQ(text.data() == units.data(), c.borrows);
    }

    // Units of another string are held under a scope that keeps only `storage`.
    const std::u16string elsewhere = u"units of another string";
    const TMBKeptUnits kept(&storage);
    TMBInlineText text;
    text.assignSourceUnits(elsewhere);
    EXPECT_FALSE(text.borrowed());
    EXPECT_EQ(text.view(), elsewhere);
}

// A copy made outside a scope, a copy of that copy and a move of it outlive the storage the original
// borrowed from, and still read its units (under the address sanitizer a pointer left into the freed
// storage fails here).
TEST(InlineText, CopiesOutsideAScopeOutliveTheStorage)
{
    auto source = std::make_shared<std::u16string>(u"a paragraph's source units");
    const std::u16string expected = source->substr(2, 9);
    std::optional<TMBInlineText> borrowed(std::in_place);
    {
        const TMBKeptUnits kept(source.get());
        borrowed->assignSourceUnits(std::u16string_view(*source).substr(2, 9));
        const TMBInlineText keptCopy = *borrowed;
        EXPECT_TRUE(keptCopy.borrowed()) << "a copy under the scope goes on borrowing";
    }
    TMBInlineText copied = *borrowed;
    TMBInlineText assigned(u"something else");
    assigned = *borrowed;
    TMBInlineText moved = std::move(*borrowed);
    EXPECT_TRUE(moved.borrowed()) << "a move keeps borrowing";
    EXPECT_TRUE(borrowed->empty());
    borrowed.reset();
    moved.clear();
    source.reset();
    EXPECT_FALSE(copied.borrowed());
    EXPECT_EQ(copied.view(), expected);
    EXPECT_EQ(assigned.view(), expected);
    const TMBInlineText copyOfCopy = copied;
    EXPECT_EQ(copyOfCopy.view(), expected);
}

} // namespace
