/*
 * Edits blank lines inside list items and quotes, where the writing view shows an empty paragraph
 * for two lines of source: one that separates and one that is the paragraph itself. Two tables of
 * whole edits go through expectWritingEdits. The other tests call eraseOwnedSeparator,
 * emptyWritingSelection and replaceOwnedMultiline directly and also pin when these decline, by
 * returning false or no gap, so that a different edit can take the input. Ranges are written as
 * writing text with brackets, which markedRange turns into offsets of an already built session.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <optional>

using namespace TMB::Loftra;
using TMB::Testing::EditCase;
using TMB::Testing::expectWritingEdits;
using TMB::Testing::markedRange;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;

namespace {

// An item and a quote with three blank lines of their own between two lines of text: the writing view
// shows them as "a", three empty paragraphs, "b".
constexpr std::u16string_view blankItemLines = u"- a\n  \n  \n  \n  \n  \n  \n  \n  b";
// Seven prefixed lines stand between the two texts: the 2nd, 4th and 6th are the empty paragraphs,
// the others separate. The trailing space after each marker matters, since a bare marker is
// treated differently below.
constexpr std::u16string_view blankQuoteLines = u"> a\n> \n> \n> \n> \n> \n> \n> \n> b";

// Erasing one line feed of the writing text takes two source lines away, the empty paragraph and
// one separator, so seven blank lines become five. The three item rows end in the same source
// although they erase different line feeds, because the lines they remove are alike. In the last
// row nothing follows the blank paragraph, and all three blank lines go.
const EditCase separatorErasures[] = {
    {"deleting the line feed between two blank item lines",
     blankItemLines,
     u"a\n\n[\n]\nb",
     u"",
     u"- a\n  \n  \n  \n  \n  \n  b",
     {}},
    {"deleting the line feed between an item's text and its blank line",
     blankItemLines,
     u"a[\n]\n\n\nb",
     u"",
     u"- a\n  \n  \n  \n  \n  \n  b",
     {}},
    {"deleting the line feed before the item's last text",
     blankItemLines,
     u"a\n\n\n[\n]b",
     u"",
     u"- a\n  \n  \n  \n  \n  \n  b",
     {}},
    {"deleting the line feed between two blank quote lines",
     blankQuoteLines,
     u"a\n[\n]\n\nb",
     u"",
     u"> a\n> \n> \n> \n> \n> \n> b",
     {}},
    {"deleting the line feed before a quote's last blank line", u"> a\n> \n> \n> \n", u"a[\n]", u"", u"> a\n", {}},
};

TEST(BlankParagraphsTest, DeletingTheLineFeedNextToABlankContainerLineRemovesThatLine)
{
    expectWritingEdits(separatorErasures);
}

// Each row breaks one condition of the owned separator: it must lie inside a container, next to a
// blank line carrying that container's full prefix, and the range must be exactly one line feed.
TEST(BlankParagraphsTest, SeparatorsThatAreNotAContainersOwnAreLeftToOtherEdits)
{
    struct Case {
        const char* name;
        std::u16string_view document;
        std::u16string_view range;
    };
    const Case cases[] = {
        {"between two root paragraphs", u"a\n\nb", u"a[\n]b"},
        {"between two items' text and slot", u"- a\n-\n- b", u"a[\n]\nb"},
        {"a blank quote line without the quote's own prefix", u"> a\n>\n>\n>\n", u"a[\n]"},
        {"more than the line feed", blankItemLines, u"a\n\n[\n\n]b"},
        {"text, not a line feed", blankItemLines, u"[a]\n\n\n\nb"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.document)};
        const TMBSlice range = markedRange(session, test.range);
        TMBSelectionSet target;
        target.spans = {range};
        target.active = {range.begin, range.end};
        // The snapshot is taken after the target is built and just before the call, so it proves
        // that declining leaves the session as it was.
        const SessionSnapshot before(session);
        EXPECT_FALSE(detail::eraseOwnedSeparator(session, target, session.buffer.selection));
        EXPECT_TRUE(SessionSnapshot(session) == before);
    }
}

// A gap needs both ends of the range on blank lines of one container. There are three outcomes: a
// gap, no gap, or a refusal when the range starts on a blank line but ends right before the item's
// text.
TEST(BlankParagraphsTest, ARunOfBlankLinesOfOneOwnerIsAGap)
{
    struct Case {
        const char* name;
        std::u16string_view document;
        std::u16string_view range;
        std::optional<TMBSlice> source; // nothing: no gap
        Refusal refusal;
    };
    const Case cases[] = {
        {"two blank item lines", blankItemLines, u"a\n[\n]\n\nb", TMBSlice{9, 15}, {}},
        {"three blank item lines", blankItemLines, u"a\n[\n\n]\nb", TMBSlice{9, 21}, {}},
        {"three blank quote lines", blankQuoteLines, u"a\n[\n\n]\nb", TMBSlice{9, 21}, {}},
        {"the last blank line and the item's text", blankItemLines, u"a\n[\n\n\n]b", std::nullopt,
         Refusal::invalidArgument("Selected blank paragraphs do not share their actual owner")},
        {"starting at text", blankItemLines, u"a[\n\n]\n\nb", std::nullopt, {}},
        {"holding text", blankItemLines, u"a\n[\n\n\nb]", std::nullopt, {}},
        {"blank lines of the document are no container's", u"a\n\n\n\n\n\nb", u"a\n[\n]\nb", std::nullopt, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.document)};
        const TMBSlice range = markedRange(session, test.range);
        TMBSelectionSet selection;
        selection.spans = {range};
        selection.active = {range.begin, range.end};
        std::optional<detail::EmptyWritingGap> gap;
        // When the call throws, gap is never assigned and stays empty, so the refusal row also
        // passes the check for no gap.
        EXPECT_EQ(refusalOf([&] { gap = detail::emptyWritingSelection(session, selection); }), test.refusal);
        ASSERT_EQ(gap.has_value(), test.source.has_value());
        if (!gap)
            continue;
        EXPECT_EQ(gap->source.begin, test.source->begin);
        EXPECT_EQ(gap->source.end, test.source->end);
        // The slot sits at the first blank paragraph of the run, not at its end.
        EXPECT_EQ(gap->slot.position, test.source->begin);
        EXPECT_TRUE(gap->slot.owner->kind == TMBBlockKind::listItem ||
                    gap->slot.owner->kind == TMBBlockKind::blockQuote);
    }
}

TEST(BlankParagraphsTest, SeveralTypedLinesInAnItemBecomeParagraphsOfTheItem)
{
    // Typed lines go through the fragment paste as one revision, on a blank line of the item or in its text.
    struct Case {
        const char* name;
        std::u16string_view document;
        std::uint64_t caret;
    };
    const Case cases[] = {
        {"on a blank line of the item", blankItemLines, 2},
        {"at the start of the item's second paragraph", u"- a\n  \n  b\n", 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.document)};
        TMBSelectionSet caret;
        caret.active = {test.caret, test.caret};
        // The expected text is copied before the edit, because the session's map is about to
        // change.
        std::u16string expected(detail::mapOf(session).text->view());
        expected.insert(test.caret, u"x\ny");
        const std::uint64_t revision = session.buffer.revision;
        // The CR LF counts as one line feed in the writing text, so the caret moves by 3, not 4.
        // One root child afterwards means that the new paragraphs stayed in the list and did not
        // split it.
        ASSERT_TRUE(detail::replaceOwnedMultiline(session, caret, u"x\r\ny", session.buffer.selection));
        EXPECT_EQ(session.buffer.revision, revision + 1);
        EXPECT_EQ(visible(detail::mapOf(session).text->view()), visible(expected));
        EXPECT_EQ(session.visualSelectionSet().active.caret, test.caret + 3);
        EXPECT_EQ(detail::rootOf(session).children.size(), 1u);
    }
}

TEST(BlankParagraphsTest, OneTypedLineOrARootParagraphIsLeftToOtherEdits)
{
    TMBLoftraSession session{std::u16string(blankItemLines)};
    TMBSelectionSet caret;
    caret.active = {2, 2};
    // A single line is declined even on a blank item line that would take two; below, two lines
    // are declined because the caret is in a paragraph of the root.
    EXPECT_FALSE(detail::replaceOwnedMultiline(session, caret, u"x", session.buffer.selection));
    TMBLoftraSession root(u"abc");
    caret.active = {1, 1};
    EXPECT_FALSE(detail::replaceOwnedMultiline(root, caret, u"x\ny", root.buffer.selection));
}

// The first typed line joins the text before the caret and the last one the text after it, with a
// prefixed blank line between them: "it|em" with two lines gives "ita" and "bem". On a blank item
// line the first typed line fills the empty paragraph, so three empty paragraphs become x, y and
// two empty ones. Over the three selected quote lines, none is left.
const EditCase typedLines[] = {
    {"two lines typed into an item's text",
     u"- item\n\nnext",
     u"it[]em",
     u"a\nb",
     u"- ita\n  \n  bem\n\nnext",
     {}},
    {"two lines typed into a quote's text",
     u"> quote\n\nnext",
     u"qu[]ote",
     u"a\r\nb",
     u"> qua\n> \n> bote\n\nnext",
     {}},
    {"two lines typed at a blank item line",
     blankItemLines,
     u"a\n[]\n\n\nb",
     u"x\ny",
     u"- a\n  \n  x\n  \n  y\n  \n  \n  \n  \n  \n  b",
     {}},
    {"two lines typed over blank quote lines",
     blankQuoteLines,
     u"a\n[\n\n]\nb",
     u"x\ny",
     u"> a\n> \n> x\n> \n> y\n> \n> b",
     {}},
};

TEST(BlankParagraphsTest, SeveralTypedLinesInAContainerArePastedInsideIt)
{
    expectWritingEdits(typedLines);
}

} // namespace
