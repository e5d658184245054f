// The painted selection widens each span to whole composed characters reading only the lines around its
// ends, never joining the writing text's pieces: every range of texts full of clusters that reach to a
// line break, pair a CR with an LF or stand past a seek step is widened as over the joined text.

#include "TMBCore/views/TMBCaretCommandPlanner.h"
#include "TMBCore/views/TMBPageGeometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TMB::Loftra {
namespace {

// Pieces shorter than this are joined when written next to, so fillers this long keep a cut.
constexpr std::size_t fillerLength = 1100;
const std::u16string filler(fillerLength, u'x');

// The text in pieces cut at `cut` (the unit there written again).
std::shared_ptr<const TMBPieceText> cutAt(const std::u16string& text, std::size_t cut)
{
    return std::make_shared<const TMBPieceText>(text)->replaced(cut, 1, std::u16string_view(text).substr(cut, 1));
}

std::u16string longLine(std::size_t length, std::size_t markEvery)
{
    std::u16string line;
    while (line.size() < length)
        line += line.size() % markEvery == markEvery - 1 ? u"e\u0301" : u"a";
    return line;
}

struct TextCase {
    const char* name;
    std::u16string text;
};

const TextCase texts[] = {
    {"combining marks", u"ae\u0301b e\u0301\u0301c"},
    {"mark after a line break", u"a\n\u0301b\r\u0301c\r\n\u0301"},
    {"CR LF pairs", u"a\r\nb\r\n\r\nc\r\r\n\n\r"},
    {"lone CRs and LFs", u"\r\ra\n\nb\r"},
    {"flags across lines", u"\U0001F1E9\U0001F1EA\U0001F1EB\n\U0001F1F7\U0001F1E9\U0001F1EA\r\n\U0001F1EB"},
    {"emoji sequences", u"x\U0001F469\u200D\U0001F469\u200D\U0001F467y\n\u200D\U0001F467\U0001F44D\U0001F3FD"},
    {"hangul jamo", u"\u1100\u1161\u11A8\n\u1161\u11A8\r\n\u1100"},
    {"lines past a seek step", longLine(700, 97) + u"\r\n" + longLine(520, 255) + u"\n" + longLine(300, 256)},
};

TEST(PaintedSelection, EnvelopesOverPiecesAreThoseOverTheJoinedText)
{
    for (const TextCase& text : texts) {
        SCOPED_TRACE(text.name);
        const bool longText = text.text.size() > 64;
        // The text after a filler, reaching the end, and before one, reaching the start; cut within it.
        for (const bool atEnd : {true, false}) {
            const std::u16string whole = atEnd ? filler + text.text : text.text + filler;
            const std::size_t first = atEnd ? fillerLength : 0;
            const std::size_t last = first + text.text.size();
            for (std::size_t cut = first + 1; cut < last; cut += longText ? 211 : 1) {
                const auto pieces = cutAt(whole, cut);
                ASSERT_GT(pieces->pieceCount(), 1u);
                // Ends inside a surrogate pair last: those read the joined text.
                for (const bool inPairs : {false, true}) {
                    for (std::size_t location = first > 0 ? first - 1 : 0; location <= last; ++location)
                        for (std::size_t length = 0;
                             length <= std::min<std::size_t>(longText ? 2 : text.text.size(), whole.size() - location);
                             ++length) {
                            if (inPairs ==
                                (TMBScalarBoundary(whole, location) && TMBScalarBoundary(whole, location + length)))
                                continue;
                            const TMBSlice joined = TMBEnvelope(std::u16string_view(whole), location, length);
                            const TMBSlice found = TMBEnvelope(*pieces, location, length);
                            ASSERT_EQ(found.begin, joined.begin)
                                << "cut " << cut << " at " << location << " length " << length;
                            ASSERT_EQ(found.end, joined.end)
                                << "cut " << cut << " at " << location << " length " << length;
                        }
                    if (!inPairs) {
                        ASSERT_FALSE(pieces->holdsView()) << "the pieces were joined";
                    }
                }
                EXPECT_THROW(TMBEnvelope(*pieces, whole.size() + 1, 0), std::invalid_argument);
                EXPECT_THROW(TMBEnvelope(*pieces, whole.size(), 1), std::invalid_argument);
            }
        }
    }
}

TEST(PaintedSelection, SpansAreWidenedAndMerged)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<TMBSlice> spans;
        std::vector<TMBSlice> painted;
    };
    const Case cases[] = {
        {"a mark's base joins", u"ae\u0301b", {{2, 3}}, {{1, 3}}},
        {"touching after widening merge", u"ae\u0301be\u0301", {{0, 2}, {2, 4}}, {{0, 4}}},
        {"apart stay apart", u"ab\ncd", {{0, 1}, {3, 4}}, {{0, 1}, {3, 4}}},
        {"a CR takes its LF", u"ab\r\ncd", {{1, 3}}, {{1, 4}}},
        {"an LF takes its CR", u"ab\r\ncd", {{3, 5}}, {{2, 5}}},
        {"a flag whole", u"a\U0001F1E9\U0001F1EA", {{1, 3}}, {{1, 5}}},
        {"a second flag alone", u"a\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {{5, 7}}, {{5, 9}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::u16string whole = filler + test.text;
        const auto shifted = [](std::vector<TMBSlice> spans) {
            for (TMBSlice& span : spans)
                span = {span.begin + fillerLength, span.end + fillerLength};
            return spans;
        };
        const auto pieces = cutAt(whole, fillerLength + test.spans.front().begin);
        TMBSelectionSet set =
            TMBPageSelection(fillerLength + test.spans.front().begin, fillerLength + test.spans.back().end);
        set.spans = shifted(test.spans);
        const TMBSelectionSet painted = TMBPaintedSelection(set, *pieces);
        EXPECT_EQ(painted.spans, shifted(test.painted));
        EXPECT_EQ(painted.active, set.active);
        EXPECT_FALSE(painted.projection);
        EXPECT_FALSE(pieces->holdsView());
    }
}

} // namespace
} // namespace TMB::Loftra
