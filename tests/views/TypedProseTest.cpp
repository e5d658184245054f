// What a writer types on the writing page is what the file holds: keys arrive one by one through the input
// controller, as the page hands them over, and the Markdown must read as a person would have typed it in a
// plain editor, with an escape only where the text would otherwise mean Markdown.

#include "TMBCore/views/TMBViews.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <string>

namespace TMB::Loftra {
namespace {

using Testing::markedRange;
using Testing::visible;
using Testing::withLineEnding;

struct TypedCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF
    std::u16string_view caret;  // the writing text around the caret, marked by []
    std::u16string_view keys;   // typed one scalar at a time
    std::u16string_view after;
};

const TypedCase typedCases[] = {
    // Prose anywhere in a paragraph.
    {"prose at the end of a paragraph", u"The cat sat.\n", u"sat.[]", u" Hello, you! It works: yes (really).",
     u"The cat sat. Hello, you! It works: yes (really).\n"},
    {"a clause inside a paragraph", u"The cat sat.\n", u"cat[] sat", u", quietly,", u"The cat, quietly, sat.\n"},
    {"number signs inside a line", u"Numbers\n", u"Numbers[]", u" #1 and C# too", u"Numbers #1 and C# too\n"},
    {"underscores inside words", u"snake\n", u"snake[]", u"_case and a_b_c", u"snake_case and a_b_c\n"},
    {"every punctuation between blanks", u"Marks\n", u"Marks[]",
     u" , . ! ? : ; ' \" ( ) - % & < > # _ * [ ] \\ |",
     u"Marks , . ! ? : ; ' \" ( ) - % & < > # _ * [ ] \\ |\n"},
    {"punctuation before the paragraph", u"Hello\n", u"[]Hello", u"Well, (so) ", u"Well, (so) Hello\n"},
    {"astral characters and right-to-left words", u"Word\n", u"Word[]",
     u" \xD83D\xDE00 \u05E9\u05DC\u05D5\u05DD, \u0645\u0631\u062D\u0628\u0627!",
     u"Word \xD83D\xDE00 \u05E9\u05DC\u05D5\u05DD, \u0645\u0631\u062D\u0628\u0627!\n"},
    // The same in the other leaves.
    {"in a heading", u"# Title\n", u"Title[]", u" (draft): v2!", u"# Title (draft): v2!\n"},
    {"in a list item", u"- one\n", u"one[]", u", two & three.", u"- one, two & three.\n"},
    {"in a nested list item", u"- one\n  - two\n    - three\n", u"three[]", u" (a) - b; c?",
     u"- one\n  - two\n    - three (a) - b; c?\n"},
    {"in a quote", u"> quoted\n", u"quoted[]", u" text; 50% more?", u"> quoted text; 50% more?\n"},
    {"in a table cell", u"| a | b |\n|---|---|\n| c | d |\n", u"c[]", u", e!", u"| a | b |\n|---|---|\n| c, e! | d |\n"},
    {"in a footnote definition", u"Text[^1]\n\n[^1]: Note\n", u"Note[]", u" (see p. 3).",
     u"Text[^1]\n\n[^1]: Note (see p. 3).\n"},
    // Escapes that keep the meaning stay.
    {"a tag in a paragraph", u"See\n", u"See[]", u" <div>", u"See <div\\>\n"},
    {"a pipe in a table cell", u"| a | b |\n|---|---|\n| c | d |\n", u"c[]", u" | e", u"| a | b |\n|---|---|\n| c \\| e | d |\n"},
    {"a backslash before punctuation", u"Path\n", u"Path[]", u" C:\\*", u"Path C:\\\\*\n"},
    {"a character reference", u"Text\n", u"Text[]", u" &amp;", u"Text &amp\\;\n"},
};

class TypedProseTest : public testing::Test {
protected:
    void typeInto(TMBLoftraSession& session, std::u16string_view caretPattern, std::u16string_view keys)
    {
        TMBWritingInputCallbacks callbacks;
        callbacks.present = [](const TMBLoftraSession&, std::optional<TMBSlice>) { return TMBPresentationInstall(); };
        callbacks.edited = [] {};
        callbacks.undo = [&session] { session.undo(); };
        callbacks.redo = [&session] { session.redo(); };
        TMBWritingInputController controller(&session, std::move(callbacks));
        const TMBSlice caret = markedRange(session, caretPattern);
        controller.selectVisualSet(TMBPageSelection(caret.begin, caret.end));
        for (std::size_t at = 0; at < keys.size();) {
            const std::size_t units = at + 1 < keys.size() && keys[at] >= 0xD800 && keys[at] < 0xDC00 ? 2 : 1;
            controller.insertTyping(std::u16string(keys.substr(at, units)), std::nullopt);
            at += units;
        }
    }
};

TEST_F(TypedProseTest, TypedTextIsWrittenPlainlyWhereverItMeansNoMarkdown)
{
    for (const TypedCase& test : typedCases) {
        for (const std::u16string_view ending : {std::u16string_view(u"\n"), std::u16string_view(u"\r\n")}) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            const std::u16string before = withLineEnding(test.before, ending);
            TMBLoftraSession session(before);
            EXPECT_NO_THROW(typeInto(session, test.caret, test.keys));
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            while (session.undo()) {
            }
            EXPECT_EQ(visible(session.buffer.text->view()), visible(before)) << "undo gives back the exact bytes";
            while (session.redo()) {
            }
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)))
                << "redo gives back the exact bytes";
        }
    }
}

} // namespace
} // namespace TMB::Loftra
