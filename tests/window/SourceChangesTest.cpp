// Source changes: the footer's summary of two texts, the sheet's diff text byte for byte, and the
// footer of a real window after edits and after the baseline moves.

#include "TMBCore/window/TMBSourceChanges.h"
#include "support/QtTestApplication.h"
#include "window/FakeShownDocument.h"

#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

TEST(SourceChanges, SummaryCountsAddedAndRemovedLines)
{
    struct Case {
        const char* name;
        // Raw bytes, not strings, so that a text that is not valid UTF-8 can be a case too.
        QByteArray baseline;
        QByteArray current;
        const char* title;
    };
    // A changed line counts once as added and once as removed. The byte 0xFF cannot occur in
    // UTF-8, so the last baseline cannot be split into lines of text and the title gives no
    // numbers.
    const Case cases[] = {
        {"equal", "a\nb\n", "a\nb\n", "Unchanged"},
        {"a line appended after a final line feed", "a\nb\n", "a\nb\nc\n", "+1 −0 lines"},
        {"a line changed", "a\nb\nc\n", "a\nB\nc\n", "+1 −1 lines"},
        {"two lines removed", "a\nb\nc\n", "a\n", "+0 −2 lines"},
        {"a baseline that is not UTF-8", "a\xff\n", "a\n", "Changed"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBSourceChangesTitle(test.baseline, test.current), QString::fromUtf8(test.title));
    }
}

TEST(SourceChanges, LinesAreCountedByTheirStarts)
{
    // A final line break starts no further line, so "a" and "a\n" both count 1. CR LF is one
    // break, giving 2 for the fourth text. The Unicode line and paragraph separators break lines
    // too: the first starts "b", the second ends the text.
    EXPECT_EQ(TMBSourceLineCount(u""), 0u);
    EXPECT_EQ(TMBSourceLineCount(u"a"), 1u);
    EXPECT_EQ(TMBSourceLineCount(u"a\n"), 1u);
    EXPECT_EQ(TMBSourceLineCount(u"a\r\nb"), 2u);
    EXPECT_EQ(TMBSourceLineCount(u"a\u2028b\u2029"), 2u);
}

TEST(SourceChanges, SheetTextIsAUnifiedDiff)
{
    EXPECT_EQ(TMBSourceChangesText("One\nTwo", "One\nTwo!", QStringLiteral("Notes.md")),
              QStringLiteral("--- Notes.md (opened or last saved)\n"
                             "+++ Notes.md (current)\n"
                             "@@ Change 1 · line 2 @@\n"
                             "-Two\n"
                             "\\ No newline at end of file\n"
                             "+Two!\n"
                             "\\ No newline at end of file\n"));
    EXPECT_EQ(TMBSourceChangesText("a\r\nb\r\n", "a\r\nc\r\n", QStringLiteral("D")),
              QStringLiteral("--- D (opened or last saved)\n+++ D (current)\n@@ Change 1 · line 2 @@\n-b\n+c\n"))
        << "CR LF lines show with plain line feeds";
    EXPECT_EQ(TMBSourceChangesText("same\n", "same\n", QStringLiteral("D")),
              QStringLiteral("The Markdown is byte-for-byte identical to the file as opened or last saved."));
    // Differs from the equal texts above: a text that cannot be decoded gets its own sentence and
    // no diff.
    EXPECT_EQ(TMBSourceChangesText("\xff", "x", QStringLiteral("D")),
              QStringLiteral("The Markdown cannot be compared as UTF-8 text."));
}

TEST(SourceChanges, FooterFollowsEditsAndTheBaseline)
{
    Testing::qtTestApplication();
    FakeShownDocument document(u"# Notes\n\nFirst line\n", QStringLiteral("/tmp/notes.md"));
    TMBWritingWindow window(document.session);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.showDocument(&document));
    // Asks for the footer to be brought up to date; the title may follow later, so the test waits
    // for it.
    window.updateWordCount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.sourceChangesTitle() == QStringLiteral("Unchanged"); }))
        << window.sourceChangesTitle().toStdString();

    const std::uint64_t end = document.session.buffer.text->size();
    // The text already ends in a line feed, so the insertion adds two whole lines, an empty one
    // and "Second line", and hence +2.
    ASSERT_TRUE(window.performWritingEdit(
        [end](Loftra::TMBLoftraSession& session) { session.replaceSource({end, end}, u"\nSecond line\n"); }));
    window.updateWordCount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.sourceChangesTitle() == QStringLiteral("+2 −0 lines"); }))
        << window.sourceChangesTitle().toStdString();

    // Saved: the baseline is the text again.
    document.baseline = QByteArray::fromStdString(Loftra::TMBToUTF8(*document.session.buffer.text));
    // Changing the baseline does not reach the window by itself; this call makes it compare again.
    window.sourceBaselineChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.sourceChangesTitle() == QStringLiteral("Unchanged"); }));
    // Notes, First, line, Second, line: the heading's mark is not a word.
    EXPECT_EQ(window.wordCountText(), QStringLiteral("5 words · 1 min read"));
}

} // namespace
} // namespace TMB
