/*
 * Checks what a session gives when part of its writing text is copied: a fragment with a Markdown
 * form and a plain text form, or a refusal. Table rows build a fresh session from Markdown, turn a
 * bracketed picture of the writing text into a slice with markedRange, and compare the outcome
 * with the row. Offsets and marks count in the writing text, where markup is gone, not in the
 * Markdown source. A second table puts such marks through writingCaptureContext alone, to show
 * which blocks a selection may begin and end in.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::spanning;
using TMB::Testing::visible;

namespace {

// When `refusal` has a kind other than none, `markdown` and `text` are never read, so refused rows
// leave them empty.
struct CopyCase {
    const char* name;
    std::u16string_view document;
    std::u16string_view range; // the writing text around the selection, marked by [ and ]
    std::u16string_view markdown;
    std::u16string_view text;
    Refusal refusal;
};

// Outside code, the first and last characters of copied text become numeric references, which
// Markdown cannot read as markup where they meet their new neighbours. In the first row the
// selection is offsets 6 to 9; b is 98 and g is 103, hence _&#98;i&#103;_. A paragraph selected
// whole yields its own source instead, so its asterisks stay. U+FFFC in a range is the single
// character that an image or formula occupies in the writing text.
const CopyCase copyCases[] = {
    {"a word inside emphasis", u"Hello *big* world", u"Hello [big] world", u"_&#98;i&#103;_", u"big", {}},
    {"a whole paragraph is its own source",
     u"Hello *big* world",
     u"[Hello big world]",
     u"Hello *big* world",
     u"Hello big world",
     {}},
    {"a part of a paragraph starts and ends with references",
     u"Hello world",
     u"Hel[lo wo]rld",
     u"&#108;o w&#111;",
     u"lo wo",
     {}},
    {"two whole paragraphs keep the blank line",
     u"one *a*\n\ntwo\n",
     u"[one a\ntwo]",
     u"one *a*\n\ntwo",
     u"one a\ntwo",
     {}},
    {"the middle of one paragraph to the end of the next",
     u"alpha\n\nbeta",
     u"al[pha\nbeta]",
     u"&#112;h&#97;\n\n&#98;et&#97;",
     u"pha\nbeta",
     {}},
    {"a heading is copied as a paragraph", u"# Title", u"[Title]", u"&#84;itl&#101;", u"Title", {}},
    {"a reference link travels with an inline destination",
     u"see [x][r]\n\n[r]: /u \"t\"",
     u"[see x]",
     u"&#115;ee&#32;[&#120;](<&#47;u> \"t\")",
     u"see x",
     {}},
    {"an image gives its Markdown in both forms",
     u"a ![alt](p.png) b",
     u"a [\uFFFC] b",
     u"![alt](p.png)",
     u"![alt](p.png)",
     {}},
    {"an inline formula gives its source and its body", u"a $x^2$ b", u"a [\uFFFC] b", u"$x^2$", u"x^2", {}},
    {"only the line feed between two paragraphs is empty", u"one\n\ntwo", u"one[\n]two", u"", u"",
     Refusal::invalidArgument("Clipboard writing fragment is empty")},
    {"a code span keeps its backticks", u"use ``a`b`` now", u"use [a`b] now", u"``a`b``", u"a`b", {}},
    {"strong and emphasis nest in table order", u"***both*** x", u"[both] x", u"**_&#98;ot&#104;_**", u"both", {}},
    {"a link selected whole keeps its own closing",
     u"go [there](http://x.org \"T\") now",
     u"go [there] now",
     u"[&#116;her&#101;](http://x.org \"T\")",
     u"there",
     {}},
    {"a footnote reference cannot travel", u"a[^1] b\n\n[^1]: note", u"[a1 b]", u"", u"",
     Refusal::invalidArgument("This inline extension cannot be transferred as a writing fragment")},
    {"a typed object character is refused", u"a \uFFFC b", u"[a \uFFFC b]", u"", u"",
     Refusal::invalidArgument("A literal object character cannot substitute for an image asset")},
};

TEST(WritingCopy, CopiesWhatWasSelected)
{
    for (const CopyCase& test : copyCases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        std::optional<TMBWritingFragment> fragment;
        // The fragment is declared outside the lambda so that it outlives the call.
        const Refusal refusal =
            refusalOf([&] { fragment = session.captureVisualFragment(spanning(markedRange(session, test.range))); });
        EXPECT_EQ(refusal, test.refusal);
        if (test.refusal.kind != Refusal::Kind::none)
            continue;
        // Ends the whole test when no fragment came back, since the comparisons below dereference
        // the optional.
        ASSERT_TRUE(fragment);
        EXPECT_EQ(visible(fragment->markdown), visible(test.markdown));
        EXPECT_EQ(visible(fragment->text), visible(test.text));
    }
}

TEST(WritingCopy, ACaretCopiesNothing)
{
    const TMBLoftraSession session(u"hello");
    // The range 2 to 2 is empty and gives an empty optional, not a refusal. Selecting only the
    // line feed between two paragraphs, by contrast, is refused as an empty fragment.
    EXPECT_FALSE(session.captureVisualFragment(spanning({2, 2})));
}

TEST(WritingCopy, ACopiedHeadingIsNeverItsSource)
{
    // The writing text is just Title, so 0 to 5 covers the whole block. A whole paragraph would be
    // copied as its source, but a heading's source starts with #, and pasteVisualFragment accepts
    // root writing paragraphs only.
    const TMBLoftraSession session(u"## Title ##\n");
    const std::optional<TMBWritingFragment> fragment = session.captureVisualFragment(spanning({0, 5}));
    ASSERT_TRUE(fragment);
    EXPECT_FALSE(fragment->markdown.starts_with(u"#"));
}

struct ContextCase {
    const char* name;
    std::u16string_view document;
    std::u16string_view range;
    bool accepted;
};

// What counts is the blocks the selection meets, not what else the document holds: paragraphs far
// below a table are accepted, while a selection with one end in a table cell is refused.
const ContextCase captureContextCases[] = {
    {"from a root paragraph into a list item", u"intro\n\n- item", u"in[tro\nit]em", true},
    {"inside a quoted paragraph", u"> quoted text", u"quo[ted] text", true},
    {"into a table cell", u"intro\n\n| a | b |\n| - | - |\n| c | d |", u"in[tro\na]", false},
    {"into a code block", u"intro\n\n```\ncode\n```", u"in[tro\nco]de", false},
    {"into a footnote definition", u"a[^1]\n\n[^1]: note text", u"note [text]", false},
    {"across paragraphs far below a table", u"| a | b |\n| - | - |\n| c | d |\n\nintro\n\nmore\n\none\n\ntwo",
     u"o[ne\ntw]o", true},
    {"from a table cell into the paragraph after it", u"intro\n\n| a | b |\n| - | - |\n| c | dd |\n\nafter",
     u"d[d\naf]ter", false},
    {"from a quoted paragraph into the next quote", u"> one\n\n> two", u"o[ne\ntw]o", true},
};

TEST(WritingCopy, CaptureContextAcceptsParagraphsAndTheirOwnSeparators)
{
    for (const ContextCase& test : captureContextCases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        // The captured context is dropped, because only whether the call refuses matters here.
        const Refusal refusal = refusalOf([&] { writingCaptureContext(session, {markedRange(session, test.range)}); });
        EXPECT_EQ(refusal.kind == Refusal::Kind::none, test.accepted) << refusal;
    }
}

TEST(WritingCopy, U0000AtAPieceEdgeIsNotWrittenAsTheReferenceOfZero)
{
    // The length 3 is passed because a string built from the pointer alone would stop at the
    // U+0000. The expected reference is 65533, the replacement character, and the middle character
    // stays literal.
    EXPECT_EQ(visible(writingLiteral(std::u16string(u"\0ab", 3))), visible(u"&#65533;a&#98;"));
    EXPECT_EQ(visible(writingLiteral(std::u16string(u"ab\0", 3))), visible(u"&#97;b&#65533;"));
    const TMBLoftraSession session(std::u16string(u"x\0y", 3));
    // The slice 1 to 2 holds only the U+0000, which has no reference of its own to come back from,
    // so the capture must refuse.
    const Refusal refusal = refusalOf([&] { session.captureVisualFragment(spanning({1, 2})); });
    EXPECT_EQ(refusal, Refusal::invalidArgument(
                           "Clipboard capture cannot preserve the selected glyphs, styles, links and images"));
}

} // namespace
