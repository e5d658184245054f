// Random formatting commands over whole documents written without a single escape, a few at a time as a
// writer gives them: after every command the writer reads the same text, and every escape or character
// reference in the file is one the document needs (written plainly alone, it would change how the document
// reads), so the commands write no escape a careful person would leave out. Undo all the way back gives
// the original bytes.

#include "TMBCore/writing/WritingInternal.h"

#include "support/NeedlessEscapes.h"
#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using namespace TMB::Loftra;
using TMB::Testing::needlessEscapes;
using TMB::Testing::randomWritingRange;
using TMB::Testing::scalarBoundary;
using TMB::Testing::visible;

namespace {

const std::u16string_view documents[] = {
    u"# A walk by the river: notes\n\nThe morning was cold. We left early, before the *fog* lifted, and walked\n"
    u"along the bank (slowly); nobody spoke.\n\n## What we saw\n\n- herons, two of them!\n- a boat (empty)\n"
    u"  - tied to a post\n    - with a rope: blue\n\n> Nothing moves as slowly as a heron, or so they say.\n\n"
    u"See [the map](http://example.com/map) for the route, and **bring boots**.\n",
    u"Notes\n=====\n\nTotals are rough[^1]. The `pace` was **steady**, mostly: 4 miles/hour?\n\n"
    u"1. First point: go early.\n2. Second point (optional) - take water.\n\n"
    u"A question: why not? Nobody knows, 100% sure.\n\n[^1]: Measured by phone, twice.\n",
    u"Caf\u00E9 talk \U0001F600 about \u05E9\u05DC\u05D5\u05DD and more, said she.\r\n\r\n"
    u"- one, two\r\n- three; four\r\n\r\nThe end (for now).\r\n",
};

const TMBInlineKind kinds[] = {TMBInlineKind::strong, TMBInlineKind::emphasis, TMBInlineKind::strikethrough,
                               TMBInlineKind::highlight, TMBInlineKind::codeSpan};

TEST(PlainFormattingPropertyTest, RandomCommandsWriteOnlyNeededEscapesAndUndoToTheOriginalBytes)
{
    constexpr unsigned seed = 3902;
    constexpr int rounds = 40;
    constexpr int commandsPerRound = 6;
    std::mt19937 random(seed);
    std::size_t formatted = 0;
    for (const std::u16string_view document : documents) {
        TMBLoftraSession session{std::u16string(document)};
        ASSERT_TRUE(needlessEscapes(session).empty());
        for (int round = 0; round < rounds; ++round) {
            for (int command = 0; command < commandsPerRound; ++command) {
                const std::u16string writing(session.visualMap()->text->view());
                // Mostly a word or two, now and then a stretch across blocks.
                const auto [begin, end] = randomWritingRange(writing, random, 12, 60);
                const TMBInlineKind kind = kinds[random() % std::size(kinds)];
                if (begin >= end)
                    continue;
                SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", command " +
                             std::to_string(command) + " on " + std::to_string(begin) + "-" + std::to_string(end) +
                             " kind " + std::to_string(static_cast<int>(kind)));
                TMBSelectionSet selection;
                selection.spans = {{begin, end}};
                selection.active = {begin, end};
                const std::u16string sourceBefore(*session.buffer.text);
                try {
                    session.formatVisualSelectionSet(selection, kind);
                } catch (const std::invalid_argument&) {
                    ASSERT_EQ(visible(*session.buffer.text), visible(sourceBefore)) << "a refusal changes nothing";
                    continue;
                }
                ++formatted;
                ASSERT_EQ(visible(*session.visualMap()->text), visible(writing)) << "formatting changed the text";
                const std::vector<std::string> needless = needlessEscapes(session);
                ASSERT_TRUE(needless.empty()) << "needless escape " << needless.front() << " formatting "
                                              << visible(sourceBefore) << " into "
                                              << visible(*session.buffer.text);
            }
            while (session.undo()) {
            }
            ASSERT_EQ(visible(*session.buffer.text), visible(document)) << "round " << round;
        }
    }
    EXPECT_GT(formatted, 300u) << "the test no longer reaches the formatting paths";
}

} // namespace
