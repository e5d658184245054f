#include "TMBCore/platform/text/TMBText.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

using namespace TMB::Text;
using TMB::Graphics::Color;

namespace {

Attributes colored(double red)
{
    Attributes attributes;
    attributes.foreground = Color{red, 0, 0, 1};
    return attributes;
}

// "r0 [begin,end) r0.5 [begin,end) …": the runs with their red components.
std::string dumpRuns(const AttributedString& text)
{
    std::string dump;
    for (const auto& run : text.runs()) {
        dump += "[" + std::to_string(run.range.begin) + "," + std::to_string(run.range.end) + ")";
        dump += run.attributes->foreground ? "r" + std::to_string(int(run.attributes->foreground->red * 10)) : "-";
        dump += " ";
    }
    return dump;
}

TEST(AttributedStringTest, EditsKeepRunsAsLongestEffectiveRanges)
{
    struct Case {
        const char* name;
        std::function<void(AttributedString&)> edit;
        std::u16string text;
        std::string runs;
    };
    const Case cases[] = {
        {"untouched", [](AttributedString&) {}, u"abcdef", "[0,6)r0 "},
        {"middle recoloured",
         [](AttributedString& s) {
             s.setAttributes({2, 4}, colored(0.5));
         },
         u"abcdef", "[0,2)r0 [2,4)r5 [4,6)r0 "},
        {"recoloured back joins",
         [](AttributedString& s) {
             s.setAttributes({2, 4}, colored(0.5));
             s.setAttributes({2, 4}, colored(0));
         },
         u"abcdef", "[0,6)r0 "},
        {"update inside two runs",
         [](AttributedString& s) {
             s.setAttributes({3, 6}, colored(0.5));
             s.updateAttributes({1, 5}, [](Attributes& a) { a.kern = 1; });
         },
         u"abcdef", "[0,1)r0 [1,3)r0 [3,5)r5 [5,6)r5 "},
        {"insertion takes the attributes before it",
         [](AttributedString& s) {
             s.setAttributes({3, 6}, colored(0.5));
             s.replaceCharacters({3, 3}, u"XY");
         },
         u"abcXYdef", "[0,5)r0 [5,8)r5 "},
        {"replacement takes the first replaced character's",
         [](AttributedString& s) {
             s.setAttributes({3, 6}, colored(0.5));
             s.replaceCharacters({3, 5}, u"Q");
         },
         u"abcQf", "[0,3)r0 [3,5)r5 "},
        {"insertion at the start takes the first character's",
         [](AttributedString& s) {
             s.setAttributes({0, 2}, colored(0.5));
             s.replaceCharacters({0, 0}, u">");
         },
         u">abcdef", "[0,3)r5 [3,7)r0 "},
        {"deletion joins equal neighbours",
         [](AttributedString& s) {
             s.setAttributes({2, 4}, colored(0.5));
             s.replaceCharacters({2, 4}, u"");
         },
         u"abef", "[0,4)r0 "},
        {"append", [](AttributedString& s) { s.append(u"gh", colored(0.5)); }, u"abcdefgh", "[0,6)r0 [6,8)r5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttributedString text(u"abcdef", colored(0));
        c.edit(text);
        EXPECT_EQ(text.string(), c.text);
        EXPECT_EQ(dumpRuns(text), c.runs);
    }
}

TEST(AttributedStringTest, EffectiveRangesAreClippedToTheLimit)
{
    AttributedString text(u"abcdefgh", colored(0));
    text.setAttributes({2, 6}, colored(0.5));
    TextRange range;
    EXPECT_EQ(text.attributesAt(3, &range).foreground->red, 0.5);
    EXPECT_EQ(range, (TextRange{2, 6}));
    text.attributesAt(3, &range, {3, 5});
    EXPECT_EQ(range, (TextRange{3, 5}));
    EXPECT_THROW(text.attributesAt(8), std::out_of_range);
    EXPECT_THROW(text.attributesAt(1, &range, {2, 4}), std::out_of_range);
    EXPECT_THROW(text.setAttributes({4, 9}, {}), std::out_of_range);
}

TEST(AttributedStringTest, SubstringsCarryTheirAttributes)
{
    AttributedString text(u"abcdefgh", colored(0));
    text.setAttributes({2, 6}, colored(0.5));
    const AttributedString part = text.substring({4, 8});
    EXPECT_EQ(part.string(), u"efgh");
    EXPECT_EQ(dumpRuns(part), "[0,2)r5 [2,4)r0 ");
    EXPECT_EQ(text.substring({3, 3}).length(), 0u);
}

TEST(AttributedStringTest, CopiesAreTheSameObjectUntilOneChanges)
{
    AttributedString original(u"abc", colored(0));
    AttributedString copy = original;
    EXPECT_TRUE(copy.sameObject(original));
    copy.setAttributes({0, 1}, colored(0.5));
    EXPECT_FALSE(copy.sameObject(original));
    EXPECT_EQ(dumpRuns(original), "[0,3)r0 ");

    const AttributedString rebuilt(u"abc", colored(0));
    EXPECT_FALSE(rebuilt.sameObject(original));
    EXPECT_EQ(rebuilt, original);
}

TEST(AttributedStringTest, EqualityComparesCharactersAndAttributes)
{
    TMB::Testing::pinTestFonts();
    Attributes body;
    body.font = Font::system(15);
    body.paragraphStyle = ParagraphStyle{WritingDirection::natural, 24};
    Attributes otherStyle = body;
    otherStyle.paragraphStyle->minimumLineHeight = 26;
    Attributes withDelegate = body;
    withDelegate.runDelegate = std::make_shared<const RunDelegate>(RunDelegate{10, 8, 2});
    Attributes sameBoxOtherDelegate = body;
    sameBoxOtherDelegate.runDelegate = std::make_shared<const RunDelegate>(RunDelegate{10, 8, 2});

    EXPECT_EQ(AttributedString(u"ab", body), AttributedString(u"ab", body));
    EXPECT_NE(AttributedString(u"ab", body), AttributedString(u"ac", body));
    EXPECT_NE(AttributedString(u"ab", body), AttributedString(u"ab", otherStyle));
    EXPECT_EQ(AttributedString(u"\uFFFC", withDelegate), AttributedString(u"\uFFFC", withDelegate));
    EXPECT_NE(AttributedString(u"\uFFFC", withDelegate), AttributedString(u"\uFFFC", sameBoxOtherDelegate));
}

} // namespace
