// Lines, columns and container blocks of the block scanner.

#include "support/BlockDump.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <set>

using namespace TMB::Loftra;
using TMB::Testing::BlockCase;
using TMB::Testing::expectBlockDumps;

// Offsets count UTF-16 units and ranges are half-open, with a block's range taking in the break of
// its last line. In "a\r\nb\rc\n" the units are a=0, CR=1, LF=2, b=3, CR=4, c=5, LF=6, so the
// lines start at 0, 3 and 5 and the paragraph ends at 7. CR LF has to count as one break: read as
// two, it would leave a blank line after "a" and cut the paragraph there, which is just what the
// two lone CRs of "a\r\rb" do.
TEST(BlockScannerTest, SplitsLinesAtLFCRLFAndLoneCR)
{
    // Every line break ends a line; the last block reaches to the text's end.
    const BlockCase cases[] = {
        {"CR LF and lone CR end lines", TMBDialect::commonMark, u"a\r\nb\rc\n",
         R"dump(document [0,7)
  paragraph [0,7) 0:"a" 3:"b" 5:"c"
)dump"},
        {"no final line break", TMBDialect::commonMark, u"a\nb",
         R"dump(document [0,3)
  paragraph [0,3) 0:"a" 2:"b"
)dump"},
        {"final LF", TMBDialect::commonMark, u"a\nb\n",
         R"dump(document [0,4)
  paragraph [0,4) 0:"a" 2:"b"
)dump"},
        {"final CR LF", TMBDialect::commonMark, u"a\r\n",
         R"dump(document [0,3)
  paragraph [0,3) 0:"a"
)dump"},
        {"lone CRs make a blank line", TMBDialect::commonMark, u"a\r\rb",
         R"dump(document [0,4)
  paragraph [0,2) 0:"a"
  paragraph [3,4) 3:"b"
)dump"},
        {"empty text", TMBDialect::commonMark, u"",
         R"dump(document [0,0)
)dump"},
        {"only blank lines", TMBDialect::commonMark, u"\n \t\n",
         R"dump(document [0,4)
)dump"},
    };
    // A row holds name, dialect, text and expected dump, in that order. Each raw string begins
    // directly with "document" and ends after a line break, and two spaces of indentation stand
    // for one level of nesting, so a new row needs the same shape.
    expectBlockDumps(cases);
}

// A tab reaches to the next multiple of four columns, and +n before a line's text gives the
// columns left over from a split tab. In ">\t\tfoo" the tabs cover columns 1 to 3 and 4 to 7. The
// quote takes column 1, the code indentation takes columns 2 to 5, and columns 6 and 7 remain,
// hence 3:+2"foo". The tab itself cannot stay in the slice, since it would then count for its full
// width.
TEST(BlockScannerTest, SplitsTabsIntoPendingSpaces)
{
    // A tab only partly used by a container or an indentation leaves its other columns pending.
    const BlockCase cases[] = {
        {"tab in quote splits over code", TMBDialect::writing, u">\t\tfoo",
         R"dump(document [0,6)
  quote [0,6)
    indented [2,6) 3:+2"foo"
)dump"},
        {"tab indents code and stays inside it", TMBDialect::commonMark, u"\tfoo\tbar",
         R"dump(document [0,8)
  indented [0,8) 1:"foo\tbar"
)dump"},
        {"spaces and tab reach four columns", TMBDialect::commonMark, u"  \tfoo",
         R"dump(document [0,6)
  indented [0,6) 3:"foo"
)dump"},
        {"tab after list marker and code", TMBDialect::commonMark, u"-\t\tfoo",
         R"dump(document [0,6)
  list [0,6) start=0 text="-"
    item [0,6)
      indented [2,6) 3:+2"foo"
)dump"},
        {"tab after quote marker", TMBDialect::commonMark, u">\tfoo",
         R"dump(document [0,5)
  quote [0,5)
    paragraph [2,5) 2:"foo"
)dump"},
        {"space after quote marker then tab", TMBDialect::commonMark, u"> \tfoo",
         R"dump(document [0,6)
  quote [0,6)
    paragraph [2,6) 3:"foo"
)dump"},
        {"fence removes one column before a tab", TMBDialect::commonMark, u" ```\n \tx\n```",
         R"dump(document [0,12)
  fenced [0,12) 6:"\tx"
)dump"},
        {"fence splits a tab", TMBDialect::commonMark, u"  ```\n\tx\n  ```",
         R"dump(document [0,14)
  fenced [0,14) 7:+2"x"
)dump"},
        {"item continuation splits a tab", TMBDialect::commonMark, u"- a\n\n\t  b",
         R"dump(document [0,9)
  list [0,9) start=0 text="-" loose
    item [0,9) loose
      paragraph [2,4) 2:"a"
      indented [6,9) 8:"b"
)dump"},
    };
    // A fence strips from its content lines as many columns as it is indented itself. With an
    // indentation of one, the space in " \tx" pays for it and the tab stays whole in the text.
    // With two, the tab of "\tx" gives two of its four columns and leaves +2. A paragraph drops
    // its leading blanks, pending columns included, so ">\tfoo" shows no +2.
    expectBlockDumps(cases);
}

// The lists are compared as stored, not through a dump, because a dump line without a + looks the
// same whether its indent is a stored 0 or lies past the end of the list.
TEST(BlockScannerTest, KeepsIndentsUpToTheLastSplitTab)
{
    // Lines without pending spaces read as indent 0 past the end of the list, so a block stores indents
    // only up to its last line that has some: two blocks with the same indents hold equal lists.
    const struct {
        const char* name;
        std::u16string_view text;
        // Entry i belongs to content line i, so a line without pending columns needs a 0 when a
        // later line has some, as in {0, 2}. The list may be shorter than the lines: the last
        // fence but one has four lines and three entries.
        std::vector<std::uint32_t> indents;
    } cases[] = {
        {"no split tab", u"  ```\na\nb\n  ```", {}},
        {"first line only", u"  ```\n\ta\nb\n  ```", {2}},
        {"last line only", u"  ```\na\n\tb\n  ```", {0, 2}},
        {"a line without between two with", u"  ```\n\ta\nb\n\tc\nd\n  ```", {2, 0, 2}},
        {"a paragraph after a split tab", u">\tfoo\nbar", {}},
    };
    for (const auto& c : cases) {
        // The check below is the same for each row, so a failure needs the row's name to tell
        // which text caused it.
        SCOPED_TRACE(c.name);
        const TMBParseResult result = TMBBlockAtlas().scan(c.text, TMBDialect::commonMark);
        // The pointer leads into the tree that result owns, so it is good only while result lives,
        // which is to the end of this pass of the loop.
        const TMBBlock* leaf = &result.root;
        // Following the first child is enough because each text here gives a single chain:
        // document and fence, or document, quote and paragraph. A row with sibling blocks would
        // have only its first branch checked.
        while (!leaf->children.empty())
            leaf = &leaf->children.front();
        // The comparison is exact, so a trailing zero fails: for the row "first line only", {2, 0}
        // would read the same as {2} but is not equal to it.
        EXPECT_EQ(leaf->indents, c.indents);
    }
}

// A lazy line needs an open paragraph and must not itself start a block that can interrupt one. It
// then widens every container around that paragraph: in "> > a\nb" both quotes end at 7, not at 6.
// The line "---" is a thematic break and closes the quote, while "===" could only be an underline,
// which does not work from outside the container, so it stays as text. Four spaces before "b" make
// no code either, because indented code cannot interrupt a paragraph.
TEST(BlockScannerTest, TakesLazyContinuationLines)
{
    // A paragraph line may continue a quote or item without its markers.
    const BlockCase cases[] = {
        {"paragraph line continues a quote", TMBDialect::commonMark, u"> a\nb",
         R"dump(document [0,5)
  quote [0,5)
    paragraph [2,5) 2:"a" 4:"b"
)dump"},
        {"thematic break ends a quote", TMBDialect::commonMark, u"> a\n---",
         R"dump(document [0,7)
  quote [0,4)
    paragraph [2,4) 2:"a"
  break [4,7)
)dump"},
        {"indented lazy line", TMBDialect::commonMark, u"> a\n    b",
         R"dump(document [0,9)
  quote [0,9)
    paragraph [2,9) 2:"a" 8:"b"
)dump"},
        {"lazy line in nested quotes", TMBDialect::commonMark, u"> > a\nb",
         R"dump(document [0,7)
  quote [0,7)
    quote [2,7)
      paragraph [4,7) 4:"a" 6:"b"
)dump"},
        {"no lazy line after a fence", TMBDialect::commonMark, u"> ```\nb",
         R"dump(document [0,7)
  quote [0,6)
    fenced [2,6)
  paragraph [6,7) 6:"b"
)dump"},
        {"lazy underline stays text", TMBDialect::commonMark, u"> a\n===",
         R"dump(document [0,7)
  quote [0,7)
    paragraph [2,7) 2:"a" 4:"==="
)dump"},
        {"lazy line in a list item", TMBDialect::commonMark, u"- a\nb",
         R"dump(document [0,5)
  list [0,5) start=0 text="-"
    item [0,5)
      paragraph [2,5) 2:"a" 4:"b"
)dump"},
        {"heading ends a list item", TMBDialect::commonMark, u"- a\n# h",
         R"dump(document [0,7)
  list [0,4) start=0 text="-"
    item [0,4)
      paragraph [2,4) 2:"a"
  heading [4,7) level=1 6:"h"
)dump"},
        {"lazy line in item inside quote", TMBDialect::commonMark, u"> - a\nb",
         R"dump(document [0,7)
  quote [0,7)
    list [2,7) start=0 text="-"
      item [2,7)
        paragraph [4,7) 4:"a" 6:"b"
)dump"},
        {"blank quote line stops laziness", TMBDialect::commonMark, u"> a\n>\nb",
         R"dump(document [0,7)
  quote [0,6)
    paragraph [2,4) 2:"a"
  paragraph [6,7) 6:"b"
)dump"},
    };
    // In "> a\n>\nb" the marker line with nothing after it still belongs to the quote, which
    // therefore ends at 6, but it closes the paragraph at 4. With no paragraph left open, "b"
    // starts one of its own in the document.
    expectBlockDumps(cases);
}

// What counts is the innermost open block at the moment the line arrives, not how the container
// began. Each row starts with a paragraph that could take a lazy line and then changes that state:
// after a second paragraph the last line still joins, after a heading, a fence or a table it falls
// out to the document.
TEST(BlockScannerTest, ALazyLineSeesEveryContentLineBeforeIt)
{
    // Whether a line is lazy depends on all of the container's content above it: blank lines, a heading,
    // a fence or a table head in between decide it, also when they stand in a nested container.
    const BlockCase cases[] = {
        {"after a blank line and a new paragraph", TMBDialect::commonMark, u"- a\n\n  b\nc",
         R"dump(document [0,10)
  list [0,10) start=0 text="-" loose
    item [0,10) loose
      paragraph [2,4) 2:"a"
      paragraph [7,10) 7:"b" 9:"c"
)dump"},
        {"after a blank line and a fence", TMBDialect::commonMark, u"- a\n\n  ```\nc",
         R"dump(document [0,12)
  list [0,11) start=0 text="-" loose
    item [0,11) loose
      paragraph [2,4) 2:"a"
      fenced [7,11)
  paragraph [11,12) 11:"c"
)dump"},
        {"after a lazy line and an indented one", TMBDialect::commonMark, u"- a\nb\n  c\nd",
         R"dump(document [0,11)
  list [0,11) start=0 text="-"
    item [0,11)
      paragraph [2,11) 2:"a" 4:"b" 8:"c" 10:"d"
)dump"},
        {"after a heading", TMBDialect::commonMark, u"- a\n  # h\nb",
         R"dump(document [0,11)
  list [0,10) start=0 text="-"
    item [0,10)
      paragraph [2,4) 2:"a"
      heading [6,10) level=1 8:"h"
  paragraph [10,11) 10:"b"
)dump"},
        {"after a blank line in a nested item", TMBDialect::commonMark, u"- a\n  - b\n\n    c\nd",
         R"dump(document [0,18)
  list [0,18) start=0 text="-"
    item [0,18)
      paragraph [2,4) 2:"a"
      list [6,18) start=0 text="-" loose
        item [6,18) loose
          paragraph [8,10) 8:"b"
          paragraph [15,18) 15:"c" 17:"d"
)dump"},
        {"after a table head", TMBDialect::extended, u"- a\n  b|c\n  -|-\nd",
         R"dump(document [0,17)
  list [0,16) start=0 text="-"
    item [0,16)
      paragraph [2,4) 2:"a"
      table [6,16)
        row [6,10) level=1
          cell [6,7) 6:"b"
          cell [8,9) 8:"c"
  paragraph [16,17) 16:"d"
)dump"},
        {"after a quoted heading", TMBDialect::commonMark, u"> a\n> # h\nb",
         R"dump(document [0,11)
  quote [0,10)
    paragraph [2,4) 2:"a"
    heading [6,10) level=1 8:"h"
  paragraph [10,11) 10:"b"
)dump"},
    };
    // In the table row, "b|c" leaves the paragraph and becomes the head once the delimiter line
    // follows, so "a" stays behind as a paragraph ending at 4. The line "d" has no item
    // indentation, and a table cannot take a lazy row, so the item ends at 16.
    expectBlockDumps(cases);
}

// These rows put several unmarked lines one after another, then a line that must be examined
// again, then mostly another plain one. Any shortcut for such a run has to give the same tree as
// testing each line against each container. In ">>>> a\nb\nc\n>> d\ne" the line ">> d" matches two
// of the four quotes and is lazy for the inner two, so the one paragraph goes on and all four
// quotes end at 17.
TEST(BlockScannerTest, ARunOfLazyLinesEndsWhereALineCouldEndIt)
{
    // Lines that start with a letter continue a lazy line in every container around it, at every depth;
    // the run ends at the first line that a marker, a blank, an indentation or an interruption leads.
    const BlockCase cases[] = {
        {"quote marker in the run", TMBDialect::commonMark, u"> > a\nb\nc\n> d\ne",
         R"dump(document [0,15)
  quote [0,15)
    quote [2,15)
      paragraph [4,15) 4:"a" 6:"b" 8:"c" 12:"d" 14:"e"
)dump"},
        {"interruption in the run", TMBDialect::commonMark, u"> > a\nb\nc\n- d\ne",
         R"dump(document [0,15)
  quote [0,10)
    quote [2,10)
      paragraph [4,10) 4:"a" 6:"b" 8:"c"
  list [10,15) start=0 text="-"
    item [10,15)
      paragraph [12,15) 12:"d" 14:"e"
)dump"},
        {"indented line in an item's run", TMBDialect::commonMark, u"- a\nb\nc\n  d\ne",
         R"dump(document [0,13)
  list [0,13) start=0 text="-"
    item [0,13)
      paragraph [2,13) 2:"a" 4:"b" 6:"c" 10:"d" 12:"e"
)dump"},
        {"blank line in the run", TMBDialect::commonMark, u"> - a\nb\nc\n\nd",
         R"dump(document [0,12)
  quote [0,10)
    list [2,10) start=0 text="-"
      item [2,10)
        paragraph [4,10) 4:"a" 6:"b" 8:"c"
  paragraph [11,12) 11:"d"
)dump"},
        {"ordered marker that cannot interrupt", TMBDialect::commonMark, u"> a\nb\n2. c\nd",
         R"dump(document [0,12)
  quote [0,12)
    paragraph [2,12) 2:"a" 4:"b" 6:"2. c" 11:"d"
)dump"},
        {"deeply indented line in the run", TMBDialect::commonMark, u"> a\nb\n    c\nd",
         R"dump(document [0,13)
  quote [0,13)
    paragraph [2,13) 2:"a" 4:"b" 10:"c" 12:"d"
)dump"},
        {"tab-led line in the run", TMBDialect::commonMark, u"- a\nb\n\tc\nd",
         R"dump(document [0,10)
  list [0,10) start=0 text="-"
    item [0,10)
      paragraph [2,10) 2:"a" 4:"b" 7:"c" 9:"d"
)dump"},
        {"empty item in the run", TMBDialect::commonMark, u"- a\nb\n-\nc",
         R"dump(document [0,9)
  list [0,8) start=0 text="-"
    item [0,6)
      paragraph [2,6) 2:"a" 4:"b"
    item [6,8)
  paragraph [8,9) 8:"c"
)dump"},
        {"underline in the run", TMBDialect::commonMark, u"> a\nb\n===\nc",
         R"dump(document [0,11)
  quote [0,11)
    paragraph [2,11) 2:"a" 4:"b" 6:"===" 10:"c"
)dump"},
        {"shallower quote in a deep run", TMBDialect::commonMark, u">>>> a\nb\nc\n>> d\ne",
         R"dump(document [0,17)
  quote [0,17)
    quote [1,17)
      quote [2,17)
        quote [3,17)
          paragraph [5,17) 5:"a" 7:"b" 9:"c" 14:"d" 16:"e"
)dump"},
        {"runs met again deeper in", TMBDialect::commonMark, u">>> a\nb\n> c\nd\n>> e\nf\n>>> g\nh\n\n> - i\nj\n>k\nl",
         R"dump(document [0,42)
  quote [0,29)
    quote [1,29)
      quote [2,29)
        paragraph [4,29) 4:"a" 6:"b" 10:"c" 12:"d" 17:"e" 19:"f" 25:"g" 27:"h"
  quote [30,42)
    list [32,42) start=0 text="-"
      item [32,42)
        paragraph [34,42) 34:"i" 36:"j" 39:"k" 41:"l"
)dump"},
        {"runs in sibling items", TMBDialect::commonMark, u"> - a\nb\n> - c\nd\ne\n>   - f\ng",
         R"dump(document [0,27)
  quote [0,27)
    list [2,27) start=0 text="-"
      item [2,8)
        paragraph [4,8) 4:"a" 6:"b"
      item [10,27)
        paragraph [12,18) 12:"c" 14:"d" 16:"e"
        list [22,27) start=0 text="-"
          item [22,27)
            paragraph [24,27) 24:"f" 26:"g"
)dump"},
        {"table row in the run", TMBDialect::extended, u"> a|b\n> -|-\nc\nd",
         R"dump(document [0,15)
  quote [0,12)
    table [2,12)
      row [2,6) level=1
        cell [2,3) 2:"a"
        cell [4,5) 4:"b"
  paragraph [12,15) 12:"c" 14:"d"
)dump"},
    };
    // An empty bullet cannot interrupt a paragraph, yet the "-" after "b" opens a second item,
    // because the list around the paragraph is open and the marker continues that list. The new
    // item holds no paragraph, so the "c" after it cannot be lazy and lands in the document at 8.
    // By contrast "2. c" inside a quote has no list to continue and, not starting at 1, remains
    // paragraph text.
    expectBlockDumps(cases);
}

// The dump leaves out a start number of 1, so "1. a" shows none, while bullets show start=0. A
// list that starts at zero shows the same start=0 and differs by the word "ordered". Looseness
// belongs to the whole list: in "- a\n- b\n\n- c" the gap comes after the second item, but the
// first is loose too. An inner list's gap does not reach the outer one. Blank lines between
// siblings count towards the item before them, those after the last item towards no item.
TEST(BlockScannerTest, BuildsListsAndTheirLooseness)
{
    // Items, markers, start numbers, and blank lines that make a list loose.
    const BlockCase cases[] = {
        {"blank line between items makes a loose list", TMBDialect::commonMark, u"- a\n\n- b",
         R"dump(document [0,8)
  list [0,8) start=0 text="-" loose
    item [0,5) loose
      paragraph [2,4) 2:"a"
    item [5,8) loose
      paragraph [7,8) 7:"b"
)dump"},
        {"loose by a later gap", TMBDialect::commonMark, u"- a\n- b\n\n- c",
         R"dump(document [0,12)
  list [0,12) start=0 text="-" loose
    item [0,4) loose
      paragraph [2,4) 2:"a"
    item [4,9) loose
      paragraph [6,8) 6:"b"
    item [9,12) loose
      paragraph [11,12) 11:"c"
)dump"},
        {"two paragraphs in an item", TMBDialect::commonMark, u"- a\n\n  b",
         R"dump(document [0,8)
  list [0,8) start=0 text="-" loose
    item [0,8) loose
      paragraph [2,4) 2:"a"
      paragraph [7,8) 7:"b"
)dump"},
        {"inner list loose, outer tight", TMBDialect::commonMark, u"- a\n  - b\n\n  - c",
         R"dump(document [0,16)
  list [0,16) start=0 text="-"
    item [0,16)
      paragraph [2,4) 2:"a"
      list [6,16) start=0 text="-" loose
        item [6,11) loose
          paragraph [8,10) 8:"b"
        item [13,16) loose
          paragraph [15,16) 15:"c"
)dump"},
        {"trailing blank lines keep a list tight", TMBDialect::commonMark, u"- a\n- b\n\n",
         R"dump(document [0,9)
  list [0,8) start=0 text="-"
    item [0,4)
      paragraph [2,4) 2:"a"
    item [4,8)
      paragraph [6,8) 6:"b"
)dump"},
        {"blank lines inside a fence keep a list tight", TMBDialect::commonMark, u"- ```\n  a\n\n\n  ```",
         R"dump(document [0,17)
  list [0,17) start=0 text="-"
    item [0,17)
      fenced [2,17) 8:"a" 10:"" 11:""
)dump"},
        {"empty item then text outside", TMBDialect::commonMark, u"-\n\n  foo",
         R"dump(document [0,8)
  list [0,2) start=0 text="-"
    item [0,2)
  paragraph [3,8) 5:"foo"
)dump"},
        {"empty first line then content", TMBDialect::commonMark, u"-\n  foo",
         R"dump(document [0,7)
  list [0,7) start=0 text="-"
    item [0,7)
      paragraph [4,7) 4:"foo"
)dump"},
        {"five spaces after the marker", TMBDialect::commonMark, u"-     a\n   b",
         R"dump(document [0,12)
  list [0,12) start=0 text="-"
    item [0,12)
      indented [2,8) 6:"a"
      paragraph [10,12) 11:"b"
)dump"},
        {"ordered list keeps its first number", TMBDialect::commonMark, u"10. a\n11. b",
         R"dump(document [0,11)
  list [0,11) start=10 text="." ordered
    item [0,6)
      paragraph [4,6) 4:"a"
    item [6,11)
      paragraph [10,11) 10:"b"
)dump"},
        {"zero is a start number", TMBDialect::commonMark, u"0. a",
         R"dump(document [0,4)
  list [0,4) start=0 text="." ordered
    item [0,4)
      paragraph [3,4) 3:"a"
)dump"},
        {"ten digits are no marker", TMBDialect::commonMark, u"1234567890. a",
         R"dump(document [0,13)
  paragraph [0,13) 0:"1234567890. a"
)dump"},
        {"changed delimiter starts a new list", TMBDialect::commonMark, u"1. a\n2) b",
         R"dump(document [0,9)
  list [0,5) text="." ordered
    item [0,5)
      paragraph [3,5) 3:"a"
  list [5,9) start=2 text=")" ordered
    item [5,9)
      paragraph [8,9) 8:"b"
)dump"},
        {"changed bullet starts a new list", TMBDialect::commonMark, u"- a\n* b",
         R"dump(document [0,7)
  list [0,4) start=0 text="-"
    item [0,4)
      paragraph [2,4) 2:"a"
  list [4,7) start=0 text="*"
    item [4,7)
      paragraph [6,7) 6:"b"
)dump"},
        {"other number does not interrupt a paragraph", TMBDialect::commonMark, u"a\n2. b",
         R"dump(document [0,6)
  paragraph [0,6) 0:"a" 2:"2. b"
)dump"},
        {"one interrupts a paragraph", TMBDialect::commonMark, u"a\n1. b",
         R"dump(document [0,6)
  paragraph [0,2) 0:"a"
  list [2,6) text="." ordered
    item [2,6)
      paragraph [5,6) 5:"b"
)dump"},
        {"empty item does not interrupt a paragraph", TMBDialect::commonMark, u"a\n*",
         R"dump(document [0,3)
  paragraph [0,3) 0:"a" 2:"*"
)dump"},
        {"thematic break wins over a bullet", TMBDialect::commonMark, u"- a\n* * *",
         R"dump(document [0,9)
  list [0,4) start=0 text="-"
    item [0,4)
      paragraph [2,4) 2:"a"
  break [4,9)
)dump"},
        {"two blank lines keep one list", TMBDialect::commonMark, u"- a\n\n\n- b",
         R"dump(document [0,9)
  list [0,9) start=0 text="-" loose
    item [0,6) loose
      paragraph [2,4) 2:"a"
    item [6,9) loose
      paragraph [8,9) 8:"b"
)dump"},
        {"sibling inside a quote", TMBDialect::commonMark, u"> - a\n>\n> - b",
         R"dump(document [0,13)
  quote [0,13)
    list [2,13) start=0 text="-" loose
      item [2,8) loose
        paragraph [4,6) 4:"a"
      item [10,13) loose
        paragraph [12,13) 12:"b"
)dump"},
        {"marker without space is text", TMBDialect::commonMark, u"-a",
         R"dump(document [0,2)
  paragraph [0,2) 0:"-a"
)dump"},
    };
    // With five spaces after "-", the item's content begins one column after the marker, at column
    // 2, and the four columns left make "a" indented code. The next line, "   b", gives up two
    // columns, has one left and becomes a paragraph. An item whose first line is empty may not be
    // continued past a blank line, so in "-\n\n  foo" the text falls outside. A marker takes at
    // most nine digits, and "* * *" must be tried as a break before it is tried as a bullet.
    expectBlockDumps(cases);
}

// A recognised box becomes flags on the item and leaves the text, so the paragraph of "- [x] done"
// starts at 6; without recognition it starts at 2 and keeps the box. After the box there must be a
// space, a tab or the end of the line.
TEST(BlockScannerTest, RecognisesTaskItems)
{
    // Task boxes count in dialects 1 and 2 only.
    const BlockCase cases[] = {
        {"task item, dialect 2", TMBDialect::writing, u"- [x] done",
         R"dump(document [0,10)
  list [0,10) start=0 text="-"
    item [0,10) task checked
      paragraph [6,10) 6:"done"
)dump"},
        {"task item, dialect 1", TMBDialect::extended, u"- [X] done",
         R"dump(document [0,10)
  list [0,10) start=0 text="-"
    item [0,10) task checked
      paragraph [6,10) 6:"done"
)dump"},
        {"no task item in dialect 0", TMBDialect::commonMark, u"- [x] done",
         R"dump(document [0,10)
  list [0,10) start=0 text="-"
    item [0,10)
      paragraph [2,10) 2:"[x] done"
)dump"},
        {"empty unchecked task", TMBDialect::extended, u"- [ ]",
         R"dump(document [0,5)
  list [0,5) start=0 text="-"
    item [0,5) task
)dump"},
        {"task box needs a following space", TMBDialect::extended, u"- [x]done",
         R"dump(document [0,9)
  list [0,9) start=0 text="-"
    item [0,9)
      paragraph [2,9) 2:"[x]done"
)dump"},
        {"ordered task after tab", TMBDialect::extended, u"1. [ ]\tb",
         R"dump(document [0,8)
  list [0,8) text="." ordered
    item [0,8) task
      paragraph [7,8) 7:"b"
)dump"},
        {"empty task item takes a later paragraph", TMBDialect::extended, u"- [ ]\n\n  a",
         R"dump(document [0,10)
  list [0,10) start=0 text="-"
    item [0,10) task
      paragraph [9,10) 9:"a"
)dump"},
    };
    // The box counts as content of its item: "- [ ]\n\n  a" keeps "a" inside after the blank line,
    // where a bare "-" would lose it. The item stays tight, as the blank line does not stand
    // between two child blocks.
    expectBlockDumps(cases);
}

// The point is that values do not leak from one kind to another, for example from a loose list to
// the paragraphs in it. The text is built so that non-default values really occur: an ordered list
// starting at 3, a loose item, a checked task and a table.
TEST(BlockScannerTest, FieldsKeepTheirDefaultsOutsideTheirKinds)
{
    // A document with every kind: fields a kind does not set keep the defaults of a scanned block.
    const std::u16string text =
        u"---\nk: v\n---\n# h\nt\n===\n> q\n\n3. a\n\n   b\n- [x] c\n\n```x\ny\n```\n\n    code\n\n***\n\n"
        u"<div>\n\n[r]: /u\n\n[^n]: note\n\n$$\nm\n$$\n\na|b\n-|-\nc\n\npara  \ntwo  ";
    const TMBParseResult result = TMBBlockAtlas().scan(text, TMBDialect::writing);
    // This is a stack of blocks still to visit. The order does not matter, since each check looks
    // at one block alone. The pointers stay good because result is const and outlives the loop.
    std::vector<const TMBBlock*> pending{&result.root};
    std::set<TMBBlockKind> seen;
    while (!pending.empty()) {
        const TMBBlock& block = *pending.back();
        // Popping drops only the pointer. The block lives in result, so the reference taken before
        // remains usable for the rest of the pass.
        pending.pop_back();
        seen.insert(block.kind);
        // The trace shows the kind as a number, which is the only hint to the failing block,
        // because the checks below are shared by the whole tree.
        SCOPED_TRACE(static_cast<int>(block.kind));
        const bool list = block.kind == TMBBlockKind::list;
        const bool item = block.kind == TMBBlockKind::listItem;
        // Lists are exempt since they store their own number: 3 for "3. a" and 0 for the bullet
        // list after it.
        if (!list) {
            EXPECT_EQ(block.startNumber, 1);
        }
        // Both the list and its items carry the looseness that the blank line between "a" and "b"
        // causes, so both are left out; the paragraphs inside must still read as tight.
        if (!list && !item) {
            EXPECT_TRUE(block.tight);
        }
        // The line "- [x] c" sets both flags on its item. The list above it and the paragraph
        // below it must not repeat them.
        if (!item) {
            EXPECT_FALSE(block.task || block.checked);
        }
        // Alignment is held by the cells alone, so the table and its rows are checked here
        // together with the kinds that have nothing to do with tables.
        if (block.kind != TMBBlockKind::tableCell) {
            EXPECT_FALSE(block.generated || block.alignment != TMBCellAlignment::none);
        }
        // The scan stops at block structure. Even "para  \ntwo  ", with blanks before its line
        // break, must give no inline nodes at this stage.
        EXPECT_TRUE(block.inlines.empty());
        // Comparing the two conditions checks both directions: a math block must have the value,
        // and a block of another kind must not.
        EXPECT_EQ(block.math.has_value(), block.kind == TMBBlockKind::mathBlock);
        // No tab is split here, and a block stores no indents after the last one it has.
        EXPECT_TRUE(block.indents.empty());
        switch (block.kind) {
        case TMBBlockKind::paragraph:
        case TMBBlockKind::heading:
        case TMBBlockKind::fencedCode:
        case TMBBlockKind::indentedCode:
        case TMBBlockKind::htmlBlock:
        case TMBBlockKind::mathBlock:
        case TMBBlockKind::frontMatter:
            // This holds because each such block in the text has a content line, such as "k: v" in
            // the front matter. It is no rule of the scanner: a fence closed before its first
            // content line has no lines.
            EXPECT_FALSE(block.lines.empty());
            break;
        case TMBBlockKind::tableCell:
            // A cell holds exactly one slice, equal to its own range, unlike the kinds above,
            // whose range also covers markers and line breaks.
            EXPECT_EQ(block.lines, std::vector<TMBSlice>{block.source});
            break;
        // Containers and blocks without text of their own come here. A new kind that stores lines
        // fails this check until it gets a case above.
        default:
            EXPECT_TRUE(block.lines.empty());
            break;
        }
        for (const TMBBlock& child : block.children)
            pending.push_back(&child);
    }
    // Without this count, a construct that was read as plain text would just skip the checks for
    // its kind: if "$$" opened no math block, 16 kinds would be seen and nothing else need fail.
    // The set counts a kind once however often it occurs. A new block kind needs a sample in the
    // text and a higher number here.
    EXPECT_EQ(seen.size(), 17u);
}
