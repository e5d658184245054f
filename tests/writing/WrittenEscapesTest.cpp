// Escapes the editor wrote become plain once the text around them no longer needs them; escapes from the
// file never change, and undo gives back the exact bytes of every earlier state.

#include "TMBCore/session/TMBSession.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::markedRange;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;

namespace {

// One typing run: the source before, where the caret starts, the keys, and the exact source
// expected after the last key.
struct KeysCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF
    std::u16string_view caret;  // the writing text around the caret, marked by []
    std::u16string_view keys;   // typed one unit at a time, each after the one before
    std::u16string_view after;
};

// A blank at the end of a block is first written as the reference &#32;, as a plain one would be
// lost there. Typing " y" after "Hello" gives "Hello&#32;" and then "Hello y". An escape remains
// only where the text still needs it: in "*not emphasis\*" the closing star alone keeps its
// backslash, since without it the pair would form emphasis.
const KeysCase keysCases[] = {
    {"a blank at the end of a paragraph becomes plain with the next letter", u"Hello\n", u"Hello[]", u" you",
     u"Hello you\n"},
    {"two blanks at the end stay references until a letter follows", u"Hello\n", u"Hello[]", u"  ",
     u"Hello&#32;&#32;\n"},
    {"a blank before a paragraph becomes plain with a letter before it", u"Hello\n", u"[]Hello", u" ", u"&#32;Hello\n"},
    {"a blank at the end of a heading", u"# Title\n", u"Title[]", u" two", u"# Title two\n"},
    {"a blank at the end of a list item", u"- one\n", u"one[]", u" two", u"- one two\n"},
    {"a blank at the end of a table cell", u"| a | b |\n|---|---|\n", u"a[]", u" c", u"| a c | b |\n|---|---|\n"},
    {"a blank at the start of a table cell", u"| a | b |\n|---|---|\n", u"[]a", u" ", u"| &#32;a | b |\n|---|---|\n"},
    {"a blank after a backslash at the end", u"Path\\\n", u"Path\\[]", u" x", u"Path\\ x\n"},
    {"a year at the start of a paragraph keeps its one escape", u"\n", u"[]", u"1999. A year", u"\n1999\\. A year"},
    {"a star that would close emphasis keeps its escape", u"See\n", u"See[]", u" *not emphasis*",
     u"See *not emphasis\\*\n"},
    {"an escape from the file stays", u"a \\* b&#32;\n", u"b[]", u" c", u"a \\* b c&#32;\n"},
};

TEST(WrittenEscapesTest, EscapesTheEditorWroteBecomePlainOnceNotNeeded)
{
    for (const KeysCase& test : keysCases) {
        for (const std::u16string_view ending : {std::u16string_view(u"\n"), std::u16string_view(u"\r\n")}) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            const std::u16string before = withLineEnding(test.before, ending);
            TMBLoftraSession session(before);
            std::uint64_t caret = markedRange(session, test.caret).begin;
            std::vector<std::u16string> states{before};
            // Each key is an edit of its own, so escapes are judged again after each one and each
            // makes its own undo step.
            for (const char16_t key : test.keys) {
                session.replaceVisual({caret, caret}, std::u16string(1, key));
                // The caret counts units of the writing text, so it moves by one even when the
                // source gained the five units of "&#32;".
                ++caret;
                // Keeps the source after each key: the four keys of " you" leave five states, the
                // first being the untouched document.
                states.emplace_back(session.buffer.text->view());
            }
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            // Starts at the state before the current one, so each undo must step back exactly one
            // key, down to the original source.
            for (auto state = states.rbegin() + 1; state != states.rend(); ++state) {
                ASSERT_TRUE(session.undo());
                EXPECT_EQ(visible(session.buffer.text->view()), visible(*state)) << "undo restores exact bytes";
            }
            // Replays the same states forwards, skipping the original one, where the undos ended.
            for (auto state = states.begin() + 1; state != states.end(); ++state) {
                ASSERT_TRUE(session.redo());
                EXPECT_EQ(visible(session.buffer.text->view()), visible(*state)) << "redo restores exact bytes";
            }
        }
    }
}

TEST(WrittenEscapesTest, AReloadForgetsWhichEscapesTheEditorWrote)
{
    TMBLoftraSession session(u"Hello\n");
    session.replaceVisual({5, 5}, u" ");
    EXPECT_EQ(visible(session.buffer.text->view()), "Hello&#32;\\n");
    // Resets to a copy of the very same text, so only the session's memory of what it wrote can
    // change.
    session.reset(std::u16string(session.buffer.text->view()));
    // Offset 6 lies just after the blank, because the reference counts as one unit. Without the
    // reload, this letter would have turned the reference into a plain blank.
    session.replaceVisual({6, 6}, u"x");
    EXPECT_EQ(visible(session.buffer.text->view()), "Hello&#32;x\\n") << "the reference now counts as the file's";
}

} // namespace
