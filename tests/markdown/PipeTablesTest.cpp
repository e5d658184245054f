// Pipe tables of the block scanner.

#include "support/BlockDump.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::BlockCase;
using TMB::Testing::expectBlockDumps;

// A header becomes a table only if the next line is a delimiter row with the same number of cells:
// a|b|c over -|- is three against two and stays a paragraph. Body rows are fitted to the header
// instead. Under two columns, the row c gets an empty generated cell at [9,9), its line end, while
// d|e|f loses its third cell although the row's range [10,15) still covers it. A delimiter row
// indented by four spaces does not count, and without a pipe on either line a over --- is a
// heading.
TEST(PipeTablesTest, ScansTables)
{
    // Header, delimiter row, body rows, filled and cut rows, and where a table ends.
    const BlockCase cases[] = {
        {"two columns, none and center", TMBDialect::extended, u"a | b\n--- | :-:",
         R"dump(document [0,15)
  table [0,15)
    row [0,6) level=1
      cell [0,1) 0:"a"
      cell [4,5) align=2 4:"b"
)dump"},
        {"same table in dialect 2", TMBDialect::writing, u"a | b\n--- | :-:",
         R"dump(document [0,15)
  table [0,15)
    row [0,6) level=1
      cell [0,1) 0:"a"
      cell [4,5) align=2 4:"b"
)dump"},
        {"no table in dialect 0", TMBDialect::commonMark, u"a | b\n--- | :-:",
         R"dump(document [0,15)
  paragraph [0,15) 0:"a | b" 6:"--- | :-:"
)dump"},
        {"no pipe on either line", TMBDialect::extended, u"a\n---",
         R"dump(document [0,5)
  heading [0,5) level=2 0:"a"
)dump"},
        {"header wider than delimiter row", TMBDialect::extended, u"a|b|c\n-|-",
         R"dump(document [0,9)
  paragraph [0,9) 0:"a|b|c" 6:"-|-"
)dump"},
        {"short row filled, long row cut", TMBDialect::extended, u"a|b\n-|-\nc\nd|e|f",
         R"dump(document [0,15)
  table [0,15)
    row [0,4) level=1
      cell [0,1) 0:"a"
      cell [2,3) 2:"b"
    row [8,10)
      cell [8,9) 8:"c"
      cell [9,9) generated 9:""
    row [10,15)
      cell [10,11) 10:"d"
      cell [12,13) 12:"e"
)dump"},
        {"escaped pipe stays in the cell", TMBDialect::extended, u"| a \\| b |\n|---|",
         R"dump(document [0,16)
  table [0,16)
    row [0,11) level=1
      cell [2,8) 2:"a \\| b"
)dump"},
        {"blank line ends the table", TMBDialect::extended, u"a|b\n-|-\nc\n\nd",
         R"dump(document [0,12)
  table [0,10)
    row [0,4) level=1
      cell [0,1) 0:"a"
      cell [2,3) 2:"b"
    row [8,10)
      cell [8,9) 8:"c"
      cell [9,9) generated 9:""
  paragraph [11,12) 11:"d"
)dump"},
        {"quote line ends the table", TMBDialect::extended, u"a|b\n-|-\n> q",
         R"dump(document [0,11)
  table [0,8)
    row [0,4) level=1
      cell [0,1) 0:"a"
      cell [2,3) 2:"b"
  quote [8,11)
    paragraph [10,11) 10:"q"
)dump"},
        {"heading ends the table", TMBDialect::extended, u"a|b\n-|-\n# h",
         R"dump(document [0,11)
  table [0,8)
    row [0,4) level=1
      cell [0,1) 0:"a"
      cell [2,3) 2:"b"
  heading [8,11) level=1 10:"h"
)dump"},
        {"empty cells at their closing pipes", TMBDialect::extended, u"a||b\n-|-|-\n|  |",
         R"dump(document [0,15)
  table [0,15)
    row [0,5) level=1
      cell [0,1) 0:"a"
      cell [2,2) 2:""
      cell [3,4) 3:"b"
    row [11,15)
      cell [14,14) 14:""
      cell [15,15) generated 15:""
      cell [15,15) generated 15:""
)dump"},
        {"alignments", TMBDialect::extended, u"a|b|c|d\n:-|-:|:-:|-",
         R"dump(document [0,19)
  table [0,19)
    row [0,8) level=1
      cell [0,1) align=1 0:"a"
      cell [2,3) align=3 2:"b"
      cell [4,5) align=2 4:"c"
      cell [6,7) 6:"d"
)dump"},
        {"lone colon is no delimiter", TMBDialect::extended, u"a|b\n:|-",
         R"dump(document [0,7)
  paragraph [0,7) 0:"a|b" 4:":|-"
)dump"},
        {"indented delimiter row", TMBDialect::extended, u"a|b\n    -|-",
         R"dump(document [0,11)
  paragraph [0,11) 0:"a|b" 8:"-|-"
)dump"},
        {"lone pipe header", TMBDialect::extended, u"|\n-|",
         R"dump(document [0,4)
  paragraph [0,4) 0:"|" 2:"-|"
)dump"},
        {"table interrupts a paragraph", TMBDialect::extended, u"p\na|b\n-|-",
         R"dump(document [0,9)
  paragraph [0,2) 0:"p"
  table [2,9)
    row [2,6) level=1
      cell [2,3) 2:"a"
      cell [4,5) 4:"b"
)dump"},
        {"table in a quote", TMBDialect::extended, u"> a|b\n> -|-\n> c",
         R"dump(document [0,15)
  quote [0,15)
    table [2,15)
      row [2,6) level=1
        cell [2,3) 2:"a"
        cell [4,5) 4:"b"
      row [14,15)
        cell [14,15) 14:"c"
        cell [15,15) generated 15:""
)dump"},
        {"table in a list item", TMBDialect::writing, u"- a|b\n  -|-\n  c|d",
         R"dump(document [0,17)
  list [0,17) start=0 text="-"
    item [0,17)
      table [2,17)
        row [2,6) level=1
          cell [2,3) 2:"a"
          cell [4,5) 4:"b"
        row [14,17)
          cell [14,15) 14:"c"
          cell [16,17) 16:"d"
)dump"},
    };
    // Ranges in the dumps are half-open offsets into the whole input, also inside containers. In
    // the quoted table the third line starts at 12, so after its two-character marker the cell c
    // is at [14,15). A row's range takes in its line break, which is why the first header row ends
    // at 6. The delimiter row has no node of its own: it shows only as a gap between rows and as
    // align, where 1 is left, 2 is center, 3 is right and nothing is printed for none.
    expectBlockDumps(cases);
}

// The same two lines give different trees depending on the second line's indent. In the first case
// ---|--- lacks the item's two spaces, so it joins the paragraph as a second line at offset 6 and
// no table starts. In the second case it is indented and the table forms; the unindented x|x after
// it then closes the item at 16 and opens a paragraph outside, although it would have fitted as a
// body row.
TEST(PipeTablesTest, TakesNoLazyLines)
{
    // Only paragraph text may continue a quote or item without its markers: a delimiter row never, and
    // after a delimiter row no line at all, so an unmarked row starts outside the container.
    const BlockCase cases[] = {
        {"lazy delimiter row in an item", TMBDialect::extended, u"* x|x\n---|---\n",
         R"dump(document [0,14)
  list [0,14) start=0 text="*"
    item [0,14)
      paragraph [2,14) 2:"x|x" 6:"---|---"
)dump"},
        {"unmarked row after a table in an item", TMBDialect::extended, u"* x|x\n  ---|---\nx|x\n",
         R"dump(document [0,20)
  list [0,16) start=0 text="*"
    item [0,16)
      table [2,16)
        row [2,6) level=1
          cell [2,3) 2:"x"
          cell [4,5) 4:"x"
  paragraph [16,20) 16:"x|x"
)dump"},
        {"lazy delimiter row in a quote", TMBDialect::extended, u"> x|x\n---|---\n",
         R"dump(document [0,14)
  quote [0,14)
    paragraph [2,14) 2:"x|x" 6:"---|---"
)dump"},
        {"unmarked row after a table in a quote", TMBDialect::extended, u"> a|b\n> -|-\n> c|d\ne|f",
         R"dump(document [0,21)
  quote [0,18)
    table [2,18)
      row [2,6) level=1
        cell [2,3) 2:"a"
        cell [4,5) 4:"b"
      row [14,18)
        cell [14,15) 14:"c"
        cell [16,17) 16:"d"
  paragraph [18,21) 18:"e|f"
)dump"},
        {"table after paragraph text in an item", TMBDialect::writing, u"- a\n  b|c\n  -|-\nd",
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
        {"lazy line after a table in a quoted item", TMBDialect::extended, u"> - a|b\n>   -|-\nc",
         R"dump(document [0,17)
  quote [0,16)
    list [2,16) start=0 text="-"
      item [2,16)
        table [4,16)
          row [4,8) level=1
            cell [4,5) 4:"a"
            cell [6,7) 6:"b"
  paragraph [16,17) 16:"c"
)dump"},
    };
    // Where containers are nested, one unmarked line closes them together: in the last case the
    // table, item, list and quote end at 16, where c begins as a top-level paragraph. A plain
    // letter is used there because it would have continued a paragraph lazily, so the case shows
    // that the open table is what prevents it. Paragraph text earlier in the same item makes no
    // difference, as the case with d after the table shows.
    expectBlockDumps(cases);
}
