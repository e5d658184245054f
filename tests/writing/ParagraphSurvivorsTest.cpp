/*
 * Checks what a multiline paste keeps of the blocks it cuts into: the source left on each side of
 * the range, the stretch of source to be rewritten and the line ending that closed it. A table of
 * marked ranges runs under each line ending and compares either those results or the refusal, with
 * the session snapshotted around the call. The remaining tests take an empty document and then the
 * internal helpers: links listed at shifted offsets, paragraphs accepted or rejected by their
 * inline content, and visual runs matched between two maps.
 */
#include "TMBCore/writing/TMBWriting.h"
#include "TMBCore/writing/WritingInternal.h"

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

struct SurvivorCase {
    const char* name;
    std::u16string_view source; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view range;  // the writing text around the range, marked by [ and ]
    std::u16string_view before;
    std::u16string_view after;
    // In accepted rows a trailing line break here also means that the result must report a line
    // ending. Refused rows leave this and both survivors empty, since they are not read.
    std::u16string_view rewritten; // the source the paste rewrites
    Refusal refusal;
};

// Survivors are source, not visible text, so each side has to stand by itself: cutting ab *cd* ef
// after the c closes the emphasis on the left as *c* and opens it again on the right as *d*. Text
// that loses its heading mark needs the same care, since a leading hyphen would then open a list.
const SurvivorCase survivorCases[] = {
    {"a caret inside a paragraph", u"ab *cd* ef\n\nnext", u"ab c[]d", u"ab *c*", u"*d* ef", u"ab *cd* ef\n", {}},
    {"a range from the paragraph's start", u"abc\n\nnext", u"[ab]c", u"", u"c", u"abc\n", {}},
    {"a range to the paragraph's end", u"abc\n\nnext", u"a[bc]", u"a", u"", u"abc\n", {}},
    {"a range from a paragraph into a heading", u"abc\n\n# Head", u"a[bc\nHe]ad", u"a", u"ad", u"abc\n\n# Head", {}},
    {"a heading text that would start a list is escaped",
     u"abc\n\n# - item",
     u"a[bc\n]- item",
     u"a",
     u"&#45; item",
     u"abc\n\n# - item",
     {}},
    {"a range across a code block", u"abc\n\n```\ncode\n```\n\ndef", u"a[bc\ncode\nd]ef", u"", u"", u"",
     Refusal::invalidArgument("Multiline paste across containers is not supported")},
    {"a range in a list item", u"- item", u"it[]em", u"", u"", u"",
     Refusal::invalidArgument("Multiline paste currently supports root paragraphs and headings")},
    {"the blank slot of an empty list item", u"- a\n-\n- b", u"a\n[]\nb", u"", u"", u"",
     Refusal::invalidArgument("Multiline paste into empty containers is not supported")},
};

TEST(ParagraphSurvivorsTest, WhatSurvivesOnBothSidesOfAPastedRange)
{
    for (const SurvivorCase& test : survivorCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            const TMBLoftraSession session(withLineEnding(test.source, ending));
            const TMBSlice range = markedRange(session, test.range);
            const SessionSnapshot before(session);
            TMBParagraphSurvivors survivors;
            // The result is assigned inside the callable, so after a refusal survivors still holds
            // its initial value; the checks on it therefore come after the early continue.
            EXPECT_EQ(refusalOf([&] { survivors = TMBExtractParagraphSurvivors(session, range); }), test.refusal);
            EXPECT_TRUE(SessionSnapshot(session) == before) << "the session is never changed";
            if (test.refusal.kind != Refusal::Kind::none)
                continue;
            EXPECT_EQ(visible(survivors.before), visible(withLineEnding(test.before, ending)));
            EXPECT_EQ(visible(survivors.after), visible(withLineEnding(test.after, ending)));
            const std::u16string_view source = session.buffer.text->view();
            // The range indexes the source, whose offsets shift with the line ending, so the slice
            // is compared by its text and not by fixed numbers.
            EXPECT_EQ(visible(source.substr(survivors.range.begin, survivors.range.end - survivors.range.begin)),
                      visible(withLineEnding(test.rewritten, ending)));
            // The table is written with LF, so the closing break is looked for before conversion.
            // The row rewriting abc and its break expects the ending in use; the one rewriting up
            // to a heading at the document's end expects none.
            const bool closed = !test.rewritten.empty() && test.rewritten.back() == u'\n';
            EXPECT_EQ(visible(survivors.lineEnding), closed ? visible(ending) : "");
        }
    }
}

TEST(ParagraphSurvivorsTest, APasteIntoAnEmptyDocumentAppendsAtTheEnd)
{
    const TMBLoftraSession empty(u"");
    const TMBParagraphSurvivors survivors = TMBExtractParagraphSurvivors(empty, {0, 0});
    EXPECT_EQ(survivors.range, (TMBSlice{0, 0}));
    EXPECT_TRUE(survivors.before.empty() && survivors.after.empty() && survivors.lineEnding.empty());
}

TEST(ParagraphSurvivorsTest, LinksAreProvedWithTheirShiftedPlaces)
{
    // The link spans source offsets 10 to 28: ten digits come first, then four units of text and
    // fourteen of destination and title. Inserting three units at 10 pushes its start to 13, while
    // inserting them at 28 leaves its end alone.
    const TMBLoftraSession session(u"0123456789[ab](dest \"title\")");
    const TMBBlock& paragraph = session.parseResult()->root.children.front();
    const auto links = detail::ordinaryLinks(paragraph, {.position = 10, .delta = 3});
    ASSERT_EQ(links.size(), 1U);
    EXPECT_EQ(links[0].kind, TMBInlineKind::link);
    EXPECT_EQ(links[0].outer.begin, 13U) << "a link starting at the insertion moves";
    EXPECT_EQ(links[0].destination, u"dest");
    EXPECT_EQ(links[0].title, u"title");
    const auto unmoved = detail::ordinaryLinks(paragraph, {.position = 28, .delta = 3});
    EXPECT_EQ(unmoved[0].outer.end, 28U) << "a link ending at the insertion keeps its end";
}

TEST(ParagraphSurvivorsTest, OnlyOrdinaryParagraphsAndPlainRunsSurviveTheProof)
{
    struct Case {
        const char* name;
        std::u16string_view source;
        bool ordinary;
    };
    const Case cases[] = {
        {"plain with faces and links", u"a *b* [c](u) `d`", true},
        {"an image", u"a ![i](p.png)", false},
        {"raw HTML", u"a <span>b</span>", false},
        {"inline math", u"a $x$", false},
        {"an image inside emphasis", u"*a ![i](p.png)*", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.source)};
        EXPECT_EQ(detail::ordinaryParagraphSupported(session.parseResult()->root.children.front()), test.ordinary);
    }

    const TMBLoftraSession image(u"a ![i](p.png) b");
    const TMBVisualMap& map = *image.visualMap();
    // The same map stands on both sides, so a difference in text cannot cause the rejection; the
    // image inside the range does. The first two units, the letter and the blank before the image,
    // pass.
    EXPECT_FALSE(detail::sameOrdinarySurvivors(map, map, {0, map.text->size()}, {0, map.text->size()}, {}))
        << "an image placeholder is never an ordinary survivor";
    EXPECT_TRUE(detail::sameOrdinarySurvivors(map, map, {0, 2}, {0, 2}, {}));
}

} // namespace
