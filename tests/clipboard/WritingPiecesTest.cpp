// The pieces of a writing selection are read only from the top-level blocks the selection meets. The
// proof: the same selection read again between two paragraph breaks taken from the document's first
// and last blocks, which makes the read cover every block between them, gives the same pieces (the two
// breaks can join no piece) or the same refusal, over random documents of every block and inline kind
// and random selections of one or two ranges, at their edges included.

#include "TMBCore/writing/WritingInternal.h"

#include "support/MixedBlocks.h"
#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>
#include <variant>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;
using TMB::Testing::visible;

namespace {

constexpr std::uint32_t seed = 20261218;

using TMB::Testing::MixedBlocks;

// Two plain paragraphs open and close every document: the breaks after the first and before the last
// are read beside the selection, and the second and second-to-last keep every other block off them.
constexpr std::u16string_view opening = u"Start.\n\nStill.\n\n";
constexpr std::u16string_view closing = u"\n\nNearly.\n\nEnd.";

std::uint64_t below(std::mt19937& random, std::uint64_t low, std::uint64_t high)
{
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
}

// A surrogate pair's halves stay together.
std::uint64_t whole(std::u16string_view writing, std::uint64_t offset)
{
    return offset > 0 && offset < writing.size() && (writing[offset] & 0xFC00) == 0xDC00 ? offset - 1 : offset;
}

bool samePiece(const WritingPiece& a, const WritingPiece& b)
{
    return a.text == b.text && a.face == b.face && a.destination == b.destination && a.title == b.title &&
           a.linkSuffix == b.linkSuffix && a.image == b.image && a.imageMarkdown == b.imageMarkdown &&
           a.separator == b.separator && a.rawToken == b.rawToken && a.rawMarkdown == b.rawMarkdown &&
           a.rawFaces == b.rawFaces && a.source == b.source && a.formula == b.formula &&
           a.formulaSource == b.formulaSource;
}

// The pieces, or the sentence the read refused with.
using Read = std::variant<std::vector<WritingPiece>, std::string>;

Read read(const TMBLoftraSession& session, const std::vector<TMBSlice>& slices, PieceOptions options)
{
    try {
        return writingPieces(session, slices, options);
    } catch (const std::invalid_argument& refusal) {
        return std::string(refusal.what());
    }
}

// Whether the slices read as they do between the breaks after the document's first paragraph and before
// its last, counted in `compared` or `refused`.
void expectReadAlike(const TMBLoftraSession& session, const std::vector<TMBSlice>& slices, PieceOptions options,
                     int& compared, int& refused)
{
    const std::u16string_view writing = session.visualMap()->text->view();
    const std::uint64_t firstBreak = writing.find(u'\n');
    const std::uint64_t lastBreak = writing.rfind(u'\n');
    std::vector<TMBSlice> widened{{firstBreak, firstBreak + 1}};
    widened.insert(widened.end(), slices.begin(), slices.end());
    widened.push_back({lastBreak, lastBreak + 1});
    const Read narrow = read(session, slices, options);
    Read wide = read(session, widened, options);
    if (auto* pieces = std::get_if<std::vector<WritingPiece>>(&wide)) {
        ASSERT_GE(pieces->size(), 2u);
        EXPECT_EQ(pieces->front().separator, PieceSeparator::paragraph);
        EXPECT_EQ(pieces->back().separator, PieceSeparator::paragraph);
        *pieces = std::vector<WritingPiece>(pieces->begin() + 1, pieces->end() - 1);
    }
    ASSERT_EQ(narrow.index(), wide.index());
    if (narrow.index() == 1) {
        EXPECT_EQ(std::get<1>(narrow), std::get<1>(wide));
        ++refused;
        return;
    }
    const auto& got = std::get<0>(narrow);
    const auto& expected = std::get<0>(wide);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t index = 0; index < got.size(); ++index)
        EXPECT_TRUE(samePiece(got[index], expected[index])) << "piece " << index;
    ++compared;
}

TEST(WritingPieces, ASelectionAtABlocksEdgeReadsWhatTheEdgeHolds)
{
    // "[" and "]" mark the selection in the writing text of the middle blocks.
    const struct {
        const char* name;
        std::u16string_view middle;
        std::u16string_view selection;
    } cases[] = {
        {"an empty link ends the block before", u"one [](/x)\n\ntwo", u"one [\ntw]o"},
        {"an empty link opens the block after", u"one\n\n[](/x) two", u"o[ne\n] two"},
        {"an empty link in an empty selection at a block's end", u"one [](/x)\n\ntwo", u"one []\ntwo"},
        {"an empty link in a list item's end", u"- one [](/x)\n- two", u"one [\nt]wo"},
        {"a formula ends the block before", u"one $x$\n\ntwo", u"one \uFFFC[\nt]wo"},
        {"a formula opens the block after", u"one\n\n$x$ two", u"on[e\n\uFFFC] two"},
        {"an image opens the block after", u"one\n\n![a](p.png) two", u"on[e\n\uFFFC] two"},
        {"a link opens the block after", u"one\n\n[two](/l \"t\") three", u"on[e\nt]wo three"},
        {"a quote's hard break", u"> one  \n> two\n\nthree", u"one\ntwo[\nth]ree"},
    };
    int compared = 0;
    int refused = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const TMBLoftraSession session(std::u16string(opening) + std::u16string(row.middle) + std::u16string(closing));
        const TMBSlice range = TMB::Testing::markedRange(session, row.selection);
        for (const bool withSource : {false, true})
            expectReadAlike(session, {range}, {.inlineReferences = true, .trustedContext = true, .withSource = withSource},
                            compared, refused);
    }
    EXPECT_GT(compared, 10);
}

TEST(WritingPieces, ASelectionReadsAsWithEveryBlockBetweenTheDocumentsEdgesRead)
{
    std::mt19937 random(seed);
    MixedBlocks maker(random);
    int compared = 0;
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        const std::u16string document = std::u16string(opening) + maker.document() + std::u16string(closing);
        const TMBLoftraSession session(document);
        const std::u16string_view writing = session.visualMap()->text->view();
        // The selections lie after "Still." and before "Nearly.", their edges included.
        const std::uint64_t low = writing.find(u'\n') + 8;
        const std::uint64_t high = writing.rfind(u'\n') - 8;
        ASSERT_EQ(writing.substr(low - 8, 8), u"\nStill.\n") << visible(document);
        ASSERT_EQ(writing.substr(high, 8), u"\nNearly.") << visible(document);
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::vector<std::uint64_t> ends;
            for (int end = 0; end < (attempt % 2 == 0 ? 2 : 4); ++end)
                ends.push_back(whole(writing, below(random, low, high)));
            std::sort(ends.begin(), ends.end());
            std::vector<TMBSlice> slices;
            for (std::size_t end = 0; end + 1 < ends.size(); end += 2)
                if (slices.empty() || slices.back().end < ends[end])
                    slices.push_back({ends[end], ends[end + 1]});
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " +
                         visible(document) + " first [" + std::to_string(slices.front().begin) + ", " +
                         std::to_string(slices.front().end) + ")");
            expectReadAlike(session, slices,
                            {.inlineReferences = attempt % 3 != 0, .trustedContext = true, .withSource = attempt % 4 == 1},
                            compared, refused);
        }
    }
    std::printf("seed %u: %d selections read alike, %d refused alike\n", seed, compared, refused);
    EXPECT_GT(compared, 1500);
    EXPECT_GT(refused, 50);
}

} // namespace
