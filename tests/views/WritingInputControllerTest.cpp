// The writing input controller over a real session: the commit road, composition, caret commands,
// history, the typed-markup memory and every refusal with the state it leaves.

#include "TMBCore/views/TMBViews.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace TMB::Loftra {
namespace {

// Drives a controller that turns typing, composition, caret commands and history requests into
// changes of a live session. The fixture's callbacks count the stages of a change: a preparation
// returns an install step, and the edited and published counters show what followed. Tests compare
// those counts with the session's text, selection and revision, so a refusal can be told from a
// change that was prepared but not installed. Composition is checked as displayed text laid over
// an untouched session until it is committed or cancelled. The last group swaps the global page
// edit table for recorders to see which markup shortcuts are tried.
std::u16string source(const TMBLoftraSession& session)
{
    return std::u16string(session.buffer.text->view());
}

// Offsets given to the controller count in this text, not in the source. The two differ: the
// source "Hello\n\nworld\n" reads here as "Hello\nworld", so "world" starts at 6 instead of 7.
std::u16string writing(const TMBLoftraSession& session)
{
    return std::u16string(session.visualMap()->text->view());
}

// A live session with a controller whose callbacks count what happens; `duringPresent` runs inside
// the preparation, where another editor might change the live session.
class ControllerFixture : public testing::Test {
protected:
    explicit ControllerFixture(std::u16string text = u"Hello world\n") : session(std::move(text)) {}

    void SetUp() override
    {
        TMBWritingInputCallbacks callbacks;
        // Preparation reads the session as it is to be shown, which may already hold the new text,
        // and returns the install step without running it. Counting both halves separately lets a
        // test see a change that was prepared and then refused.
        callbacks.present = [this](const TMBLoftraSession& shown, std::optional<TMBSlice> marked) {
            ++prepared;
            lastMarked = marked;
            lastShownWriting = writing(shown);
            if (duringPresent)
                duringPresent();
            return [this] { ++installed; };
        };
        callbacks.edited = [this] { ++edited; };
        // History goes straight to the session, so requestUndo and requestRedo change the same
        // history that a test reaches through session.undo().
        callbacks.undo = [this] { session.undo(); };
        callbacks.redo = [this] { session.redo(); };
        callbacks.published = [this] { ++published; };
        controller.emplace(&session, std::move(callbacks));
        // The edit table is reached through a global reference, so it is reset before and after
        // each test. Otherwise replacements made by one test would act in the next.
        TMBPageEdits() = TMBDefaultPageEdits();
    }

    void TearDown() override { TMBPageEdits() = TMBDefaultPageEdits(); }

    // Equal ends make an empty selection, which is a caret. The placement goes through the
    // controller, so it adds to the prepared, installed and published counts, and tests that
    // compare counts must allow for it.
    void placeCaret(std::uint64_t offset) { controller->selectVisualSet(TMBPageSelection(offset, offset)); }

    // Sends one UTF-16 unit per call, as separate key presses, because the markup memory builds up
    // key by key. A character outside the basic plane would arrive as two halves, so the keys must
    // stay within it.
    void typeEach(std::u16string_view keys)
    {
        for (const char16_t key : keys)
            controller->insertTyping(std::u16string(1, key), std::nullopt);
    }

    // Declared before the controller, which holds a pointer to it, so it is destroyed after the
    // controller. Assigning a new session to this member keeps its address, and the controller's
    // pointer stays valid.
    TMBLoftraSession session;
    std::optional<TMBWritingInputController> controller;
    int prepared = 0;
    int installed = 0;
    int edited = 0;
    int published = 0;
    std::optional<TMBSlice> lastMarked;
    std::u16string lastShownWriting;
    std::function<void()> duringPresent;
};

TEST(WritingInputControllerSetup, RequiresSessionAndCallbacks)
{
    TMBLoftraSession session(u"x");
    TMBWritingInputCallbacks missing;
    // Only the presentation callback is filled in. The history callbacks stay empty, which is
    // enough for the constructor to refuse even though the session is valid.
    missing.present = [](const TMBLoftraSession&, std::optional<TMBSlice>) { return TMBPresentationInstall(); };
    try {
        TMBWritingInputController controller(&session, std::move(missing));
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Input controller requires an owner and presentation/history callbacks");
    }
}

TEST_F(ControllerFixture, InsertCommitsOneRevisionAndPlacesTheCaret)
{
    placeCaret(5);
    const std::uint64_t revision = session.buffer.revision;
    EXPECT_TRUE(controller->insert(u"!!", std::nullopt));
    EXPECT_EQ(writing(session), u"Hello!! world");
    EXPECT_EQ(session.buffer.revision, revision + 1);
    // The caret lands behind the inserted text: 5 plus two units gives 7.
    EXPECT_EQ(session.visualSelectionSet().active.caret, 7u);
    EXPECT_EQ(edited, 1);
    EXPECT_EQ(installed, 2); // the caret placement and the insertion
    EXPECT_EQ(published, 2);
}

TEST_F(ControllerFixture, AChangeDuringPreparationRefusesTheEditAndSurvives)
{
    placeCaret(0);
    duringPresent = [this] {
        duringPresent = nullptr;
        // Offset 11 lies just before the final line break, so this outside edit turns "Hello
        // world" into "Hello world!" while the controller is still preparing its own insertion at
        // 0.
        session.replaceSource({11, 11}, u"!");
    };
    const int installedBefore = installed;
    try {
        controller->insert(u"X", std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Input origin changed during preparation");
    }
    // The outside "!" stays and the "X" is absent: the refusal comes before the install step and
    // does not roll back the other editor's change.
    EXPECT_EQ(source(session), u"Hello world!\n");
    EXPECT_EQ(installed, installedBefore);
}

TEST_F(ControllerFixture, TwoSelectedSpansAreReplacedAsOneRevision)
{
    TMBSelectionSet twoSpans = TMBPageSelection(6, 9);
    // Both spans are offsets into the text before the edit. Removing 0..1 ("H") and 6..9 ("wor")
    // leaves "ello ld"; if the second span were read after the first deletion, it would take the
    // wrong letters.
    twoSpans.spans = {{0, 1}, {6, 9}};
    controller->selectVisualSet(twoSpans);
    const std::uint64_t revision = session.buffer.revision;
    EXPECT_TRUE(controller->insert(u"", std::nullopt));
    EXPECT_EQ(source(session), u"ello ld\n");
    EXPECT_EQ(session.buffer.revision, revision + 1);
    // A single undo brings both spans back, which shows that they were recorded together.
    session.undo();
    EXPECT_EQ(source(session), u"Hello world\n");
}

TEST_F(ControllerFixture, TwoMarksAndACommitMakeOneRevision)
{
    placeCaret(5);
    const std::uint64_t revision = session.buffer.revision;
    controller->mark(u"k", {1, 1}, std::nullopt);
    controller->mark(u"ka", {2, 2}, std::nullopt);
    // Marking leaves the session's text and revision alone. The marked text exists only in what
    // the controller displays, until unmark commits it.
    EXPECT_EQ(session.buffer.revision, revision);
    EXPECT_EQ(writing(session), u"Hello world");
    EXPECT_EQ(controller->displayedText(), u"Helloka world");
    // The composition began at 5 and "ka" has two units, hence 5..7. The selection passed to mark
    // counts from the start of the marked text, so its 2 becomes a caret at 5 + 2 = 7.
    EXPECT_EQ(controller->markedRange(), (TMBSlice{5, 7}));
    EXPECT_EQ(lastMarked, (TMBSlice{5, 7}));
    EXPECT_EQ(controller->displayedSelection().active.caret, 7u);
    // Each mark replaces the whole earlier marked text, so only the single kana is committed and
    // neither "k" nor "ka" reaches the history.
    controller->mark(u"\u304B", {1, 1}, std::nullopt);
    EXPECT_TRUE(controller->unmark());
    EXPECT_EQ(writing(session), u"Hello\u304B world");
    EXPECT_EQ(session.buffer.revision, revision + 1);
    EXPECT_EQ(edited, 1);
    EXPECT_FALSE(controller->markedRange());
    session.undo();
    EXPECT_EQ(writing(session), u"Hello world");
}

TEST_F(ControllerFixture, EverySliceOfTheDisplayedTextMatchesTheWholeDisplayedText)
{
    // A composition over a selection: the displayed text is the live text around the marked text.
    controller->selectVisualSet(TMBPageSelection(2, 7));
    // The marked text stands in for "llo w" at 2..7, giving "He" + "xyz" + "orld". The length is
    // 11 - 5 + 3 = 9.
    controller->mark(u"xyz", {1, 1}, std::nullopt);
    const std::u16string whole = controller->displayedText();
    ASSERT_EQ(whole, u"Hexyzorld");
    ASSERT_EQ(controller->displayedLength(), whole.size());
    // The bounds run past the end on purpose: slices beyond the text must be cut short, not
    // refused. The start is clamped because substr throws when its position exceeds the size.
    for (std::uint64_t begin = 0; begin <= whole.size() + 1; ++begin) {
        for (std::uint64_t end = begin; end <= whole.size() + 2; ++end) {
            SCOPED_TRACE(testing::Message() << begin << ".." << end);
            const std::uint64_t from = std::min<std::uint64_t>(begin, whole.size());
            EXPECT_EQ(controller->displayedSlice(begin, end), whole.substr(from, end - from));
        }
    }
    controller->cancel();
    // With the composition gone, slices come from the live text again, whose 11 units include the
    // selection that the marked text had covered.
    EXPECT_EQ(controller->displayedSlice(3, 8), u"lo wo");
    EXPECT_EQ(controller->displayedLength(), 11u);
}

TEST_F(ControllerFixture, CancelLeavesTextSelectionAndRevision)
{
    placeCaret(5);
    const TMBSelectionSet before = session.visualSelectionSet();
    const std::uint64_t revision = session.buffer.revision;
    controller->mark(u"a", {1, 1}, std::nullopt);
    controller->mark(u"ab", {2, 2}, std::nullopt);
    EXPECT_TRUE(controller->cancel());
    EXPECT_EQ(writing(session), u"Hello world");
    EXPECT_EQ(session.visualSelectionSet(), before);
    EXPECT_EQ(session.buffer.revision, revision);
    EXPECT_EQ(edited, 0);
    // A second cancel finds no composition and reports false instead of throwing.
    EXPECT_FALSE(controller->cancel());
}

TEST_F(ControllerFixture, ComposingDefersSelectionHistoryAndCommands)
{
    placeCaret(5);
    // This insertion gives the session something to undo, so the refused undo below is due to the
    // composition and not to an empty history.
    controller->insert(u"x", std::nullopt);
    controller->mark(u"a", {1, 1}, std::nullopt);
    const int preparedBefore = prepared;
    struct Refusal {
        const char* name;
        std::function<void()> call;
        const char* sentence;
    };
    const Refusal refusals[] = {
        {"select", [this] { placeCaret(0); }, "Selection during marked input is deferred"},
        {"undo", [this] { controller->requestUndo(); }, "History during marked input is deferred"},
        {"engine edit", [this] { controller->applyEngineEdit([](TMBLoftraSession&) {}); },
         "Finish composing before this command"},
        {"return", [this] { controller->insertTypingParagraph(); }, "Finish composing before this command"},
        {"partial replacement",
         [this] {
             controller->mark(u"b", {1, 1}, TMBSlice{0, 1});
         },
         "Partial marked replacement is not supported by this controller"},
    };
    // The refusals share one open composition. Each must leave it in place, or the next call would
    // no longer meet the state it is meant to test.
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        try {
            refusal.call();
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), refusal.sentence);
        }
    }
    // A caret command during composition returns false instead of throwing, and it prepares
    // nothing.
    EXPECT_FALSE(controller->command(TMBCaretCommand::deleteBackward, TMBCaretStops(writing(session), 6)));
    EXPECT_EQ(prepared, preparedBefore);
    EXPECT_EQ(writing(session), u"Hellox world");
}

TEST_F(ControllerFixture, AChangeFromOutsideDuringCompositionIsReported)
{
    placeCaret(5);
    controller->mark(u"a", {1, 1}, std::nullopt);
    // Inserting before the composition moves the text under it, so the remembered position 5 no
    // longer fits. Every step in the list below reports this, cancel and reading the displayed
    // text included.
    session.replaceSource({0, 0}, u"X");
    for (const auto& step : std::vector<std::function<void()>>{
             [this] {
                 controller->mark(u"ab", {2, 2}, std::nullopt);
             },
             [this] { controller->unmark(); }, [this] { controller->cancel(); },
             [this] { controller->refreshPresentation(); }, [this] { (void)controller->displayedText(); }}) {
        try {
            step();
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Marked input origin changed");
        }
    }
    // Even the failed unmark and cancel keep the composition, so the marked range is still there
    // after all five refusals.
    EXPECT_TRUE(controller->markedRange().has_value());
}

TEST_F(ControllerFixture, MarkNeedsOneContiguousSelectionWhileInsertTakesEverySpan)
{
    TMBSelectionSet twoSpans = TMBPageSelection(6, 11);
    twoSpans.spans = {{0, 1}, {6, 11}};
    controller->selectVisualSet(twoSpans);
    try {
        controller->mark(u"a", {1, 1}, std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Input target requires one contiguous selection");
    }
    // The text takes the place of the first span; every later span is deleted.
    EXPECT_TRUE(controller->insert(u"Z", std::nullopt));
    EXPECT_EQ(writing(session), u"Zello ");
}

TEST_F(ControllerFixture, RangesThatSplitAScalarAreRefused)
{
    session = TMBLoftraSession(u"a\U0001F600b\n");
    try {
        // The emoji takes units 1 and 2, so offset 2 falls between its surrogate halves. The later
        // cases go past the end instead: 9 exceeds the text, and a marked selection ending at 3
        // exceeds the two units of "ab".
        controller->insert(u"x", TMBSlice{2, 2});
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Input range splits a scalar or exceeds its text");
    }
    EXPECT_THROW(controller->insert(u"x", TMBSlice{0, 9}), std::invalid_argument);
    EXPECT_THROW(controller->mark(u"ab", {1, 3}, std::nullopt), std::invalid_argument);
}

TEST_F(ControllerFixture, CaretCommandsMoveAndDeleteThroughTheRoad)
{
    placeCaret(5);
    // The result tells whether the text changed: false for a move, although the caret did move,
    // and true for a deletion. Stops are built anew for each command from the current text and
    // caret.
    EXPECT_FALSE(controller->command(TMBCaretCommand::moveForward, TMBCaretStops(writing(session), 5)));
    EXPECT_EQ(session.visualSelectionSet().active.caret, 6u);
    EXPECT_TRUE(controller->command(TMBCaretCommand::deleteBackward, TMBCaretStops(writing(session), 6)));
    EXPECT_EQ(writing(session), u"Helloworld");
    EXPECT_EQ(edited, 1);
}

TEST_F(ControllerFixture, UndoWithNothingToUndoPreparesNothing)
{
    const int preparedBefore = prepared;
    EXPECT_FALSE(controller->requestUndo());
    EXPECT_EQ(prepared, preparedBefore);
    placeCaret(0);
    controller->insert(u"A", std::nullopt);
    EXPECT_TRUE(controller->requestUndo());
    EXPECT_EQ(writing(session), u"Hello world");
    EXPECT_TRUE(controller->requestRedo());
    EXPECT_EQ(writing(session), u"AHello world");
}

TEST_F(ControllerFixture, EngineEditsNeedAnOperation)
{
    try {
        // An empty function is refused up front with its own sentence.
        controller->applyEngineEdit({});
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Engine operation absent");
    }
}

// Records which typed-Markdown shortcut the controller tries, over which markup, and lets one apply.
struct ShortcutCall {
    std::string kind;
    // The stretch of markup already in the writing text, without the key being typed. For "*a*" at
    // 8 the slice is 8..10, while `typed` also holds the pending last asterisk.
    TMBSlice markup;
    std::u16string typed;
    friend bool operator==(const ShortcutCall&, const ShortcutCall&) = default;
};

class TypedMarkupTest : public ControllerFixture {
protected:
    TypedMarkupTest() : ControllerFixture(u"Hello\n\nworld\n") {}

    void SetUp() override
    {
        // The base set-up must run first, since it resets the edit table and would wipe out the
        // recorders installed below. Its TearDown later removes these lambdas, which capture this
        // test object.
        ControllerFixture::SetUp();
        TMBPageEdits().typeHeadingShortcut = [this](TMBLoftraSession&, TMBSlice markup, int level) {
            calls.push_back({"heading" + std::to_string(level), markup, {}});
            // A false result lets the controller go on to the next shortcut, which is why "## "
            // records a heading and then a block call.
            return applies == "heading";
        };
        TMBPageEdits().typeBlockShortcut = [this](TMBLoftraSession&, TMBSlice markup, std::u16string_view typed) {
            calls.push_back({"block", markup, std::u16string(typed)});
            return applies == "block";
        };
        TMBPageEdits().typeInlineShortcut = [this](TMBLoftraSession&, TMBSlice markup, std::u16string_view typed) {
            calls.push_back({"inline", markup, std::u16string(typed)});
            return applies == "inline";
        };
    }

    std::vector<ShortcutCall> calls;
    // Names the one kind of shortcut that reports success. While it is empty, all are recorded and
    // refused.
    std::string applies;
};

TEST_F(TypedMarkupTest, ShortcutsTriedForTypedMarkup)
{
    // Expected calls are listed in the order tried. For "## " at 6 the two signs fill 6..8 before
    // the space arrives; seven signs reach 6..13 and no heading call is made.
    struct Case {
        const char* name;
        std::uint64_t caret;
        std::u16string keys;
        std::vector<ShortcutCall> expected;
    };
    // The writing text is "Hello\nworld": "world" starts a line at 6.
    const Case cases[] = {
        {"two number signs and a space", 6, u"## ", {{"heading2", {6, 8}, {}}, {"block", {6, 8}, u"## "}}},
        {"seven number signs try only the block shortcut", 6, u"####### ", {{"block", {6, 13}, u"####### "}}},
        {"number sign mid-line", 8, u"# ", {}},
        {"asterisk mid-line", 8, u"*a*", {{"inline", {8, 10}, u"*a*"}}},
        {"asterisk after a backslash", 5, u"\\*a*", {}},
        {"bracket after an exclamation mark", 6, u"![a]", {}},
        {"two asterisks alone weave to text", 6, u"**", {}},
        {"asterisk and space drop the markup", 6, u"* a*", {{"block", {6, 7}, u"* "}}},
        {"two asterisks and a space keep it", 6, u"** a**", {{"block", {6, 8}, u"** "}}},
        {"a list marker", 6, u"- ", {{"block", {6, 7}, u"- "}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        session = TMBLoftraSession(u"Hello\n\nworld\n");
        calls.clear();
        // The new session does not clear what the controller remembers of the last case's keys;
        // placing the caret through the controller does.
        placeCaret(testCase.caret);
        typeEach(testCase.keys);
        EXPECT_EQ(calls, testCase.expected);
    }
}

TEST_F(TypedMarkupTest, AnAppliedShortcutConsumesTheKey)
{
    applies = "heading";
    placeCaret(6);
    typeEach(u"##");
    const std::u16string before = writing(session);
    // The recorder reports success without editing anything, so unchanged text proves that the key
    // was not inserted as well.
    EXPECT_TRUE(controller->insertTyping(u" ", std::nullopt));
    EXPECT_EQ(writing(session), before); // the space went to the shortcut, not into the text
}

TEST_F(TypedMarkupTest, ReturnAfterAFenceTriesTheBlockShortcut)
{
    placeCaret(6);
    typeEach(u"```");
    // Drops whatever the backticks themselves recorded, so that only the paragraph key is judged.
    // That key appears in the typed text as a line break.
    calls.clear();
    controller->insertTypingParagraph();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), (ShortcutCall{"block", {6, 9}, u"```\n"}));
}

TEST_F(TypedMarkupTest, BackspaceInsideTheMarkupKeepsItShortened)
{
    placeCaret(8);
    typeEach(u"**a");
    // Backspace at 11 removes the "a" and leaves "**" at 8..10. Typing "b*" extends the markup to
    // 8..12, and the last asterisk completes "**b**".
    controller->command(TMBCaretCommand::deleteBackward, TMBCaretStops(writing(session), 11));
    typeEach(u"b**");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (ShortcutCall{"inline", {8, 12}, u"**b**"}));
}

TEST_F(TypedMarkupTest, ACaretMoveDropsTheMarkup)
{
    placeCaret(8);
    typeEach(u"*a");
    // Without this move the last asterisk would try the inline shortcut over 8..10, as the
    // mid-line case in the table does.
    placeCaret(10); // the same place, but a move all the same
    typeEach(u"*");
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace TMB::Loftra
