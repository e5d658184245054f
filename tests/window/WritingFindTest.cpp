// Find in the writing text: the search as a table (direction, wrap-around, case, markup that is not
// writing text), then Find Next and the search field through a real window.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingFind.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Tests the search first as a plain function over text, query, selection and direction, then
// through a window. There the query comes from the toolbar's search field or, with the toolbar
// hidden, from the panel, and a match becomes the session's visual selection. That selection is
// where the next search starts, so repeated commands walk through the matches and wrap. Matches
// are offsets in the visual text, which leaves out the Markdown markers.
TEST(WritingFind, FindsTheNextOrPreviousMatchAndWrapsOnce)
{
    struct Case {
        const char* name;
        std::u16string_view text;
        const char* query;
        Loftra::TMBSlice selection;
        bool backwards;
        std::optional<Loftra::TMBSlice> match;
    };
    // In "cat dog cat dog" the words start at 0, 4, 8 and 12. Forward from {0, 3} the search
    // starts at 3 and finds 8; from {8, 11} nothing follows, so it wraps to 0. Backward, a match
    // has to end by the selection's start: from 12 that is {4, 7}, but from 5 the dog at 4 ends
    // too late, at 7, and the search wraps to {12, 15}.
    const Case cases[] = {
        {"forward from the selection's end", u"cat dog cat dog", "cat", {0, 3}, false, Loftra::TMBSlice{8, 11}},
        {"forward wraps to the first", u"cat dog cat dog", "cat", {8, 11}, false, Loftra::TMBSlice{0, 3}},
        {"backward ends before the selection", u"cat dog cat dog", "dog", {12, 12}, true, Loftra::TMBSlice{4, 7}},
        {"backward with the caret inside a word", u"cat dog cat dog", "dog", {5, 5}, true, Loftra::TMBSlice{12, 15}},
        {"without regard to case", u"One two ONE", "one", {1, 1}, false, Loftra::TMBSlice{8, 11}},
        {"no match", u"cat dog", "bird", {0, 0}, false, std::nullopt},
        {"an empty query finds nothing", u"cat dog", "", {0, 0}, false, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBFindWritingMatch(test.text, QString::fromUtf8(test.query), test.selection, test.backwards),
                  test.match);
    }
}

TEST(WritingFind, FindNextSelectsMatchesInThePageNotInTheMarkup)
{
    Testing::qtTestApplication();
    Loftra::TMBLoftraSession session(u"# Title\n\nA *title* here.\n");
    TMBWritingWindow window(session);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* field = window.findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    const auto send = [&](QLatin1StringView command) {
        return TMBActionDispatcher::shared().send({.action = QString(command), .tag = 0}, &window);
    };

    // The command counts as handled even though there is nothing to search for; the outcome shows
    // in the status text and the focus.
    EXPECT_TRUE(send(Command::findWritingNext));
    EXPECT_EQ(window.statusText(), QStringLiteral("Enter text to find."));
    EXPECT_TRUE(field->hasFocus()) << "an empty query sends the writer to the search field";

    // Typing in the search field and Return searches forward from the selection.
    QTest::keyClicks(field, QStringLiteral("TITLE"));
    QTest::keyClick(field, Qt::Key_Return);
    const Loftra::TMBSelectionSet first = window.session().visualSelectionSet();
    ASSERT_EQ(first.spans.size(), 1u);
    EXPECT_EQ(first.spans.front(), (Loftra::TMBSlice{0, 5}));
    EXPECT_TRUE(send(Command::findWritingNext));
    const Loftra::TMBSelectionSet second = window.session().visualSelectionSet();
    ASSERT_EQ(second.spans.size(), 1u);
    // The second match is the emphasized word, read from the visual text without its asterisks.
    // The lower-case result for a query of TITLE also shows that case is ignored.
    EXPECT_EQ(window.session().visualMap()->text->view().substr(second.spans.front().begin, 5), u"title");
    EXPECT_GT(second.spans.front().begin, 5u);

    // The source does contain this character, so a search over the source would have found it.
    field->setText(QStringLiteral("#"));
    EXPECT_TRUE(send(Command::findWritingPrevious));
    EXPECT_EQ(window.statusText(), QStringLiteral("No match.")) << "the heading's marker is markup";
}

TEST(WritingFind, ThePanelSearchesAndSaysWhatItFound)
{
    Testing::qtTestApplication();
    Loftra::TMBLoftraSession session(u"Alpha beta\n\nGamma beta\n");
    TMBWritingWindow window(session);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.toolbar()->hide(); // without the toolbar's field, Find shows the panel
    const auto send = [&](QLatin1StringView command) {
        return TMBActionDispatcher::shared().send({.action = QString(command), .tag = 0}, &window);
    };
    ASSERT_TRUE(send(Command::showWritingFind));
    auto* panel = window.findChild<QDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    auto* query = panel->findChild<QLineEdit*>();
    auto* result = panel->findChild<QLabel*>();
    ASSERT_NE(query, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->text(), QStringLiteral("Enter text to find."));

    query->setText(QStringLiteral("beta"));
    QTest::keyClick(query, Qt::Key_Return);
    EXPECT_EQ(result->text(), QStringLiteral("Match selected."));
    // Visual offsets again: "Alpha beta" takes 0 to 10, one line feed separates the paragraphs,
    // and the second beta starts at 11 + 6 = 17. In the source, with its blank line, it would be
    // 18.
    EXPECT_EQ(session.visualSelectionSet().active.anchor, 6u);
    EXPECT_TRUE(send(Command::findWritingNext));
    EXPECT_EQ(session.visualSelectionSet().active.anchor, 17u);
    EXPECT_TRUE(send(Command::findWritingNext));
    EXPECT_EQ(session.visualSelectionSet().active.anchor, 6u) << "wraps around";
    // The new query is picked up by the command without Return in the panel, and the answer still
    // appears in the panel's label.
    query->setText(QStringLiteral("delta"));
    EXPECT_TRUE(send(Command::findWritingPrevious));
    EXPECT_EQ(result->text(), QStringLiteral("No match."));

    // With the Markdown source focused, Find refuses.
    window.setSourcePaneShown(true);
    window.sourceView()->setFocus();
    // A word known to be in the text, so the refusal below cannot be confused with a failed
    // search.
    query->setText(QStringLiteral("beta"));
    // Reports an empty status first, so the sentence checked below comes from this command and not
    // from an earlier one.
    window.reportDocumentStatus(QString());
    EXPECT_TRUE(send(Command::findWritingNext));
    EXPECT_EQ(window.statusText(), QStringLiteral("Finish the current editor input before finding visual text."));
}

} // namespace
} // namespace TMB
