// The outline: the headings of a real document, folding, indents, and a drop that moves exactly one
// section's bytes; then clicking and dropping in the inspector of a real window.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBOutline.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"
#include "window/RecordingDelegate.h"

#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Tests the outline first as functions that work on a parsed text, giving headings, rows, folds
// and moves, and then in a real window that lists the headings and edits the session. Headings are
// referred to by their index in document order, so an index can mean another heading once a
// section has moved, while folds go by level and title. The session made in headingsOf is gone
// when its result is read, so the headings must own their titles. The tests at the end use long
// documents to check that row widgets and page layout are made only as needed.
std::vector<TMBOutlineHeading> headingsOf(std::u16string text)
{
    const Loftra::TMBLoftraSession session(std::move(text));
    return TMBOutlineHeadings(*session.visualMap());
}

TEST(Outline, ListsHeadingsWithVisibleText)
{
    // Titles are taken from the visible text, so *Scope* loses its asterisks. A heading inside a
    // quote is listed like the others, and a line underlined with dashes is a heading of level 2.
    const std::vector<TMBOutlineHeading> headings =
        headingsOf(u"# Book\n\nText\n\n## *Scope* here\n\n#\n\n> ### Quoted\n\nSetext\n---\n");
    ASSERT_EQ(headings.size(), 4u) << "the empty heading is left out";
    EXPECT_EQ(headings[0].title, QStringLiteral("Book"));
    EXPECT_EQ(headings[0].offset, 0u);
    EXPECT_EQ(headings[1].title, QStringLiteral("Scope here"));
    EXPECT_EQ(headings[1].level, 2);
    EXPECT_EQ(headings[2].title, QStringLiteral("Quoted"));
    EXPECT_EQ(headings[3].title, QStringLiteral("Setext"));
    EXPECT_EQ(headings[3].level, 2);
}

TEST(Outline, FoldingHidesDeeperHeadingsUpToTheNextSibling)
{
    // By index: A 0, B 1, C 2, D 3, Notes 4, E 5, F 6, Notes 7, G 8.
    const std::vector<TMBOutlineHeading> headings =
        headingsOf(u"# A\n\n## B\n\n### C\n\n#### D\n\n## Notes\n\n### E\n\n# F\n\n## Notes\n\n### G\n");
    struct Case {
        const char* name;
        QSet<QString> folds;
        std::vector<std::size_t> rows;
    };
    // A fold hides what follows until a heading of the same or a higher rank: folding B hides C
    // and D and stops at Notes. The key has no position in it, so "2:Notes" folds both 4 and 7 and
    // hides E and G.
    const Case cases[] = {
        {"nothing folded", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a level-2 heading", {"2:B"}, {0, 1, 4, 5, 6, 7, 8}},
        {"headings of equal level and title fold together", {"2:Notes"}, {0, 1, 2, 3, 4, 6, 7}},
        {"a heading without subheadings hides nothing", {"4:D"}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"the top heading", {"1:A"}, {0, 6, 7, 8}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(TMBOutlineRows(headings, test.folds), test.rows);
    }
    // B is followed by the deeper C, while D, at index 3, is followed by the shallower Notes.
    EXPECT_TRUE(TMBOutlineHeadingHasChildren(headings, 1));
    EXPECT_FALSE(TMBOutlineHeadingHasChildren(headings, 3));
    EXPECT_EQ(TMBOutlineFoldKey(headings[4]), QStringLiteral("2:Notes"));
}

TEST(Outline, IndentsByLevelUpToTheFourth)
{
    EXPECT_EQ(TMBOutlineIndent(1), 0);
    EXPECT_EQ(TMBOutlineIndent(2), 12);
    EXPECT_EQ(TMBOutlineIndent(4), 36);
    // Each level adds 12, so level 4 stands at 3 * 12 = 36, and level 6 stays there instead of
    // going on to 60.
    EXPECT_EQ(TMBOutlineIndent(6), 36);
}

// The last section ends in a single newline and the others in a blank line, so moving the last one
// forward also has to set the separators right.
constexpr std::u16string_view threeSections = u"# One\n\nFirst.\n\n# Two\n\nSecond.\n\n# Three\n\nThird.\n";

TEST(Outline, ProjectRowsTitleEachChapterAndListItsHeadings)
{
    // The stored text of 02 Middle.md differs from the headings passed as shown below, so a row
    // reading "No title here" would mean that the wrong source was used for the chapter on the
    // page.
    const std::map<QString, std::u16string> texts = {
        {"/P/01 Start.md", u"# The Start\n\n## Harbour\n\n### Night\n"},
        {"/P/Part/02 Middle.md", u"## No title here\n"},
        {"/P/03 End.md", u"Plain text.\n"},
    };
    const auto headingsOfChapter = [&](const QString& path) { return headingsOf(texts.at(path)); };
    const std::vector<TMBOutlineHeading> shown = headingsOf(u"# Middle\n\n## Shown\n");
    const std::vector<TMBProjectOutlineRow> rows =
        TMBProjectOutlineRows("/P", {"/P/01 Start.md", "/P/Part/02 Middle.md", "/P/03 End.md"}, "/P/Part/02 Middle.md",
                              shown, headingsOfChapter);
    const struct {
        bool chapter;
        const char* text; // a chapter's title, a heading's title
        // The chapter's folder relative to /P, "Part" for /P/Part; empty for a file directly in /P
        // and for heading rows.
        const char* folder;
        // An index into the shown headings. "Shown" is 1 because "Middle", at 0, has become the
        // chapter's title; headings of other chapters have none.
        std::optional<std::size_t> shownHeading;
    } expected[] = {
        {true, "The Start", "", std::nullopt},
        {false, "Harbour", "", std::nullopt},
        {false, "Night", "", std::nullopt},
        // The shown chapter's headings are the page's own (its level-1 heading titles it).
        {true, "Middle", "Part", std::nullopt},
        {false, "Shown", "", 1},
        // Without a level-1 heading the file's name titles the chapter.
        {true, "03 End", "", std::nullopt},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(rows[index].chapter, expected[index].chapter);
        // A chapter row is read by its own title and any other row by its heading's, so the flag
        // decides which field counts.
        EXPECT_EQ(rows[index].chapter ? rows[index].title : rows[index].heading.title, QString(expected[index].text));
        EXPECT_EQ(rows[index].folder, QString(expected[index].folder));
        EXPECT_EQ(rows[index].shownHeading, expected[index].shownHeading);
    }
}

TEST(Outline, DropsMoveOneSectionOrNothing)
{
    const Loftra::TMBLoftraSession session{std::u16string(threeSections)};
    struct Case {
        const char* name;
        std::size_t dragged;
        // The heading dropped onto, or nothing for the space below the last row.
        std::optional<std::size_t> target;
        bool moves;
    };
    // One is 0, Two is 1 and Three is 2. Dropping Two on itself or just above Three would leave
    // the order as it is, and 7 lies past the three headings.
    const Case cases[] = {
        {"above the first", 2, 0, true},
        {"below the last row", 0, std::nullopt, true},
        {"onto its own section", 1, 1, false},
        {"onto the heading that follows it", 1, 2, false},
        {"an index without a section", 7, 0, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBOutlineMove move = TMBOutlineDropMove(session, 3, test.dragged, test.target);
        EXPECT_EQ(move.section.has_value(), test.moves);
        // A drop that changes nothing is not a refusal, so there is no sentence to show.
        EXPECT_TRUE(move.refusal.isEmpty());
    }
    // The dragged heading, One, stands at the top level itself. With Inner, inside a quote, listed
    // beside it, the drop is still refused.
    const Loftra::TMBLoftraSession quoted(u"# One\n\nText\n\n> # Inner\n");
    EXPECT_EQ(TMBOutlineDropMove(quoted, TMBOutlineHeadings(*quoted.visualMap()).size(), 0, std::nullopt).refusal,
              TMBOnlyTopLevelMovesSentence);
}

class OutlineWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Testing::qtTestApplication();
        window = std::make_unique<TMBWritingWindow>(session);
        window->setWritingDelegate(&delegate, &delegate);
        window->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can count on
        // a window that is on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->showOutline();
    }

    Loftra::TMBLoftraSession session{std::u16string(threeSections)};
    RecordingDelegate delegate{session};
    // Made in SetUp because members are constructed before it runs, and Qt needs the application
    // before any widget. Declared last, the window is destroyed first, while the session and
    // delegate it was given still exist.
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(OutlineWindowTest, ADropMovesExactlyTheSectionsBytesAsOneEdit)
{
    ASSERT_TRUE(window->inspectorOpen());
    ASSERT_EQ(window->outlineHeadings().size(), 3u);
    ASSERT_TRUE(window->moveOutlineSection(2, 0));
    // Three gains the newline it lacked as the last section and Two gives one up, so the length of
    // the text does not change.
    EXPECT_EQ(Loftra::TMBToUTF8(*session.buffer.text), "# Three\n\nThird.\n\n# One\n\nFirst.\n\n# Two\n\nSecond.\n");
    EXPECT_EQ(delegate.commits, 1);
    EXPECT_EQ(window->outlineHeadings().front().title, QStringLiteral("Three")) << "the outline follows";
    // A single undo must restore the whole text; a removal and an insertion recorded separately
    // would need two.
    session.undo();
    EXPECT_EQ(Loftra::TMBToUTF8(*session.buffer.text), Loftra::TMBToUTF8(threeSections)) << "one undo step";
}

TEST_F(OutlineWindowTest, ClickingAHeadingPutsTheCaretThereAndFoldsSurviveRefreshes)
{
    window->goToHeading(1);
    const std::uint64_t two = session.visualMap()->text->view().find(u"Two");
    EXPECT_EQ(session.visualSelectionSet().active.caret, two);
    // One has no deeper headings to hide, yet its fold is recorded all the same.
    window->toggleOutlineFold(0);
    EXPECT_TRUE(window->foldedHeadings().contains(QStringLiteral("1:One")));
    window->refreshFromSession();
    EXPECT_TRUE(window->foldedHeadings().contains(QStringLiteral("1:One")));
}

// The rows of the outline's list that have their widgets made.
int rowsWithWidgets(const QListWidget& list)
{
    int made = 0;
    // Goes through all rows and not just those in view, so a widget left on a row scrolled away is
    // counted too.
    for (int row = 0; row < list.count(); ++row)
        made += list.itemWidget(list.item(row)) != nullptr;
    return made;
}

// A document of thousands of headings lists them all, but makes the widgets of the rows in view only: the
// rows scrolled to get theirs, and a fold, which lists the rows again, keeps them to the screen.
TEST(OutlineRowsTest, ThousandsOfHeadingsMakeWidgetsForTheRowsInViewOnly)
{
    Testing::qtTestApplication();
    std::u16string text;
    for (int section = 0; section < 3000; ++section) {
        const std::string number = std::to_string(section);
        // Even numbers are level 1 and odd ones level 2, so each Section has exactly one Part
        // beneath it and folding one takes away a single row. Digits are ASCII, so copying them
        // character by character gives valid UTF-16.
        text += (section % 2 ? u"## Part " : u"# Section ") + std::u16string(number.begin(), number.end()) +
                u"\n\nWords.\n\n";
    }
    Loftra::TMBLoftraSession session{std::move(text)};
    RecordingDelegate delegate{session};
    auto window = std::make_unique<TMBWritingWindow>(session);
    window->setWritingDelegate(&delegate, &delegate);
    window->resize(1200, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->showOutline();
    QListWidget* list = nullptr;
    for (QListWidget* candidate : window->findChildren<QListWidget*>())
        if (candidate->accessibleName() == QStringLiteral("Document outline"))
            list = candidate;
    ASSERT_TRUE(list);
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), 3000);
    // Whole rows that fit, plus one for a row cut off at the edge: a height of 700 with rows of 30
    // would give 23 + 1 = 24. The first row's height stands for all.
    const int screenful = list->viewport()->height() / list->visualItemRect(list->item(0)).height() + 1;
    EXPECT_GT(rowsWithWidgets(*list), 0);
    EXPECT_LE(rowsWithWidgets(*list), screenful);

    list->scrollToBottom();
    // Lets work queued by the scrolling run before the widgets are counted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(list->itemWidget(list->item(2999))) << "the last row, scrolled to";
    EXPECT_TRUE(list->itemWidget(list->item(1500)) == nullptr) << "a row never in view";
    // Twice a screenful, since the rows seen first may keep their widgets beside those now at the
    // bottom.
    EXPECT_LE(rowsWithWidgets(*list), 2 * screenful);

    window->toggleOutlineFold(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->count(), 2999) << "the first section's part folded away";
    // Back to one screenful: listing the rows again must not carry over the widgets made before
    // and after the scroll.
    EXPECT_LE(rowsWithWidgets(*list), screenful);
    // Asks for whichever row lies just inside the top left corner, so nothing is assumed about
    // where the list is scrolled after the fold.
    QListWidgetItem* shown = list->itemAt(1, 1);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(list->itemWidget(shown));
}

// Sections of a heading and a long paragraph, many screens of them (few headings: the outline lists each).
std::u16string longSections()
{
    std::u16string paragraph;
    // A sentence has 64 characters, so a paragraph has 1,536 and the 200 sections together more
    // than 300,000, far more than the first screen needs.
    for (int sentence = 0; sentence < 24; ++sentence) {
        paragraph += u"A sentence of the section that wraps on the page of the window. ";
    }
    std::u16string text;
    for (int section = 0; section < 200; ++section) {
        const std::string number = std::to_string(section);
        text += u"# Section " + std::u16string(number.begin(), number.end()) + u"\n\n" + paragraph + u"\n\n";
    }
    return text;
}

// Clicked as soon as the page shows its first screen, a heading far down is laid out first and shown,
// while the rest of the document is still laid out behind it.
TEST(OutlineJumpTest, AHeadingFarDownClickedAtOnceIsLaidOutFirst)
{
    Testing::qtTestApplication();
    Loftra::TMBLoftraSession session{longSections()};
    RecordingDelegate delegate{session};
    auto window = std::make_unique<TMBWritingWindow>(session);
    window->setWritingDelegate(&delegate, &delegate);
    window->show();
    // The page's widget is a scroll area around the input view. The view tells where the caret is
    // and the area which part is in sight, so the test needs both.
    auto* host = dynamic_cast<QScrollArea*>(window->writingPage()->widget());
    ASSERT_TRUE(host);
    auto* page = dynamic_cast<TMBWritingInputView*>(host->widget());
    ASSERT_TRUE(page);
    // Waits for the first presentation and no longer: waiting runs the event loop, which would
    // also let the rest of the layout go on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->presentation() != nullptr; }));
    window->showOutline();
    // Fatal, because with the layout already complete the jump could not show which part is laid
    // out first.
    ASSERT_TRUE(page->presentation()->frame.deferredFrom) << "the rest still waits to be laid out";

    // Headings are numbered from 0, so the last but one of 200 is "Section 198", a text that
    // occurs once in the document.
    window->goToHeading(window->outlineHeadings().size() - 2);
    EXPECT_EQ(session.visualSelectionSet().active.caret, session.visualMap()->text->view().find(u"Section 198"));
    // Keeping the pointer makes the checks below read one and the same presentation, even if the
    // page takes a new one.
    const std::shared_ptr<const Loftra::TMBWritingPresentation> shown = page->presentation();
    EXPECT_TRUE(shown->frame.deferredFrom) << "the heading is laid out before the sections above it";
    ASSERT_TRUE(shown->caret);
    // The view is the scrolled widget, so its coordinates start at the top of the whole page and
    // can be compared with the scroll bar's value, the position at the top of the viewport.
    const QRectF caret = page->widgetRect(*shown->caret);
    const int scrolled = host->verticalScrollBar()->value();
    EXPECT_GE(caret.top(), scrolled) << "the page shows the heading";
    EXPECT_LE(caret.bottom(), scrolled + host->viewport()->height());
}

} // namespace
} // namespace TMB
