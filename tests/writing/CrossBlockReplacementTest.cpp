/*
 * Replaces ranges that begin in one block and end in another. The block where the range starts
 * survives with its containers, what is left of the last block is joined to it, and the untouched
 * rest of the last block's container follows on its own. The table states the resulting source or
 * the refusal; a separate test does the same with a pasted fragment and undoes it. The last test
 * checks writingOpeningPrefix, which spells the markers needed to open a block's containers again.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::EditCase;
using TMB::Testing::expectWritingEdits;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;

namespace {

// Builds the refusal for a row that must fail with exactly this message; such rows leave the
// expected source empty.
Refusal refused(const char* sentence)
{
    return Refusal::invalidArgument(sentence);
}

// The order of the ends decides the kind of block: an item merged into a paragraph stays an item,
// "- item oXwo", while a paragraph merged into an item stays a paragraph, "para oXwo". A heading
// keeps its level but may change its form: an ATX heading is one line, so an H2 that gains a line
// break is written with an underline, and an H3 is refused because underlined headings exist only
// for levels 1 and 2. Items left over with the same bullet as the list above would join it, so
// that merge is refused, while another bullet keeps them apart.
const EditCase mergeCases[] = {
    {"mid paragraph to mid paragraph", u"one two\n\nthree four", u"one t[wo\nthree f]our", u"X", u"one tXour", {}},
    {"a list item into the next paragraph",
     u"- item one\n\npara two",
     u"item o[ne\npara t]wo",
     u"X",
     u"- item oXwo",
     {}},
    {"a paragraph into a list item", u"para one\n\n- item two", u"para o[ne\nitem t]wo", u"X", u"para oXwo", {}},
    {"punctuation that starts nothing stays plain",
     u"Para, yes (sure)?\n\n- first item\n- second item",
     u"Para, yes (sure)?[\n]first item\nsecond item",
     u"",
     u"Para, yes (sure)?first item\n\n- second item",
     {}},
    {"a star the writer left plain stays plain while it still reads as a star",
     u"Price *\n\n- 2 items\n- b",
     u"Price *[\n]2 items\nb",
     u"",
     u"Price *2 items\n\n- b",
     {}},
    {"two lines typed from a root paragraph into an item",
     u"para one\n\n- item two",
     u"para o[ne\nitem t]wo",
     u"X\nY",
     u"para oX\n\nYwo",
     {}},
    {"a quote into the next paragraph", u"> ab\n\ncd", u"a[b\nc]d", u"X", u"> aXd", {}},
    {"a heading keeps its level", u"## head\n\npara", u"he[ad\npa]ra", u"X", u"## heXra", {}},
    {"a setext heading is written as ATX", u"Head\n===\n\npara", u"He[ad\npa]ra", u"X", u"# HeXra", {}},
    {"a line break kept in an H2 is written setext",
     u"## head\n\none\ntwo",
     u"he[ad\no]ne\ntwo",
     u"X",
     u"heXne\ntwo\n---",
     {}},
    {"a line break kept in an H3 is refused", u"### head\n\none\ntwo", u"he[ad\no]ne\ntwo", u"X", u"",
     refused("ATX H3-H6 cannot retain an inline line break")},
    {"joining a paragraph to a quote that goes on", u"a\n\n> b\n>\n> c", u"a[\n]b", u"", u"ab\n\n> c", {}},
    {"a definition inside the range survives",
     u"one\n\n[x]: /u\n\ntwo [x]",
     u"o[ne\nt]wo",
     u"X",
     u"oXwo [x]\n\n[x]: /u\n\n",
     {}},
    {"faces on both sides survive", u"a *b* c\n\nd **e** f", u"a b [c\nd] e f", u"X", u"a *b* X **e** f", {}},
    {"escapes, entities and links stay as written",
     u"Tom \\*and\\* Jerry &amp; co\n\nsee [it](u) now",
     u"Tom *and* Jerry & [co\nsee] it now",
     u"X",
     u"Tom \\*and\\* Jerry &amp; X [it](u) now",
     {}},
    {"a heading's faces stay as written", u"## *he*ad\n\npa **r** a", u"hea[d\npa] r a", u"X", u"## *he*aX **r** a", {}},
    {"a cut inside emphasis writes the faces anew", u"a *b c* d\n\ne (f)", u"a b[ c d\ne] (f)", u" X",
     u"a _b_ X (f)", {}},
    {"a star typed next to the writer's text is escaped", u"a *b* c\n\nd e", u"a b [c\nd] e", u"*", u"a *b* \\* e", {}},
    {"a range across a thematic break", u"para\n\n***\n\nnext", u"pa[ra\n\nne]xt", u"X", u"",
     refused("Clipboard capture requires writing paragraphs and their own visible separators")},
    {"remaining items would join the list above", u"- a\n- b\n\npara\n\n- c\n- d", u"[b\npara\nc]", u"X", u"",
     refused("Distinct surviving writing owners were merged or split")},
    {"remaining items of another bullet stay a list",
     u"- a\n- b\n\npara\n\n* c\n* d",
     u"[b\npara\nc]",
     u"X",
     u"- a\n- X\n\n* d",
     {}},
    {"joining a paragraph to a quote that ends there", u"a\n\n> b", u"a[\n]b", u"", u"ab", {}},
    {"joining a paragraph to a quote holding code",
     u"a\n\n> b\n>\n> ```\n> code\n> ```",
     u"a[\n]b",
     u"",
     u"ab\n\n> ```\n> code\n> ```",
     {}},
    {"definitions keep their order",
     u"one\n\n[x]: /u\n[y]: /v\n\ntwo [x] [y]",
     u"o[ne\nt]wo",
     u"X",
     u"oXwo [x] [y]\n\n[x]: /u\n\n[y]: /v\n\n",
     {}},
    {"remaining ordered items would join the list above", u"1. a\n\npara\n\n3. b\n4. c", u"[a\npara\nb]", u"X", u"",
     refused("Distinct surviving writing owners were merged or split")},
    {"a nested item reopened inside its parent's marker",
     u"para\n\n- a\n  - b\n  - c",
     u"pa[ra\na\nb]",
     u"X",
     u"paX\n\n- - c",
     {}},
    {"the rest of a nested quote's line joins the paragraph",
     u"para\n\n> > b\n> > c\n>\n> d",
     u"pa[ra\nb]",
     u"X",
     u"paX\nc\n\n> d",
     {}},
    {"a definition inside a dissolved item keeps an item of its own",
     u"para\n\n- b\n\n  [x]: /u\n- c [x]",
     u"pa[ra\nb]",
     u"X",
     u"paX\n\n- \n  [x]: /u\n- c [x]",
     {}},
    {"deleting from a heading into a quoted paragraph",
     u"# Title\n\n> body\n>\n> more",
     u"Ti[tle\nbo]dy",
     u"",
     u"# Tidy\n\n> more",
     {}},
    {"a line break over a whole item's text would leave the next text outside the list", u"- one\n- two", u"[one\n]two",
     u"\n", u"", refused("A retained writing owner changed depth")},
    {"a line break typed across two items splits the first one",
     u"- one\n- two\n- three",
     u"o[ne\nt]wo\nthree",
     u"\n",
     u"- o\n  \n  wo\n- three",
     {}},
    {"a list that starts later after the merge", u"para\n\n3. b\n4. c", u"pa[ra\nb]", u"X", u"paX\n\n4. c", {}},
};

// A typed line break follows the first block's container too: from a root paragraph it makes two
// root paragraphs, and inside an item the second part is indented to stay in the item. It is
// refused when the first item would be left without text of its own and the next text would change
// its depth.
TEST(CrossBlockReplacementTest, ARangeAcrossBlocksBecomesOneBlockInTheFirstBlocksContainers)
{
    expectWritingEdits(mergeCases);
}

TEST(CrossBlockReplacementTest, AFragmentPastedAcrossBlocksKeepsItsFaces)
{
    TMBLoftraSession session(u"> one two\n\n- three four");
    TMBSelectionSet selection;
    // The range cuts "two" after its t and "four" before its o, so "one t" and "our" are what
    // remains on the two sides.
    selection.spans = {markedRange(session, u"one t[wo\nthree f]our")};
    session.pasteVisualFragment(selection, u"**X** y");
    // The last word of the fragment runs into the remaining text, "y" and "our" giving "your". The
    // quote marker stays, and the item has nothing left, so its bullet goes as well.
    EXPECT_EQ(*session.buffer.text, u"> one t**X** your");
    // Pasting and merging form one step, so a single undo brings both blocks back.
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(*session.buffer.text, u"> one two\n\n- three four");
}

// The expected prefixes are the markers of all containers around the text, outermost first. The
// quote gives back one of its two spaces, the second not being part of the marker, while the task
// item keeps both spaces after its box, and the ordered item keeps its number and its parenthesis.
TEST(CrossBlockReplacementTest, FramesAreReopenedWithTheirOwnMarkers)
{
    struct Case {
        const char* name;
        std::u16string_view document;
        std::u16string_view opening;
    };
    const Case cases[] = {
        {"a quote takes one space after its marker", u">  quoted", u"> "},
        {"an ordered item in a quote", u"> 12) item", u"> 12) "},
        {"a task item", u"- [x]  done", u"- [x]  "},
        {"a nested quote in an item", u"* > deep", u"* > "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        // The last leaf is the innermost text block of each sample. Only the root is passed as
        // already open, so the prefix has to open everything below it.
        const TMBBlock* block = detail::writingLeaves(session).back().block;
        EXPECT_EQ(detail::writingOpeningPrefix(session, block, {&session.parseResult()->root}), test.opening);
    }
}

} // namespace
