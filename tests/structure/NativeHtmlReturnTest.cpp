// Return in paragraphs and headings whose emphasis is written as inline HTML: the span the Return
// touches becomes Markdown, every other span keeps its tags byte for byte, and the split is one revision.

#include "TMBCore/session/TMBSession.h"

#include "structure/StructureCases.h"
#include "support/ParseResultDifference.h"
#include "support/VisualMapDump.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

struct HtmlReturnCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view range;  // marked in the writing text
    std::u16string_view after;  // the halves are written by the fragment writer, edge letters as references
};

const HtmlReturnCase htmlReturnCases[] = {
    {"Return inside an emphasis span writes its halves as Markdown", u"<em>ab</em> c\n", u"a[]b",
     u"_&#97;_\n\n_&#98;_&#32;&#99;\n"},
    {"a later span moves to the new paragraph untouched", u"ab <strong>cd</strong>\n", u"a[]b cd",
     u"&#97;\n\n&#98;&#32;<strong>cd</strong>\n"},
    {"an earlier span stays untouched", u"<em>a</em> bc\n", u"a b[]c", u"<em>a</em>&#32;&#98;\n\n&#99;\n"},
    {"a strong span after the caret leaves the heading", u"# Ti <strong>x</strong>\n", u"T[]i x",
     u"# &#84;\n\n&#105;&#32;<strong>x</strong>\n"},
    {"a list item continues with the span in the new item", u"- ab <em>c</em>\n", u"a[]b c",
     u"- &#97;\n- &#98;&#32;<em>c</em>\n"},
    {"a quote stays one quote with a marker line between the halves", u"> ab <em>c</em>\n", u"a[]b c",
     u"> &#97;\n>\n> &#98;&#32;<em>c</em>\n"},
};

TEST(NativeHtmlReturnTest, TouchedSpansBecomeMarkdownAndTheOthersKeepTheirTags)
{
    for (const HtmlReturnCase& test : htmlReturnCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const SessionSnapshot before(session);
            const TMBSlice range = markedRange(session, test.range);
            const Refusal refusal = refusalOf([&] { session.insertParagraph(range); });
            expectOutcome(session, before, refusal, {}, withLineEnding(test.after, ending));
        }
    }
}

// Among other blocks the split re-reads only its own paragraph, and the session it leaves is the one a
// fresh parse of its text gives.
TEST(NativeHtmlReturnTest, ASplitAmongOtherBlocksReadsAsAFreshParse)
{
    const std::u16string before = u"Intro <strong>i</strong>.\n\n";
    const std::u16string after = u"\nOutro <em>o</em>.\n";
    for (const HtmlReturnCase& test : htmlReturnCases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session(before + std::u16string(test.before) + after);
        const TMBSlice range = markedRange(session, test.range);
        const std::uint64_t fullParses = session.fullParses();
        session.insertParagraph(range);
        EXPECT_EQ(visible(*session.buffer.text), visible(before + std::u16string(test.after) + after));
        EXPECT_EQ(session.fullParses(), fullParses);
        const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
        EXPECT_EQ(firstDifference(*fresh.parseResult(), *session.parseResult()), "");
        EXPECT_EQ(dumpVisualMap(*session.visualMap()), dumpVisualMap(*fresh.visualMap()));
    }
}

TEST(NativeHtmlReturnTest, TheCaretStartsTheNewParagraph)
{
    TMBLoftraSession session(u"ab <strong>cd</strong>\n");
    session.insertParagraph(markedRange(session, u"a[]b cd"));
    EXPECT_EQ(session.visualMap()->text->view(), u"a\nb cd");
    EXPECT_EQ(session.visualSelectionSet().active.caret, 2u);
    EXPECT_TRUE(session.visualSelectionSet().spans.empty());
}

} // namespace
