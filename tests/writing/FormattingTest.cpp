/*
 * Applies faces and code spans to ranges of the writing text and compares the Markdown that
 * results. Tables drive formatVisualSelectionSet from end to end, and separate tests reach the
 * layers below it: FaceMarkdownWriter, which turns runs of text and faces into Markdown, and
 * FaceRewrite, which accepts a proposed source only if nothing but the expected faces changed. Two
 * tests compare a session whose text is held in pieces with one holding it as a single string.
 * Ranges are offsets in the writing text, so they stay valid after formatting.
 */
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

// Builds a selection from ordered ranges. The active selection stretches from the first to the
// last of them, and a backward one has its anchor at the end.
TMBSelectionSet spansSet(std::vector<TMBSlice> spans, bool backward = false)
{
    TMBSelectionSet set;
    // An empty list must return here, as front and back may not be called on it.
    if (spans.empty())
        return set;
    set.active = backward ? TMBSelection{spans.back().end, spans.front().begin}
                          : TMBSelection{spans.front().begin, spans.back().end};
    // The move comes last because the active selection is read from the same vector.
    set.spans = std::move(spans);
    return set;
}

// An empty range becomes a caret without spans, not a span of length zero; the "a caret only" row
// depends on this to be refused for want of visible characters.
TMBSelectionSet rangeSet(TMBSlice range)
{
    if (range.begin == range.end) {
        TMBSelectionSet caret;
        caret.active = {range.begin, range.begin};
        return caret;
    }
    return spansSet({range});
}

// The range is matched against what the writer reads, not the Markdown: two paragraphs are one
// line feed apart there, and an image or a formula is the single character U+FFFC.
struct FormatCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view range;  // the writing text around the range, the range marked by [ and ]
    TMBInlineKind kind;
    std::u16string_view after; // empty when the command is refused
    Refusal refusal;
};

// Character references appear where a delimiter could not open or close otherwise. In "x(a)y" the
// stars would stand between a letter and a parenthesis, where Markdown does not let them open; x
// written as &#120; ends in a semicolon, which is punctuation, so they open. A space just inside
// the stars becomes &#32; for a similar reason. Rows within one word use a star for emphasis, and
// those across blocks use underscores. Code spans take a longer fence when the text holds a
// backtick, and inner spaces when it starts with one.
const FormatCase formatCases[] = {
    {"bold on a word", u"two words", u"two [words]", TMBInlineKind::strong, u"two **words**", {}},
    {"italic wraps with a single star", u"two words", u"two [words]", TMBInlineKind::emphasis, u"two *words*", {}},
    {"strikethrough and highlight wrap with their delimiters",
     u"a b c",
     u"a [b] c",
     TMBInlineKind::strikethrough,
     u"a ~~b~~ c",
     {}},
    {"highlight", u"a b c", u"a [b] c", TMBInlineKind::highlight, u"a ==b== c", {}},
    {"exactly a strong node's content unwraps it",
     u"a **bold** c",
     u"a [bold] c",
     TMBInlineKind::strong,
     u"a bold c",
     {}},
    {"a partly bold selection becomes bold",
     u"a **bo**ld c",
     u"a [bold] c",
     TMBInlineKind::strong,
     u"a **bold** c",
     {}},
    {"bold inside a word", u"abc", u"a[b]c", TMBInlineKind::strong, u"a**b**c", {}},
    {"italic inside a word needs references around underscores or stars",
     u"abc",
     u"a[b]c",
     TMBInlineKind::emphasis,
     u"a*b*c",
     {}},
    {"bold over two paragraphs leaves no character reference",
     u"hello world\n\nfoo bar",
     u"hello [world\nfoo] bar",
     TMBInlineKind::strong,
     u"hello **world**\n\n**foo** bar",
     {}},
    {"bold over two list items keeps the markers",
     u"- one two\n- three four",
     u"one [two\nthree] four",
     TMBInlineKind::strong,
     u"- one **two**\n- **three** four",
     {}},
    {"bold over punctuation next to a letter needs a reference only on that side",
     u"x(a)y\n\nz",
     u"x[(a)y\nz]",
     TMBInlineKind::strong,
     u"&#120;**(a)y**\n\n**z**",
     {}},
    {"a rebuilt paragraph keeps its punctuation plain",
     u"Hello, you! It works: yes (really).\n\nNext: one; two.",
     u"Hello, you! It works: [yes (really).\nNext]: one; two.",
     TMBInlineKind::strong,
     u"Hello, you! It works: **yes (really).**\n\n**Next**: one; two.",
     {}},
    {"an escape from the file stays as it was",
     u"a \\* b & c\n\nd",
     u"a * b & [c\nd]",
     TMBInlineKind::strong,
     u"a \\* b & **c**\n\n**d**",
     {}},
    {"a star and an underscore of the file stay plain",
     u"5 * 3 = 15 and snake_case x\n\ny",
     u"5 * 3 = 15 and snake_case [x\ny]",
     TMBInlineKind::emphasis,
     u"5 * 3 = 15 and snake_case _x_\n\n_y_",
     {}},
    {"strikethrough from a heading into a paragraph",
     u"# Title: the end\n\nNext, more.",
     u"Title: the [end\nNext], more.",
     TMBInlineKind::strikethrough,
     u"# Title: the ~~end~~\n\n~~Next~~, more.",
     {}},
    {"italic across three list levels",
     u"- one, two\n  - three; four\n    - five (six)",
     u"one, [two\nthree; four\nfive] (six)",
     TMBInlineKind::emphasis,
     u"- one, _two_\n  - _three; four_\n    - _five_ (six)",
     {}},
    {"strong that must touch punctuation inside a word takes one reference seam",
     u"**one two, three.**",
     u"one[ two], three.",
     TMBInlineKind::strong,
     u"**one** tw&#111;**, three.**",
     {}},
    {"bold in a heading", u"# Title here", u"Title [here]", TMBInlineKind::strong, u"# Title **here**", {}},
    {"a link in the range is rebuilt around its new faces",
     u"see [the site](http://x.org) now\n\nnext",
     u"see the [site now\nnext]",
     TMBInlineKind::strong,
     u"see [the **site**](http://x.org)**&#32;now**\n\n**next**",
     {}},
    {"a caret only", u"two words", u"two []words", TMBInlineKind::strong, u"",
     Refusal::invalidArgument("Select visible characters to format")},
    {"only a line feed", u"one\n\ntwo", u"one[\n]two", TMBInlineKind::strong, u"",
     Refusal::invalidArgument("Select visible characters, not paragraph separators")},
    {"inside a table cell", u"| a | b |\n|---|---|\n| cell | x |", u"[cell]", TMBInlineKind::strong, u"",
     Refusal::invalidArgument("Range formatting requires actual writing paragraphs or headings")},
    {"a wiki link in the range", u"a [[Wiki]] b", u"[a Wiki] b", TMBInlineKind::strong, u"",
     Refusal::invalidArgument("Selected inline container is not supported by range formatting")},
    {"an inline formula in the range", u"a $x^2$ b", u"[a \uFFFC] b", TMBInlineKind::emphasis, u"",
     Refusal::invalidArgument("Selected inline container is not supported by range formatting")},
    {"a kind that is not a face", u"two words", u"two [words]", TMBInlineKind::link, u"",
     Refusal::invalidArgument("unsupported inline format")},
    {"code on plain text", u"a word b", u"a [word] b", TMBInlineKind::codeSpan, u"a `word` b", {}},
    {"an escaped backtick is code without its backslash", u"a wo\\`rd b", u"a [wo`rd] b", TMBInlineKind::codeSpan,
     u"a ``wo`rd`` b", {}},
    {"an escaped star and a character reference become the characters they show", u"a \\*&#99; b", u"a [*c] b",
     TMBInlineKind::codeSpan, u"a `*c` b", {}},
    {"code over a link would lose the link", u"a [b](/u) c", u"a [b] c", TMBInlineKind::codeSpan, u"",
     Refusal::invalidArgument("Inline code formatting would change displayed text")},
    {"code on text holding a backtick", u"a b`c d", u"a [b`c] d", TMBInlineKind::codeSpan, u"a ``b`c`` d", {}},
    {"code on text starting with a backtick gets inner spaces",
     u"a `b c",
     u"a [`b] c",
     TMBInlineKind::codeSpan,
     u"a `` `b `` c",
     {}},
    {"exactly a code span's content removes it", u"a `x*y` b", u"a [x*y] b", TMBInlineKind::codeSpan, u"a x*y b", {}},
    {"removed code keeps only the escape its text needs", u"a `*x*` b", u"a [*x*] b", TMBInlineKind::codeSpan,
     u"a \\*x* b", {}},
    {"code over emphasis", u"a *b* c", u"[a b] c", TMBInlineKind::codeSpan, u"",
     Refusal::invalidArgument("Inline code formatting would change displayed text")},
    {"code over an image", u"a ![alt](i.png) b", u"[a \uFFFC] b", TMBInlineKind::codeSpan, u"",
     Refusal::invalidArgument("Image objects are edited through Markdown source, not inline formatting")},
    {"code over a line feed", u"one\n\ntwo", u"o[ne\ntw]o", TMBInlineKind::codeSpan, u"",
     Refusal::invalidArgument("Inline code is single-line; use a fenced code block for multiple lines")},
    {"code in a table cell escapes a pipe once",
     u"| a\\|b | c |\n|---|---|\n| 1 | 2 |",
     u"[a|b]",
     TMBInlineKind::codeSpan,
     u"| `a\\|b` | c |\n|---|---|\n| 1 | 2 |",
     {}},
};

// Each row must either refuse and leave the session equal to its snapshot, or keep the read text,
// the selected range and a single revision that one undo reverts.
TEST(FormattingTest, FormattingCommandsChangeTheMarkdownAsLittleAsACarefulWriterWould)
{
    for (const FormatCase& test : formatCases) {
        // Both the source and the expected result are converted, so a rewrite that inserts a bare
        // LF into a CR LF document fails.
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const TMBSlice range = markedRange(session, test.range);
            const SessionSnapshot before(session);
            // A copy, since formatting replaces the map; it is compared after the command to show
            // that no visible character changed.
            const std::u16string writing(session.visualMap()->text->view());
            const Refusal refusal = refusalOf([&] { session.formatVisualSelectionSet(rangeSet(range), test.kind); });
            EXPECT_EQ(refusal, test.refusal);
            // A refused row has no resulting source, so the checks below do not apply to it.
            if (refusal.kind != Refusal::Kind::none) {
                EXPECT_TRUE(SessionSnapshot(session) == before) << "a refusal changed the session";
                continue;
            }
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            EXPECT_EQ(visible(session.visualMap()->text->view()), visible(writing)) << "formatting changed the text";
            EXPECT_EQ(session.buffer.revision, before.revision + 1);
            EXPECT_EQ(session.visualSelectionSet().spans, std::vector<TMBSlice>{range});
            ASSERT_TRUE(session.undo());
            EXPECT_EQ(visible(session.buffer.text->view()), visible(before.text)) << "one undo takes it back";
        }
    }
}

// The choice between adding and removing is made for all ranges together. At first only "two" is
// bold, so strong is added to "four" and "two" keeps its stars; on the second call both are bold
// and both lose them.
TEST(FormattingTest, BoldOverTwoRangesAddsWhereMissingAndRemovesWhenAllAreBold)
{
    TMBLoftraSession session(u"one **two** three four");
    const TMBSlice two = markedRange(session, u"one [two] three");
    const TMBSlice four = markedRange(session, u"three [four]");
    session.formatVisualSelectionSet(spansSet({two, four}), TMBInlineKind::strong);
    EXPECT_EQ(visible(session.buffer.text->view()), "one **two** three **four**");
    // Two ranges formatted by one command take one step of history, not two.
    EXPECT_EQ(session.buffer.history.cursor(), 1u);

    // The same offsets serve again, because the first command changed only the Markdown.
    session.formatVisualSelectionSet(spansSet({two, four}), TMBInlineKind::strong);
    EXPECT_EQ(visible(session.buffer.text->view()), "one two three four");
    EXPECT_EQ(session.buffer.history.cursor(), 2u);
    // One undo takes back the removal alone and returns to the state with both words bold.
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(visible(session.buffer.text->view()), "one **two** three **four**");
}

// Bold on a word of a long edited document reads the text around the word: its pieces are never joined,
// and the Markdown and the selections are those of the same command on the text held as one string.
TEST(FormattingTest, BoldOnAWordOfAnEditedTextNeverJoinsIt)
{
    const std::u16string paragraph = u"Some prose with a [link](https://example.com/) in it.\n\n";
    std::u16string text;
    // The text must be long: the word formatted below lies far from the edit made at its start.
    for (int count = 0; count < 200; ++count)
        text += paragraph;
    TMBLoftraSession pieced(text);
    // This small insertion leaves the text in pieces. The assertion after it makes sure of that,
    // since otherwise the test would prove nothing.
    pieced.replaceSource({5, 5}, u"s");
    ASSERT_FALSE(pieced.buffer.text->holdsView());
    // The same letter goes into the plain string, so both sessions hold equal text and differ only
    // in how it is stored.
    text.insert(5, u"s");
    TMBLoftraSession whole(text);
    // "prose" in the 101st paragraph: 100 whole paragraphs, 1 for the inserted letter and 5 for
    // "Some ".
    const std::uint64_t prose = 100 * paragraph.size() + 1 + 5;
    for (TMBLoftraSession* session : {&pieced, &whole}) {
        // The source offset has to be mapped, because the link syntax in the paragraphs before it
        // does not show in the writing text.
        const std::uint64_t begin = session->visualMap()->visualOffset(prose);
        session->formatVisualSelectionSet(spansSet({{begin, begin + 5}}), TMBInlineKind::strong);
    }
    // This is checked before the texts are compared, and the comparison calls view only on the
    // session that holds one string.
    EXPECT_FALSE(pieced.buffer.text->holdsView());
    EXPECT_TRUE(*pieced.buffer.text == whole.buffer.text->view());
    EXPECT_EQ(pieced.buffer.selection, whole.buffer.selection);
    EXPECT_EQ(pieced.visualSelectionSet(), whole.visualSelectionSet());
    // The 16 units from the start of that paragraph are 5 for "Some ", 9 for the word with its
    // stars, and 2 after it.
    EXPECT_EQ(visible(whole.buffer.text->view().substr(prose - 5, 16)), "Some **prose** w");
}

// Bold over HTML emphasis in a long edited document reads the text around the span: neither the source
// nor the writing text is joined, and the Markdown and the selections are those of the same command on the
// text held as one string.
TEST(FormattingTest, BoldOverHtmlEmphasisOfAnEditedTextNeverJoinsIt)
{
    const std::u16string paragraph = u"Some prose with a [link](https://example.com/) in it.\n\n";
    std::u16string text;
    for (int count = 0; count < 200; ++count)
        text += paragraph;
    // The HTML paragraph goes in at a paragraph boundary, with 100 ordinary paragraphs before it
    // and 100 after it.
    const std::uint64_t span = 100 * paragraph.size();
    text.insert(span, u"A <em>word</em> here.\n\n");
    TMBLoftraSession pieced(text);
    pieced.replaceSource({5, 5}, u"s");
    ASSERT_FALSE(pieced.buffer.text->holdsView());
    // Holding this pointer keeps the writing text from before the command alive, so it can still
    // be checked once the session has a new map.
    const std::shared_ptr<const TMBPieceText> writing = pieced.visualMap()->text;
    ASSERT_FALSE(writing->holdsView());
    text.insert(5, u"s");
    TMBLoftraSession whole(text);
    for (TMBLoftraSession* session : {&pieced, &whole}) {
        // The word starts 6 units into its paragraph, after "A <em>", and 1 more is added for the
        // inserted letter.
        const std::uint64_t begin = session->visualMap()->visualOffset(span + 1 + 6);
        session->formatVisualSelectionSet(spansSet({{begin, begin + 4}}), TMBInlineKind::strong);
    }
    EXPECT_FALSE(pieced.buffer.text->holdsView());
    // The writing text from before the command and the one after it are separate objects, and
    // neither may have been joined.
    EXPECT_FALSE(writing->holdsView());
    EXPECT_FALSE(pieced.visualMap()->text->holdsView());
    EXPECT_TRUE(*pieced.buffer.text == whole.buffer.text->view());
    EXPECT_EQ(pieced.buffer.selection, whole.buffer.selection);
    EXPECT_EQ(pieced.visualSelectionSet(), whole.visualSelectionSet());
    // The HTML tags give way to underscores, and the new stars go inside them around the word.
    EXPECT_EQ(visible(whole.buffer.text->view().substr(span + 1, 16)), "A _**word**_ her");
}

// Formatting rebuilds the selection, and its direction has to come through along with its ends.
TEST(FormattingTest, ABackwardSelectionStaysBackward)
{
    TMBLoftraSession session(u"two words");
    const TMBSlice words = markedRange(session, u"two [words]");
    session.formatVisualSelectionSet(spansSet({words}, true), TMBInlineKind::strong);
    const TMBSelectionSet after = session.visualSelectionSet();
    EXPECT_EQ(after.active.anchor, words.end);
    EXPECT_EQ(after.active.caret, words.begin);
}

TEST(FormattingTest, CodeFormattedDirectlyLeavesTheCodeContentSelected)
{
    TMBLoftraSession session(u"a b`c d");
    const TMBSlice range = markedRange(session, u"a [b`c] d");
    // This goes through formatVisual with a single range and not through a selection set.
    // Afterwards the selection covers the text between the fences.
    session.formatVisual(range, TMBInlineKind::codeSpan);
    EXPECT_EQ(visible(session.buffer.text->view()), "a ``b`c`` d");
    // These are source offsets: "a " and two backticks put the content at 4 to 7, while the same
    // text is 2 to 5 in the writing view.
    EXPECT_EQ(session.buffer.selection.active.anchor, 4u);
    EXPECT_EQ(session.buffer.selection.active.caret, 7u);
}

// A run is a piece of text with its face bits, 0 for plain text. The spelling says how freely the
// writer may leave characters as they are.
struct WriterCase {
    const char* name;
    std::vector<std::pair<std::u16string_view, std::uint32_t>> runs;
    detail::TextSpelling spelling;
    std::u16string_view markdown;
};

TEST(FormattingTest, TheFaceWriterUsesReferencesOnlyWhereADelimiterNeedsThem)
{
    using detail::TextSpelling;
    // Under everyEdge the first and last character of a plain or bold run become references, so
    // "world" starts with &#119; and ends with &#100;. The escaped spelling uses them only where
    // needed: underscores cannot open inside a word, so the a and c around b are written as &#97;
    // and &#99;. Faces close in the reverse order of opening, which is why dropping strong also
    // closes emphasis and opens it again. The guarded spelling escapes the hash and the star but
    // leaves the comma and full stop plain, and source leaves ordinary punctuation alone.
    const WriterCase cases[] = {
        {"every edge of every plain run",
         {{u"hello ", 0}, {u"world", TMBFace::strong}},
         TextSpelling::everyEdge,
         u"&#104;ello&#32;**&#119;orl&#100;**"},
        {"ordinary prose",
         {{u"hello ", 0}, {u"world", TMBFace::strong}},
         TextSpelling::escaped,
         u"hello **world**"},
        {"strong and emphasis open in order and close in reverse",
         {{u"a ", 0}, {u"b", TMBFace::strong | TMBFace::emphasis}, {u" c", 0}},
         TextSpelling::escaped,
         u"a **_b_** c"},
        {"strong and emphasis to emphasis only reopens emphasis",
         {{u"ab", TMBFace::strong | TMBFace::emphasis}, {u"cd", TMBFace::emphasis}},
         TextSpelling::escaped,
         u"**_ab_**_cd_"},
        {"underscores inside a word take references outside them",
         {{u"a", 0}, {u"b", TMBFace::emphasis}, {u"c", 0}},
         TextSpelling::escaped,
         u"&#97;_b_&#99;"},
        {"a blank inside the delimiters and the letter before them are references",
         {{u"a", 0}, {u" b", TMBFace::strong}},
         TextSpelling::escaped,
         u"&#97;**&#32;b**"},
        {"a blank at the edge of the line is a reference", {{u" a", 0}}, TextSpelling::escaped, u"&#32;a"},
        {"a one-scalar surrogate pair is one reference", {{u"\U0001F600", 0}}, TextSpelling::everyEdge, u"&#128512;"},
        {"punctuation is escaped", {{u"a*b", 0}}, TextSpelling::escaped, u"a\\*b"},
        {"plain text spelled as itself keeps its punctuation",
         {{u"Hello, ", 0}, {u"you!", TMBFace::strong}, {u" (really).", 0}},
         TextSpelling::source,
         u"Hello, **you!** (really)."},
        {"strong that must touch punctuation inside a word takes a reference seam",
         {{u"x", 0}, {u"(a)y", TMBFace::strong}},
         TextSpelling::source,
         u"&#120;**(a)y**"},
        {"a guarded spelling escapes inline syntax and a line's block marker only",
         {{u"# a*b, c.", 0}},
         TextSpelling::guarded,
         u"\\# a\\*b, c."},
        {"code pieces are code spans", {{u"x", 0}, {u"`y", TMBFace::code}}, TextSpelling::escaped, u"x`` `y ``"},
    };
    for (const WriterCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The writer gathers runs, so each case needs a new one.
        detail::FaceMarkdownWriter writer;
        for (const auto& [text, faces] : test.runs) {
            // Code has its own entry, since the text of a code span cannot be escaped and its
            // fence must fit the backticks inside.
            if (faces & TMBFace::code)
                writer.code(text, faces);
            else
                writer.text(text, faces);
        }
        // The spelling is given only at the end, after all runs are known.
        const std::u16string markdown = writer.finish(test.spelling).markdown;
        EXPECT_EQ(visible(markdown), visible(test.markdown));
    }
}

} // namespace

namespace {

// Here the proposed source is written by hand, so a rewrite that the formatting commands would not
// produce can be put to the check.
struct RewriteCase {
    const char* name;
    std::u16string_view before;
    std::u16string_view range; // the formatted writing range, marked by [ and ]
    std::uint32_t mask;        // added to the range
    std::u16string_view after; // the proposed document
    bool accepted;
};

// The rewrite check compares the proposed document with the session; a refused try changes nothing.
TEST(FormattingTest, TheRewriteCheckAcceptsOnlyTheExpectedFaces)
{
    // Only the first proposal is accepted. The others have the right stars or nearly so, but each
    // changes one more thing: a letter, a face beyond the range, a link destination, a marker, or
    // bytes of an image or code block. Some would look the same to a reader, such as "* " in place
    // of "- ", and are still refused, so the check covers the source and not just the visible
    // text.
    const RewriteCase cases[] = {
        {"strong added to a word", u"a word", u"a [word]", TMBFace::strong, u"a **word**", true},
        {"one glyph more", u"a word", u"a [word]", TMBFace::strong, u"a **words**", false},
        {"a face on a glyph outside the range", u"a word", u"a [wo]rd", TMBFace::strong, u"a **word**", false},
        {"a wiki link written differently", u"[[a]] word", u"a [word]", TMBFace::strong, u"[[a|a]] **word**", false},
        {"a link's destination", u"[a](x) word", u"a [word]", TMBFace::strong, u"[a](y) **word**", false},
        {"a list marker", u"- a word", u"a [word]", TMBFace::strong, u"* a **word**", false},
        {"a quote marker", u"> a word", u"a [word]", TMBFace::strong, u">  a **word**", false},
        {"an image's Markdown", u"![i](p.png) word", u"\uFFFC [word]", TMBFace::strong, u"![i](p.png \"\") **word**",
         false},
        {"a code block byte", u"a word\n\n```\nx\n```", u"a [word]", TMBFace::strong, u"a **word**\n\n```\nx \n```",
         false},
    };
    for (const RewriteCase& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.before)};
        const TMBSlice range = markedRange(session, test.range);
        const SessionSnapshot before(session);
        // The rewrite object is const, but an accepted try writes into the session it was given,
        // as the check of its buffer below shows.
        const detail::FaceRewrite rewrite{
            .session = session, .visual = range, .removing = false, .mask = test.mask, .strip = false};
        // The slice covers the whole old source, so the proposal replaces the full document, while
        // the range in the rewrite counts writing offsets.
        const bool accepted = rewrite.tryRewrite({0, test.before.size()}, test.after);
        EXPECT_EQ(accepted, test.accepted);
        // The branch follows the actual result, so a wrong verdict still gets the matching check
        // of the session.
        if (accepted)
            EXPECT_EQ(visible(session.buffer.text->view()), visible(test.after));
        else
            EXPECT_TRUE(SessionSnapshot(session) == before) << "a refused try changed the session";
    }
}

// Some links cannot keep their short form once faces split their text. The label of "[foo]" is its
// text, so with stars inside it the link is written "[f**oo**][foo]" and still finds its
// definition. An autolink has no room for faces and becomes an inline link with the same
// destination. Text outside the range, such as the empty links and the formula, is copied as
// written.
const FormatCase pieceCases[] = {
    {"inline HTML emphasis is adopted as Markdown before bold",
     u"a <em>word</em> b",
     u"a [word] b",
     TMBInlineKind::strong,
     u"a _**word**_ b",
     {}},
    {"inline HTML emphasis between paragraphs with empty links keeps them",
     u"x [](a) y\n\na <em>word</em> b\n\nz [](c) w",
     u"a [word] b",
     TMBInlineKind::strong,
     u"x [](a) y\n\na _**word**_ b\n\nz [](c) w",
     {}},
    {"a shortcut reference keeps its label",
     u"see [foo] now\n\n[foo]: /u",
     u"see f[oo now]",
     TMBInlineKind::strong,
     u"see [f**oo**][foo]**&#32;now**\n\n[foo]: /u",
     {}},
    {"an autolink becomes an inline link",
     u"go <http://x.y> now",
     u"go http://x.[y now]",
     TMBInlineKind::strong,
     u"go [http\\://x.**y**](<http://x.y>)**&#32;now**",
     {}},
    {"a formula elsewhere in the paragraph is copied byte for byte",
     u"a $x$ bc\n\nd",
     u"b[c\nd]",
     TMBInlineKind::strong,
     u"a $x$ b**c**\n\n**d**",
     {}},
};

// These rows run with LF only and expect no refusal; what counts is the exact Markdown and that
// the reader still sees the same text.
TEST(FormattingTest, PiecesKeepLinksAndAtomsAroundTheNewFaces)
{
    for (const FormatCase& test : pieceCases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.before)};
        const TMBSlice range = markedRange(session, test.range);
        // The copy is made before the command, since links and HTML are written anew and the old
        // map goes with them.
        const std::u16string writing(session.visualMap()->text->view());
        EXPECT_EQ(refusalOf([&] { session.formatVisualSelectionSet(rangeSet(range), test.kind); }), test.refusal);
        EXPECT_EQ(visible(session.buffer.text->view()), visible(test.after));
        EXPECT_EQ(visible(session.visualMap()->text->view()), visible(writing));
    }
}

} // namespace
