// The keys a writer presses most, pressed through the writing input controller at the places where
// they used to fail: each row is a document, a caret marked in its writing text, the keys, and the exact
// Markdown after them (or the sentence of a deliberate refusal). Every row also runs with CR LF.

#include "TMBCore/views/TMBViews.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

namespace TMB::Testing {
namespace {

using namespace Loftra;

// Keys: a character types itself; '\n' is Return, '\b' Backspace, '\x7f' Delete, '\x1d' the Right arrow.
struct KeysCase {
    // Printed by SCOPED_TRACE together with the line ending, so a failed check tells which row and
    // which of its two runs broke.
    const char* name;
    // Markdown written with \n only; withLineEnding rewrites it for each run, so a row that
    // spelled out \r\n itself would not give the plain \n run it is meant to have.
    std::u16string_view before;
    // The marked text is what the page shows, not the Markdown: for "> a\n>\n" it is "a\n[]", with
    // no quote markers. It need not be the whole text, as "org/a[]b" shows, but it has to be long
    // enough to point at one place.
    std::u16string_view caret; // the writing text around the caret, marked "[]"
    // Pressed one at a time, each acting on the text and caret the key before it left. In "- a\n-
    // b\n" with the caret after a, the keys "\n\bc" open an item, take it away again and type c,
    // which gives "- ac\n- b\n".
    std::u16string_view keys;
    // The whole document after the last key, again with \n only. It stays empty in a row that
    // expects a refusal, since the test moves on before comparing text.
    std::u16string_view after;
    // Compared as a whole value with what the last pressed key gave; {} stands for keys that all
    // go through.
    Refusal refusal;
};

// Where the text after a split would be read as a marker, the row expects a character reference in
// its place. Return in "ab- c" before the hyphen gives "ab", a blank line and "&#45; c", because a
// bare "- c" would become a list item; 45 is the hyphen's code, and 35, 62 and 50 are those of #,
// > and 2. The space left at the end of "See " is written "&#32;", since Markdown drops a plain
// space at the end of a paragraph.
const KeysCase keysCases[] = {
    {"a letter on a quote's empty last line starts a paragraph of the quote", u"> a\n>\n", u"a\n[]", u"x",
     u"> a\n>\n> x\n", {}},
    {"a letter on an empty line of a nested quote", u"> > a\n> >\n", u"a\n[]", u"x", u"> > a\n> >\n> > x\n", {}},
    {"Return at the end of a quote paragraph starts a paragraph of the same quote", u"> q\n", u"q[]", u"\nr",
     u"> q\n>\n> r\n", {}},
    {"Return at a quote's soft line break splits its paragraph there", u"> q\n> more\n", u"q[]", u"\n",
     u"> q\n>\n> more\n", {}},
    {"Return at the end of a hard-wrapped line splits the paragraph there", u"aaa\nbbb\n", u"aaa[]", u"\n",
     u"aaa\n\nbbb\n", {}},
    {"Return at the start of a hard-wrapped line splits the paragraph there", u"aaa\nbbb\n", u"aaa\n[]bbb", u"\nx",
     u"aaa\n\nxbbb\n", {}},
    {"typing at the start of a paragraph after a fenced code block", u"```\ncode\n```\n\nText\n", u"[]Text", u"x",
     u"```\ncode\n```\n\nxText\n", {}},
    {"typing at the start of a paragraph after a thematic break", u"a\n\n---\n\nText\n", u"[]Text", u"x",
     u"a\n\n---\n\nxText\n", {}},
    {"typing at the start of a list item after a table", u"| a |\n| - |\n| b |\n\n- item\n", u"[]item", u"x",
     u"| a |\n| - |\n| b |\n\n- xitem\n", {}},
    {"Backspace at the start of a heading makes it a paragraph", u"Intro\n\n## Title\n", u"[]Title", u"\b",
     u"Intro\n\nTitle\n", {}},
    {"Backspace at the start of the first heading makes it a paragraph", u"# Title\n", u"[]Title", u"\b", u"Title\n",
     {}},
    {"Backspace at the start of a quote takes it out of the quote", u"a\n\n> quoted\n", u"[]quoted", u"\b",
     u"a\n\nquoted\n", {}},
    {"Backspace at the start of a nested quote takes it out of the inner quote only", u"> a\n>\n> > nested\n",
     u"[]nested", u"\b", u"> a\n>\n> nested\n", {}},
    {"Backspace at the start of a nested quote's lazy paragraph", u"> > one\n> > two\nlazy\n", u"[]one", u"\b",
     u"> one\n> two\nlazy\n", {}},
    {"Backspace at the start of a quote in a list item", u"- item\n\n  > quoted\n", u"[]quoted", u"\b",
     u"- item\n\n  quoted\n", {}},
    {"Delete of a quote's only letter before its blank line keeps both lines", u"> a\n>\n\nText\n", u"[]a", u"\x7f",
     u">\n>\n>\n\nText\n", {}},
    {"Backspace of a nested quote's only letter before its blank line keeps both lines", u"> > a\n> >\n\nText\n",
     u"a[]", u"\b", u"> >\n> >\n> >\n\nText\n", {}},
    {"Delete at the end of a paragraph before a heading joins the heading's text", u"Intro\n\n## Title\n",
     u"Intro[]", u"\x7f", u"IntroTitle\n", {}},
    {"Delete at the end of a heading before a heading joins its text", u"# A\n\n## B\n", u"A[]", u"\x7f", u"# AB\n",
     {}},
    {"Backspace after an empty quote line removes that line", u"> a\n>\n\nText\n", u"[]Text", u"\b",
     u"> a\n\nText\n", {}},
    {"Backspace after a code block moves the caret to the end of the code", u"```\ncode\n```\n\nText\n", u"[]Text",
     u"\bx", u"```\ncodex\n```\n\nText\n", {}},
    {"Delete at the end of a table cell leaves the table as it is", u"| a | b |\n| - | - |\n", u"[]b", u"\b",
     u"| a | b |\n| - | - |\n", {}},
    {"Backspace right after Return in a list item removes the new item", u"- a\n", u"a[]", u"\n\b", u"- a\n", {}},
    {"Backspace right after Return in a task removes the new task", u"- [x] done\n", u"done[]", u"\n\b",
     u"- [x] done\n", {}},
    {"Backspace right after Return in a quote removes the new line", u"> q\n", u"q[]", u"\n\b", u"> q\n", {}},
    {"Return, Backspace and more text in a list item", u"- a\n- b\n", u"a[]", u"\n\bc", u"- ac\n- b\n", {}},
    {"Delete at the end of an item before an empty item removes it", u"- a\n- \n", u"a[]", u"\x7f", u"- a\n", {}},
    {"typing just before an autolink", u"See <https://example.org/a> now.\n", u"See []https", u"x",
     u"See x<https://example.org/a> now.\n", {}},
    {"typing inside an autolink changes its address", u"See <https://example.org/a> now.\n", u"org/[]a", u"b",
     u"See <https://example.org/ba> now.\n", {}},
    {"Backspace inside an autolink changes its address", u"See <https://example.org/ab> now.\n", u"org/a[]b", u"\b",
     u"See <https://example.org/b> now.\n", {}},
    {"a bullet list started on a new line after a paragraph", u"Para\n", u"Para[]", u"\n- x", u"Para\n\n- x\n", {}},
    {"a bullet list started on a new line in the middle", u"Para\n\nNext\n", u"Para[]", u"\n- x",
     u"Para\n\n- x\n\nNext\n", {}},
    {"a quote started on a new line", u"Para\n", u"Para[]", u"\n> x", u"Para\n\n> x\n", {}},
    {"an ordered list started on a new line", u"Para\n", u"Para[]", u"\n1. x", u"Para\n\n1. x\n", {}},
    {"a task started on a new line", u"Para\n", u"Para[]", u"\n- [ ] x", u"Para\n\n- [ ] x\n", {}},
    {"Return before text that would start a list", u"ab- c\n", u"ab[]- c", u"\n", u"ab\n\n&#45; c\n", {}},
    {"Return before a number sign in a list item", u"- ab# c\n", u"ab[]#", u"\n", u"- ab\n- &#35; c\n", {}},
    {"Return before a quote marker in a quote", u"> ab> c\n", u"ab[]>", u"\n", u"> ab\n>\n> &#62; c\n", {}},
    {"Return before an ordered marker", u"See 2. Second point\n", u"See []2.", u"\n", u"See&#32;\n\n&#50;. Second point\n",
     {}},
    {"Right at the end of emphasis ending a paragraph steps out of it", u"Line with *it*\n", u"with it[]", u"\x1ds",
     u"Line with *it*s\n", {}},
    {"Right at the end of inline code ending a paragraph steps out of it", u"Use `code`\n", u"code[]", u"\x1ds",
     u"Use `code`s\n", {}},
    {"Right at the end of a link ending a paragraph steps out of it", u"See [site](/u)\n", u"site[]", u"\x1ds",
     u"See [site](/u)s\n", {}},
    {"Right inside a word moves on", u"*abc*\n", u"a[]bc", u"\x1ds", u"*absc*\n", {}},
    {"punctuation typed after stepping out of emphasis stays plain", u"Line with *it*\n", u"with it[]",
     u"\x1d, (so)!", u"Line with *it*, (so)!\n", {}},
    {"Return and a letter at the end of a paragraph before a code block", u"Run this:\n\n```\nx\n```\n",
     u"Run this:[]", u"\ny", u"Run this:\n\ny\n\n```\nx\n```\n", {}},
    {"Return and a letter at the end of a paragraph before an HTML block", u"Before.\n\n<div>\nx\n</div>\n",
     u"Before.[]", u"\nz", u"Before.\n\nz\n\n<div>\nx\n</div>\n", {}},
    {"Return at the start of a paragraph after a thematic break", u"a\n\n---\n\nAfter\n", u"[]After", u"\n",
     u"a\n\n---\n\n\n\nAfter\n", {}},
    {"Return and a letter at the end of a quote paragraph before a list in the quote", u"> a\n>\n> - b\n", u"a[]",
     u"\nx", u"> a\n> \n> x\n> \n> - b\n", {}},
    {"Return inside an autolink leaves each half what it reads as", u"See <https://example.org/a> now.\n",
     u"exa[]mple", u"\n", u"See <https://exa>\n\nmple.org/a now.\n", {}},
    {"Return inside an autolink's scheme", u"See <https://example.org/a> now.\n", u"See h[]ttps", u"\n",
     u"See h\n\n<ttps://example.org/a> now.\n", {}},
    {"Delete of the colon of an autolink leaves plain text", u"See <https://example.org/a> now.\n", u"https[]:",
     u"\x7f", u"See https//example.org/a now.\n", {}},
    {"Backspace of the colon of an autolink leaves plain text", u"See <https://example.org/a> now.\n", u"https:[]",
     u"\b", u"See https//example.org/a now.\n", {}},
    {"typing at the end of an autolink's text extends its address", u"See <https://example.org/a> now.\n",
     u"org/a[]", u"x", u"See <https://example.org/ax> now.\n", {}},
    {"Right at the end of an autolink's text steps out of it", u"See <https://example.org/a> now.\n", u"org/a[]",
     u"\x1dx", u"See <https://example.org/a>x now.\n", {}},
    {"Return twice ends a list in the middle of a document", u"- a\n\nNext\n", u"a[]", u"\n\nx",
     u"- a\n\nx\n\nNext\n", {}},
    {"Return on an empty quote line before a paragraph leaves the quote", u"> a\n>\n\nText\n", u"a\n[]\nText",
     u"\nx", u"> a\n\nx\n\nText\n", {}},
    {"Return at the start of a nested item's text puts an empty item before it and keeps the caret on the text",
     u"- first\n  - second\n", u"[]second", u"\nx", u"- first\n\n  - \n  - xsecond\n", {}},
    {"Delete at the end of an underlined heading joins the next paragraph under the underline",
     u"Title\n=====\n\nMore *text*\n", u"Title[]", u"\x7f", u"TitleMore *text*\n=====\n", {}},
    {"Backspace at the start of a paragraph after an underlined heading joins it to the heading",
     u"Title\n-----\n\nMore *text*\n", u"[]More", u"\b", u"TitleMore *text*\n-----\n", {}},
    {"Delete at the end of an underlined heading before a heading with emphasis and code",
     u"Setext title\n============\n\n### Third *level* with `code`\n", u"title[]", u"\x7f",
     u"Setext titleThird *level* with `code`\n============\n", {}},
    {"Delete at the end of a paragraph before a footnote definition moves into the footnote",
     u"Text.\n\n[^1]: Note.\n", u"Text.[]", u"\x7fx", u"Text.\n\n[^1]: xNote.\n", {}},
    {"Backspace at the start of a footnote's text moves to the paragraph before it",
     u"Text.\n\n[^1]: Note.\n", u"[]Note.", u"\bx", u"Text.x\n\n[^1]: Note.\n", {}},
    {"Delete of the one letter of a wrapped paragraph's first line leaves an empty line",
     u"a\n\nq\nmore\n", u"[]q", u"\x7f", u"a\n\n\n\nmore\n", {}},
    {"Backspace of the one letter of a wrapped quote's first line leaves an empty quote line",
     u"> q\n> more\n", u"q[]", u"\b", u"> \n> \n> more\n", {}},
    {"Return in a table cell is refused: a cell holds one line", u"| a | b |\n| - | - |\n", u"[]b", u"\n", u"",
     Refusal::invalidArgument("Table cells are single-line; use the Table workspace")},
};

// Each row runs twice on a session of its own, so no row sees another's text, caret or undo steps.
// The keys go through the controller, while the results are read straight from the session's
// buffer.
TEST(EverydayKeysTest, KeysAtEveryTroublesomeCaret)
{
    // To cover another caret position, add a row to the table; the loop needs no change unless the
    // row uses a key that has no branch below.
    for (const KeysCase& test : keysCases) {
        // The same row must hold for both endings, so an edit that writes a bare \n into a CR LF
        // document fails in the second run.
        for (const std::u16string_view ending : {std::u16string_view(u"\n"), std::u16string_view(u"\r\n")}) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            // Declared before the callbacks and the controller because both refer to it: the undo
            // and redo lambdas capture it by reference and the controller takes its address. Being
            // declared first, it is also destroyed last.
            TMBLoftraSession session(withLineEnding(test.before, ending));
            TMBWritingInputCallbacks callbacks;
            // There is no page to draw on here, so presenting hands back a default
            // TMBPresentationInstall.
            callbacks.present = [](const TMBLoftraSession&, std::optional<TMBSlice>) {
                return TMBPresentationInstall();
            };
            // Nothing has to be told of an edit, because the checks below read the session
            // directly.
            callbacks.edited = [] {};
            // No row has an undo or redo key; the undo check at the end calls the session itself
            // and does not pass through these.
            callbacks.undo = [&session] { session.undo(); };
            callbacks.redo = [&session] { session.redo(); };
            // The callbacks are moved into the controller, so they have to be filled in completely
            // before this line and not used after it.
            TMBWritingInputController controller(&session, std::move(callbacks));
            // "[]" has nothing between its brackets, so the beginning of the marked range is the
            // caret itself, counted in the writing text. For "a\n[]" in "> a\n>\n" that is 2,
            // whatever the offset in the Markdown.
            const std::uint64_t caret = markedRange(session, test.caret).begin;
            // Equal ends make this a caret with nothing selected, so Backspace and Delete act on
            // what lies beside it and not on a selected range.
            controller.selectVisualSet(TMBPageSelection(caret, caret));
            // Copied into a string of its own, because the keys change the buffer and the
            // comparison after undoing needs the text as it was before them.
            const std::u16string original(session.buffer.text->view());
            // Lives outside the key loop so that the outcome of the last key pressed is still
            // there for the check after it.
            Refusal refusal;
            for (const char16_t key : test.keys) {
                // Read anew for each key, since the key before may have changed the text and moved
                // the caret. After Return in "\n- x", the hyphen has to go in at the new line's
                // caret and not at the old one.
                const std::u16string_view writing = session.visualMap()->text->view();
                const std::uint64_t at = session.visualSelectionSet().active.caret;
                // Gives a refusal back as a value, so the row that expects one can compare it like
                // any other result, and a surprise refusal fails the check with its row named.
                refusal = refusalOf([&] {
                    // Return has a call of its own and is not typed as a "\n" character: it may
                    // split a paragraph, start a list item or leave a list, depending on where the
                    // caret stands.
                    if (key == u'\n')
                        controller.insertTypingParagraph();
                    else if (key == u'\b')
                        controller.command(TMBCaretCommand::deleteBackward, TMBCaretStops(writing, at));
                    else if (key == u'\x1d')
                        controller.command(TMBCaretCommand::moveForward, TMBCaretStops(writing, at));
                    else if (key == u'\x7f')
                        controller.command(TMBCaretCommand::deleteForward, TMBCaretStops(writing, at));
                    else
                        controller.insertTyping(std::u16string(1, key), std::nullopt);
                });
                // Stop at the first refusal; a later key that succeeded would overwrite it, and
                // the row would seem to have gone through.
                if (refusal.kind != Refusal::Kind::none)
                    break;
            }
            // Checked for rows without a refusal too, so a key that is refused unexpectedly shows
            // up here and not only as a difference in the text.
            EXPECT_EQ(refusal, test.refusal);
            // A refused row has no text to compare, and its empty "after" would not match the
            // document; go on to the next line ending.
            if (test.refusal.kind != Refusal::Kind::none)
                continue;
            // Both sides pass through visible(), the same helper that puts the line ending into
            // the trace. The expected text takes the run's ending, so line breaks added by the
            // keys must match those of the document.
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            // Undo until the session reports nothing left. The rows press different numbers of
            // keys, and this check does not fix how many undo steps they make, only where undoing
            // ends.
            while (session.undo()) {
            }
            // Undoing everything must bring back the exact Markdown, including its line endings
            // and the way its markers were written.
            EXPECT_EQ(visible(session.buffer.text->view()), visible(original));
        }
    }
}

// A copied fragment holding inline code pastes with its faces, in a paragraph and in a quote: the code
// shows as code and the emphasis as emphasis, every other glyph as it was.
TEST(EverydayKeysTest, AFragmentWithInlineCodePastes)
{
    // The same fragment goes into the middle or the start of a word in three kinds of block, so
    // the unformatted text after the caret would show a face that leaked past the pasted code.
    const struct {
        const char* name;
        std::u16string_view before;
        std::u16string_view caret;
        // The text the page shows after the paste, without Markdown markers: "Use *this* with
        // `code`" appears as "Use this with code".
        std::u16string_view writing;
    } cases[] = {
        {"a paragraph", u"one two\n", u"one []two", u"one Use this with codetwo"},
        {"a quoted line", u"> quoted\n", u"quo[]ted", u"quoUse this with codeted"},
        {"a list item", u"- item\n", u"it[]em", u"itUse this with codeem"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TMBLoftraSession session{std::u16string(test.before)};
        // Counted in the shown text: "one []two" gives 4, and "quo[]ted" gives 3 because the quote
        // marker is not part of that text.
        const std::uint64_t at = markedRange(session, test.caret).begin;
        session.pasteVisualFragment(TMBPageSelection(at, at), u"Use *this* with `code`");
        // Fetched after the paste, because the runs read below hold offsets into the text as it is
        // now.
        const std::u16string_view writing = session.visualMap()->text->view();
        // An ASSERT, since the run offsets are used to cut pieces from this text and the face
        // checks mean little if the text itself is wrong.
        ASSERT_EQ(visible(writing), visible(test.writing));
        std::u16string code;
        std::u16string emphasised;
        // Collects the text under each face across all runs, so the result does not depend on how
        // many runs a word is split into. In the first case "this" stands at 8 to 12 and "code" at
        // 18 to 22, the end not included.
        for (const TMBVisualRun& run : session.visualMap()->runs) {
            const std::u16string_view text = writing.substr(run.visual.begin, run.visual.end - run.visual.begin);
            // Faces are bits tested one by one, so a run carrying both would be added to both
            // strings.
            if (run.faces & TMBFace::code)
                code += text;
            if (run.faces & TMBFace::emphasis)
                emphasised += text;
        }
        // Equality catches both failures: a lost face leaves the string empty or short, and a face
        // that spread gives something like "codetwo".
        EXPECT_EQ(visible(code), "code");
        EXPECT_EQ(visible(emphasised), "this");
    }
}

// Fragments pasted where a line of a hard-wrapped paragraph ends or the next begins, and where a face
// ends or begins: the pasted text shows its own faces only, the line break stays where it was, and the
// Markdown reads as a person would write it.
TEST(EverydayKeysTest, FragmentsPasteAtLineBreaksAndFaceEdges)
{
    // Has a blank line and a face on each side of it, so a paste must both split the paragraph and
    // keep the faces apart. It keeps its \n in the CR LF runs as well, and the expected result
    // still has CR LF throughout.
    constexpr std::u16string_view twoParagraphs = u"Use *this* with\n\n`code` here";
    const struct {
        const char* name;
        std::u16string_view before;
        // "one[]" and "\n[]two" lie on either side of the same line break, at 3 and 4, and the
        // fragment has to land on the side that was marked.
        std::u16string_view caret;
        std::u16string_view fragment;
        // Markers are closed and opened again around text that does not share the face:
        // "*one\ntwo*" becomes "*one*", the fragment, then "*two*" on the next line. Where the
        // faces are the same they become one: "*x*" pasted after "it" in "*it*" gives "*itx*", not
        // two emphases side by side.
        std::u16string_view after;
    } cases[] = {
        {"at the end of a wrapped line", u"one\ntwo\n", u"one[]", twoParagraphs,
         u"oneUse *this* with\n\n`code` here\ntwo\n"},
        {"at the start of the next line", u"one\ntwo\n", u"\n[]two", twoParagraphs,
         u"one\nUse *this* with\n\n`code` heretwo\n"},
        {"before a hard line break", u"one\\\ntwo\n", u"one[]", twoParagraphs,
         u"oneUse *this* with\n\n`code` here\\\ntwo\n"},
        {"at the end of a wrapped quote line", u"> one\n> two\n", u"one[]", twoParagraphs,
         u"> oneUse *this* with\n> \n> `code` here\n> two\n"},
        {"inside emphasis that spans the line break", u"*one\ntwo*\n", u"one[]", twoParagraphs,
         u"*one*Use *this* with\n\n`code` here\n*two*\n"},
        {"a word at the end of emphasis", u"See *it* now.\n", u"it[]", u"plain", u"See *it*plain now.\n"},
        {"words with punctuation at the end of emphasis", u"See *it* now.\n", u"it[]", u"a, b.",
         u"See *it*a, b. now.\n"},
        {"a word at the end of a link", u"See [it](/u) now.\n", u"it[]", u"plain", u"See [it](/u)plain now.\n"},
        {"a link to another address at the end of a link", u"See [it](/u) now.\n", u"it[]", u"[x](/v)",
         u"See [it](/u)[x](/v) now.\n"},
        {"a word at the start of strong text", u"See **it** now.\n", u"See []it", u"plain",
         u"See plain**it** now.\n"},
        {"a word at the start of inline code", u"See `it` now.\n", u"See []it", u"plain", u"See plain`it` now.\n"},
        {"an emphasised word at the end of emphasis joins it", u"See *it* now.\n", u"it[]", u"*x*",
         u"See *itx* now.\n"},
        {"strong text ending in an empty link before strong text merges with it", u"A **z** B\n", u"[]z",
         u"x **y[](/e)**", u"A x **y[](/e)z** B\n"},
        {"strong text with an empty link before strong text", u"A **z** B\n", u"[]z", u"**y[](/e)**",
         u"A **y[](/e)z** B\n"},
    };
    for (const auto& test : cases) {
        for (const std::u16string_view ending : {std::u16string_view(u"\n"), std::u16string_view(u"\r\n")}) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session{withLineEnding(test.before, ending)};
            const std::uint64_t at = markedRange(session, test.caret).begin;
            // The fragment is passed as written, without withLineEnding, so the paste itself has
            // to bring its line breaks to the document's ending.
            session.pasteVisualFragment(TMBPageSelection(at, at), test.fragment);
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            // A single undo, unlike the loop in the key test: however many paragraphs and markers
            // a paste writes, it has to be one step.
            session.undo();
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.before, ending)));
        }
    }
}

// A fragment pasted inside an autolink's text goes between its halves; each half reads as what it is
// (an autolink of its own text, or plain text), and text pasted at its end stays outside it.
TEST(EverydayKeysTest, AFragmentPastedInsideAnAutolink)
{
    const struct {
        const char* name;
        std::u16string_view before;
        std::u16string_view caret;
        std::u16string_view after;
    } cases[] = {
        {"inside the address", u"See <https://example.org/a> now.\n", u"exa[]mple",
         u"See <https://exa>Use *this* with `code`mple.org/a now.\n"},
        {"inside the scheme", u"See <https://example.org/a> now.\n", u"ht[]tps",
         u"See htUse *this* with `code`<tps://example.org/a> now.\n"},
        {"at the end of the text", u"See <https://example.org/a> now.\n", u"org/a[]",
         u"See <https://example.org/a>Use *this* with `code` now.\n"},
        {"at the end of the paragraph", u"See <https://example.org/a>\n", u"org/a[]",
         u"See <https://example.org/a>Use *this* with `code`\n"},
    };
    for (const auto& test : cases) {
        for (const std::u16string_view ending : {std::u16string_view(u"\n"), std::u16string_view(u"\r\n")}) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session{withLineEnding(test.before, ending)};
            const std::uint64_t at = markedRange(session, test.caret).begin;
            // At the end of the autolink's text the fragment goes after the closing bracket,
            // whereas a letter typed at that same caret extends the address, as the key table
            // expects.
            session.pasteVisualFragment(TMBPageSelection(at, at), u"Use *this* with `code`");
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            // One step again has to restore the autolink whole, joining the halves and removing
            // any brackets the split added.
            session.undo();
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.before, ending)));
        }
    }
}

} // namespace
} // namespace TMB::Testing
