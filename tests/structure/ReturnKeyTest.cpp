/*
 * Presses Return at chosen places in Markdown documents and checks the source text, the caret, the
 * undo history or the refusal that follows. Positions given to insertParagraph count in the
 * writing text, which leaves out markers such as "- " and "# ", while the expected results are
 * Markdown source. The two table-driven tests repeat their rows for the endings in lineEndings and
 * feed the caret left by one press into the next. A refused press must leave the session equal to
 * the snapshot taken before it. The other tests pin single cases, among them documents without a
 * final line break.
 */
#include "TMBCore/session/TMBSession.h"

#include "structure/StructureCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

// One row gives a document, the place and number of presses, and either the resulting source or
// the refusal. The rows do not state both, because the test stops before the text comparison once
// a refusal is expected.
struct ReturnCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view range;  // marked in the writing text; empty: a caret at the end of it
    int presses;                // further presses go where the caret went
    // The whole Markdown source after the last press, not just the lines around the caret. Rows
    // that expect a refusal leave it empty, and it is not read for them.
    std::u16string_view after;
    // Left as {} when all presses must succeed.
    Refusal refusal;
};

// The expected texts show what keeps the halves readable as Markdown. In "hello []world" the left
// half ends in a space, which Markdown drops at the end of a paragraph, so it is written as &#32;.
// Split emphasis gets a closing star on the left and an opening one on the right. A split
// paragraph needs a blank line between its halves, or they would read as one; in a quote that line
// carries the quote marker too. After 999999999 the next number would need ten digits, and
// Markdown allows an ordered list marker nine.
const ReturnCase returnCases[] = {
    {"a bullet item continues with a new item", u"- a\n", u"", 1, u"- a\n- \n", {}},
    {"Return on the new empty item leaves the list before the final line break", u"- a\n", u"", 2, u"- a\n\n\n", {}},
    {"an ordered item continues with the next number", u"1. word\n", u"", 1, u"1. word\n2. \n", {}},
    {"a closing parenthesis marker keeps its delimiter", u"7) word\n", u"", 1, u"7) word\n8) \n", {}},
    {"the largest marker cannot continue", u"999999999. word\n", u"", 1, u"",
     Refusal::invalidArgument("Ordered list continuation exceeds Markdown marker width")},
    {"a checked task splits into a checked and an unchecked item",
     u"- [x] done\n",
     u"do[]ne",
     1,
     u"- [x] do\n- [ ] ne\n",
     {}},
    {"a heading keeps its left half and the right half becomes a paragraph",
     u"# Title\n",
     u"Ti[]tle",
     1,
     u"# Ti\n\ntle\n",
     {}},
    {"a setext heading keeps its underline on the left half", u"Title\n===\n", u"Ti[]tle", 1, u"Ti\n===\n\ntle\n", {}},
    {"Return at the start of a heading keeps the heading", u"# Title\n", u"[]Title", 1, u"\n\n# Title\n", {}},
    {"a paragraph splits into two paragraphs",
     u"hello world\n\nnext\n",
     u"hello []world",
     1,
     u"hello&#32;\n\nworld\n\nnext\n",
     {}},
    {"a reference link keeps its definition elsewhere in the document",
     u"see [the site][s] now\n\n[s]: /x\n",
     u"see the site[] now",
     1,
     u"see [the site][s]\n\n&#32;now\n\n[s]: /x\n",
     {}},
    {"emphasis split in its middle closes and reopens",
     u"one *two three* four\n",
     u"one two[] three four",
     1,
     u"one *two*\n\n*&#32;three* four\n",
     {}},
    {"a range is replaced by the split", u"hello world\n", u"hel[lo wo]rld", 1, u"hel\n\nrld\n", {}},
    {"a nested item keeps its indentation", u"- a\n  - b\n", u"", 1, u"- a\n  - b\n  - \n", {}},
    {"an item in a quote keeps the quote marker", u"> - a\n", u"", 1, u"> - a\n> - \n", {}},
    {"a quote paragraph continues as a paragraph of the same quote", u"> ab\n", u"a[]b", 1, u"> a\n>\n> b\n", {}},
    {"a table cell refuses Return", u"| a | b |\n| - | - |\n| c | d |\n", u"[]c", 1, u"",
     Refusal::invalidArgument("Table cells are single-line; use the Table workspace")},
    {"a paragraph directly in a footnote has no supported container", u"x[^1]\n\n[^1]: note\n", u"no[]te", 1, u"",
     Refusal::invalidArgument("Paragraph has an unsupported container path")},
    {"an empty quote line at the end is left", u"> a\n>\n", u"", 1, u"> a\n\n\n", {}},
    {"an empty nested item leaves for the outer item's continuation",
     u"- a\n  - b\n  - \n",
     u"",
     1,
     u"- a\n  - b\n  \n  ",
     {}},
    {"an empty item followed by other content leaves the list for an empty paragraph", u"- a\n- \n\npara\n",
     u"a\n[]\npara", 1, u"- a\n\n\n\npara\n", {}},
    {"an empty quote line followed by other content leaves the quote for an empty paragraph",
     u"> a\n>\n\nText\n",
     u"a\n[]\nText",
     1,
     u"> a\n\n\n\nText\n",
     {}},
    {"Return at the start of a nested item's text puts an empty item before it",
     u"- first\n  - second\n",
     u"[]second",
     1,
     u"- first\n\n  - \n  - second\n",
     {}},
    {"a caret in a top-level code block breaks its line", u"```\nab\n```\n", u"a[]b", 1, u"```\na\nb\n```\n", {}},
    {"Return at the end of a paragraph before a code block leaves an empty paragraph between them",
     u"Run this:\n\n```\nx\n```\n",
     u"Run this:[]",
     1,
     u"Run this:\n\n\n\n```\nx\n```\n",
     {}},
    {"Return at the end of a paragraph before a table",
     u"Prices.\n\n| a |\n| - |\n| 1 |\n",
     u"Prices.[]",
     1,
     u"Prices.\n\n\n\n| a |\n| - |\n| 1 |\n",
     {}},
    {"Return at the start of a paragraph after a thematic break",
     u"a\n\n---\n\nAfter\n",
     u"[]After",
     1,
     u"a\n\n---\n\n\n\nAfter\n",
     {}},
    {"Return at the start of a paragraph after a quote", u"> a\n\nText\n", u"[]Text", 1, u"> a\n\n\n\nText\n", {}},
    {"Return at the start of a heading after front matter",
     u"---\nt: x\n---\n\n# H\n",
     u"[]H",
     1,
     u"---\nt: x\n---\n\n\n\n# H\n",
     {}},
    {"Return at the end of a quote paragraph before a list in the quote leaves an empty quoted paragraph",
     u"> a\n>\n> - b\n",
     u"a[]",
     1,
     u"> a\n> \n> \n> \n> - b\n",
     {}},
    {"Return at the start of a quote's first paragraph",
     u"> a\n> b\n>\n> - c\n",
     u"[]a",
     1,
     u"> \n> \n> a\n> b\n>\n> - c\n",
     {}},
    {"Return at the end of an item's text before its nested list leaves an empty line in the item",
     u"- first\n  - second\n",
     u"first[]",
     1,
     u"- first\n  \n  \n  \n  - second\n",
     {}},
    {"Return inside an autolink leaves the first half an autolink of its own text and the second plain",
     u"See <https://example.org/a> now.\n",
     u"https://exa[]mple",
     1,
     u"See <https://exa>\n\nmple.org/a now.\n",
     {}},
    {"Return inside an autolink's scheme leaves the first half plain and the second an autolink",
     u"See <https://example.org/a> now.\n",
     u"h[]ttps",
     1,
     u"See h\n\n<ttps://example.org/a> now.\n",
     {}},
    {"Return inside an autolink in a quote",
     u"> See <https://example.org/a> now.\n",
     u"https://exa[]mple",
     1,
     u"> See <https://exa>\n>\n> mple.org/a now.\n",
     {}},
};

// Gives each row and ending a session of its own, so no press sees text or history left by another
// row.
TEST(ReturnKeyTest, ReturnSplitsParagraphsAndContinuesContainers)
{
    for (const ReturnCase& test : returnCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            // Taken before the first press: it is both the state a refusal must preserve and the
            // base for counting history entries.
            const SessionSnapshot before(session);
            Refusal refusal;
            // Without a marked range the caret is the size of the writing text, the position after
            // its last character.
            TMBSlice range = test.range.empty()
                                 ? TMBSlice{session.visualMap()->text->size(), session.visualMap()->text->size()}
                                 : markedRange(session, test.range);
            // Stops at the first refusal, so the value compared below belongs to the press that
            // failed and a later press cannot overwrite it.
            for (int press = 0; press < test.presses && refusal.kind == Refusal::Kind::none; ++press) {
                refusal = refusalOf([&] { session.insertParagraph(range); });
                // The session itself says where the caret went. With "- a" and two presses, the
                // first makes "- " on a new line and puts the caret there, so the second acts on
                // an empty item and leaves the list.
                const std::uint64_t caret = session.visualSelectionSet().active.caret;
                range = {caret, caret};
            }
            EXPECT_EQ(refusal, test.refusal);
            // A row that expects a refusal ends here, after the check that text and history are
            // untouched.
            if (test.refusal.kind != Refusal::Kind::none) {
                EXPECT_TRUE(SessionSnapshot(session) == before);
                continue;
            }
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            // Each press must be one history entry, so that one undo takes back one Return; the
            // row with two presses adds two.
            EXPECT_EQ(session.buffer.history.size(), before.historySize + static_cast<std::size_t>(test.presses));
        }
    }
}

// Unlike ReturnCase, these rows have no refusal and no marked range: the presses start at the end
// of the writing text and must all succeed.
struct TypedAfterLeavingCase {
    const char* name;
    std::u16string_view before; // Return pressed at the end of its writing text, then a letter typed
    int presses;
    std::u16string_view after;
};

// Leaving the list alone gives "- a" and three line breaks, as the table above shows. The letter
// goes in before the last of them, so the result is "- a", an empty line, "x" and the final break.
// The last row starts without a final break and must not gain one after the "x".
const TypedAfterLeavingCase typedAfterLeavingCases[] = {
    {"a list", u"- a\n", 2, u"- a\n\nx\n"},
    {"an ordered list", u"1. a\n", 2, u"1. a\n\nx\n"},
    {"a task list", u"- [ ] a\n", 2, u"- [ ] a\n\nx\n"},
    {"a quote, on the third Return", u"> a\n", 3, u"> a\n\nx\n"},
    {"a quote's empty last line", u"> a\n>\n", 1, u"> a\n\nx\n"},
    {"a list in a document without a final line break", u"- a\n- b", 2, u"- a\n- b\n\nx"},
};

TEST(ReturnKeyTest, TextTypedAfterLeavingAContainerAtTheEndKeepsTheFinalLineBreak)
{
    for (const TypedAfterLeavingCase& test : typedAfterLeavingCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            // The position after the last character of the writing text; it is carried from press
            // to press and ends up as the place to type.
            std::uint64_t caret = session.visualMap()->text->size();
            for (int press = 0; press < test.presses; ++press) {
                session.insertParagraph({caret, caret});
                caret = session.visualSelectionSet().active.caret;
            }
            // Types at the caret the last Return left. A caret after the final line break would
            // put the "x" behind it and leave the document without one.
            session.replaceVisual({caret, caret}, u"x");
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
        }
    }
}

// Without a final line break in the document, the split adds the blank line between the halves and
// nothing after "tle".
TEST(ReturnKeyTest, AOneLineHeadingSplitsIntoHeadingAndParagraph)
{
    TMBLoftraSession session(u"# Title");
    session.insertParagraph(markedRange(session, u"Ti[]tle"));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"# Ti\n\ntle"));
}

TEST(ReturnKeyTest, OneLineListsContinueAndEndWithoutAFinalLineBreak)
{
    // Documents without any line break use LF for the lines they gain.
    TMBLoftraSession bullets(u"- a");
    // The writing text of "- a" is just "a", so offset 1 is its end.
    bullets.insertParagraph({1, 1});
    EXPECT_EQ(visible(bullets.buffer.text->view()), visible(u"- a\n- "));
    const std::uint64_t caret = bullets.visualSelectionSet().active.caret;
    // The caret now stands in the empty second item, so this press takes its marker away and
    // leaves a line break in its place.
    bullets.insertParagraph({caret, caret});
    EXPECT_EQ(visible(bullets.buffer.text->view()), visible(u"- a\n\n"));
    // The two presses are two entries, though the second one undoes part of what the first one
    // wrote.
    EXPECT_EQ(bullets.buffer.history.size(), 2u);

    TMBLoftraSession numbers(u"1. word");
    // "word" has four characters and "1. " is not counted, so offset 4 is the end of the item.
    numbers.insertParagraph({4, 4});
    EXPECT_EQ(visible(numbers.buffer.text->view()), visible(u"1. word\n2. "));
}

// Nothing is there to split, yet Return still writes two line breaks and puts the caret after
// both, at source offset 2.
TEST(ReturnKeyTest, ReturnInAnEmptyDocumentMakesAnEmptyLine)
{
    TMBLoftraSession session(u"");
    session.insertParagraph({0, 0});
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"\n\n"));
    EXPECT_EQ(session.buffer.selection.active.caret, 2u);
}

TEST(ReturnKeyTest, TheCaretFollowsTheSplitAndOneUndoTakesItBack)
{
    TMBLoftraSession session(u"1. word");
    session.insertParagraph({4, 4});
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"1. word\n2. "));
    // The buffer's selection counts source units, markers included: "1. word" is 7, the line break
    // 1 and "2. " 3, which makes 11, the end of the document. The press itself was given offset 4
    // in the writing text.
    EXPECT_EQ(session.buffer.selection.active.caret, 11u);
    // The new line and its number came in one revision, so a single undo must remove both.
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"1. word"));
}

// The writing text "ab" ends at 2, so a range up to 5 must be refused as a whole rather than cut
// to fit, even though its start is valid.
TEST(ReturnKeyTest, ASelectionBeyondTheWritingTextIsOutOfRange)
{
    TMBLoftraSession session(u"ab");
    const SessionSnapshot before(session);
    EXPECT_EQ(refusalOf([&] {
                  session.insertParagraph({1, 5});
              }),
              Refusal::outOfRange("paragraph selection exceeds projection"));
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

// Checks the Return at the start of a heading in two ways: by reading the written source again and
// by the live session's writing text.
TEST(ReturnKeyTest, ReturnAtTheStartOfAHeadingKeepsItsHeadingFace)
{
    TMBLoftraSession session(u"# Title\n");
    session.insertParagraph({0, 0});
    // A new session parses the source from nothing, so the heading found below cannot be a
    // leftover of the edited session's own state.
    const TMBLoftraSession reread(std::u16string(session.buffer.text->view()));
    // The empty lines above the heading are not blocks, so the heading is the root's one child.
    ASSERT_EQ(reread.parseResult()->root.children.size(), 1u);
    EXPECT_EQ(reread.parseResult()->root.children.front().kind, TMBBlockKind::heading);
    // The live writing text does show the added line, as a line break before the title.
    EXPECT_EQ(session.visualMap()->text->view(), u"\nTitle");
}

// Leaving a list works from its last item. Here "- b" follows the empty item, so taking the first
// one out is refused; an empty item with a paragraph after the list, as in the table above, is
// still the last of its list and may leave.
TEST(ReturnKeyTest, AnEmptyItemThatIsNotLastIsRefused)
{
    TMBLoftraSession session(u"- \n- b\n");
    const SessionSnapshot before(session);
    EXPECT_EQ(refusalOf([&] {
                  session.insertParagraph({0, 0});
              }),
              Refusal::invalidArgument("Exit Return currently requires a final empty list item"));
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

} // namespace
