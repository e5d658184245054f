// Edits inside one item of a list read and rewrite that item, not the list: the same Markdown comes out as
// when the whole list was read, for the inline syntax an edit may cut or touch at the item's edges.

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using TMB::Testing::EditCase;
using TMB::Testing::expectWritingEdits;

namespace {

// A row gives a name, the Markdown before, the writing text with [] at the caret or around the
// range, the typed text, the Markdown after, and the refusal, which is empty here. The marker text
// leaves Markdown syntax out: in "a *em* b" the mark sits in "a em[] b", and a star typed there
// lands inside the emphasis, so it comes out as \* because a bare one would be read as a
// delimiter. A backtick typed into `code` widens the fence to two backticks, since a single one
// would end the span early. A blank at an item's end becomes &#32; because Markdown drops trailing
// blanks.
const EditCase listItemCases[] = {
    {"a letter in a middle item", u"- alpha\n- beta\n- gamma\n", u"be[]ta", u"x", u"- alpha\n- bexta\n- gamma\n", {}},
    {"a star after emphasis", u"- one\n- a *em* b\n- two\n", u"a em[] b", u"*", u"- one\n- a *em\\** b\n- two\n", {}},
    {"a range cutting emphasis open",
     u"- one\n- a *em b* c\n- two\n",
     u"a [em ]b c",
     u"",
     u"- one\n- a *b* c\n- two\n",
     {}},
    {"a backtick in a code span",
     u"- one\n- x `code` y\n- two\n",
     u"x co[]de y",
     u"`",
     u"- one\n- x ``co`de`` y\n- two\n",
     {}},
    {"a block marker at an item's start", u"- one\n- beta\n- two\n", u"[]beta", u"#", u"- one\n- #beta\n- two\n", {}},
    {"a blank at an item's end", u"- one\n- beta\n- two\n", u"beta[]", u" ", u"- one\n- beta&#32;\n- two\n", {}},
    {"a star in link text",
     u"- one\n- see [map](u) now\n- two\n",
     u"see ma[]p now",
     u"*",
     u"- one\n- see [ma*p](u) now\n- two\n",
     {}},
    {"an underscore in a nested item", u"- a\n  - inner\n- b\n", u"in[]ner", u"_", u"- a\n  - in_ner\n- b\n", {}},
    {"a letter in a loose list", u"- a\n\n- bee\n\n- c\n", u"b[]ee", u"x", u"- a\n\n- bxee\n\n- c\n", {}},
    {"a star after a written escape",
     u"- one\n- a \\* b\n- two\n",
     u"a * b[]",
     u"*",
     u"- one\n- a \\* b*\n- two\n",
     {}},
    {"a dot after a number in an ordered item",
     u"1. one\n2. two\n3. three\n",
     u"t[wo]",
     u"2.",
     u"1. one\n2. t2.\n3. three\n",
     {}},
    {"a bracket in a task item",
     u"- [ ] one\n- [ ] task\n- [x] two\n",
     u"ta[]sk",
     u"]",
     u"- [ ] one\n- [ ] ta]sk\n- [x] two\n",
     {}},
    {"a star after backslashes", u"- one\n- a\\\\b\n- two\n", u"a\\[]b", u"*", u"- one\n- a\\\\*b\n- two\n", {}},
    {"a range across two items", u"- one\n- two\n- three\n", u"o[ne\nt]wo", u"", u"- owo\n- three\n", {}},
    {"a letter in a lazy line",
     u"- one\n- two\nlazy\n- three\n",
     u"la[]zy",
     u"y",
     u"- one\n- two\nlayzy\n- three\n",
     {}},
    {"typing over a whole emphasised item",
     u"- one\n- *word*\n- two\n",
     u"[word]",
     u"new",
     u"- one\n- *new*\n- two\n",
     {}},
    {"a star at the end of a strong item", u"- one\n- **b**\n- two\n", u"b[]", u"*", u"- one\n- **b\\***\n- two\n", {}},
    {"an item in a list inside a quote",
     u"> - one\n> - two\n> - three\n",
     u"t[]wo",
     u"*",
     u"> - one\n> - t*wo\n> - three\n",
     {}},
};

// Rows spell out the whole list, neighbours included, so the expected text also fixes the other
// items' markers, blank lines and escapes. The range "o[ne\nt]wo" is the one that joins two items,
// leaving "- owo".
TEST(ListItemEditTest, AnEditInOneItemWritesWhatReadingTheWholeListWrites)
{
    expectWritingEdits(listItemCases);
}

} // namespace
