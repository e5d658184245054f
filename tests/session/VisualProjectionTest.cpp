// Projection of Markdown source into the writing text: runs, faces, atoms, block records, slots and
// caret points for each projection rule.

#include <gtest/gtest.h>

#include "TMBCore/session/TMBSession.h"
#include "support/VisualMapDump.h"

namespace TMB::Loftra {
namespace {

// Each case pairs a source with the dump its projection must give: the text first, then its
// records. A run line ties a range of that text to the source range it came from, so `*a*` gives
// text [0,1) from source [1,2), while the block record still covers the asterisks, [0,3). The
// number after f is a set of face bits: emphasis is 1 and a link is 16, so emphasised text inside
// a link is 17.
TEST(VisualProjection, MarkupIsRemoved)
{
    // A run marked lit has the same characters on both sides. `&amp;` is not lit, as five source
    // characters give one, and neither is a line break, even a soft one that is one character long
    // on both sides. The hard break takes its two trailing spaces with it, source [1,4), so no
    // offset between a and b is left without a run. Links that touch keep separate runs, each with
    // its own destination.
    Testing::expectProjections({
        {"empty source", u"", R"(
""
)"},
        {"spaces and tabs only", u"  \t ", R"(
""
)"},
        {"emphasis", u"*a*", R"(
"a"
run [0,1) "a" <- [1,2) f1 lit
block 1 [0,3) -> [0,1)
)"},
        {"strong and emphasis around plain text", u"**b** and *c*", R"(
"b and c"
run [0,1) "b" <- [2,3) f2 lit
run [1,6) " and " <- [5,10) lit
run [6,7) "c" <- [11,12) f1 lit
block 1 [0,13) -> [0,7)
)"},
        {"code span", u"`c`", R"(
"c"
run [0,1) "c" <- [1,2) f8 lit
block 1 [0,3) -> [0,1)
)"},
        {"code span whose line break shows as a space", u"`a\nb`", R"(
"a b"
run [0,1) "a" <- [1,2) f8 lit
run [1,2) " " <- [2,3) f8
run [2,3) "b" <- [3,4) f8 lit
block 1 [0,5) -> [0,3)
)"},
        {"link", u"[t](u)", R"(
"t"
run [0,1) "t" <- [1,2) f16 lit link=u
block 1 [0,6) -> [0,1)
)"},
        {"links side by side and an image inside a link", u"[a *b*](u)[c](v) [![i](p)](w)", R"(
"a bc @"
run [0,2) "a " <- [1,3) f16 lit link=u
run [2,3) "b" <- [4,5) f17 lit link=u
run [3,4) "c" <- [11,12) f16 lit link=v
run [4,5) " " <- [16,17) lit
run [5,6) "@" <- [18,25) f16 link=w img{p||i}
block 1 [0,29) -> [0,6)
)"},
        {"wiki link, highlight and strikethrough", u"[[Page]] ==h== ~~s~~", R"(
"Page h s"
run [0,4) "Page" <- [2,6) f16 lit wiki=Page
run [4,5) " " <- [8,9) lit
run [5,6) "h" <- [11,12) f32 lit
run [6,7) " " <- [14,15) lit
run [7,8) "s" <- [17,18) f4 lit
block 1 [0,20) -> [0,8)
)"},
        {"character reference", u"&amp;", R"(
"&"
run [0,1) "&" <- [0,5)
block 1 [0,5) -> [0,1)
)"},
        {"backslash escape", u"\\*", R"(
"*"
run [0,1) "*" <- [0,2)
block 1 [0,2) -> [0,1)
)"},
        {"hard break", u"a  \nb", R"(
"a\nb"
run [0,1) "a" <- [0,1) lit
run [1,2) "\n" <- [1,4)
run [2,3) "b" <- [4,5) lit
block 1 [0,5) -> [0,3)
)"},
        {"soft break", u"a\nb", R"(
"a\nb"
run [0,1) "a" <- [0,1) lit
run [1,2) "\n" <- [1,2)
run [2,3) "b" <- [2,3) lit
block 1 [0,3) -> [0,3)
)"},
        {"raw inline HTML shows as code", u"<span>a</span>", R"(
"<span>a</span>"
run [0,6) "<span>" <- [0,6) f8 lit
run [6,7) "a" <- [6,7) lit
run [7,14) "</span>" <- [7,14) f8 lit
block 1 [0,14) -> [0,14)
)"},
    });
}

// An atom takes one character of the text however long its source is, printed as @ here: the 17
// characters of the first image become [0,1). Its braces hold destination, title and alternative
// text, the last without its markup, so `alt *x*` reads "alt x". A formula holds 0 when inline or
// 1 when a block, then its body.
TEST(VisualProjection, AtomsStandForImagesAndFormulas)
{
    // A formula that does not parse gives no atom; its body appears as literal text without the
    // dollar signs, so the user can still edit it. Inline, `\bad` comes from source [3,7) with no
    // face, whereas in a block it carries the code face f8.
    Testing::expectProjections({
        {"image with alternative text, destination and title", u"![alt *x*](p \"T\")", R"(
"@"
run [0,1) "@" <- [0,17) img{p|T|alt x}
block 1 [0,17) -> [0,1)
)"},
        {"inline formula", u"a $x$ b", R"(
"a @ b"
run [0,2) "a " <- [0,2) lit
run [2,3) "@" <- [2,5) formula{0|x}
run [3,5) " b" <- [5,7) lit
block 1 [0,7) -> [0,5)
)"},
        {"inline formula whose body does not parse", u"a $\\bad$ b", R"(
"a \bad b"
run [0,2) "a " <- [0,2) lit
run [2,6) "\bad" <- [3,7) lit
run [6,8) " b" <- [8,10) lit
block 1 [0,10) -> [0,8)
)"},
        {"math block", u"$$\nx\n$$\n", R"(
"@"
run [0,1) "@" <- [0,8) formula{1|x}
block 15 [0,8) -> [0,1)
)"},
        {"math block whose body does not parse", u"$$\n\\bad\n$$\n", R"(
"\bad"
run [0,4) "\bad" <- [3,7) f8 lit
block 15 [0,11) -> [0,4)
)"},
    });
}

// Neighbouring blocks are parted by one line feed, whether or not a blank line lies between them.
// Its run covers the source from the end of one block's content to the start of the next one's,
// [1,3) for two paragraphs. After a heading it keeps the level L2 but not the heading face f64.
TEST(VisualProjection, LineFeedsBetweenBlocks)
{
    // In the last case the two tabs reach column 8, of which the list item takes 2 and the code
    // indent 4, so 2 columns remain and show as spaces. They have no source characters of their
    // own, hence the empty range [7,7). Empty fenced code has no run either, so a caret point ties
    // text offset 0 to source 4, between the fences. A thematic break leaves an empty block
    // record; definitions and front matter leave none.
    Testing::expectProjections({
        {"two paragraphs", u"a\n\nb", R"(
"a\nb"
run [0,1) "a" <- [0,1) lit
run [1,2) "\n" <- [1,3)
run [2,3) "b" <- [3,4) lit
block 1 [0,2) -> [0,1)
block 1 [3,4) -> [2,3)
)"},
        {"heading directly followed by a paragraph", u"## T\npara", R"(
"T\npara"
run [0,1) "T" <- [3,4) f64 L2 lit
run [1,2) "\n" <- [4,5) L2
run [2,6) "para" <- [5,9) lit
block 2 [0,5) -> [0,1) L2
block 1 [5,9) -> [2,6)
)"},
        {"heading, blank line, paragraph", u"## T\n\npara", R"(
"T\npara"
run [0,1) "T" <- [3,4) f64 L2 lit
run [1,2) "\n" <- [4,6) L2
run [2,6) "para" <- [6,10) lit
block 2 [0,5) -> [0,1) L2
block 1 [6,10) -> [2,6)
)"},
        {"indented code keeps its blank line", u"    a\n\n    b\n", R"(
"a\n\nb"
run [0,1) "a" <- [4,5) f8 lit
run [1,2) "\n" <- [5,6) f8
run [2,3) "\n" <- [6,11) f8
run [3,4) "b" <- [11,12) f8 lit
block 7 [0,13) -> [0,4)
)"},
        {"HTML block", u"<div>\nx\n\n", R"(
"<div>\nx"
run [0,5) "<div>" <- [0,5) f8 lit
run [5,6) "\n" <- [6,6) f8
run [6,7) "x" <- [6,7) f8 lit
block 12 [0,8) -> [0,7)
)"},
        {"empty fenced code", u"```\n```\n", R"(
""
block 6 [0,8) -> [0,0)
caret 0 <- 4
)"},
        {"thematic break", u"---\n", R"(
""
block 8 [0,4) -> [0,0)
)"},
        {"link reference definition", u"[x]: /u\n", R"(
""
)"},
        {"front matter", u"---\ntitle: a\n---\n", R"(
""
)"},
        {"code line keeps the spaces of a split tab", u"- a\n\n\t\tx", R"(
"a\n  x"
run [0,1) "a" <- [2,3) lit
run [1,2) "\n" <- [4,4)
run [2,4) "  " <- [7,7) f8
run [4,5) "x" <- [7,8) f8 lit
block 1 [2,4) -> [0,1)
block 7 [6,8) -> [2,5)
)"},
    });
}

// Cells are joined by tabs and rows by line feeds, none of which exist in the source, so their
// runs have empty source ranges. A tab sits where the next cell's content begins, 6 for `*b*`, and
// the line feed at the end of the first row, 12, ahead of the delimiter row.
TEST(VisualProjection, TabsBetweenTableCells)
{
    // The empty cell has no run to hold a caret, so it gets an empty block at source 26, just
    // before the closing pipe, and a caret point there.
    Testing::expectProjections({
        {"formatted cells", u"| a | *b* |\n|---|---|\n| `c` | d |\n", R"(
"a\tb\nc\td"
run [0,1) "a" <- [2,3) lit
run [1,2) "\t" <- [6,6)
run [2,3) "b" <- [7,8) f1 lit
run [3,4) "\n" <- [12,12)
run [4,5) "c" <- [25,26) f8 lit
run [5,6) "\t" <- [30,30)
run [6,7) "d" <- [30,31) lit
block 11 [2,3) -> [0,1)
block 11 [6,9) -> [2,3)
block 11 [24,27) -> [4,5)
block 11 [30,31) -> [6,7)
block 9 [0,34) -> [0,7)
cell 0
cell 2
cell 4
cell 6
)"},
        {"empty cell", u"| a | b |\n|---|---|\n| c | |\n", R"(
"a\tb\nc\t"
run [0,1) "a" <- [2,3) lit
run [1,2) "\t" <- [6,6)
run [2,3) "b" <- [6,7) lit
run [3,4) "\n" <- [10,10)
run [4,5) "c" <- [22,23) lit
run [5,6) "\t" <- [26,26)
block 11 [2,3) -> [0,1)
block 11 [6,7) -> [2,3)
block 11 [22,23) -> [4,5)
block 11 [26,26) -> [6,6)
block 9 [0,28) -> [0,6)
caret 6 <- 26
cell 0
cell 2
cell 4
)"},
    });
}

// Tags are hidden by paragraph, not by pair: one `<span>` makes the valid `<em>` pair beside it
// show its tags too, and b loses f1. A span line lists the opening tag, content and closing tag in
// the source, then the text they became.
TEST(VisualProjection, InlineHtmlEmphasis)
{
    // With their tags hidden, two adjacent empty pairs would both fall on text offset 0 although
    // their contents lie at source 4 and 13. They therefore show their tags, while a single empty
    // pair can use a caret point.
    Testing::expectProjections({
        {"exact pair shows as formatting", u"a <em>b</em> c", R"(
"a b c"
run [0,2) "a " <- [0,2) lit
run [2,3) "b" <- [6,7) f1 lit
run [3,5) " c" <- [12,14) lit
block 1 [0,14) -> [0,5)
span [2,6)[6,7)[7,12) -> [2,3) f1
)"},
        {"any other tag shows every tag", u"a <em>b</em> <span>c</span>", R"(
"a <em>b</em> <span>c</span>"
run [0,2) "a " <- [0,2) lit
run [2,6) "<em>" <- [2,6) f8 lit
run [6,7) "b" <- [6,7) lit
run [7,12) "</em>" <- [7,12) f8 lit
run [12,13) " " <- [12,13) lit
run [13,19) "<span>" <- [13,19) f8 lit
run [19,20) "c" <- [19,20) lit
run [20,27) "</span>" <- [20,27) f8 lit
block 1 [0,27) -> [0,27)
)"},
        {"unclosed tag", u"a <em>b", R"(
"a <em>b"
run [0,2) "a " <- [0,2) lit
run [2,6) "<em>" <- [2,6) f8 lit
run [6,7) "b" <- [6,7) lit
block 1 [0,7) -> [0,7)
)"},
        {"pair across a line break", u"x <em>a\nb</em>", R"(
"x <em>a\nb</em>"
run [0,2) "x " <- [0,2) lit
run [2,6) "<em>" <- [2,6) f8 lit
run [6,7) "a" <- [6,7) lit
run [7,8) "\n" <- [7,8)
run [8,9) "b" <- [8,9) lit
run [9,14) "</em>" <- [9,14) f8 lit
block 1 [0,14) -> [0,14)
)"},
        {"empty pair gives a caret point", u"<em></em>", R"(
""
block 1 [0,9) -> [0,0)
caret 0 <- 4
span [0,4)[4,4)[4,9) -> [0,0) f1
)"},
        {"two empty pairs at one place show their tags", u"<em></em><em></em>", R"(
"<em></em><em></em>"
run [0,4) "<em>" <- [0,4) f8 lit
run [4,9) "</em>" <- [4,9) f8 lit
run [9,13) "<em>" <- [9,13) f8 lit
run [13,18) "</em>" <- [13,18) f8 lit
block 1 [0,18) -> [0,18)
)"},
        {"strong pair", u"<strong>s</strong>", R"(
"s"
run [0,1) "s" <- [8,9) f2 lit
block 1 [0,18) -> [0,1)
span [0,8)[8,9)[9,18) -> [0,1) f2
)"},
    });
}

// Markers of containers are not shown; the line feed before a block absorbs them. For the second
// task item it covers [7,14), the line ending together with `- [x] `, and for the footnote
// definition [5,13).
TEST(VisualProjection, ContainersFootnotesAndTasks)
{
    // Faces are flags, not counters: a quote inside a quote still gives f128, while emphasis in a
    // quote gives 128 + 1 = 129.
    Testing::expectProjections({
        {"footnote reference and definition", u"a[^1]\n\n[^1]: note", R"(
"a1\nnote"
run [0,1) "a" <- [0,1) lit
run [1,2) "1" <- [3,4) f256 lit
run [2,3) "\n" <- [5,13)
run [3,7) "note" <- [13,17) f512 lit
block 1 [0,6) -> [0,2)
block 1 [13,17) -> [3,7)
)"},
        {"task items", u"- [ ] a\n- [x] b\n", R"(
"a\nb"
run [0,1) "a" <- [6,7) lit
run [1,2) "\n" <- [7,14)
run [2,3) "b" <- [14,15) lit
block 1 [6,8) -> [0,1)
block 1 [14,16) -> [2,3)
)"},
        {"quote with emphasis and a nested list", u"> *a*\n> - b", R"(
"a\nb"
run [0,1) "a" <- [3,4) f129 lit
run [1,2) "\n" <- [5,10)
run [2,3) "b" <- [10,11) f128 lit
block 1 [2,6) -> [0,1)
block 1 [10,11) -> [2,3)
)"},
        {"quote in a list item in a quote", u"> - a\n>   > b\n", R"(
"a\nb"
run [0,1) "a" <- [4,5) f128 lit
run [1,2) "\n" <- [5,12)
run [2,3) "b" <- [12,13) f128 lit
block 1 [4,6) -> [0,1)
block 1 [12,14) -> [2,3)
)"},
    });
}

// Emphasis nests without a depth limit inside one inline level; the projection must not recurse on it.
TEST(VisualProjection, DeeplyNestedEmphasis)
{
    // Asterisks pair up two by two as strong, so this makes 10000 nested levels. The count must
    // stay even: an odd one would leave a pair of single asterisks and add emphasis to the
    // expected face.
    constexpr std::size_t depth = 20000;
    const std::u16string source = std::u16string(depth, u'*') + u"a" + std::u16string(depth, u'*');
    const TMBLoftraSession session(source);
    // Stops the test here if there is no run, since front() below needs one.
    ASSERT_EQ(session.visualMap()->runs.size(), 1u);
    EXPECT_EQ(session.visualMap()->text->view(), u"a");
    EXPECT_EQ(session.visualMap()->runs.front().faces, TMBFace::strong);
    // The run names the letter alone, one character after the 20000 opening asterisks.
    EXPECT_EQ(session.visualMap()->runs.front().source, (TMBSlice{depth, depth + 1}));
}

} // namespace
} // namespace TMB::Loftra
