// Leaf blocks of the block scanner: headings, code, math, HTML, definitions, footnotes, front matter.

#include "support/BlockDump.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::BlockCase;
using TMB::Testing::expectBlockDumps;

// Each row holds a name, a dialect, the source and the expected dump. Ranges in a dump are
// half-open offsets into the source and include the line ending, so "# a #\n" is [0,6). A number
// before a quoted piece is the offset where that text starts. The dump escapes backslashes, quotes
// and newlines, so two backslashes inside a raw string stand for one in the source.
TEST(LeafBlocksTest, ScansATXHeadings)
{
    // Runs of one to six, closing sequences, and what is no heading.
    const BlockCase cases[] = {
        {"ATX headings with closing runs", TMBDialect::commonMark,
         u"# a #\n## b ##  \n### c#\n#\n# #\n####### g\n#5\n# \\#",
         R"dump(document [0,46)
  heading [0,6) level=1 2:"a"
  heading [6,16) level=2 9:"b"
  heading [16,23) level=3 20:"c#"
  heading [23,25) level=1 24:""
  heading [25,29) level=1 27:""
  paragraph [29,42) 29:"####### g" 39:"#5"
  heading [42,46) level=1 44:"\\#"
)dump"},
        {"ATX heading indented three spaces", TMBDialect::commonMark, u"   # a",
         R"dump(document [0,6)
  heading [0,6) level=1 5:"a"
)dump"},
    };
    // A closing run counts only after a space: "### c#" keeps its hash, while "# #" becomes an
    // empty heading with its text at 27. Seven hashes, or no space before the "5", leave ordinary
    // text, and those two neighbouring lines merge into one paragraph [29,42). The escaped hash
    // keeps its backslash, because heading text is still raw source here.
    expectBlockDumps(cases);
}

// The heading takes over the paragraph's start and ends after the underline, so "a\nb\n---" is one
// heading [0,7) with two text pieces and no piece for the dashes. Without an open paragraph, "==="
// has nothing to convert and is text itself. A single dash after a paragraph must be tried as an
// underline before it is tried as a list marker.
TEST(LeafBlocksTest, TellsSetextUnderlinesFromBreaks)
{
    // An underline turns the paragraph above into a heading; a spaced or starred rule does not.
    const BlockCase cases[] = {
        {"equals underline", TMBDialect::commonMark, u"Title\n===",
         R"dump(document [0,9)
  heading [0,9) level=1 0:"Title"
)dump"},
        {"one dash underline", TMBDialect::commonMark, u"Title\n-",
         R"dump(document [0,7)
  heading [0,7) level=2 0:"Title"
)dump"},
        {"spaced dashes are a break", TMBDialect::commonMark, u"Title\n- - -",
         R"dump(document [0,11)
  paragraph [0,6) 0:"Title"
  break [6,11)
)dump"},
        {"stars are a break", TMBDialect::commonMark, u"Title\n***",
         R"dump(document [0,9)
  paragraph [0,6) 0:"Title"
  break [6,9)
)dump"},
        {"underline over two lines", TMBDialect::commonMark, u"a\nb\n---",
         R"dump(document [0,7)
  heading [0,7) level=2 0:"a" 2:"b"
)dump"},
        {"indented underline is text", TMBDialect::commonMark, u"a\n    ===",
         R"dump(document [0,9)
  paragraph [0,9) 0:"a" 6:"==="
)dump"},
        {"underline without paragraph", TMBDialect::commonMark, u"===",
         R"dump(document [0,3)
  paragraph [0,3) 0:"==="
)dump"},
        {"trailing spaces kept except last line", TMBDialect::commonMark, u"a  \nb  ",
         R"dump(document [0,7)
  paragraph [0,7) 0:"a  " 4:"b"
)dump"},
    };
    // Four spaces are too many for an underline, and indented code cannot interrupt a paragraph,
    // so "===" at 6 continues the text without its indentation. Trailing spaces on an inner line
    // must survive because two of them mean a hard break in Markdown. On the last line no break
    // can follow, so they leave the text, though the range [0,7) still covers them.
    expectBlockDumps(cases);
}

// The info string is trimmed and has its entities and escapes resolved, unlike the code lines,
// which stay raw. A backtick in the info string rules out a backtick fence, since the line could
// then be an inline code span; tilde fences have no such conflict. A closing run must be at least
// as long as the opening one, so three backticks inside a fence of four are content.
TEST(LeafBlocksTest, ScansFencedCode)
{
    // Info strings, closing runs, and the opening fence's indentation.
    const BlockCase cases[] = {
        {"info string decoded", TMBDialect::commonMark, u"``` js &amp; \\*x\ncode\n```",
         R"dump(document [0,25)
  fenced [0,25) text="js & *x" 17:"code"
)dump"},
        {"backtick in backtick info is text", TMBDialect::commonMark, u"``` a`b",
         R"dump(document [0,7)
  paragraph [0,7) 0:"``` a`b"
)dump"},
        {"tilde info may hold a backtick", TMBDialect::commonMark, u"~~~ a`b\nx\n~~~",
         R"dump(document [0,13)
  fenced [0,13) text="a`b" 8:"x"
)dump"},
        {"shorter run does not close", TMBDialect::commonMark, u"````\na\n```\n````",
         R"dump(document [0,15)
  fenced [0,15) 5:"a" 7:"```"
)dump"},
        {"unclosed fence ends with its item", TMBDialect::commonMark, u"- ```\n  a\n\nb",
         R"dump(document [0,12)
  list [0,10) start=0 text="-"
    item [0,10)
      fenced [2,10) 8:"a"
  paragraph [11,12) 11:"b"
)dump"},
        {"fence indentation removed from content", TMBDialect::commonMark, u"  ```\n   a\n a\nb\n  ```",
         R"dump(document [0,21)
  fenced [0,21) 8:" a" 12:"a" 14:"b"
)dump"},
        {"closing fence with trailing spaces", TMBDialect::commonMark, u"~~~\na\n~~~~  \nb",
         R"dump(document [0,14)
  fenced [0,13) 4:"a"
  paragraph [13,14) 13:"b"
)dump"},
    };
    // At most the opening fence's own indentation is removed from a content line. With a fence
    // indented by two, three spaces before "a" leave one, giving " a" at 8, and a line with a
    // single space just loses it. In the list case the unindented "b" ends the item and the fence
    // with it; the fence ends at 10 and the blank line there lies outside every block.
    expectBlockDumps(cases);
}

// The frame after "math=" gives the opening delimiter, the closing delimiter and, after the "@",
// where the closing line starts once container prefixes are removed. For " $$ \n a\n  $$\t" that
// is 8, before the line's own two spaces, while the delimiter itself is [10,12). In the list item
// both are 11, because the item's indentation has already been consumed.
TEST(LeafBlocksTest, ScansMathBlocks)
{
    // A closed "$$" block carries its frame; an unclosed one runs to its container's end.
    const BlockCase cases[] = {
        {"math block with frame", TMBDialect::writing, u"$$\nx\n$$",
         R"dump(document [0,7)
  math [0,7) math=[0,2)[5,7)@5 3:"x"
)dump"},
        {"math is text in dialect 1", TMBDialect::extended, u"$$\nx\n$$",
         R"dump(document [0,7)
  paragraph [0,7) 0:"$$" 3:"x" 5:"$$"
)dump"},
        {"trimmed delimiters", TMBDialect::writing, u" $$ \n a\n  $$\t",
         R"dump(document [0,13)
  math [0,13) math=[1,3)[10,12)@8 5:" a"
)dump"},
        {"math in a quote closes inside it only", TMBDialect::writing, u"> $$\n> a\n$$\nb",
         R"dump(document [0,13)
  quote [0,9)
    math [2,9) 7:"a"
  math [9,13) 12:"b"
)dump"},
        {"math in a list item", TMBDialect::writing, u"- $$\n  a\n  $$",
         R"dump(document [0,13)
  list [0,13) start=0 text="-"
    item [0,13)
      math [2,13) math=[2,4)[11,13)@11 7:"a"
)dump"},
        {"math interrupts a paragraph", TMBDialect::writing, u"a\n$$\nb\n$$",
         R"dump(document [0,9)
  paragraph [0,2) 0:"a"
  math [2,9) math=[2,4)[7,9)@7 5:"b"
)dump"},
    };
    // The "$$" outside the quote cannot close the block inside it: the inner block ends with the
    // quote at 9 and has no frame, and the outer "$$" opens a second unclosed block that runs to
    // the end. A missing frame is thus how the dump shows an unclosed block. Unlike fences, math
    // keeps content indentation even when its opening line is indented, as " a" at 5 shows.
    expectBlockDumps(cases);
}

// Whether a blank line belongs to the code is known only when a later code line follows. In the
// first case the blank at 6 is kept because "  b" comes after it, while the one at 15 is left out
// and the block ends there. Only four columns are removed, so "b" keeps two of its six spaces.
TEST(LeafBlocksTest, ScansIndentedCode)
{
    // Interior blank lines belong to the code, trailing ones do not.
    const BlockCase cases[] = {
        {"interior blank lines kept, trailing dropped", TMBDialect::commonMark, u"    a\n\n      b\n\n",
         R"dump(document [0,16)
  indented [0,15) 4:"a" 6:"" 11:"  b"
)dump"},
        {"short blank line inside code", TMBDialect::commonMark, u"    a\n  \n    b",
         R"dump(document [0,14)
  indented [0,14) 4:"a" 8:"" 13:"b"
)dump"},
        {"code cannot interrupt a paragraph", TMBDialect::commonMark, u"a\n    b",
         R"dump(document [0,7)
  paragraph [0,7) 0:"a" 6:"b"
)dump"},
    };
    // A blank line shorter than the code indentation still yields an empty piece, placed after its
    // two spaces at 8 instead of at the line start. That keeps one text piece per source line.
    expectBlockDumps(cases);
}

// The dump prints no kind number, so a kind shows only in where the block ends and whether it
// interrupts a paragraph. Kinds 1 to 5 end with the line that holds their end marker, even the
// opening line itself, and may cross blank lines. Kinds 6 and 7 stop before a blank line or at the
// end of the container, which is why "</table>" takes the following "a" with it.
TEST(LeafBlocksTest, RecognisesEveryHtmlStartCondition)
{
    // The seven kinds, where each ends, and which interrupt a paragraph.
    const BlockCase cases[] = {
        {"kind 1 runs over blank lines", TMBDialect::commonMark, u"<script>\n\nx</SCRIPT> y\nz",
         R"dump(document [0,24)
  html [0,23) 0:"<script>" 9:"" 10:"x</SCRIPT> y"
  paragraph [23,24) 23:"z"
)dump"},
        {"kind 1 pre on one line", TMBDialect::commonMark, u"<pre>a</pre>\nb",
         R"dump(document [0,14)
  html [0,13) 0:"<pre>a</pre>"
  paragraph [13,14) 13:"b"
)dump"},
        {"kind 2 comment", TMBDialect::commonMark, u"<!--\na\n\n-->\nb",
         R"dump(document [0,13)
  html [0,12) 0:"<!--" 5:"a" 7:"" 8:"-->"
  paragraph [12,13) 12:"b"
)dump"},
        {"kind 2 on one line", TMBDialect::commonMark, u"<!-- a -->\nb",
         R"dump(document [0,12)
  html [0,11) 0:"<!-- a -->"
  paragraph [11,12) 11:"b"
)dump"},
        {"kind 3 processing instruction", TMBDialect::commonMark, u"<?php\n?>\nb",
         R"dump(document [0,10)
  html [0,9) 0:"<?php" 6:"?>"
  paragraph [9,10) 9:"b"
)dump"},
        {"kind 4 declaration", TMBDialect::commonMark, u"<!DOCTYPE html>\nb",
         R"dump(document [0,17)
  html [0,16) 0:"<!DOCTYPE html>"
  paragraph [16,17) 16:"b"
)dump"},
        {"kind 5 CDATA", TMBDialect::commonMark, u"<![CDATA[\nx\n]]>\nb",
         R"dump(document [0,17)
  html [0,16) 0:"<![CDATA[" 10:"x" 12:"]]>"
  paragraph [16,17) 16:"b"
)dump"},
        {"lower-case cdata is text", TMBDialect::commonMark, u"<![cdata[ x",
         R"dump(document [0,11)
  paragraph [0,11) 0:"<![cdata[ x"
)dump"},
        {"kind 6 ends at a blank line", TMBDialect::commonMark, u"<div>\na\n\nb",
         R"dump(document [0,10)
  html [0,8) 0:"<div>" 6:"a"
  paragraph [9,10) 9:"b"
)dump"},
        {"kind 6 is caseless", TMBDialect::commonMark, u"<DIV class=\"x\">",
         R"dump(document [0,15)
  html [0,15) 0:"<DIV class=\"x\">"
)dump"},
        {"kind 6 closing tag", TMBDialect::commonMark, u"</table>\na",
         R"dump(document [0,10)
  html [0,10) 0:"</table>" 9:"a"
)dump"},
        {"kind 6 interrupts a paragraph", TMBDialect::commonMark, u"a\n<div>",
         R"dump(document [0,7)
  paragraph [0,2) 0:"a"
  html [2,7) 2:"<div>"
)dump"},
        {"kind 7 closing tag", TMBDialect::commonMark, u"</foo>\na",
         R"dump(document [0,8)
  html [0,8) 0:"</foo>" 7:"a"
)dump"},
        {"kind 7 does not interrupt a paragraph", TMBDialect::commonMark, u"a\n</foo>",
         R"dump(document [0,8)
  paragraph [0,8) 0:"a" 2:"</foo>"
)dump"},
        {"kind 7 open tag with attributes", TMBDialect::commonMark, u"<a href=\"x\" b='y' c=z d />",
         R"dump(document [0,26)
  html [0,26) 0:"<a href=\"x\" b='y' c=z d />"
)dump"},
        {"kind 7 needs the tag alone", TMBDialect::commonMark, u"<a href=\"x\"> text",
         R"dump(document [0,17)
  paragraph [0,17) 0:"<a href=\"x\"> text"
)dump"},
        {"closing raw-text tag is kind 7", TMBDialect::commonMark, u"</script>\na",
         R"dump(document [0,11)
  html [0,11) 0:"</script>" 10:"a"
)dump"},
        {"indented four is code", TMBDialect::commonMark, u"    <div>",
         R"dump(document [0,9)
  indented [0,9) 4:"<div>"
)dump"},
        {"unknown follower after name", TMBDialect::commonMark, u"<div*>",
         R"dump(document [0,6)
  paragraph [0,6) 0:"<div*>"
)dump"},
    };
    // The end marker of kind 1 is matched without regard to case, and the rest of its line, here "
    // y", stays in the block. "</script>" does not open kind 1; it falls through to kind 7 and
    // runs on to the next line. Kind 7 must fill its line and cannot interrupt a paragraph,
    // otherwise inline tags at the start of a wrapped line would split the text. "<div*>" fails
    // because a tag name needs a space, a slash or ">" after it.
    expectBlockDumps(cases);
}

// A definition yields a block with its label as written and, separately, a "reference" line with
// the normalised label. Normalising folds case and turns a line ending into a space, so "[Foo]"
// and "[foo]" share one key and "a\nb" is looked up as "a b". A repeated definition keeps its
// block but does not change the stored destination.
TEST(LeafBlocksTest, ReadsLinkReferenceDefinitions)
{
    // Labels, destinations and titles, the first definition of a label winning.
    const BlockCase cases[] = {
        {"definition with title", TMBDialect::commonMark, u"[foo]: /url 'title'",
         R"dump(document [0,19)
  definition [0,19) text="foo"
reference "foo" -> "/url" "title"
)dump"},
        {"title on next line that fails", TMBDialect::commonMark, u"[foo]: /url\n'title' ok",
         R"dump(document [0,22)
  definition [0,12) text="foo"
  paragraph [12,22) 12:"'title' ok"
reference "foo" -> "/url" ""
)dump"},
        {"angle destination with space", TMBDialect::commonMark, u"[foo]: <a b>",
         R"dump(document [0,12)
  definition [0,12) text="foo"
reference "foo" -> "a b" ""
)dump"},
        {"less-than in bare destination", TMBDialect::commonMark, u"[foo]: a<b",
         R"dump(document [0,10)
  paragraph [0,10) 0:"[foo]: a<b"
)dump"},
        {"first definition wins", TMBDialect::commonMark, u"[Foo]: /a\n[foo]: /b",
         R"dump(document [0,19)
  definition [0,10) text="Foo"
  definition [10,19) text="foo"
reference "foo" -> "/a" ""
)dump"},
        {"label over two lines", TMBDialect::commonMark, u"[a\nb]: /u",
         R"dump(document [0,9)
  definition [0,9) text="a\nb"
reference "a b" -> "/u" ""
)dump"},
        {"destination and title on following lines", TMBDialect::commonMark, u"[foo]:\n/url\n\"t\"",
         R"dump(document [0,15)
  definition [0,15) text="foo"
reference "foo" -> "/url" "t"
)dump"},
        {"title runs over interrupting lines", TMBDialect::commonMark, u"[a]: /u 'x\n# h\ny'",
         R"dump(document [0,17)
  definition [0,17) text="a"
reference "a" -> "/u" "x\n# h\ny"
)dump"},
        {"blank line ends the title", TMBDialect::commonMark, u"[a]: /u 'x\n\ny'",
         R"dump(document [0,14)
  paragraph [0,11) 0:"[a]: /u 'x"
  paragraph [12,14) 12:"y'"
)dump"},
        {"text after title fails", TMBDialect::commonMark, u"[a]: /u \"t\" x",
         R"dump(document [0,13)
  paragraph [0,13) 0:"[a]: /u \"t\" x"
)dump"},
        {"empty label", TMBDialect::commonMark, u"[]: /u",
         R"dump(document [0,6)
  paragraph [0,6) 0:"[]: /u"
)dump"},
        {"balanced parentheses", TMBDialect::commonMark, u"[a]: /u(b(c))",
         R"dump(document [0,13)
  definition [0,13) text="a"
reference "a" -> "/u(b(c))" ""
)dump"},
        {"unbalanced parenthesis", TMBDialect::commonMark, u"[a]: /u)",
         R"dump(document [0,8)
  paragraph [0,8) 0:"[a]: /u)"
)dump"},
        {"escapes and references decoded", TMBDialect::commonMark, u"[a\\]]: /\\*&amp; (t\\)&quot;)",
         R"dump(document [0,27)
  definition [0,27) text="a\\]"
reference "a\\]" -> "/*&" "t)\""
)dump"},
        {"quotes inside a bare destination", TMBDialect::commonMark, u"[a]: /u'x'",
         R"dump(document [0,10)
  definition [0,10) text="a"
reference "a" -> "/u'x'" ""
)dump"},
        {"definition cannot interrupt a paragraph", TMBDialect::commonMark, u"p\n[a]: /u",
         R"dump(document [0,9)
  paragraph [0,9) 0:"p" 2:"[a]: /u"
)dump"},
        {"caret label in dialect 0", TMBDialect::commonMark, u"[^1]: /note",
         R"dump(document [0,11)
  definition [0,11) text="^1"
reference "^1" -> "/note" ""
)dump"},
        {"definitions inside containers", TMBDialect::commonMark, u"> [q]: /q\n- [l]: /l",
         R"dump(document [0,19)
  quote [0,10)
    definition [2,10) text="q"
  list [10,19) start=0 text="-"
    item [10,19)
      definition [12,19) text="l"
reference "l" -> "/l" ""
reference "q" -> "/q" ""
)dump"},
    };
    // Where a title fails decides what is lost. On its own line, as in "'title' ok", the
    // definition is kept without a title and ends at 12, and the line becomes a paragraph. On the
    // destination's line, the whole definition is given up. A title needs a space before it, so
    // "/u'x'" is all destination. Escapes and entities are resolved in destinations and titles but
    // not in labels. References from containers land in one document-wide list, where "l" prints
    // before "q" although "q" is defined first.
    expectBlockDumps(cases);
}

// The footnote's text is the label without its caret, and its content is scanned as nested blocks,
// so one footnote can hold several paragraphs. The four columns are removed before that scan,
// which is why "para" at 25 is a paragraph and not indented code. A blank first line does not end
// the footnote as long as an indented line follows.
TEST(LeafBlocksTest, ScansFootnoteDefinitions)
{
    // Footnote lines need four columns of indentation; no lazy lines.
    const BlockCase cases[] = {
        {"footnote definition", TMBDialect::writing, u"[^1]: note\n    more\n\n    para\nnext",
         R"dump(document [0,34)
  footnote [0,30) text="1"
    paragraph [6,20) 6:"note" 15:"more"
    paragraph [25,30) 25:"para"
  paragraph [30,34) 30:"next"
)dump"},
        {"no lazy line in a footnote", TMBDialect::writing, u"[^a]: x\ny",
         R"dump(document [0,9)
  footnote [0,8) text="a"
    paragraph [6,8) 6:"x"
  paragraph [8,9) 8:"y"
)dump"},
        {"footnote with blank first line", TMBDialect::writing, u"[^a]:\n\n    para",
         R"dump(document [0,15)
  footnote [0,15) text="a"
    paragraph [11,15) 11:"para"
)dump"},
        {"space in label is no footnote", TMBDialect::writing, u"[^a b]: x",
         R"dump(document [0,9)
  paragraph [0,9) 0:"[^a b]: x"
)dump"},
    };
    // In a quote, an unindented "y" could continue the open paragraph lazily; here it closes the
    // footnote at 8 and starts a paragraph outside it. With a space in the label, "[^a b]: x" is
    // no link definition either in this dialect: the dump has a paragraph and no reference line.
    expectBlockDumps(cases);
}

// Front matter is accepted only once a closing line of dashes or dots is found, so the scanner
// must look ahead before it commits. If none comes, the opening "---" is read again as a thematic
// break and "a" as a paragraph. The block's text leaves out both fences, though its range covers
// them.
TEST(LeafBlocksTest, ScansFrontMatter)
{
    // Front matter only on the document's first line, dialect 2.
    const BlockCase cases[] = {
        {"front matter", TMBDialect::writing, u"---\ntitle: x\n---\n# h",
         R"dump(document [0,20)
  frontMatter [0,17) 4:"title: x"
  heading [17,20) level=1 19:"h"
)dump"},
        {"front matter closed by dots", TMBDialect::writing, u"---\na\n...",
         R"dump(document [0,9)
  frontMatter [0,9) 4:"a"
)dump"},
        {"front matter is a break in dialect 1", TMBDialect::extended, u"---\ntitle: x\n---",
         R"dump(document [0,16)
  break [0,4)
  heading [4,16) level=2 4:"title: x"
)dump"},
        {"unclosed front matter", TMBDialect::writing, u"---\na",
         R"dump(document [0,5)
  break [0,4)
  paragraph [4,5) 4:"a"
)dump"},
        {"indented opening is no front matter", TMBDialect::writing, u" ---\na\n---",
         R"dump(document [0,10)
  break [0,5)
  heading [5,10) level=2 5:"a"
)dump"},
        {"front matter only on the first line", TMBDialect::writing, u"x\n\n---\na\n---",
         R"dump(document [0,12)
  paragraph [0,2) 0:"x"
  break [3,7)
  heading [7,12) level=2 7:"a"
)dump"},
    };
    // The rejected cases show what the same lines mean otherwise: the first "---" is a break
    // because no paragraph is open, and the second turns the line between them into a level 2
    // heading. Front matter therefore has to be tried before breaks, and only at offset 0 with no
    // indentation; one leading space is enough to rule it out.
    expectBlockDumps(cases);
}
