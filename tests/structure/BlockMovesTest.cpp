/*
 * Moves blocks by index and sections by source offset, then checks the resulting text, refusals,
 * history and caret. The table-driven tests build a fresh session for each case and line ending,
 * take a snapshot before the move, run it under refusalOf and pass the results to expectOutcome. A
 * section move names its section by the source range that canvasSections reported and also passes
 * a revision, so both must be read from the text as it stands before the move. The other tests
 * follow a single session through an edit or a move.
 */
#include "TMBCore/session/TMBSession.h"

#include "structure/StructureCases.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

struct MoveCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    std::uint64_t from;
    // Index of the block to move in front of, counted before the move; the number of blocks means
    // the end. With two blocks, 0 to 2 exchanges them, while 0 to 1 and 1 to 1 leave them in
    // place.
    std::uint64_t to;
    std::u16string_view after;
    // An empty value expects the move to go through.
    Refusal refusal;
};

// Blocks change places while separators keep theirs. In the third case H and B are parted by a
// single line ending; left as it is, it would stand between B and A and make them one paragraph,
// so it becomes a blank line. A definition counts as a block for the indices but holds its place:
// moving 0 to 3 puts B before it and A after it, and 0 to 2 passes nothing but the definition, so
// the text stays the same.
const MoveCase moveCases[] = {
    {"two paragraphs exchange", u"A\n\nB", 0, 2, u"B\n\nA", {}},
    {"the final line ending stays last", u"A\n\nB\n", 0, 2, u"B\n\nA\n", {}},
    {"a separator that would join two blocks is repaired", u"A\n\n# H\nB", 0, 3, u"# H\n\nB\n\nA", {}},
    {"a move onto itself records nothing", u"A\n\nB\n", 1, 1, u"A\n\nB\n", {}},
    {"a move after itself records nothing", u"A\n\nB\n", 0, 1, u"A\n\nB\n", {}},
    {"an index beyond the document", u"A\n", 3, 0, u"", Refusal::outOfRange("Canvas block index exceeds document")},
    {"metadata stays", u"A\n\n[x]: /u\n\nB\n", 1, 0, u"", Refusal::invalidArgument("Canvas metadata cannot be moved")},
    {"nothing goes before metadata", u"A\n\n[x]: /u\n\nB\n", 2, 1, u"",
     Refusal::invalidArgument("Canvas cannot move a block before metadata")},
    {"a move across metadata", u"A\n\n[x]: /u\n\nB\n", 0, 3, u"B\n\n[x]: /u\n\nA\n", {}},
    {"a move across metadata only records nothing", u"A\n\n[x]: /u\n\nB\n", 0, 2, u"A\n\n[x]: /u\n\nB\n", {}},
};

TEST(BlockMovesTest, BlocksMoveWithTheirTextAndSeparatorsStay)
{
    for (const MoveCase& test : moveCases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const SessionSnapshot before(session);
            const Refusal refusal = refusalOf([&] { session.moveBlock(test.from, test.to); });
            expectOutcome(session, before, refusal, test.refusal, withLineEnding(test.after, ending));
        }
    }
}

// The 2000 paragraphs of 35 characters make a whole-text entry easy to tell from a small one: it
// would hold about 70000 characters on each side.
TEST(BlockMovesTest, AMoveRecordsOnlyTheStretchItChanged)
{
    std::u16string text;
    for (int k = 0; k < 2000; ++k)
        text += u"paragraph of some length number " + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) + u"\n\n";
    text += u"A\n\nB\n";
    TMBLoftraSession session(text);
    const std::uint64_t blocks = session.parseResult()->root.children.size();
    session.moveBlock(blocks - 2, blocks);
    // The cursor stands after the latest entry, so the move's own entry is one before it.
    const TMBRevision& entry = session.buffer.history.at(session.buffer.history.cursor() - 1);
    // Turning "A\n\nB" into "B\n\nA" needs 4 characters removed and 4 inserted; the limit leaves
    // some room above that.
    EXPECT_LE(entry.removed.size() + entry.inserted.size(), 16u);
    EXPECT_EQ(visible(session.buffer.text->view().substr(text.size() - 5)), visible(u"B\n\nA\n"));
}

TEST(BlockMovesTest, TheCaretMovesWithItsBlock)
{
    TMBLoftraSession session(u"Alpha\n\nBeta\n");
    session.selectSourceSet(TMBPlainSelectionSet({2, 2}));
    session.moveBlock(0, 2);
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"Beta\n\nAlpha\n"));
    // Alpha now begins at 6, and the caret keeps its distance of 2 from that start.
    EXPECT_EQ(session.buffer.selection.active.caret, 8u);
    session.selectVisualSet(TMBPlainSelectionSet({1, 1}));
    session.moveBlock(0, 2);
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"Alpha\n\nBeta\n"));
    // The writing text has one line feed between the blocks where the source has two, so Beta
    // begins at 6 here and the caret is at 6 + 1.
    EXPECT_EQ(session.visualSelectionSet().active.caret, 7u); // "Alpha\nB|eta"
}

// A section includes its subsections and the blank line after it: A runs over B and C to D at 17.
// The heading inside the quote opens no section, so there are four, and the quote belongs to D,
// which reaches the end of the text.
TEST(CanvasSectionsTest, SectionsReachToTheNextHeadingOfTheSameOrHigherRank)
{
    const TMBLoftraSession session(u"# A\n\n## B\n\n## C\n\n# D\n\n> # quoted\n");
    const std::vector<TMBCanvasSection> sections = session.canvasSections();
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0], (TMBCanvasSection{.source = {0, 17}, .blockIndex = 0, .level = 1, .title = u"A"}));
    EXPECT_EQ(sections[1], (TMBCanvasSection{.source = {5, 11}, .blockIndex = 1, .level = 2, .title = u"B"}));
    EXPECT_EQ(sections[2], (TMBCanvasSection{.source = {11, 17}, .blockIndex = 2, .level = 2, .title = u"C"}));
    EXPECT_EQ(sections[3].source.end, session.buffer.text->size());
}

struct SectionCase {
    const char* name;
    std::u16string_view before;
    std::size_t section;
    // Computed from the sections of the converted text, because CR LF shifts the offsets and a
    // fixed number would fit one line ending only.
    std::function<std::uint64_t(const std::vector<TMBCanvasSection>&)> target;
    std::u16string_view after;
    Refusal refusal;
};

// In the nested text with LF, A is [0,22), B is [5,14) and C is [14,22). Moving C to 5 or B to 22,
// the end of their parent, gives the same result. Offset 5 lies inside A, so A cannot go there,
// and C cannot go to 0, where a section of a higher level begins.
std::vector<SectionCase> sectionCases()
{
    const std::u16string_view nested = u"# A\n\n## B\n\nb\n\n## C\n\nc\n";
    return {
        {"a subsection moves up past its sibling",
         nested,
         2,
         [](const auto& s) { return s[1].source.begin; },
         u"# A\n\n## C\n\nc\n\n## B\n\nb\n",
         {}},
        {"a subsection moves to the end of its parent",
         nested,
         1,
         [](const auto& s) { return s[0].source.end; },
         u"# A\n\n## C\n\nc\n\n## B\n\nb\n",
         {}},
        {"the text before the first heading stays first",
         u"intro\n\n# A\n\na\n\n# B\n\nb\n",
         1,
         [](const auto& s) { return s[0].source.begin; },
         u"intro\n\n# B\n\nb\n\n# A\n\na\n",
         {}},
        {"a move to its own begin records nothing",
         nested,
         1,
         [](const auto& s) { return s[1].source.begin; },
         nested,
         {}},
        {"a move into itself", nested, 0, [](const auto& s) { return s[1].source.begin; }, u"",
         Refusal::invalidArgument("A section cannot move into its own contents")},
        {"a section of another level is no destination", nested, 2, [](const auto& s) { return s[0].source.begin; },
         u"", Refusal::invalidArgument("Choose a sibling section or the end of its parent")},
    };
}

TEST(SectionMovesTest, SectionsMoveBeforeASiblingOrToTheEndOfTheirParent)
{
    for (const SectionCase& test : sectionCases()) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const std::vector<TMBCanvasSection> sections = session.canvasSections();
            const SessionSnapshot before(session);
            bool answered = false;
            const Refusal refusal = refusalOf([&] {
                answered =
                    session.moveSection(sections[test.section].source, session.buffer.revision, test.target(sections));
            });
            // moveSection can also decline by returning false without throwing, so the absence of
            // a refusal does not prove that it accepted the request. A move to the section's own
            // begin must return true as well.
            if (refusal.kind == Refusal::Kind::none) {
                EXPECT_TRUE(answered);
            }
            expectOutcome(session, before, refusal, test.refusal, withLineEnding(test.after, ending));
        }
    }
}

TEST(SectionMovesTest, AStaleRequestChangesNothing)
{
    TMBLoftraSession session(u"# A\n\na\n\n# B\n\nb\n");
    const std::vector<TMBCanvasSection> sections = session.canvasSections();
    // Taken before the edit below, so that both the revision and the section ranges are out of
    // date when the move is asked for.
    const std::uint64_t revision = session.buffer.revision;
    session.replaceVisual({0, 0}, u"x");
    const SessionSnapshot before(session);
    EXPECT_FALSE(session.moveSection(sections[1].source, revision, sections[0].source.begin));
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

// The first definition of a label wins, so moving A to the end would turn x from /one into /two.
// The move is refused even though no link in this text uses the label.
TEST(SectionMovesTest, ADefinitionThatWouldResolveDifferentlyStopsTheMove)
{
    TMBLoftraSession session(u"# A\n\n[x]: /one\n\n# B\n\n[x]: /two\n");
    const std::vector<TMBCanvasSection> sections = session.canvasSections();
    const SessionSnapshot before(session);
    EXPECT_EQ(refusalOf([&] {
                  session.moveSection(sections[0].source, session.buffer.revision, session.buffer.text->size());
              }),
              Refusal::invalidArgument("This section move would change a reference destination or title"));
    EXPECT_TRUE(SessionSnapshot(session) == before);
}

TEST(SectionMovesTest, TheCaretStaysInItsSection)
{
    TMBLoftraSession session(u"# A\n\nalpha\n\n# B\n\nbeta\n");
    session.selectVisualSet(TMBPlainSelectionSet({4, 4})); // after "al" of "alpha"
    const std::vector<TMBCanvasSection> sections = session.canvasSections();
    ASSERT_TRUE(session.moveSection(sections[0].source, session.buffer.revision, session.buffer.text->size()));
    EXPECT_EQ(visible(session.buffer.text->view()), visible(u"# B\n\nbeta\n\n# A\n\nalpha\n"));
    const std::u16string_view writing = session.visualMap()->text->view();
    // The writing text becomes "B\nbeta\nA\nalpha". Alpha moves from 2 to 9 and the caret from 4
    // to 11, still in front of "pha".
    EXPECT_EQ(visible(writing.substr(session.visualSelectionSet().active.caret, 3)), "pha");
}

} // namespace
