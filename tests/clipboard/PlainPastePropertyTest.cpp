// Random copies pasted back at random places of documents written without a single escape, as a writer
// moves text around: a paste shows exactly the copied text where it lands, every escape or character
// reference left in the file is one the document needs (written plainly alone, it would read
// differently), a refused paste changes nothing, and undo gives the original bytes.

#include "TMBCore/session/TMBLoftraSession.h"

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
    u"# Field notes: the river\n\nWe left early, before the *fog* lifted, and walked along the bank "
    u"(slowly); nobody spoke.\nThe herons were out: two of them!\n\n- a boat, **empty**\n  - tied to a post\n"
    u"- a rope (blue) and `knots`\n\n> Nothing moves as slowly as a heron, or so they say.\n\n"
    u"See [the map](http://example.com/map) for the route, 100% sure #1.\n",
    u"Totals\n======\n\nThe pace was **steady**, mostly: 4 miles/hour? A_b and snake_case stay.\r\n\r\n"
    u"1. First point: go early.\r\n2. Second point - take water.\r\n\r\nCaf\u00E9 \U0001F600 \u05E9\u05DC\u05D5\u05DD, said she.\r\n",
};

TEST(PlainPastePropertyTest, RandomCopiesPasteWithOnlyNeededEscapesAndUndoToTheOriginalBytes)
{
    constexpr unsigned seed = 3903;
    constexpr int rounds = 60;
    constexpr int pastesPerRound = 3;
    std::mt19937 random(seed);
    std::size_t pasted = 0;
    for (const std::u16string_view document : documents) {
        TMBLoftraSession session{std::u16string(document)};
        ASSERT_TRUE(needlessEscapes(session).empty());
        for (int round = 0; round < rounds; ++round) {
            for (int paste = 0; paste < pastesPerRound; ++paste) {
                const std::u16string writing(session.visualMap()->text->view());
                // Mostly a word or a few, now and then a stretch across blocks; pasted anywhere.
                const auto [begin, end] = randomWritingRange(writing, random, 14, 80);
                const std::uint64_t at = scalarBoundary(writing, random() % (writing.size() + 1));
                if (begin >= end)
                    continue;
                TMBSelectionSet copied;
                copied.spans = {{begin, end}};
                copied.active = {begin, end};
                std::optional<TMBWritingFragment> fragment;
                try {
                    fragment = session.captureVisualFragment(copied);
                } catch (const std::invalid_argument&) {
                    // A copy the capture refuses (part of a formula, a table's structure) is not pasted.
                }
                if (!fragment)
                    continue;
                SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", copy " +
                             std::to_string(begin) + "-" + std::to_string(end) + " to " + std::to_string(at) +
                             ": " + visible(fragment->markdown));
                TMBSelectionSet caret;
                caret.active = {at, at};
                const std::u16string sourceBefore(*session.buffer.text);
                try {
                    session.pasteVisualFragment(caret, fragment->markdown);
                } catch (const std::invalid_argument&) {
                    ASSERT_EQ(visible(*session.buffer.text), visible(sourceBefore)) << "a refusal changes nothing";
                    continue;
                }
                ++pasted;
                std::u16string expected = writing;
                expected.insert(at, writing.substr(begin, end - begin));
                ASSERT_EQ(visible(*session.visualMap()->text), visible(expected)) << "the paste changed the text";
                const std::vector<std::string> needless = needlessEscapes(session);
                ASSERT_TRUE(needless.empty()) << "needless escape " << needless.front() << " pasting into "
                                              << visible(sourceBefore) << " gives "
                                              << visible(*session.buffer.text);
            }
            while (session.undo()) {
            }
            ASSERT_EQ(visible(*session.buffer.text), visible(document)) << "round " << round;
        }
    }
    EXPECT_GT(pasted, 150u) << "the test no longer reaches the paste paths";
}

} // namespace
