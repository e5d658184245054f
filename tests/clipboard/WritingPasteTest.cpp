/*
 * Pastes Markdown fragments into sessions and checks the resulting source, the refusals, undo and
 * the caret. Each table row runs once per line ending: the document and the expected source are
 * converted to it while the fragment stays as written, so pasted breaks have to take on the
 * document's ending. A successful paste must be one revision and one undo step, and a refused one
 * must leave the session equal to its earlier snapshot. The later tests carry a copied fragment
 * into a second session, follow the caret, and call writingFramedLines directly.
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

// `range` marks a place in the writing text, whereas `document`, `fragment` and `after` are
// Markdown source.
struct PasteCase {
    const char* name;
    std::u16string_view document; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view range;
    std::u16string_view fragment;
    std::u16string_view after; // empty when refused
    Refusal refusal;
};

// References in a fragment are read as characters and written back plainly where they can be:
// big&#32; at offset 6 of "hello world" gives "hello big world". With several paragraphs, the
// first joins the text before the caret and the last joins the text after it, so one and two
// pasted between a and b give aone and twob. A line break in a level-2 heading turns it into the
// underlined form, which Markdown has only for levels 1 and 2; from level 3 on the paste is
// refused.
const PasteCase pasteCases[] = {
    {"a plain word at a caret", u"hello world", u"hello []world", u"big&#32;", u"hello big world", {}},
    {"a copied emphasis into a root paragraph",
     u"hello  world",
     u"hello [] world",
     u"_&#98;i&#103;_",
     u"hello *big* world",
     {}},
    {"a word over a selection", u"hello big world", u"hello [big] world", u"small", u"hello small world", {}},
    {"a link and an image", u"ab", u"a[]b", u"[x](/u) ![i](p.png)", u"a[x](/u) ![i](p.png)b", {}},
    {"a formula", u"ab", u"a[]b", u"$x$", u"a$x$b", {}},
    {"two paragraphs into a root paragraph", u"ab\n", u"a[]b", u"one\n\ntwo", u"aone\n\ntwob\n", {}},
    {"into an empty document", u"", u"[]", u"word", u"word", {}},
    {"into the empty item of a list", u"- a\n- \n", u"a\n[]", u"x *y*", u"- a\n- x *y*\n", {}},
    {"into a blank quote line after a quoted paragraph, which it stays apart from",
     u"> a\n>\n",
     u"a\n[]",
     u"one\n\ntwo",
     u"> a\n>\n> one\n> \n> two\n",
     {}},
    {"into an empty item without a blank after its marker", u"- a\n-\n", u"a\n[]", u"x", u"- a\n- x\n", {}},
    {"into a quoted paragraph", u"> hello world", u"hello []world", u"big&#32;", u"> hello big world", {}},
    {"into a listed paragraph",
     u"- hello world",
     u"hello []world",
     u"*big*&#32;",
     u"- hello *big* world",
     {}},
    {"into a heading", u"## Title", u"Ti[]tle", u"x", u"## Tixtle", {}},
    {"a soft break into a level-2 heading makes it setext",
     u"## Title\n",
     u"Ti[]tle",
     u"a\nb",
     u"Tia\nbtle\n---\n",
     {}},
    {"a soft break into a level-3 heading", u"### Title", u"Ti[]tle", u"a\nb", u"",
     Refusal::invalidArgument("ATX headings of level 3 or greater cannot retain inline line breaks")},
    {"a heading fragment is not a writing fragment", u"ab", u"a[]b", u"# Title", u"",
     Refusal::invalidArgument("Clipboard Markdown must contain root writing paragraphs only")},
    {"an empty fragment", u"ab", u"a[]b", u"", u"", Refusal::invalidArgument("Clipboard writing fragment is empty")},
    {"an emphasis inside a word", u"ab", u"a[]b", u"_&#120;_", u"a*x*b", {}},
    {"over blank lines of a quote",
     u"> a\n> \n> \n> \n> \n> \n> \n> \n> b",
     u"a\n[\n]\n\nb",
     u"_x_",
     u"> a\n> \n> _x_\n> \n> \n> \n> b",
     {}},
    {"inline HTML in the paragraph keeps its tags", u"a <em>b</em> c", u"a[] b c", u"x", u"ax <em>b</em> c", {}},
    {"untouched reference links survive",
     u"[a][r] x , [b][r]\n\n[r]: /u",
     u"a x [], b",
     u"_&#122;_",
     u"[a][r] x *z*, [b][r]\n\n[r]: /u",
     {}},
    {"a table into a paragraph splits it",
     u"ab\n",
     u"a[]b",
     u"| x |\n| --- |\n| y |\n",
     u"a\n\n| x |\n| --- |\n| y |\n\nb\n",
     {}},
    {"a fragment in the middle of a word", u"An example.\n", u"An exa[]mple.", u"Use *this* with\n\n`code` here",
     u"An exaUse *this* with\n\n`code` heremple.\n", {}},
    {"a stretch that needs its edge escaped", u"ab", u"a[]b", u"\\# x", u"a# xb", {}},
    {"a table on the empty line of a quote",
     u"> a\n> \n",
     u"a\n[]",
     u"| x |\n| --- |\n",
     u"> a\n> | x |\n> | --- |\n> \n> \n",
     {}},
};

TEST(WritingPaste, PastesFragmentsWhereTheyLand)
{
    for (const PasteCase& test : pasteCases)
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.document, ending));
            // Taken before the paste, because it serves both outcomes: a refusal must leave the
            // session equal to it, and undo must bring its text back.
            const SessionSnapshot before(session);
            const TMBSlice range = markedRange(session, test.range);
            const Refusal refusal = refusalOf([&] { session.pasteVisualFragment(spanning(range), test.fragment); });
            EXPECT_EQ(refusal, test.refusal);
            if (test.refusal.kind != Refusal::Kind::none) {
                EXPECT_TRUE(SessionSnapshot(session) == before);
                // A refused row made no edit, so there is no new revision to count and nothing to
                // undo.
                continue;
            }
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            // Exactly one revision, however many paragraphs or blocks the fragment brings, and the
            // single undo below must reverse all of it.
            EXPECT_EQ(session.buffer.revision, before.revision + 1);
            ASSERT_TRUE(session.undo());
            EXPECT_EQ(visible(session.buffer.text->view()), visible(before.text));
        }
}

TEST(WritingPaste, ACopiedFragmentPastedBackShowsTheSamePieces)
{
    const std::u16string document =
        u"Some *faced* and **strong** text with [a link](/x \"t\"), ![img](p.png) and $x^2$.";
    const TMBLoftraSession source(document);
    // The slice is measured in the writing text, where the image and the formula take one
    // character each, so its end is smaller than the length of the document source.
    const TMBSlice all{0, source.visualMap()->text->size()};
    const std::optional<TMBWritingFragment> fragment = source.captureVisualFragment(spanning(all));
    ASSERT_TRUE(fragment);
    TMBLoftraSession target(u"before after");
    // Offset 7 is just after the space in "before ". The pasted text therefore fills 7 to 7 +
    // all.end in the target, which is the range compared below.
    target.pasteVisualFragment(spanning({7, 7}), fragment->markdown);
    // The comparison is between pieces and not between sources, so the Markdown may be spelled
    // differently as long as it shows the same text, faces, links and objects.
    const std::vector<WritingPiece> selected = writingPieces(source, {all}, {.inlineReferences = true});
    EXPECT_TRUE(writingMatches(selected, target, {7, 7 + all.end}, false)) << visible(target.buffer.text->view());
}

TEST(WritingPaste, TheCaretEndsAfterThePastedText)
{
    TMBLoftraSession session(u"hello world");
    session.pasteVisualFragment(spanning({6, 6}), u"big&#32;");
    const TMBSelectionSet caret = session.visualSelectionSet();
    EXPECT_TRUE(caret.spans.empty());
    // The caret counts writing text: it starts at 6 and moves past "big ", four characters, to 10.
    // The five source characters of &#32; count as one space.
    EXPECT_EQ(caret.active.caret, 10u);
}

// The prefix goes after each line break and never before the first line, so text without a break
// is unchanged. CR LF counts as one break, and breaks are rewritten to the given ending. Blank
// lines get the prefix too, as does the empty line after a final break, which is why "a\n" ends in
// the two spaces.
TEST(WritingPaste, FramedLines)
{
    EXPECT_EQ(visible(writingFramedLines(u"ab", u"> ", u"\n")), visible(u"ab"));
    EXPECT_EQ(visible(writingFramedLines(u"", u"> ", u"\n")), visible(u""));
    EXPECT_EQ(visible(writingFramedLines(u"a\r\nb", u"> ", u"\n")), visible(u"a\n> b"));
    EXPECT_EQ(visible(writingFramedLines(u"a\n\nb", u"> ", u"\r\n")), visible(u"a\r\n> \r\n> b"));
    EXPECT_EQ(visible(writingFramedLines(u"a\n", u"  ", u"\n")), visible(u"a\n  "));
}

} // namespace
