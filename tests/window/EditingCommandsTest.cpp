// The writing window's editing commands: the decisions as tables over documents, and the commands
// themselves sent through the responder chain to a real window offscreen, checked in the session.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBEditingCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Checks moves and block styles as plain decisions on bare sessions, then runs commands and keys
// against a shown window. The table tests put a caret in a fresh session and compare the decision
// returned. The fixture tests set a selection in the session the window was built on, normally
// call refreshFromSession, send an action or a key, and compare the Markdown source or the status
// line. Source offsets count the Markdown markers and visual offsets do not: in the fixture's text
// "plain" starts at source 12 but at visual 5.
std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(*session.buffer.text);
}

// One row of the move table. The sentence is compared in every row, so a row that moves something
// expects it empty.
struct MoveCase {
    const char* name;
    std::u16string_view text;
    std::uint64_t caret; // source offset
    TMBMoveDirection direction;
    TMBMoveDecision::Kind kind;
    QString sentence;
    std::uint64_t target; // section destination, or block destination index
};

// In the first row the caret at 14 is on the C of the section starting at 11, and 5 is where its
// sibling "## B" starts, so C is to land before B. In the second row the caret at 7 is in B, which
// has no earlier sibling under A. In the rows of "one" and "two", 4 is the empty line between the
// blocks, and destination 2 is counted before the block is taken out: block 0 goes in after block
// 1.
const MoveCase moveCases[] = {
    {"a subsection moves up past its sibling",
     u"# A\n\n## B\n\n## C\n",
     14,
     TMBMoveDirection::up,
     TMBMoveDecision::Kind::moveSection,
     {},
     5},
    {"the first subsection is at the edge of its group", u"# A\n\n## B\n\n## C\n", 7, TMBMoveDirection::up,
     TMBMoveDecision::Kind::refuse, QStringLiteral("This section is already at the edge of its group."), 0},
    {"a caret before every heading", u"intro\n\n# A\n", 1, TMBMoveDirection::down, TMBMoveDecision::Kind::refuse,
     QStringLiteral("Place the cursor inside a heading section to move it."), 0},
    {"the caret at the very end counts for the last section",
     u"# A\n\n# B",
     8,
     TMBMoveDirection::up,
     TMBMoveDecision::Kind::moveSection,
     {},
     0},
    {"without headings the first block does not move up",
     u"one\n\ntwo\n",
     1,
     TMBMoveDirection::up,
     TMBMoveDecision::Kind::nothing,
     {},
     0},
    {"without headings a block moves down two places on",
     u"one\n\ntwo\n",
     1,
     TMBMoveDirection::down,
     TMBMoveDecision::Kind::moveBlock,
     {},
     2},
    {"the blank line between two blocks moves nothing",
     u"one\n\ntwo\n",
     4,
     TMBMoveDirection::down,
     TMBMoveDecision::Kind::nothing,
     {},
     0},
};

TEST(EditingCommandRulesTest, MovesTakeTheSectionOrBlockAtTheCaret)
{
    for (const MoveCase& test : moveCases) {
        SCOPED_TRACE(test.name);
        Loftra::TMBLoftraSession session{std::u16string(test.text)};
        session.selectSourceSet(Loftra::TMBPlainSelectionSet({test.caret, test.caret}));
        const TMBMoveDecision decision = TMBDecideMove(session, test.direction);
        EXPECT_EQ(decision.kind, test.kind);
        EXPECT_EQ(decision.sentence, test.sentence);
        // A section's destination and a block's are separate fields of the decision, each read
        // just for its own kind. The 0 in the refuse and nothing rows is therefore not compared.
        if (test.kind == TMBMoveDecision::Kind::moveSection) {
            EXPECT_EQ(decision.target, test.target);
        }
        if (test.kind == TMBMoveDecision::Kind::moveBlock) {
            EXPECT_EQ(decision.insertAt, test.target);
        }
    }
}

TEST(EditingCommandRulesTest, StyleStateFollowsTheBlockAtTheCaret)
{
    struct StyleCase {
        const char* name;
        std::u16string_view text;
        QString title;
        std::vector<Loftra::TMBBlockContainer> on; // containers whose controls are on
    };
    using enum Loftra::TMBBlockContainer;
    // The value none has a control of its own, expected on where no container holds the block, as
    // for the heading. A task list in a quote turns on two controls at once.
    const StyleCase cases[] = {
        {"a task list in a quote", u"> - [ ] task\n", QStringLiteral("Paragraph"), {quote, taskList}},
        {"a heading", u"## Head\n", QStringLiteral("Heading 2"), {none}},
        {"a code block has no style", u"```\ncode\n```\n", QStringLiteral("Style"), {none}},
        {"a numbered list", u"1. one\n", QStringLiteral("Paragraph"), {orderedList}},
    };
    for (const StyleCase& test : cases) {
        SCOPED_TRACE(test.name);
        Loftra::TMBLoftraSession session{std::u16string(test.text)};
        // This is a visual offset, so the caret lands in words such as "task" and not in the "> "
        // before them.
        session.selectVisualSet(Loftra::TMBPlainSelectionSet({1, 1}));
        const TMBBlockStyleState state = TMBBlockStyleAtCaret(session);
        EXPECT_EQ(state.title(), test.title);
        // Walks the full container list and not just the expected ones, so a control that is
        // wrongly on fails as surely as one that is missing.
        for (const Loftra::TMBBlockContainer container : TMBBlockContainers)
            EXPECT_EQ(state.containerOn(container), std::find(test.on.begin(), test.on.end(), container) != test.on.end())
                << TMBContainerTitle(container).toStdString();
    }
}

class EditingCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Testing::qtTestApplication();
        window = std::make_unique<TMBWritingWindow>(session);
        window->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no command is sent to a
        // window that did not appear.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->writingPage()->widget()->setFocus();
    }

    // The tag carries the command's argument, such as a heading level. True means the command was
    // taken, not that it edited anything: the tests expect it even where the only outcome is a
    // sentence in the status line.
    bool send(const char* action, int tag = 0)
    {
        return TMBActionDispatcher::shared().send({.action = QString::fromLatin1(action), .tag = tag}, window.get());
    }

    // Declared before the window because members are destroyed in reverse order: the window goes
    // first, while the session it was built on still exists.
    Loftra::TMBLoftraSession session{u"- [ ] task\n\nplain words\n"};
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(EditingCommandsTest, StyleAndContainerCommandsEditTheBlockAtTheCaret)
{
    session.selectVisualSet(Loftra::TMBPlainSelectionSet({7, 7})); // in "plain words"
    window->refreshFromSession();
    EXPECT_TRUE(send("changeBlockStyle:", 2));
    EXPECT_EQ(sourceOf(window->session()), "- [ ] task\n\n## plain words\n");
    // Sent without selecting again, so it also relies on the caret still being in the block after
    // the first edit.
    EXPECT_TRUE(send("changeBlockContainer:", 11));
    EXPECT_EQ(sourceOf(window->session()), "- [ ] task\n\n> ## plain words\n");
    EXPECT_TRUE(send("changeBlockStyle:", 9));
    EXPECT_EQ(window->statusText(), QStringLiteral("Block Style level must be Paragraph or Heading 1–6"));
}

TEST_F(EditingCommandsTest, ToggleTaskChecksTheTaskAtTheCaret)
{
    session.selectSourceSet(Loftra::TMBPlainSelectionSet({8, 8}));
    window->refreshFromSession();
    EXPECT_TRUE(send("toggleCurrentTask:"));
    EXPECT_EQ(sourceOf(window->session()), "- [x] task\n\nplain words\n");
    // Checking the box swaps one character for another, so later offsets stay put: the paragraph
    // still starts at 12, and 15 is inside "plain", outside the task.
    window->session().selectSourceSet(Loftra::TMBPlainSelectionSet({15, 15}));
    EXPECT_TRUE(send("toggleCurrentTask:"));
    EXPECT_EQ(window->statusText(), QStringLiteral("Place the cursor in a task to change its checkbox."));
}

TEST_F(EditingCommandsTest, MoveSectionDownMovesTheBlockWithoutHeadings)
{
    // Source offset 2 is the opening bracket of the task marker, so a caret among the markers
    // still designates the block.
    session.selectSourceSet(Loftra::TMBPlainSelectionSet({2, 2}));
    window->refreshFromSession();
    EXPECT_TRUE(send("moveBlockDown:"));
    EXPECT_EQ(sourceOf(window->session()), "plain words\n\n- [ ] task\n");
}

TEST_F(EditingCommandsTest, TextFacesToggleTheFaceOverTheWritingSelection)
{
    struct FaceCase {
        const char* name;
        const char* action;
        std::string after;
    };
    const FaceCase cases[] = {
        {"bold", "toggleBoldface:", "- [ ] task\n\n**plain** words\n"},
        {"bold from the menu", "makeBold:", "- [ ] task\n\n**plain** words\n"},
        {"italic", "toggleItalics:", "- [ ] task\n\n*plain* words\n"},
        {"italic from the menu", "makeItalic:", "- [ ] task\n\n*plain* words\n"},
        {"inline code", "makeCode:", "- [ ] task\n\n`plain` words\n"},
    };
    for (const FaceCase& test : cases) {
        SCOPED_TRACE(test.name);
        Loftra::TMBLoftraSession& live = window->session();
        live.selectVisualSet(Loftra::TMBPlainSelectionSet({5, 10})); // "plain"
        window->refreshFromSession();
        EXPECT_TRUE(TMBActionDispatcher::shared().validate({.action = QString::fromLatin1(test.action)}, window.get()));
        EXPECT_TRUE(send(test.action));
        EXPECT_EQ(sourceOf(live), test.after);
        // The same numbers select "plain" again because the added markers take up no visual
        // offsets. Taking the face off also restores the source that the next row starts from.
        live.selectVisualSet(Loftra::TMBPlainSelectionSet({5, 10}));
        EXPECT_TRUE(send(test.action)); // the same command takes the face off again
        EXPECT_EQ(sourceOf(live), "- [ ] task\n\nplain words\n");
    }
}

TEST_F(EditingCommandsTest, TextFacesNeedSelectedWritingText)
{
    Loftra::TMBLoftraSession& live = window->session();
    live.selectVisualSet(Loftra::TMBPlainSelectionSet({7, 7}));
    window->refreshFromSession();
    EXPECT_TRUE(send("toggleBoldface:"));
    EXPECT_EQ(window->statusText(), QStringLiteral("Select text to apply formatting."));
    EXPECT_EQ(sourceOf(live), "- [ ] task\n\nplain words\n");
}

TEST_F(EditingCommandsTest, BoldAndItalicKeysOnThePageToggleTheFace)
{
    struct KeyCase {
        const char* name;
        Qt::Key key;
        std::string after;
    };
    const KeyCase cases[] = {
        {"Ctrl+B", Qt::Key_B, "- [ ] task\n\n**plain** words\n"},
        {"Ctrl+I", Qt::Key_I, "- [ ] task\n\n*plain* words\n"},
    };
    for (const KeyCase& test : cases) {
        SCOPED_TRACE(test.name);
        Loftra::TMBLoftraSession& live = window->session();
        live.selectVisualSet(Loftra::TMBPlainSelectionSet({5, 10})); // "plain"
        window->refreshFromSession();
        QTest::keyClick(window->writingPage()->widget(), test.key, Qt::ControlModifier);
        EXPECT_EQ(sourceOf(live), test.after);
        // A single undo has to remove both markers together. It also puts the text back for the
        // next row.
        ASSERT_TRUE(live.undo());
        EXPECT_EQ(sourceOf(live), "- [ ] task\n\nplain words\n");
    }
}

TEST_F(EditingCommandsTest, ReturnInThePageContinuesTheList)
{
    window->session().selectVisualSet(Loftra::TMBPlainSelectionSet({4, 4})); // after "task"
    window->refreshFromSession();
    // Return at the end of "task" opens a new item with its own unchecked box; the blank line
    // before the paragraph stays.
    QTest::keyClick(window->writingPage()->widget(), Qt::Key_Return);
    EXPECT_EQ(sourceOf(window->session()), "- [ ] task\n- [ ] \n\nplain words\n");
}

} // namespace
} // namespace TMB
