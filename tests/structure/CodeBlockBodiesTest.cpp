/*
 * Checks that an edit inside a code block rewrites that block and keeps the document around it,
 * with replaceVisual as the general entry and replaceCodeBlock called directly for its own
 * answers. The table test runs each edit under different line endings, then checks source,
 * history, caret and undo, or, for a refusal, that the session equals its snapshot. Another test
 * places the block among other blocks and compares the result with a fresh session while watching
 * the count of full parses. Marked ranges are resolved before the edit, because the edit changes
 * the projection they refer to.
 */
#include "TMBCore/session/TMBSession.h"

#include "support/ParseResultDifference.h"
#include "support/VisualMapDump.h"
#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::lineEndings;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;

namespace {

struct CodeCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view range;  // the writing text around the range, marked by [ and ]
    // Empty for a deletion. A line break may be typed as LF or CR LF whatever the document uses,
    // since withLineEnding is not applied to this field.
    std::u16string_view typed;
    std::u16string_view after; // empty when refused
    Refusal refusal;
};

// Typed text can collide with the block's own syntax. A body line of three backticks would close a
// three-backtick fence, so both fences grow to four. A break typed between a and b of "    ab"
// needs four spaces before b, or b would fall out of the indented block. In an empty fenced block
// the letter needs a line of its own, because text right after the opening fence would be its info
// string.
const CodeCase codeCases[] = {
    {"typing in a fenced block changes only its body",
     u"```js\ncode\n```\n\nafter",
     u"co[]de",
     u"X",
     u"```js\ncoXde\n```\n\nafter",
     {}},
    {"typing in an indented block keeps its indentation",
     u"    code\n\nafter",
     u"co[]de",
     u"*",
     u"    co*de\n\nafter",
     {}},
    {"a line break in a fenced block is the block's line ending",
     u"```\nab\n```",
     u"a[]b",
     u"\n",
     u"```\na\nb\n```",
     {}},
    {"a line break in an indented block indents the new line", u"    ab\n", u"a[]b", u"\n", u"    a\n    b\n", {}},
    {"a CR LF typed into a block becomes the block's line ending",
     u"```\nab\n```",
     u"a[]b",
     u"\r\n",
     u"```\na\nb\n```",
     {}},
    {"a body line of three backticks grows both fences to four",
     u"```\nab\n```",
     u"[ab]",
     u"```",
     u"````\n```\n````",
     {}},
    {"text in an empty fenced block gets a line of its own", u"```\n```", u"[]", u"x", u"```\nx\n```", {}},
    {"deleting across lines of a block", u"~~~\nab\ncd\n~~~", u"a[b\nc]d", u"", u"~~~\nad\n~~~", {}},
    {"a block in a quote is edited through an isolated copy and keeps its markers",
     u"> ```\n> code\n> ```",
     u"co[]de",
     u"x",
     u"> ```\n> coxde\n> ```",
     {}},
    {"a range out of a block into a paragraph is refused", u"```\ncode\n```\n\npara", u"co[de\npa]ra", u"x", u"",
     Refusal::invalidArgument("Mixed block edits must enclose complete tables or code bodies")},
};

TEST(CodeBlockBodiesTest, EditsInsideARootCodeBlockRewriteOnlyItsBody)
{
    for (const CodeCase& test : codeCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const TMBSlice range = markedRange(session, test.range);
            const SessionSnapshot before(session);
            const Refusal refusal = refusalOf([&] { session.replaceVisual(range, std::u16string(test.typed)); });
            EXPECT_EQ(refusal, test.refusal);
            // The row's after is empty when refused, so the text checks below must be skipped.
            if (refusal.kind != Refusal::Kind::none) {
                EXPECT_TRUE(SessionSnapshot(session) == before);
                continue;
            }
            EXPECT_EQ(visible(*session.buffer.text), visible(withLineEnding(test.after, ending)));
            // One step further means the edit is a single history entry, even where it also
            // rewrote both fences.
            EXPECT_EQ(session.buffer.history.cursor(), before.cursor + 1);
            // The writing text holds a line break as one unit, so a typed CR LF moves the caret by
            // 1, not 2. Other rows use their plain length: 3 for three backticks, 0 for a
            // deletion, which leaves the caret at range.begin.
            const std::uint64_t typedLength = test.typed == u"\r\n" ? 1 : test.typed.size();
            EXPECT_EQ(session.visualSelectionSet().active.caret, range.begin + typedLength);
            ASSERT_TRUE(session.undo());
            EXPECT_EQ(visible(*session.buffer.text), visible(before.text));
        }
    }
}

// Among other blocks, an edit in a code block reads only that block again: the parse it leaves was made
// without a parse of the whole text, and it and its projection are the ones a fresh session makes of the
// same text.
TEST(CodeBlockBodiesTest, EditsAmongOtherBlocksRereadOnlyTheCodeBlock)
{
    struct Case {
        const char* name;
        std::u16string_view range; // the writing text around the range, marked by [ and ]
        std::u16string_view typed;
        std::u16string_view after; // the code block as it is written afterwards
    };
    // The blank line at the end is needed by the indented cases: an indented line directly below
    // "Text." would continue that paragraph instead of starting code.
    const std::u16string_view around = u"Intro with a [link](u.md).\n\n- item\n\nText.\n\n";
    const std::u16string_view code = u"```js\nlet a;\n\nlet b;\n```\n";
    const std::u16string_view indented = u"    one\n    two\n";
    const std::u16string_view tail = u"\n| a |\n|---|\n\nEnd.\n";
    // The body has two breaks between its statements. The Backspace row removes one and leaves
    // "let b;" on the next line, while the Return row adds a third.
    const Case fencedCases[] = {
        {"a letter", u"let[] a", u"x", u"```js\nletx a;\n\nlet b;\n```\n"},
        {"Return", u"let a;[]", u"\n", u"```js\nlet a;\n\n\nlet b;\n```\n"},
        {"Backspace joining lines", u"let a;[\n]", u"", u"```js\nlet a;\nlet b;\n```\n"},
        {"a body line that grows the fences", u"[let b;]", u"```", u"````js\nlet a;\n\n```\n````\n"},
    };
    // Return after "one" leaves a line of only four spaces, which shows that a new line is
    // indented even when it has no text yet.
    const Case indentedCases[] = {
        {"a letter in indented code", u"o[]ne", u"x", u"    oxne\n    two\n"},
        {"Return in indented code", u"one[]", u"\n", u"    one\n    \n    two\n"},
    };
    // In a lambda a failed ASSERT returns from this one call, so the remaining cases still run.
    const auto run = [&](const Case& test, std::u16string_view block) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session(std::u16string(around) + std::u16string(block) + std::u16string(tail));
        const TMBSlice range = markedRange(session, test.range);
        const std::uint64_t fullParses = session.fullParses();
        ASSERT_NO_THROW(session.replaceVisual(range, std::u16string(test.typed)));
        EXPECT_EQ(visible(*session.buffer.text),
                  visible(std::u16string(around) + std::u16string(test.after) + std::u16string(tail)));
        EXPECT_EQ(session.fullParses(), fullParses);
        const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
        EXPECT_EQ(TMB::Testing::firstDifference(*fresh.parseResult(), *session.parseResult()), "");
        EXPECT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()), TMB::Testing::dumpVisualMap(*fresh.visualMap()));
    };
    for (const Case& test : fencedCases)
        run(test, code);
    for (const Case& test : indentedCases)
        run(test, indented);
}

// Two answers are told apart: false for a valid range that lies in no code block, here inside
// "para", and an exception for a range that ends beyond the projection.
TEST(CodeBlockBodiesTest, ARangeOutsideCodeBlocksIsNotTaken)
{
    TMBLoftraSession session(u"para\n\n```\ncode\n```");
    const SessionSnapshot before(session);
    EXPECT_FALSE(session.replaceCodeBlock({1, 2}, u"x"));
    EXPECT_TRUE(SessionSnapshot(session) == before);
    EXPECT_EQ(refusalOf([&] {
                  session.replaceCodeBlock({2, 100}, u"x");
              }),
              Refusal::outOfRange("code edit exceeds projection"));
}

// An open fence runs to the end of the document, so the block is valid as it stands and a letter
// in its body gives no reason to write a closing fence.
TEST(CodeBlockBodiesTest, AnUnclosedFenceIsClosedOnlyWhenItsBodyWouldEndIt)
{
    TMBLoftraSession session(u"```\nab");
    session.replaceCodeBlock(markedRange(session, u"a[]b"), u"x");
    EXPECT_EQ(visible(*session.buffer.text), visible(u"```\naxb")) << "no closing fence is added to a body edit";
}

} // namespace
