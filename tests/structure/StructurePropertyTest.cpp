/*
 * Runs random structural edits on random Markdown documents and checks rules that must hold
 * whatever the edit was. A refused edit leaves the session equal to its snapshot, and an edit that
 * changes nothing adds no history entry. One that changes the text adds a single entry, gives the
 * same writing text as a fresh read of the source, and can be undone and redone exactly. Eight
 * steps run in a row on one session, so later edits meet source that earlier ones wrote.
 */
#include "TMBCore/session/TMBSession.h"

#include "structure/StructureCases.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

// Fixed, and repeated in the trace together with document and step, so that a failure can be run
// again.
constexpr unsigned propertySeed = 20261214;

// The pieces mix containers, leaves and look-alikes: "1\. x" is a paragraph, since the escaped
// point makes no list marker. The empty piece leaves extra blank lines between its neighbours.
const std::u16string_view blockPieces[] = {
    u"plain words",    u"# Heading",   u"## Sub *em*",  u"- item",
    u"1. first",       u"- [ ] task",  u"- [x] done",   u"> quoted",
    u"> - in quote",   u"two\nlines",  u"[a](/u) link", u"| a | b |\n| - | - |\n| 1 | 2 |",
    u"```\ncode\n```", u"Setext\n===", u"1\\. x",       u"",
};

// Joins up to five pieces with blank lines; a count of 0 gives the empty document, which the edits
// must handle too.
std::u16string randomDocument(std::mt19937& random, std::u16string_view ending)
{
    std::uniform_int_distribution<std::size_t> count(0, 5);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(blockPieces) - 1);
    std::u16string text;
    const std::size_t blocks = count(random);
    for (std::size_t k = 0; k < blocks; ++k) {
        text += blockPieces[piece(random)];
        // Blocks before the last get a blank line after them. The last one gets it about half of
        // the time, so documents with and without a final line break both occur. The coin is drawn
        // for the last block alone, because || skips it for the others.
        text += k + 1 < blocks || random() % 2 ? u"\n\n" : u"";
    }
    // The pieces contain LF of their own, so the ending is changed once, over the joined text.
    return withLineEnding(text, ending);
}

// The test draws a number from 0 to 4 and casts it to this type, so a new operation also needs a
// larger modulus and a case in the switch.
enum class Operation { returnKey, style, container, task, move };

// What may change: Return changes the writing text, the others keep it.
bool keepsWriting(Operation operation)
{
    // A move reorders the blocks and so the writing text with them; style, container and task
    // edits touch the Markdown markers alone.
    return operation != Operation::returnKey && operation != Operation::move;
}

TEST(StructurePropertyTest, EveryEditRefusesCleanlyOrIsOneRevisionThatOneUndoTakesBack)
{
    std::mt19937 random(propertySeed);
    std::size_t committed = 0;
    std::size_t refused = 0;
    for (int document = 0; document < 400; ++document) {
        // The endings take turns by document number, so they are covered evenly.
        const std::u16string_view ending = lineEndings[static_cast<std::size_t>(document) % lineEndings.size()];
        TMBLoftraSession session(randomDocument(random, ending));
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE("seed " + std::to_string(propertySeed) + ", document " + std::to_string(document) + ", step " +
                         std::to_string(step) + ": " + visible(session.buffer.text->view()));
            const std::uint64_t writingLength = session.visualMap()->text->size();
            // Both ends are included, so the caret can also stand after the last character; in an
            // empty writing text it is 0.
            const std::uint64_t caret = std::uniform_int_distribution<std::uint64_t>(0, writingLength)(random);
            const auto operation = static_cast<Operation>(random() % 5);
            const SessionSnapshot before(session);
            const std::u16string writing(session.visualMap()->text->view());
            // Returning early from the lambda makes no edit; the step then ends at the check for
            // unchanged text.
            const Refusal refusal = refusalOf([&] {
                switch (operation) {
                case Operation::returnKey:
                    session.insertParagraph({caret, caret});
                    break;
                case Operation::style:
                    session.setBlockStyle(writingSelection({caret, caret}), static_cast<int>(random() % 4));
                    break;
                case Operation::container:
                    session.setBlockContainer(writingSelection({caret, caret}),
                                              static_cast<TMBBlockContainer>(random() % 5));
                    break;
                // Works on the first item of a list that opens the document and flips its checked
                // state. Other documents skip the step.
                case Operation::task: {
                    const auto& blocks = session.parseResult()->root.children;
                    if (blocks.empty() || blocks.front().kind != TMBBlockKind::list)
                        return;
                    const TMBBlock& item = blocks.front().children.front();
                    session.setTaskChecked(item.source, item.checked ? TMBTaskState::unchecked : TMBTaskState::checked,
                                           session.visualSelectionSet());
                    break;
                }
                case Operation::move: {
                    // With no blocks the modulo below would divide by zero. The target may equal
                    // the number of blocks, one past the last index.
                    const std::uint64_t blocks = session.parseResult()->root.children.size();
                    if (blocks == 0)
                        return;
                    session.moveBlock(random() % blocks, random() % (blocks + 1));
                    break;
                }
                }
            });
            // The other kinds are proper refusals; this one fails the test but still goes on to
            // the check that nothing changed.
            if (refusal.kind == Refusal::Kind::other)
                ADD_FAILURE() << "unexpected failure " << refusal;
            if (refusal.kind != Refusal::Kind::none) {
                ++refused;
                // Fatal, because the remaining steps would otherwise build on a session that a
                // refused edit had altered.
                ASSERT_TRUE(SessionSnapshot(session) == before);
                continue;
            }
            // An edit may succeed and have nothing to do, for example a style the block already
            // has. It must not leave an undo step that does nothing.
            if (session.buffer.text->view() == before.text) {
                EXPECT_EQ(session.buffer.history.size(), before.historySize);
                continue;
            }
            ++committed;
            ASSERT_EQ(session.buffer.history.size(), before.historySize + 1);
            if (keepsWriting(operation)) {
                EXPECT_EQ(visible(session.visualMap()->text->view()), visible(writing));
            }
            // Return adds one line break, or leaves an empty container with the writing text as it was.
            if (operation == Operation::returnKey && session.visualMap()->text->view() != writing &&
                session.visualMap()->text->size() != writing.size() + 1)
                ADD_FAILURE() << "Return did not add exactly one line break";
            // The session's writing text after an edit must match the one a new session reads from
            // the same source, or later positions would point at the wrong characters.
            EXPECT_EQ(session.visualMap()->text->view(),
                      TMBLoftraSession(std::u16string(session.buffer.text->view())).visualMap()->text->view());
            // Copied, since undo changes the buffer before the comparison with the redone text.
            const std::u16string after(session.buffer.text->view());
            ASSERT_TRUE(session.undo());
            ASSERT_EQ(visible(session.buffer.text->view()), visible(before.text));
            // The redo is also what lets the next step go on from the edited text instead of the
            // original.
            ASSERT_TRUE(session.redo());
            ASSERT_EQ(session.buffer.text->view(), after);
        }
    }
    // Out of 400 documents with 8 steps each, 3200 in all, these minimums make sure that both
    // outcomes were really tested.
    EXPECT_GT(committed, 300u);
    EXPECT_GT(refused, 10u);
}

} // namespace
