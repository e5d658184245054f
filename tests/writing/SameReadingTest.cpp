// Whether two sessions read alike, told within the block one re-read from the other, is what comparing
// their whole projections tells: over random documents of every block kind, with one character written
// again as a numeric reference or an escape (which reads the same outside code), or as another letter
// (which never does).

#include "TMBCore/writing/WritingInternal.h"

#include "support/MixedBlocks.h"
#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;
using TMB::Testing::visible;

namespace {

constexpr std::uint32_t seed = 20261218;

bool asciiLetter(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

// The character at `at` written another way, or nothing for a character not rewritten here.
std::optional<std::u16string> rewritten(char16_t unit, int how)
{
    if (asciiLetter(unit))
        return how == 0 ? std::u16string(1, unit == u'z' ? u'y' : char16_t(unit + 1))
                        : u"&#" + std::u16string(1, u'0' + unit / 100) + std::u16string(1, u'0' + unit / 10 % 10) +
                              std::u16string(1, u'0' + unit % 10) + u";";
    if (unit == u' ')
        return u"&#32;";
    if (asciiPunctuation(unit))
        return u"\\" + std::u16string(1, unit);
    return std::nullopt;
}

TEST(SameReading, WithinAReReadBlockIsTheWholeProjectionsVerdict)
{
    std::mt19937 random(seed);
    TMB::Testing::MixedBlocks maker(random);
    int inPlace = 0;
    int alikeInPlace = 0;
    for (int round = 0; round < 300; ++round) {
        const std::u16string document = maker.document();
        const TMBLoftraSession session(document);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(0, document.size() - 1)(random);
            const std::optional<std::u16string> other = rewritten(document[at], attempt % 2);
            if (!other)
                continue;
            TMBLoftraSession changed = session;
            changed.buffer.replace({at, at + 1}, *other, TMBSelection{});
            changed.parse();
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + visible(document) +
                         " at " + std::to_string(at) + " as " + visible(*other));
            const bool whole = sameReading(*session.visualMap(), *changed.visualMap());
            EXPECT_EQ(sameReading(session, changed), whole);
            EXPECT_EQ(sameReading(changed, session), whole);
            const auto& receipt = changed.receipt();
            if (receipt && receipt->oldGeneration == session.generation() && receipt->oldVisual == receipt->newVisual &&
                receipt->oldVisualLength == receipt->newVisualLength) {
                ++inPlace;
                alikeInPlace += whole ? 1 : 0;
            }
        }
    }
    std::printf("seed %u: %d re-read in place, %d of them alike\n", seed, inPlace, alikeInPlace);
    EXPECT_GT(alikeInPlace, 100);
    EXPECT_GT(inPlace - alikeInPlace, 100);
}

} // namespace
