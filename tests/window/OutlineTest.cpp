// The outline: the headings of a real document, folding, indents, and a drop that moves exactly one
// section's bytes; then clicking and dropping in the inspector of a real window.

#include "TMBCore/window/TMBOutline.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"
#include "window/RecordingDelegate.h"

#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

std::vector<TMBOutlineHeading> headingsOf(std::u16string text)
{
    const Loftra::TMBLoftraSession session(std::move(text));
    return TMBOutlineHeadings(*session.visualMap());
}

TEST(Outline, ListsHeadingsWithVisibleText)
{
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
    const std::vector<TMBOutlineHeading> headings = headingsOf(
        u"# A\n\n## B\n\n### C\n\n#### D\n\n## Notes\n\n### E\n\n# F\n\n## Notes\n\n### G\n");
    struct Case {
        const char* name;
        QSet<QString> folds;
        std::vector<std::size_t> rows;
    };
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
    EXPECT_TRUE(TMBOutlineHeadingHasChildren(headings, 1));
    EXPECT_FALSE(TMBOutlineHeadingHasChildren(headings, 3));
    EXPECT_EQ(TMBOutlineFoldKey(headings[4]), QStringLiteral("2:Notes"));
}

TEST(Outline, IndentsByLevelUpToTheFourth)
{
    EXPECT_EQ(TMBOutlineIndent(1), 0);
    EXPECT_EQ(TMBOutlineIndent(2), 12);
    EXPECT_EQ(TMBOutlineIndent(4), 36);
    EXPECT_EQ(TMBOutlineIndent(6), 36);
}

constexpr std::u16string_view threeSections = u"# One\n\nFirst.\n\n# Two\n\nSecond.\n\n# Three\n\nThird.\n";

TEST(Outline, DropsMoveOneSectionOrNothing)
{
    const Loftra::TMBLoftraSession session{std::u16string(threeSections)};
    struct Case {
        const char* name;
        std::size_t dragged;
        std::optional<std::size_t> target;
        bool moves;
    };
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
        EXPECT_TRUE(move.refusal.isEmpty());
    }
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->showOutline();
    }

    Loftra::TMBLoftraSession session{std::u16string(threeSections)};
    RecordingDelegate delegate{session};
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(OutlineWindowTest, ADropMovesExactlyTheSectionsBytesAsOneEdit)
{
    ASSERT_TRUE(window->inspectorOpen());
    ASSERT_EQ(window->outlineHeadings().size(), 3u);
    ASSERT_TRUE(window->moveOutlineSection(2, 0));
    EXPECT_EQ(Loftra::TMBToUTF8(*session.buffer.text), "# Three\n\nThird.\n\n# One\n\nFirst.\n\n# Two\n\nSecond.\n");
    EXPECT_EQ(delegate.commits, 1);
    EXPECT_EQ(window->outlineHeadings().front().title, QStringLiteral("Three")) << "the outline follows";
    session.undo();
    EXPECT_EQ(Loftra::TMBToUTF8(*session.buffer.text), Loftra::TMBToUTF8(threeSections)) << "one undo step";
}

TEST_F(OutlineWindowTest, ClickingAHeadingPutsTheCaretThereAndFoldsSurviveRefreshes)
{
    window->goToHeading(1);
    const std::uint64_t two = session.visualMap()->text->view().find(u"Two");
    EXPECT_EQ(session.visualSelectionSet().active.caret, two);
    window->toggleOutlineFold(0);
    EXPECT_TRUE(window->foldedHeadings().contains(QStringLiteral("1:One")));
    window->refreshFromSession();
    EXPECT_TRUE(window->foldedHeadings().contains(QStringLiteral("1:One")));
}

} // namespace
} // namespace TMB
