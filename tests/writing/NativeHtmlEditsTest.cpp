#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::EditCase;
using TMB::Testing::expectWritingEdits;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;

namespace {

const Refusal useSource = Refusal::invalidArgument("Use Source to change inline HTML structure");

const EditCase htmlEdits[] = {
    {"a letter typed inside emphasis HTML", u"a <em>bc</em> d", u"a b[]c d", u"x", u"a <em>bxc</em> d", {}},
    {"a star typed inside it stays literal", u"a <em>bc</em> d", u"a b[]c d", u"*", u"a <em>b\\*c</em> d", {}},
    {"typing inside strong HTML in a heading",
     u"# a <strong>bc</strong>",
     u"a b[]c",
     u"x",
     u"# a <strong>bxc</strong>",
     {}},
    {"typing far from the span is escaped too", u"a <em>bc</em> d", u"a bc [d]", u"_e_", u"a <em>bc</em> \\_e\\_", {}},
    {"typing right after the span's text stays inside", u"a <em>bc</em> d", u"a bc[] d", u"x", u"a <em>bcx</em> d", {}},
    {"deleting all of the span's text leaves an empty span",
     u"a <em>bc</em> d",
     u"a [bc] d",
     u"",
     u"a <em></em> d",
     {}},
    {"a range from a word into the span crosses a tag", u"a <em>bc</em> d", u"[a b]c d", u"x", u"", useSource},
    {"a range out of the span crosses a tag", u"a <em>bc</em> d", u"a b[c d]", u"", u"", useSource},
    {"two lines pasted into the paragraph", u"a <em>bc</em> d", u"a b[]c d", u"x\ny", u"", useSource},
    {"two lines typed at the start of a heading with a span keep the heading", u"# <em>a</em> b\n\nnext", u"[]a b",
     u"x\ny", u"", useSource},
    {"a range from another paragraph into the span", u"x\n\na <em>bc</em> d", u"[x\na b]c d", u"z", u"", useSource},
    {"a paragraph with other raw HTML has no spans",
     u"a <em>bc</em> <b>d</b>",
     u"a[] <em>",
     u"x",
     u"ax <em>bc</em> <b>d</b>",
     {}},
};

TEST(NativeHtmlEditsTest, TextInsideInlineHtmlEmphasisIsEditedWithItsTagsKept)
{
    expectWritingEdits(htmlEdits);
}

TEST(NativeHtmlEditsTest, QueriesSayWhereSpansAre)
{
    struct Case {
        const char* name;
        std::u16string_view range;
        bool intersects;
        bool inBlock;
    };
    const Case cases[] = {
        {"a caret inside the span", u"a b[]c d\nnext", true, true},
        {"a caret at the span's end", u"a bc[] d\nnext", true, true},
        {"a caret outside the span in its paragraph", u"a[] bc d\nnext", false, true},
        {"a range in the next paragraph", u"a bc d\nn[ex]t", false, false},
        {"a range that ends at the span's start", u"[a ]bc d\nnext", false, true},
    };
    const TMBLoftraSession session(u"a <em>bc</em> d\n\nnext");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBSlice range = markedRange(session, test.range);
        EXPECT_EQ(detail::nativeHtmlIntersects(session, range), test.intersects);
        EXPECT_EQ(detail::nativeHtmlWritingBlock(session, range), test.inBlock);
    }
    const TMBLoftraSession plain(u"a *bc* d");
    EXPECT_FALSE(detail::nativeHtmlWritingBlock(plain, {3, 3}));
}

} // namespace
