// Random typing and deleting over whole documents: after every key the writing text is what a plain-text
// model of the keys says, every escape the editor wrote is one the text still needs (written plainly
// alone, it would change how the document reads), and undo all the way back gives the original bytes.

#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using namespace TMB::Loftra;
using TMB::Testing::visible;

namespace {

const std::u16string_view documents[] = {
    u"# A walk by the river\n\nThe morning was cold. We left early, before the *fog* lifted, and walked\n"
    u"along the bank.\n\n## What we saw\n\n- herons, two of them\n- a boat (empty)\n  - tied to a post\n\n"
    u"> Nothing moves as slowly as a heron.\n\nSee [the map](http://example.com/map) for the route.\n",
    u"Notes\n=====\n\n| Day | Miles |\n|-----|-------|\n| Mon | 4 |\n| Tue | 6 |\n\n"
    u"Totals are rough[^1]. The `pace` was **steady**.\n\n[^1]: Measured by phone.\n",
    u"1. First point\n2. Second point\n\nA closing paragraph with \\* an escape from the file &amp; a reference.\r\n",
};

// What a writer types: letters and blanks mostly, and every punctuation character now and then.
const std::u16string_view letters = u"abcdefghijklmnopqrstuvwxyz     ";
const std::u16string_view punctuation = u",.!?:;'\"()-%&<>#_*[]\\|`~=$^{}/+@";

// The marked escapes of the session that read the same written plainly.
std::vector<std::u16string> needlessEscapes(const TMBLoftraSession& session)
{
    std::vector<std::u16string> needless;
    const std::u16string_view source = *session.buffer.text;
    for (const detail::WrittenEscape& escape :
         detail::writtenEscapesIn(session, {0, static_cast<std::uint64_t>(source.size())})) {
        std::u16string plain(source.substr(0, escape.source.begin));
        plain += escape.plain;
        plain += source.substr(escape.source.end);
        if (detail::sameReading(*TMBLoftraSession(plain).visualMap(), *session.visualMap()))
            needless.push_back(std::u16string(source.substr(escape.source.begin, escape.source.end - escape.source.begin)) +
                               u" at " + std::u16string(source.substr(escape.source.begin > 10 ? escape.source.begin - 10 : 0, 24)));
    }
    return needless;
}

TEST(PlainTypingPropertyTest, RandomKeysLeaveOnlyNeededEscapesAndUndoToTheOriginalBytes)
{
    constexpr unsigned seed = 3901;
    constexpr int keysPerDocument = 700;
    std::mt19937 random(seed);
    for (const std::u16string_view document : documents) {
        TMBLoftraSession session{std::u16string(document)};
        std::u16string model(*session.visualMap()->text);
        for (int key = 0; key < keysPerDocument; ++key) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", key " + std::to_string(key) + ", source " +
                         visible(*session.buffer.text));
            const std::uint64_t caret = std::uniform_int_distribution<std::uint64_t>(0, model.size())(random);
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            TMBSlice range{caret, caret};
            std::u16string typed;
            if (kind < 2) {
                if (caret == 0 || detail::isLineBreak(model[caret - 1]))
                    continue;
                range.begin = caret - 1;
            } else {
                const std::u16string_view from = kind < 4 ? punctuation : letters;
                typed = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
            }
            const std::u16string sourceBefore(*session.buffer.text);
            try {
                session.replaceVisual(range, typed);
            } catch (const std::invalid_argument&) {
                ASSERT_EQ(visible(*session.buffer.text), visible(sourceBefore)) << "a refusal changes nothing";
                continue;
            }
            model.replace(range.begin, range.end - range.begin, typed);
            ASSERT_EQ(visible(*session.visualMap()->text), visible(model));
            const std::vector<std::u16string> needless = needlessEscapes(session);
            ASSERT_TRUE(needless.empty()) << "needless escape " << visible(needless.front());
        }
        while (session.undo()) {
        }
        EXPECT_EQ(visible(*session.buffer.text), visible(document));
    }
}

} // namespace
