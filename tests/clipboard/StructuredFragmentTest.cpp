/*
 * Exercises copying, replacing and pasting where tables, fenced code or block formulas are
 * involved. Most cases are table rows: a source document, the writing text with the selection in
 * square brackets, and either the expected text or the expected refusal. markedRange turns the
 * marked text into a range, the session acts on it, and the outcome is compared through visible().
 * Ranges count units of the writing text, not of the Markdown source.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;
using TMB::Testing::lineEndings;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::spanning;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;

namespace {

// In `range`, a tab separates the cells of a row, a line feed separates rows and blocks, and
// U+FFFC stands for a whole block formula. `markdown` and `text` are compared only when no refusal
// is expected.
struct CaptureCase {
    const char* name;
    std::u16string_view document;
    std::u16string_view range;
    std::u16string_view markdown;
    std::u16string_view text;
    Refusal refusal;
};

// A code body copied in part gets a new fence around the selected lines, with its information
// string kept; one copied whole keeps its own source, tildes included. Quote markers and list
// indentation are dropped, since the copy has to stand alone. Numeric references spell characters
// of the text: in the first case &#105; is "i", &#32; the space and &#120; the "x". A formula is
// one unit in the selection, but its body, x^2, in the plain text.
const CaptureCase captureCases[] = {
    {"a paragraph into a fenced code block",
     u"intro *x*\n\n```js\nline one\nline two\n```\n",
     u"[intro x\nline] one",
     u"&#105;ntro&#32;_&#120;_\n\n```js\nline\n```",
     u"intro x\nline",
     {}},
    {"a whole fenced block is its own source",
     u"a\n\n~~~ py\ncode\n~~~\n",
     u"[a\ncode]",
     u"&#97;\n\n~~~ py\ncode\n~~~\n",
     u"a\ncode",
     {}},
    {"a fenced block in a list item is re-fenced",
     u"- item\n\n  ```\n  code\n  ```\n",
     u"[item\ncode]",
     u"&#105;te&#109;\n\n```\ncode\n```",
     u"item\ncode",
     {}},
    {"a whole table with pipes in its cells",
     u"x\n\n| a\\|b | `c\\|d` |\n| :-: | --- |\n| e | f |\n",
     u"[x\na|b\tc|d\ne\tf]",
     u"&#120;\n\n| &#97;\\|&#98; | `c\\|d` |\n| :---: | --- |\n| &#101; | &#102; |\n",
     u"x\na|b\tc|d\ne\tf",
     {}},
    {"inside one cell", u"| abc | d |\n| --- | --- |\n", u"a[b]c", u"&#98;", u"b", {}},
    {"from one cell into the next", u"| abc | def |\n| --- | --- |\n", u"a[bc\tde]f", u"", u"",
     Refusal::invalidArgument(
         "Partial cross-cell transfer has no unambiguous table body; use plain text or Table Workspace")},
    {"across a thematic break", u"a\n\n---\n\n```\nc\n```\n", u"[a\n\nc]", u"", u"",
     Refusal::invalidArgument("Structured clipboard selection crosses unsupported content or an unowned separator")},
    {"a block formula in a quote loses the markers",
     u"> $$\n> x^2\n> $$\n\nafter",
     u"[\uFFFC\naf]ter",
     u"$$\nx^2\n$$\n\n&#97;&#102;",
     u"x^2\naf",
     {}},
};

TEST(StructuredFragment, CapturesWholeBlocksAndTheirNeighbours)
{
    for (const CaptureCase& test : captureCases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        std::optional<TMBWritingFragment> fragment;
        const Refusal refusal =
            refusalOf([&] { fragment = session.captureVisualFragment(spanning(markedRange(session, test.range))); });
        EXPECT_EQ(refusal, test.refusal);
        // A refused capture leaves `fragment` empty, so the checks below would have nothing to
        // read.
        if (test.refusal.kind != Refusal::Kind::none)
            continue;
        ASSERT_TRUE(fragment);
        EXPECT_EQ(visible(fragment->markdown), visible(test.markdown));
        EXPECT_EQ(visible(fragment->text), visible(test.text));
    }
}

TEST(StructuredFragment, ParagraphsAloneAreNotStructured)
{
    // The writing text is "a", "b" and "c" on three lines, so [0, 3) covers the paragraph and the
    // heading, and the code body starts at 4. An empty result leaves such a selection to the
    // ordinary capture.
    const TMBLoftraSession session(u"a\n\n# b\n\n```\nc\n```\n");
    EXPECT_FALSE(session.captureStructuredFragment(spanning({0, 3})));
    // Ending at the line feed before the code block does not touch it.
    EXPECT_FALSE(session.captureStructuredFragment(spanning({0, 4})));
}

// A bare pipe would end the table cell, so it gains a backslash. Outside code, `\|` is already an
// escaped pipe and stays as it is. Inside a code span the backslash is content: it is doubled and
// the pipe gets its own, so one backslash before a pipe becomes three.
TEST(StructuredFragment, TableInlineEscapesPipes)
{
    EXPECT_EQ(visible(tableInline(u"a|b")), visible(u"a\\|b"));
    EXPECT_EQ(visible(tableInline(u"a\\|b")), visible(u"a\\|b"));
    EXPECT_EQ(visible(tableInline(u"`x|y`")), visible(u"`x\\|y`"));
    EXPECT_EQ(visible(tableInline(u"`x\\|y`")), visible(u"`x\\\\\\|y`"));
}

// An empty `typed` deletes the selection, and an empty pair of brackets in `range` marks a caret.
// `after` is the whole source afterwards, not read when a refusal is expected.
struct ReplaceCase {
    const char* name;
    std::u16string_view document;
    std::u16string_view range;
    std::u16string_view typed;
    std::u16string_view after;
    Refusal refusal;
};

// Deleting a whole block leaves the blank lines on both sides, hence four line feeds between "a"
// and "b". Two typed lines become two paragraphs, whether typed with \n or \r\n, and inside a
// quote each new line gets its marker. A selection running from one paragraph over a whole table
// into the next joins the two: "ab" and "cd" become "aZd". Ending inside the table is refused,
// because it would leave a broken row.
const ReplaceCase replaceCases[] = {
    {"a whole table replaced by a word", u"a\n\n| x |\n| --- |\n| y |\n\nb", u"a\n[x\ny]\nb", u"w", u"a\n\nw\n\nb", {}},
    {"a whole table deleted", u"a\n\n| x |\n| --- |\n\nb", u"a\n[x]\nb", u"", u"a\n\n\n\nb", {}},
    {"a block formula deleted", u"a\n\n$$\nx\n$$\n\nb", u"a\n[\uFFFC]\nb", u"", u"a\n\n\n\nb", {}},
    {"a block formula replaced by a word", u"a\n\n$$\nx\n$$\n\nb", u"a\n[\uFFFC]\nb", u"w", u"a\n\nw\n\nb", {}},
    {"a block formula replaced by two lines",
     u"a\n\n$$\nx\n$$\n\nb",
     u"a\n[\uFFFC]\nb",
     u"v\r\nw",
     u"a\n\nv\n\nw\n\nb",
     {}},
    {"a quote's only block formula deleted", u"a\n\n> $$\n> x\n> $$\n", u"a\n[\uFFFC]", u"", u"a\n\n> \n", {}},
    {"a quote's only block formula replaced by a word",
     u"a\n\n> $$\n> x\n> $$\n",
     u"a\n[\uFFFC]",
     u"w",
     u"a\n\n> w\n",
     {}},
    {"two lines over a quote's only block formula", u"> $$\n> x\n> $$\n", u"[\uFFFC]", u"v\nw", u"> v\n> \n> w\n", {}},
    {"a block formula beside other blocks of an item", u"- a\n\n  $$\n  x\n  $$\n", u"a\n[\uFFFC]", u"w", u"",
     Refusal::invalidArgument("Whole block Formula deletion requires a root or single-formula Quote owner")},
    {"typing inside a code body", u"```\ncode\n```\n", u"co[]de", u"X", u"```\ncoXde\n```\n", {}},
    {"a code body in a quote keeps its markers",
     u"> ```\n> one\n> two\n> ```\n",
     u"one[\n]two",
     u"\n\n",
     u"> ```\n> one\n> \n> two\n> ```\n",
     {}},
    {"from a paragraph over a table into the next", u"ab\n\n| x |\n| --- |\n\ncd", u"a[b\nx\nc]d", u"Z", u"aZd", {}},
    {"part of a table and a paragraph", u"ab\n\n| x | y |\n| --- | --- |\n", u"a[b\nx]", u"Z", u"",
     Refusal::invalidArgument("Mixed block edits must enclose complete tables or code bodies")},
};

TEST(StructuredFragment, ReplacesSelectionsOverTablesAndCode)
{
    for (const ReplaceCase& test : replaceCases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.document)};
        // Taken before the edit, so that a refused replacement can be shown to have left the
        // session as it was.
        const SessionSnapshot before(session);
        const TMBSlice range = markedRange(session, test.range);
        const Refusal refusal = refusalOf([&] { session.replaceVisual(range, std::u16string(test.typed)); });
        EXPECT_EQ(refusal, test.refusal);
        if (test.refusal.kind != Refusal::Kind::none) {
            EXPECT_TRUE(SessionSnapshot(session) == before);
            continue;
        }
        EXPECT_EQ(visible(*session.buffer.text), visible(test.after));
    }
}

TEST(StructuredFragment, AStructuredPasteIntoAnEmptyDocument)
{
    // The payload has no final line feed; the result ends its closing fence with one and adds a
    // blank line.
    TMBLoftraSession session(u"");
    session.pasteVisualFragment(spanning({0, 0}), u"```\nx\n```");
    EXPECT_EQ(visible(*session.buffer.text), visible(u"```\nx\n```\n\n"));
}

TEST(StructuredFragment, AStructuredPasteSplitsAHeading)
{
    for (const std::u16string_view ending : lineEndings) {
        SCOPED_TRACE(visible(ending));
        TMBLoftraSession session(withLineEnding(u"## Title ##\n", ending));
        // The caret falls between "Ti" and "tle". The first half keeps the opening and closing
        // hashes and the second becomes a plain paragraph. The table is pasted with \n but must
        // take on the document's own line endings.
        session.pasteVisualFragment(spanning({2, 2}), u"| a |\n| --- |\n");
        EXPECT_EQ(visible(*session.buffer.text),
                  visible(withLineEnding(u"## Ti ##\n\n| a |\n| --- |\n\ntle\n", ending)));
    }
}

// A heading beside a code block is refused although each is valid Markdown, and a code block
// cannot go into a table cell, which holds only inline text.
TEST(StructuredFragment, UnsupportedStructuredPayloads)
{
    TMBLoftraSession session(u"ab");
    EXPECT_EQ(refusalOf([&] {
                  session.pasteVisualFragment(spanning({1, 1}), u"# h\n\n```\nx\n```");
              }),
              Refusal::invalidArgument("Structured clipboard payload contains unsupported containers or definitions"));
    TMBLoftraSession table(u"| a |\n| --- |\n");
    EXPECT_EQ(refusalOf([&] {
                  table.pasteVisualFragment(spanning({0, 0}), u"```\nx\n```");
              }),
              Refusal::invalidArgument("Structured paste requires a writing destination or a compatible code body"));
}

} // namespace

namespace {

TEST(StructuredFragment, TheCodeBodyEditItselfStillTakesOnlyRootBlocks)
{
    // The writing replacement edits a nested block through an isolated copy; the body edit it uses
    // refuses a nested block given to it directly.
    TMBLoftraSession session(u"> ```\n> code\n> ```");
    EXPECT_EQ(refusalOf([&] {
                  session.replaceCodeBlock({2, 2}, u"x");
              }),
              Refusal::invalidArgument("Code editing currently supports root code blocks"));
    // The writing text is "code" and "para" on two lines, so [2, 7) starts inside the code body
    // and ends after "pa".
    TMBLoftraSession crossing(u"```\ncode\n```\n\npara");
    EXPECT_EQ(refusalOf([&] {
                  crossing.replaceCodeBlock({2, 7}, u"x");
              }),
              Refusal::invalidArgument("Code editing cannot cross a block boundary"));
}

} // namespace
