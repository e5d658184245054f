// The Formula command through a real window offscreen: the editor opened on an inline and a block
// formula, its preview and message following the body, Apply as one undoable edit, refusals that keep
// the editor open, a new block formula on an empty paragraph, and the sentences for selections that
// designate no single formula.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBFormulaInspector.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBFormulaCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"
#include "tests/window/RecordingDelegate.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Drives the formula editor through a shown window, then compares the lookup of the formula at the
// caret with an exhaustive search. The fixture tests put text and a selection in the window's
// session, refresh the window, send the Formula command and look at the inspector the window now
// holds; a null inspector means that none is open. Typing changes just the inspector's body until
// Apply, so the document is compared after Apply, cancel or refusal. The last test needs no
// window: it works on a bare session and its visual map.
constexpr std::u16string_view formulas = u"Area $r^2$ here.\n\n$$\na+b\n$$\n\nPlain\n";

std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(*session.buffer.text);
}

class FormulaCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Testing::qtTestApplication();
        window = std::make_unique<TMBWritingWindow>(session);
        window->setWritingDelegate(&delegate, &delegate);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->writingPage()->widget()->setFocus();
    }

    // Closes an editor that a test left open while the window and session still exist. The window
    // itself is checked first because one test destroys it.
    void TearDown() override
    {
        if (window && window->formulaInspector())
            window->formulaInspector()->cancel();
    }

    // Puts the writing caret (or selection) at the writing offsets of a source text's first occurrence.
    void select(std::u16string_view source, std::uint64_t extra = 0)
    {
        // The text is searched in the source, but the selection is made in visual offsets, so the
        // position goes through the visual map. The extra length is added after that and counts
        // writing positions, not source characters.
        const std::u16string_view text = window->session().buffer.text->view();
        const std::uint64_t at = text.find(source);
        // A fatal assertion in a helper returns from the helper alone; the calling test carries on
        // with the old selection.
        ASSERT_NE(at, std::u16string_view::npos);
        const std::uint64_t begin = window->session().visualMap()->visualOffset(at);
        window->session().selectVisualSet(Loftra::TMBPlainSelectionSet({begin, begin + extra}));
        window->refreshFromSession();
    }

    // Replaces the whole source in the live session, so the window and its delegate stay the same
    // from one table row to the next.
    void setText(std::u16string_view text)
    {
        window->session().replaceSource({0, window->session().buffer.text->size()}, std::u16string(text));
        window->refreshFromSession();
    }

    bool send(QLatin1StringView command)
    {
        return TMBActionDispatcher::shared().send({.action = QString(command), .tag = 0}, window.get());
    }

    void typeBody(const QString& body)
    {
        // Selecting everything first makes the typed keys replace the opening body instead of
        // adding to it.
        QPlainTextEdit* editor = window->formulaInspector()->bodyEditor();
        editor->selectAll();
        QTest::keyClicks(editor, body);
    }

    // The order matters: the delegate and the window are both built on the session, and reverse
    // destruction takes the window down before either of them.
    Loftra::TMBLoftraSession session{std::u16string(formulas)};
    RecordingDelegate delegate{session};
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(FormulaCommandsTest, TheEditorAppliesAnInlineAndABlockBodyAsOneUndoStep)
{
    struct Case {
        const char* name;
        std::u16string_view caretAt; // the source the caret is put at
        QString body;                // what the editor opens with
        TMBFormulaOwnerKind kind;
        QString typed;
        std::string after;
    };
    const Case cases[] = {
        {"inline", u"r^2", QStringLiteral("r^2"), TMBFormulaOwnerKind::inlineFormula, QStringLiteral("\\pi r^2"),
         "Area $\\pi r^2$ here.\n\n$$\na+b\n$$\n\nPlain\n"},
        {"block", u"a+b", QStringLiteral("a+b"), TMBFormulaOwnerKind::blockFormula, QStringLiteral("a-b"),
         "Area $r^2$ here.\n\n$$\na-b\n$$\n\nPlain\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Gives each row the same starting text, even if an earlier row failed before its undo.
        setText(formulas);
        select(test.caretAt);
        EXPECT_TRUE(send(Command::editFormula));
        TMBFormulaInspector* inspector = window->formulaInspector();
        ASSERT_NE(inspector, nullptr) << window->statusText().toStdString();
        EXPECT_TRUE(inspector->isVisible());
        EXPECT_EQ(inspector->originalBody(), test.body);
        EXPECT_EQ(inspector->ownerKind(), test.kind);
        EXPECT_FALSE(inspector->bodyEditor()->document()->isUndoAvailable()) << "the opening body is not undoable";
        // Kept from before the typing, so that the comparison below shows the preview was drawn
        // again for the new body.
        const QImage before = inspector->previewImage();
        EXPECT_FALSE(before.isNull());
        typeBody(test.typed);
        EXPECT_NE(inspector->previewImage(), before) << "the preview follows the body";
        EXPECT_EQ(inspector->message(), QStringLiteral("Edit your formula, then choose Apply to update the document."));
        // The delegate counts across the rows, so the test compares with the count just before
        // Apply: exactly one more commit is expected.
        const int commits = delegate.commits;
        QTest::keyClick(inspector->bodyEditor(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(sourceOf(window->session()), test.after);
        EXPECT_EQ(delegate.commits, commits + 1);
        EXPECT_EQ(window->formulaInspector(), nullptr) << "a successful Apply closes the editor";
        // One undo brings back the whole old body, although the new one was typed key by key: the
        // keystrokes stay in the inspector and the document gets a single edit.
        EXPECT_TRUE(window->session().undo());
        EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(formulas));
    }
}

TEST_F(FormulaCommandsTest, ABodyThatDoesNotParseShowsItsErrorAndIsNotApplied)
{
    select(u"r^2");
    send(Command::editFormula);
    TMBFormulaInspector* inspector = window->formulaInspector();
    ASSERT_NE(inspector, nullptr);
    // The open brace leaves the body incomplete, which is expected to replace the usual message
    // with an error and to empty the preview.
    typeBody(QStringLiteral("\\frac{"));
    const QString error = inspector->message();
    EXPECT_NE(error, QStringLiteral("Edit your formula, then choose Apply to update the document."));
    EXPECT_TRUE(inspector->previewImage().isNull());
    inspector->apply();
    EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(formulas));
    EXPECT_EQ(window->formulaInspector(), inspector) << "a refused Apply keeps the editor open";
    EXPECT_FALSE(inspector->message().isEmpty());
    // A refusal must not cost the user the typed text, so the body is expected unchanged.
    EXPECT_EQ(inspector->bodyEditor()->toPlainText(), QStringLiteral("\\frac{"));
    // Escape cancels and leaves the document alone.
    QTest::keyClick(inspector->bodyEditor(), Qt::Key_Escape);
    EXPECT_EQ(window->formulaInspector(), nullptr);
    EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(formulas));
}

TEST_F(FormulaCommandsTest, ApplyAfterTheDocumentChangedIsRefusedWithTheSessionsSentence)
{
    select(u"a+b");
    send(Command::editFormula);
    TMBFormulaInspector* inspector = window->formulaInspector();
    ASSERT_NE(inspector, nullptr);
    // "Size" is as long as "Area" and lies outside the formula, so "a+b" keeps its offsets. Apply
    // is refused all the same: any edit to the document since the editor opened is enough here.
    window->session().replaceSource({0, 4}, u"Size");
    window->refreshFromSession();
    // A body that parses, so the refusal can come only from the changed document.
    typeBody(QStringLiteral("c"));
    inspector->apply();
    EXPECT_EQ(inspector->message(), QStringLiteral("The formula or its selection changed while the inspector was open"));
    EXPECT_EQ(window->formulaInspector(), inspector);
    EXPECT_EQ(sourceOf(window->session()), "Size $r^2$ here.\n\n$$\na+b\n$$\n\nPlain\n");
}

TEST_F(FormulaCommandsTest, FormulaOnAnEmptyParagraphInsertsABlockFormulaAndEditsIt)
{
    setText(u"Intro\n\n");
    // "Intro" takes visual offsets 0 to 5 and the break one more, so 6 is the empty paragraph
    // after it.
    window->session().selectVisualSet(Loftra::TMBPlainSelectionSet({6, 6}));
    window->refreshFromSession();
    EXPECT_TRUE(send(Command::editFormula));
    // The first 17 characters run from "Intro" through the line end after the closing "$$".
    // Comparing just these leaves open what follows the formula.
    EXPECT_EQ(sourceOf(window->session()).substr(0, 17), "Intro\n\n$$\nx^2\n$$\n") << window->statusText().toStdString();
    ASSERT_NE(window->formulaInspector(), nullptr);
    EXPECT_EQ(window->formulaInspector()->originalBody(), QStringLiteral("x^2"));
    EXPECT_EQ(window->formulaInspector()->ownerKind(), TMBFormulaOwnerKind::blockFormula);
}

TEST_F(FormulaCommandsTest, SelectionsThatDesignateNoSingleFormulaAreRefused)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string_view at;
        std::uint64_t extent;
    };
    // In the first row the caret stands where $a$ ends and $b$ begins, touching both, so neither
    // is the single choice. In the second the range starts at the formula and runs on into the
    // words after it.
    const Case cases[] = {
        {"two adjacent formulas", u"See $a$$b$ now.\n", u"$b$", 0},
        {"a selection past the formula", u"Area $r^2$ here.\n", u"r^2", 5},
        {"a selection without a formula", u"Plain words.\n", u"words", 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        setText(test.text);
        select(test.at, test.extent);
        EXPECT_TRUE(send(Command::editFormula));
        EXPECT_EQ(window->formulaInspector(), nullptr);
        EXPECT_EQ(window->statusText(), QStringLiteral("Select one equation, then choose Formula."));
        // The refusal must leave the source alone, unlike the empty paragraph, where the same
        // command inserts a formula.
        EXPECT_EQ(sourceOf(window->session()), Loftra::TMBToUTF8(test.text));
    }
}

TEST_F(FormulaCommandsTest, TheFormulaBarHidesWhileTheEditorIsOpen)
{
    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("TMBFormulaBar"));
    ASSERT_NE(bar, nullptr);
    select(u"r^2");
    EXPECT_TRUE(bar->isVisible());
    send(Command::editFormula);
    ASSERT_NE(window->formulaInspector(), nullptr);
    // A refresh with the caret still in the formula would be a reason to show the bar; the open
    // editor has to outweigh it.
    window->refreshFromSession();
    EXPECT_FALSE(bar->isVisible());
    window->formulaInspector()->cancel();
    EXPECT_EQ(window->formulaInspector(), nullptr);
    // No refresh comes between the cancel and this check, so closing the editor must itself bring
    // the bar back.
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(FormulaCommandsTest, AnEditorWhoseWindowWentAwayReportsItsOwnerGone)
{
    select(u"r^2");
    send(Command::editFormula);
    // A QPointer turns null when its object is destroyed, so it can be tested after the window is
    // gone, where a plain pointer would dangle.
    const QPointer<TMBFormulaInspector> inspector(window->formulaInspector());
    ASSERT_FALSE(inspector.isNull());
    window.reset();
    // No event loop runs here, so objects waiting for deleteLater are destroyed by sending their
    // deferred deletions by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(inspector.isNull()) << "the window takes its editor along";
}

// The formula the caret stands in, for the formula bar: found among the map's records around the caret,
// it must be the one a walk over every block record and run finds, in a document of many chunks of
// records whose later chunks were moved by edits and not yet read.
TEST(CaretFormulaExtentTest, TheFormulaAroundTheCaretIsTheOneEveryRecordShows)
{
    std::u16string text;
    for (int paragraph = 0; paragraph < 1500; ++paragraph) {
        text += u"Words *em* and `c` here.\n\n";
        // True for paragraphs 7, 507 and 1007, which spreads three groups of formulas far apart.
        // Each group has a lone formula, two that touch, and a math block.
        if (paragraph % 500 == 7)
            text += u"Area $r^2$ and $s$$t$ too.\n\n$$\na+b\n$$\n\n";
    }
    // No line end follows, so the last formula touches the very end of the text and the caret
    // there is covered too.
    text += u"End $z$";
    Loftra::TMBLoftraSession session{std::move(text)};
    for (const std::uint64_t at : {40u, 30000u, 20u})
        session.replaceSource({at, at}, u"typed ");
    const Loftra::TMBVisualMap& map = *session.visualMap();
    // With few chunks the lookup would hardly cross from one to another, and the comparison would
    // prove little.
    ASSERT_GT(map.runs.chunkCount(), 10u);
    // The slow reference answer. Math blocks are tried before inline runs, and both ends of a
    // range count as inside. Where $s$ ends and $t$ begins both hold the caret, and the walk
    // returns $s$, the earlier one.
    const auto everyRecord = [&map](std::uint64_t caret) -> std::optional<Loftra::TMBSlice> {
        const auto holds = [caret](Loftra::TMBSlice range) { return range.begin <= caret && caret <= range.end; };
        for (std::size_t index = 0; index < map.blocks.size(); ++index)
            if (map.blocks[index].kind == Loftra::TMBBlockKind::mathBlock && holds(map.blocks[index].visual))
                return Loftra::TMBSlice(map.blocks[index].visual);
        for (std::size_t index = 0; index < map.runs.size(); ++index)
            if (map.runs[index].formula() && holds(map.runs[index].visual))
                return Loftra::TMBSlice(map.runs[index].visual);
        return std::nullopt;
    };
    // Every offset around each formula and math block, and offsets spread over the rest.
    std::vector<std::uint64_t> carets;
    const std::u16string_view writing = *map.text;
    for (std::uint64_t at = 0; at <= writing.size(); at += 97)
        carets.push_back(at);
    for (std::size_t index = 0; index < map.blocks.size(); ++index)
        if (map.blocks[index].kind == Loftra::TMBBlockKind::mathBlock)
            carets.push_back(map.blocks[index].visual.begin);
    // U+FFFC, the object replacement character, marks the formulas in the writing text. Searching
    // on from at + 1 keeps the loop moving past the one just found.
    for (std::uint64_t at = writing.find(u'\uFFFC'); at != std::u16string_view::npos;
         at = writing.find(u'\uFFFC', at + 1))
        carets.push_back(at);
    std::size_t found = 0;
    for (const std::uint64_t near : carets) {
        // Tries up to three offsets on either side. The offsets are unsigned, so near = 2 must
        // start at 0, since 2 - 3 would wrap to a huge number. The upper end is capped at the
        // text's size, which is itself a valid caret.
        for (std::uint64_t caret = near < 3 ? 0 : near - 3; caret <= std::min<std::uint64_t>(near + 3, writing.size());
             ++caret) {
            SCOPED_TRACE(caret);
            session.selectVisualSet(Loftra::TMBPlainSelectionSet({caret, caret}));
            const std::optional<Loftra::TMBSlice> expected = everyRecord(caret);
            found += expected.has_value();
            EXPECT_EQ(TMBCaretFormulaExtent(session), expected);
        }
    }
    // Guards against an empty agreement: if both searches found nothing everywhere, the
    // comparisons above would still pass.
    EXPECT_GT(found, 40u) << "carets in formulas and math blocks";
    session.selectVisualSet(Loftra::TMBPlainSelectionSet({carets[1], carets[1] + 1}));
    EXPECT_EQ(TMBCaretFormulaExtent(session), std::nullopt) << "a range selected is no caret";
}

} // namespace
} // namespace TMB
