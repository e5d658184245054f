#include "TMBCore/session/TMBSession.h"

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
    std::u16string_view typed;
    std::u16string_view after; // empty when refused
    Refusal refusal;
};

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
            if (refusal.kind != Refusal::Kind::none) {
                EXPECT_TRUE(SessionSnapshot(session) == before);
                continue;
            }
            EXPECT_EQ(visible(*session.buffer.text), visible(withLineEnding(test.after, ending)));
            EXPECT_EQ(session.buffer.history.cursor(), before.cursor + 1);
            const std::uint64_t typedLength = test.typed == u"\r\n" ? 1 : test.typed.size();
            EXPECT_EQ(session.visualSelectionSet().active.caret, range.begin + typedLength);
            ASSERT_TRUE(session.undo());
            EXPECT_EQ(visible(*session.buffer.text), visible(before.text));
        }
    }
}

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

TEST(CodeBlockBodiesTest, AnUnclosedFenceIsClosedOnlyWhenItsBodyWouldEndIt)
{
    TMBLoftraSession session(u"```\nab");
    session.replaceCodeBlock(markedRange(session, u"a[]b"), u"x");
    EXPECT_EQ(visible(*session.buffer.text), visible(u"```\naxb")) << "no closing fence is added to a body edit";
}

} // namespace
