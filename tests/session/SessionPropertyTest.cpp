#include "TMBCore/session/TMBSession.h"

#include "support/ParseResultDifference.h"
#include "support/VisualMapDump.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;

namespace {

// Blocks of every kind, so that edits meet neighbours of every kind; most are one-line paragraphs.
const std::u16string blockSamples[] = {
    u"Plain paragraph with words.",
    u"Some *emphasis*, **strong** and `code` here.",
    u"A [link](http://example.com) and ![image](p.png).",
    u"Inline $x+1$ math and a [[Wiki]] link.",
    u"Escapes \\* and &amp; entities ==marked== ~~struck~~.",
    u"Footnote[^n] reference.",
    u"Two lines\nof one paragraph.",
    u"# Heading one",
    u"Setext heading\n---",
    u"> Quoted line\n> and more",
    u"- item one\n- item two",
    u"1. first\n2. second",
    u"- [ ] task\n- [x] done",
    u"```js\ncode()\n```",
    u"    indented code",
    u"$$\nx^2\n$$",
    u"| a | b |\n|---|---|\n| 1 | 2 |",
    u"[ref]: /url \"title\"",
    u"[^n]: The note.",
    u"<div>\nhtml\n</div>",
    u"***",
    u"Unicode \xD83D\xDE00 smile and caf\u00E9.",
};

// Units that typing may insert: letters and every character that can change inline or block structure.
const std::u16string typedUnits = u"abc xyz*_`[]()!<>$~=\\#-|:^&;.1";

std::u16string randomDocument(std::mt19937& random)
{
    std::u16string text;
    const int blocks = 12 + static_cast<int>(random() % 10);
    for (int i = 0; i < blocks; ++i) {
        const bool paragraph = random() % 2 == 0;
        text += paragraph ? blockSamples[random() % 6] : blockSamples[random() % std::size(blockSamples)];
        text += random() % 8 == 0 ? u"\n" : u"\n\n";
    }
    return text;
}

// One edit inside one line: an insertion of one to three units or a deletion, never touching a line
// break and never splitting a surrogate pair.
TMBSlice randomLineEdit(std::mt19937& random, std::u16string_view text, std::u16string& inserted)
{
    // Lines with text only: typing into the blank lines between blocks would mostly join blocks.
    std::vector<std::uint64_t> lineStarts;
    for (std::uint64_t i = 0; i < text.size(); ++i)
        if ((i == 0 || text[i - 1] == u'\n') && text[i] != u'\n')
            lineStarts.push_back(i);
    const std::uint64_t begin = lineStarts[random() % lineStarts.size()];
    std::uint64_t end = begin;
    while (end < text.size() && text[end] != u'\n')
        ++end;
    auto boundaryIn = [&](std::uint64_t from, std::uint64_t to) {
        std::uint64_t offset = from + random() % (to - from + 1);
        while (offset > from && !TMBScalarBoundary(text, offset))
            --offset;
        return offset;
    };
    const std::uint64_t at = boundaryIn(begin, end);
    inserted.clear();
    if (random() % 3 == 0 && at < end) {
        const std::uint64_t until = boundaryIn(at, std::min(end, at + 3));
        return {at, until};
    }
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i)
        inserted += typedUnits[random() % typedUnits.size()];
    return {at, at};
}

// A random document of at least `units` units.
std::u16string randomDocumentOf(std::mt19937& random, std::size_t units)
{
    std::u16string text;
    while (text.size() < units)
        text += randomDocument(random);
    return text;
}

// A copy of `live` with one random line edit made and parsed, as an editor makes its candidate.
TMBLoftraSession editedCandidate(std::mt19937& random, const TMBLoftraSession& live)
{
    TMBLoftraSession candidate = live;
    std::u16string inserted;
    const TMBSlice slice = randomLineEdit(random, live.buffer.text->view(), inserted);
    const std::uint64_t caret = slice.begin + inserted.size();
    candidate.buffer.replace(slice, inserted, TMBSelection{caret, caret});
    candidate.parse();
    return candidate;
}

// `previousMap` is the map the session held before this parse. A receipt of a new map promises that the
// writing text changed only inside the paragraph's writing slice (a parse that found no change keeps
// the map and the receipt it had).
void expectLikeFullParse(const TMBLoftraSession& session, const TMBVisualMap& previousMap)
{
    const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
    ASSERT_EQ(TMB::Testing::firstDifference(*fresh.parseResult(), *session.parseResult()), "");
    ASSERT_EQ(fresh.visualMap()->text->view(), session.visualMap()->text->view());
    if (!session.receipt())
        return;
    const TMBParagraphChangeReceipt& receipt = *session.receipt();
    if (session.visualMap().get() != &previousMap) {
        const std::u16string_view oldText = previousMap.text->view();
        const std::u16string_view newText = session.visualMap()->text->view();
        EXPECT_EQ(receipt.oldVisualLength, oldText.size());
        ASSERT_LE(receipt.oldVisual.end, oldText.size());
        ASSERT_LE(receipt.newVisual.end, newText.size());
        EXPECT_TRUE(oldText.substr(0, receipt.oldVisual.begin) == newText.substr(0, receipt.newVisual.begin));
        EXPECT_TRUE(oldText.substr(receipt.oldVisual.end) == newText.substr(receipt.newVisual.end));
    }
    EXPECT_EQ(receipt.newGeneration, session.generation());
    EXPECT_EQ(receipt.newRevision, session.buffer.revision);
    EXPECT_EQ(receipt.newSourceLength, session.buffer.text->size());
    EXPECT_EQ(receipt.newVisualLength, fresh.visualMap()->text->size());
    ASSERT_LT(receipt.blockIndex, fresh.parseResult()->root.children.size());
    const TMBBlock& paragraph = fresh.parseResult()->root.children[receipt.blockIndex];
    EXPECT_TRUE(paragraph.kind == TMBBlockKind::paragraph || paragraph.kind == TMBBlockKind::heading);
    EXPECT_EQ(paragraph.source, receipt.newSource);
    EXPECT_EQ(receipt.oldChanged.begin, receipt.newChanged.begin);
    EXPECT_EQ(receipt.oldSourceLength - (receipt.oldChanged.end - receipt.oldChanged.begin),
              receipt.newSourceLength - (receipt.newChanged.end - receipt.newChanged.begin));
}

} // namespace

// Edits go through the whole protocol: copy the live session, edit and parse the candidate, commit it.
// Both parses, the candidate's on a shared parse result and the live one's in place, must equal a full
// parse of the same text.
TEST(SessionPropertyTest, OneParagraphPathMatchesAFullParse)
{
    constexpr unsigned seed = 20261214;
    constexpr int documents = 6;
    constexpr int editsPerDocument = 150;
    std::mt19937 random(seed);
    std::uint64_t paragraphPaths = 0;
    std::uint64_t receipts = 0;
    for (int document = 0; document < documents; ++document) {
        TMBLoftraSession live(randomDocument(random));
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const std::uint64_t reparsesBefore = live.paragraphReparses();
            TMBLoftraSession candidate = editedCandidate(random, live);
            ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(candidate, *live.visualMap()));

            const std::shared_ptr<const TMBVisualMap> liveMap = live.visualMap();
            live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
            ASSERT_EQ(live.buffer.text->view(), candidate.buffer.text->view());
            ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(live, *liveMap));
            EXPECT_EQ(live.receipt().has_value(), candidate.receipt().has_value());
            const bool paragraphPath = candidate.paragraphReparses() > reparsesBefore;
            paragraphPaths += paragraphPath;
            receipts += paragraphPath && live.receipt().has_value();
        }
        for (auto liveMap = live.visualMap(); live.undo(); liveMap = live.visualMap())
            ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(live, *liveMap));
    }
    // The edits must exercise the fast path often, or the comparison proves little.
    EXPECT_GT(paragraphPaths, documents * editsPerDocument / 5);
    EXPECT_GT(receipts, documents * editsPerDocument / 10);
}

// Headings take the same path: edits inside the text of ATX and setext headings (letters mostly, now
// and then a character that changes structure, or a deletion), each candidate and each committed parse
// equal to a full parse, most of them re-read alone with a receipt.
TEST(SessionPropertyTest, OneHeadingPathMatchesAFullParse)
{
    constexpr unsigned seed = 20261217;
    constexpr int editsPerDocument = 150;
    const std::u16string_view documents[] = {
        u"# Title of it all\n\nA paragraph here.\n\n## Second *level* heading\n\nMore text.\n\n"
        u"### Third `code` heading ###\n\n#### Fourth\n\nLast words.\n",
        u"Setext heading one\n==================\n\nText between.\n\nSetext two\n---\n\n# ATX after setext\n",
    };
    const std::u16string_view typed = u"abcdefghij klmno*_`#=-";
    std::mt19937 random(seed);
    std::uint64_t headingPaths = 0;
    std::uint64_t headingReceipts = 0;
    for (const std::u16string_view document : documents) {
        TMBLoftraSession live{std::u16string(document)};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", edit " << edit);
            std::vector<TMBSlice> headingLines;
            for (const TMBBlock& block : live.parseResult()->root.children)
                if (block.kind == TMBBlockKind::heading && !block.lines.empty())
                    headingLines.push_back(block.lines.front());
            if (headingLines.empty())
                break;
            const TMBSlice line = headingLines[random() % headingLines.size()];
            const std::uint64_t at = line.begin + random() % (line.end - line.begin + 1);
            const bool deleting = random() % 4 == 0 && at < line.end;
            const std::u16string inserted = deleting ? u"" : std::u16string(1, typed[random() % typed.size()]);
            const std::uint64_t reparsesBefore = live.paragraphReparses();
            TMBLoftraSession candidate = live;
            candidate.buffer.replace({at, deleting ? at + 1 : at}, inserted, TMBSelection{at + inserted.size(), at + inserted.size()});
            candidate.parse();
            ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(candidate, *live.visualMap()));
            const std::shared_ptr<const TMBVisualMap> liveMap = live.visualMap();
            live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
            ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(live, *liveMap));
            if (candidate.paragraphReparses() == reparsesBefore)
                continue;
            ++headingPaths;
            headingReceipts += live.receipt().has_value();
        }
        for (auto liveMap = live.visualMap(); live.undo(); liveMap = live.visualMap())
            ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(live, *liveMap));
    }
    EXPECT_GT(headingPaths, 150u);
    EXPECT_GT(headingReceipts, 100u);
}

// The same protocol in a document of a million units, where every later block and run must move by
// each edit: a few edits at the start, middle and end, each compared with a full parse. It costs a
// full parse per edit, so the sanitizer build, which runs every test again, leaves it to the other.
TEST(SessionPropertyTest, OneParagraphPathMatchesAFullParseInAMillionUnits)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "benchmark-sized; run by the optimized build";
#endif
    constexpr unsigned seed = 20261215;
    constexpr std::size_t units = 1'000'000;
    constexpr int edits = 8;
    std::mt19937 random(seed);
    TMBLoftraSession live(randomDocumentOf(random, units));
    std::uint64_t paragraphPaths = 0;
    for (int edit = 0; edit < edits; ++edit) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", edit " << edit);
        const std::uint64_t reparsesBefore = live.paragraphReparses();
        TMBLoftraSession candidate = editedCandidate(random, live);
        const std::shared_ptr<const TMBVisualMap> liveMap = live.visualMap();
        live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
        ASSERT_EQ(live.buffer.text->view(), candidate.buffer.text->view());
        ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(live, *liveMap));
        paragraphPaths += candidate.paragraphReparses() > reparsesBefore;
    }
    ASSERT_TRUE(live.undo());
    const TMBLoftraSession fresh(std::u16string(live.buffer.text->view()));
    EXPECT_EQ(TMB::Testing::firstDifference(*fresh.parseResult(), *live.parseResult()), "");
    EXPECT_GT(paragraphPaths, 0u);
}

// The map keeps its records in chunks of some hundreds; in a document of many chunks, each edit's map
// (runs, block records, slots, spans, cell starts and the running maximum of source ends) must equal the
// whole projection of the new text wherever the edit falls relative to the chunk edges.
TEST(SessionPropertyTest, OneParagraphProjectionMatchesAWholeProjectionAcrossChunks)
{
    constexpr unsigned seed = 20261216;
    constexpr std::size_t units = 40'000;
    constexpr int edits = 60;
    std::mt19937 random(seed);
    TMBLoftraSession live(randomDocumentOf(random, units));
    ASSERT_GT(live.visualMap()->runs.chunkCount(), 4u);
    // Paragraphs holding an image or a formula are projected whole, so fewer edits take the path here.
    std::uint64_t projections = 0;
    for (int edit = 0; edit < edits; ++edit) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", edit " << edit);
        const std::uint64_t projectionsBefore = live.paragraphProjections();
        TMBLoftraSession candidate = editedCandidate(random, live);
        live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
        projections += candidate.paragraphProjections() > projectionsBefore;
        const TMBLoftraSession fresh(std::u16string(live.buffer.text->view()));
        ASSERT_EQ(TMB::Testing::dumpVisualMap(*live.visualMap()), TMB::Testing::dumpVisualMap(*fresh.visualMap()));
        ASSERT_EQ(live.visualMap()->runSourceEnds, fresh.visualMap()->runSourceEnds);
    }
    EXPECT_GT(projections, static_cast<std::uint64_t>(edits / 8));
}
