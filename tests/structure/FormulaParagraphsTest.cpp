/*
 * Checks how formulas are edited through their capsule, the single object character U+FFFC that
 * stands for a formula in the writing text. editFormulaParagraph takes a slice and a key: it
 * returns true after an edit, returns false without a change when the slice is not exactly a block
 * formula's capsule, and throws when the edit is refused. replaceFormulaBody instead works from a
 * TMBFormulaAsset plus a saved revision and both saved selections, and refuses once these no
 * longer match the session. The tests therefore save that state first and only then edit or move
 * the caret.
 */
#include "TMBCore/session/TMBFormulaReplacement.h"

#include "structure/StructureCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::expectOutcome;
using TMB::Testing::lineEndings;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::visible;
using TMB::Testing::withLineEnding;
using TMB::Testing::writingSelection;

namespace {

// The writing slice of the last object character: the capsule of the block formula the documents end with.
TMBSlice capsuleOf(const TMBLoftraSession& session)
{
    const std::u16string_view writing = session.visualMap()->text->view();
    // Inline formulas leave the same character, so the search runs from the end and relies on the
    // block formula coming last.
    const std::size_t at = writing.rfind(u'\uFFFC');
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // slice, so a miss is only reported here.
    EXPECT_NE(at, std::u16string::npos);
    // A capsule is one UTF-16 unit wide, whatever the length of the formula behind it.
    return {at, at + 1};
}

// The documents hold one formula each, found through capsuleOf, so a row needs no range.
struct FormulaEditCase {
    const char* name;
    std::u16string_view document;
    TMBFormulaKey key;
    std::u16string_view after;
    Refusal refusal;
};

// At the root, Delete takes out the formula's lines and keeps the breaks around them: "a", two
// breaks, nothing, two breaks and "b" make four breaks in a row. Return puts a paragraph break of
// two more in the formula's place, which makes six.
const FormulaEditCase formulaEdits[] = {
    {"Return on a root formula", u"a\n\n$$\nx^2\n$$\n\nb\n", TMBFormulaKey::returnKey, u"a\n\n\n\n\n\nb\n", {}},
    {"Delete of a root formula", u"a\n\n$$\nx^2\n$$\n\nb\n", TMBFormulaKey::deleteKey, u"a\n\n\n\nb\n", {}},
    {"Delete of a formula in a quote", u"> a\n>\n> $$\n> x\n> $$\n", TMBFormulaKey::deleteKey, u"> a\n>\n> \n", {}},
    {"Delete of a formula that ends the text", u"a\n\n$$\nx\n$$", TMBFormulaKey::deleteKey, u"a\n\n", {}},
    // The ordinary edits cannot yet leave an empty second paragraph in an item: their refusal passes on.
    {"Return on a formula in a list item", u"- a\n\n  $$\n  x\n  $$\n- b\n", TMBFormulaKey::returnKey, u"",
     Refusal::invalidArgument("Paragraph split would change surviving visible text")},
    {"Delete of a formula in a list item", u"- a\n\n  $$\n  x\n  $$\n- b\n", TMBFormulaKey::deleteKey, u"",
     Refusal::invalidArgument("Writing edit would change a surviving glyph or its formatting")},
};

TEST(FormulaParagraphsTest, ReturnAndDeleteOnACapsuleEditOnlyTheFormulaBlock)
{
    for (const FormulaEditCase& test : formulaEdits)
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.document, ending));
            const TMBSlice capsule = capsuleOf(session);
            const std::u16string_view writing = session.visualMap()->text->view();
            // Return must turn the capsule into one line break and Delete must remove it, with the
            // text on both sides unchanged. The string is built before the edit, while the view
            // still refers to the current projection.
            const std::u16string expectedWriting = std::u16string(writing.substr(0, capsule.begin)) +
                                                   (test.key == TMBFormulaKey::returnKey ? u"\n" : u"") +
                                                   std::u16string(writing.substr(capsule.begin + 1));
            const SessionSnapshot before(session);
            // Starts as false because a throw inside the lambda skips the assignment, so a refused
            // edit reads as not edited.
            bool edited = false;
            const Refusal refusal =
                refusalOf([&] { edited = session.editFormulaParagraph(capsule, test.key, session.buffer.selection); });
            // Also fails if the call returns false without refusing, so each capsule in the table
            // must be recognised.
            EXPECT_EQ(edited, refusal.kind == Refusal::Kind::none);
            if (edited) {
                EXPECT_EQ(visible(session.visualMap()->text->view()), visible(expectedWriting));
                const TMBSelectionSet caret = session.visualSelectionSet();
                EXPECT_TRUE(caret.spans.empty());
                // Return leaves the caret behind the new break, Delete where the capsule began.
                EXPECT_EQ(caret.active.caret, capsule.begin + (test.key == TMBFormulaKey::returnKey ? 1 : 0));
            }
            expectOutcome(session, before, refusal, test.refusal, withLineEnding(test.after, ending));
        }
}

// Block formulas at the two ends of a long document of inline formulas, after a letter typed at its start (the
// runs below it moved): Return on either capsule breaks the paragraph there and nowhere else, and an inline
// formula's capsule is left to the ordinary edits.
TEST(FormulaParagraphsTest, CapsulesAreFoundAnywhereInALongDocument)
{
    std::u16string document = u"$$\nx\n$$\n\n";
    // The 3000 inline formulas put as many look-alike capsules between the two block formulas.
    for (int paragraph = 0; paragraph < 3000; ++paragraph)
        document += u"p $y$\n\n";
    document += u"$$\nz^2\n$$\n\nb\n";
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? "the last formula" : "the first formula");
        TMBLoftraSession session(document);
        // Shifts the source below by three units, so the lookup must work with moved positions.
        // The writing text is read only after this edit.
        session.replaceSource({0, 0}, u"w\n\n");
        const std::u16string_view writing = session.visualMap()->text->view();
        const std::size_t at = last ? writing.rfind(u'\uFFFC') : writing.find(u'\uFFFC');
        const std::u16string expected =
            std::u16string(writing.substr(0, at)) + u"\n" + std::u16string(writing.substr(at + 1));
        ASSERT_TRUE(session.editFormulaParagraph({at, at + 1}, TMBFormulaKey::returnKey, session.buffer.selection));
        EXPECT_EQ(session.visualMap()->text->view(), expected);
    }
    TMBLoftraSession session(document);
    // The match begins at "p", and adding 2 steps over the letter and the space to the object
    // character.
    const std::size_t inlineCapsule = session.visualMap()->text->view().rfind(u"p \uFFFC") + 2;
    const SessionSnapshot before(session);
    EXPECT_FALSE(session.editFormulaParagraph({inlineCapsule, inlineCapsule + 1}, TMBFormulaKey::returnKey,
                                              session.buffer.selection));
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

TEST(FormulaParagraphsTest, SlicesThatAreNotExactlyACapsuleAreLeftToTheOrdinaryEdits)
{
    TMBLoftraSession session(u"ab $x$\n\n$$\nx\n$$\n");
    const TMBSlice capsule = capsuleOf(session);
    const SessionSnapshot before(session);
    // In the writing text "ab " takes units 0 to 2, so {3, 4} is exactly the inline capsule and
    // {0, 2} is plain text. The last slice holds the block capsule and the unit before it, which
    // is one unit too many.
    for (const TMBSlice slice : {TMBSlice{0, 2}, TMBSlice{3, 4}, TMBSlice{capsule.begin - 1, capsule.end}}) {
        SCOPED_TRACE(std::to_string(slice.begin) + "-" + std::to_string(slice.end));
        EXPECT_FALSE(session.editFormulaParagraph(slice, TMBFormulaKey::returnKey, session.buffer.selection));
        EXPECT_FALSE(session.editFormulaParagraph(slice, TMBFormulaKey::deleteKey, session.buffer.selection));
    }
    // One snapshot serves all the slices, since a call that returns false must leave nothing
    // changed.
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

TEST(FormulaParagraphsTest, TheReturnKeyBreaksTheParagraphAtACapsule)
{
    TMBLoftraSession session(u"a\n\n$$\nx\n$$\n\nb\n");
    // On a capsule this general command must give the same source as the returnKey row for a root
    // formula.
    session.insertParagraph(capsuleOf(session));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"a\n\n\n\n\n\nb\n"));
}

TEST(FormulaParagraphsTest, TheInspectorsBodyReplacesTheFormulaWhenNothingMoved)
{
    TMBLoftraSession session(u"a\n\n$$\nx\n$$\n\nb\n");
    session.selectVisualSet(writingSelection(capsuleOf(session)));
    // In the source the formula's first "$" is at 3 and its last at 9; the slice ends at 11, so it
    // includes the line break at 10.
    const std::optional<TMBFormulaAsset> asset = TMBFindFormulaOwner(session, TMBFormulaTokenKind::mathBlock, {3, 11});
    ASSERT_TRUE(asset);
    // These three values describe the session at the moment the asset was found, and the calls
    // below are given them unchanged.
    const std::uint64_t revision = session.buffer.revision;
    const TMBSelectionSet source = session.buffer.selection;
    const TMBSelectionSet visual = session.visualSelectionSet();

    // Writing the body it already has returns false and makes no revision, which also keeps the
    // saved state valid for the next call.
    EXPECT_FALSE(session.replaceFormulaBody(revision, *asset, source, visual, u"x"));
    EXPECT_EQ(session.buffer.revision, revision);

    ASSERT_TRUE(session.replaceFormulaBody(revision, *asset, source, visual, u"y^2"));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"a\n\n$$\ny^2\n$$\n\nb\n"));
    EXPECT_EQ(session.buffer.revision, revision + 1);
    // capsuleOf is asked again, because the expected place comes from the projection after the
    // edit.
    EXPECT_EQ(session.visualSelectionSet().active.caret, capsuleOf(session).end);

    const SessionSnapshot after(session);
    // The successful edit has moved the revision on, so the saved one is now stale and even a new
    // body is refused.
    EXPECT_EQ(refusalOf([&] { session.replaceFormulaBody(revision, *asset, source, visual, u"z"); }),
              Refusal::invalidArgument("The formula or its selection changed while the inspector was open"));
    EXPECT_TRUE(SessionSnapshot(session) == after);
}

TEST(FormulaParagraphsTest, AMovedCaretMakesTheInspectorStale)
{
    TMBLoftraSession session(u"a $x$ b");
    // The slice {2, 5} covers "$x$" with both dollar signs.
    const std::optional<TMBFormulaAsset> asset = TMBFindFormulaOwner(session, TMBFormulaTokenKind::inlineMath, {2, 5});
    ASSERT_TRUE(asset);
    const std::uint64_t revision = session.buffer.revision;
    const TMBSelectionSet source = session.buffer.selection;
    const TMBSelectionSet visual = session.visualSelectionSet();
    // Changes only the selection and not the text, which is already enough for a refusal.
    session.selectVisualSet(writingSelection({1, 1}));
    EXPECT_EQ(refusalOf([&] { session.replaceFormulaBody(revision, *asset, source, visual, u"y"); }),
              Refusal::invalidArgument("The formula or its selection changed while the inspector was open"));
    // Putting the saved source selection back makes the same saved values acceptable again, so
    // staleness is a comparison with the current state and not a lasting mark.
    session.selectSourceSet(source);
    ASSERT_TRUE(session.replaceFormulaBody(revision, *asset, source, visual, u"y"));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"a $y$ b"));
    // Right after the formula's capsule.
    EXPECT_EQ(session.visualSelectionSet().active.caret, 3u);
}

} // namespace
