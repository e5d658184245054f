#include "TMBCore/session/TMBSession.h"

#include "support/ParseResultDifference.h"
#include "support/VisualMapDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>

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
    // The block re-read, or the run of blocks that replaced the receipt's old run; a run of the document's
    // last blocks spans the text to its end, with the empty paragraphs there.
    const TMBBlockList& blocks = fresh.parseResult()->root.children;
    ASSERT_GE(receipt.newBlocks, 1u);
    ASSERT_LE(receipt.blockIndex + receipt.newBlocks, blocks.size());
    const TMBBlock& paragraph = blocks[receipt.blockIndex];
    EXPECT_TRUE(paragraph.kind == TMBBlockKind::paragraph || paragraph.kind == TMBBlockKind::heading ||
                paragraph.kind == TMBBlockKind::list || paragraph.kind == TMBBlockKind::table ||
                paragraph.kind == TMBBlockKind::blockQuote || paragraph.kind == TMBBlockKind::fencedCode ||
                paragraph.kind == TMBBlockKind::indentedCode);
    const bool endsDocument = receipt.blockIndex + receipt.newBlocks == blocks.size() &&
                              receipt.newSource.end == receipt.newSourceLength;
    EXPECT_EQ((TMBSlice{paragraph.source.begin, endsDocument ? receipt.newSourceLength
                                                              : blocks[receipt.blockIndex + receipt.newBlocks - 1].source.end}),
              receipt.newSource);
    EXPECT_EQ(receipt.oldChanged.begin, receipt.newChanged.begin);
    EXPECT_EQ(receipt.oldSourceLength - (receipt.oldChanged.end - receipt.oldChanged.begin),
              receipt.newSourceLength - (receipt.newChanged.end - receipt.newChanged.begin));
}

// The session's whole map (runs, block records, slots, spans, cell starts, the running maximum of source
// ends) equals the projection a fresh session makes of the same text.
void expectMapLikeFullProjection(const TMBLoftraSession& session)
{
    const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
    ASSERT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()), TMB::Testing::dumpVisualMap(*fresh.visualMap()));
    ASSERT_EQ(session.visualMap()->runSourceEnds, fresh.visualMap()->runSourceEnds);
}

// Replaces [at, until) through a candidate, as every edit of the application does, and commits it: the
// candidate's parse and the live session's after the commit both equal a full parse and projection.
void editThroughCandidate(TMBLoftraSession& live, std::uint64_t at, std::uint64_t until, const std::u16string& inserted,
                          std::optional<TMBLoftraSession>& candidate)
{
    candidate.emplace(live);
    const std::uint64_t caret = at + inserted.size();
    candidate->buffer.replace({at, until}, inserted, TMBSelection{caret, caret});
    candidate->parse();
    ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(*candidate, *live.visualMap()));
    ASSERT_NO_FATAL_FAILURE(expectMapLikeFullProjection(*candidate));
    const std::shared_ptr<const TMBVisualMap> liveMap = live.visualMap();
    live.commitSelectionCandidate(*candidate, live.buffer.selection, candidate->buffer.selection);
    ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(live, *liveMap));
    ASSERT_NO_FATAL_FAILURE(expectMapLikeFullProjection(live));
}

// Undoes every edit of `live`; each state it returns to equals a full parse and projection of its text.
void undoEveryEditLikeFullParses(TMBLoftraSession& live)
{
    for (auto liveMap = live.visualMap(); live.undo(); liveMap = live.visualMap()) {
        ASSERT_NO_FATAL_FAILURE(expectLikeFullParse(live, *liveMap));
        ASSERT_NO_FATAL_FAILURE(expectMapLikeFullProjection(live));
    }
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
        // Headings with no blank line beside them.
        u"# Title\nA paragraph right below.\n## Second\n### Third\nText line one\ntext line two\n# Between\n"
        u"- item\n# After a list\n> quote\n# After a quote\n| a |\n|---|\n# After a table\n```\n# code\n```\n# End\n",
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

// Lists, tables and block quotes are read again whole with the blocks on both sides: edits anywhere in
// them (letters, characters that change structure, line breaks added or removed, item markers, cell
// bars), each candidate and each committed parse equal to a full parse, its whole map too, undo back
// likewise. Most edits must take the path; those that join or split blocks must not.
TEST(SessionPropertyTest, OneContainerPathMatchesAFullParse)
{
    constexpr unsigned seed = 20261218;
    constexpr int editsPerDocument = 150;
    constexpr int randomDocuments = 8;
    std::mt19937 random(seed);
    std::vector<std::u16string> documents = {
        u"Intro paragraph.\n\n- first item\n- second *item* with `code`\n- third [link](a.md)\n\n"
        u"A paragraph between.\n\n1. one\n2. two\n   continued lazily\n3. three\n\n"
        u"| name | value |\n|------|------:|\n| a    | 1     |\n| b *c* | 2 |\n\nAfter the table.\n\n"
        u"> A quote\n> with two lines\n>\n> - and a list\n\n## Heading\n\n"
        u"- loose item\n\n  with a second paragraph\n\n- next loose item\n    - nested item\n\nLast words.\n",
        u"- item\n* other list\n+ third list\n\n| a |\n|---|\n| x |\nParagraph right after.\n\n"
        u"> quote\nlazy line\n\n```\ncode\n```\n\n- ```\n  fenced in item\n  ```\n- item after\n\n---\n\nEnd.\n",
        u"1) start\n2) next\n\n10. ten\n11. eleven\n\n- a\r\n- b\r\n\r\nText\r\n\r\n| x | y |\r\n|---|---|\r\n| 1 | 2 |\r\n\r\n"
        u"Tail paragraph.\n",
        // Task items, some with blank tails (two blank lines or more after them), some without.
        u"Intro.\n\n- [ ] task one\n- [x] task two\n  with more\n\nMiddle.\n\n- [ ] tailed task\n  \n  \n\nAfter.\n\n"
        u"> - [ ] quoted task\n>\n>\n\nQuote after.\n\n1. [x] ordered task\n2. plain item\n   - [ ] nested task\n\n"
        u"- [x]\n  \n  \n- next item\n\n- [ one\n- two ]\n\n- [ ] short tail\n  \n\nEnd.\n",
        // Formulas and pictures in items, quotes and cells.
        u"Intro $a$ here.\n\n- item with $x^2$ math\n- item ![pic](p.png) shown\n  - nested $y_1$ and $z$\n\n"
        u"> quoted $q$ and ![q](q.png)\n\n| $c$ | d |\n|---|---|\n| ![e](e.png) | $f^2$ |\n\nLast $w$ words.\n",
    };
    // Documents of every kind of block, so that containers meet neighbours of every kind.
    for (int document = 0; document < randomDocuments; ++document)
        documents.push_back(randomDocument(random));
    const std::u16string_view typed = u"abcdefg xyz*_`[]|>-+1.";
    std::uint64_t containerPaths = 0;
    std::uint64_t lineBreakPaths = 0;
    std::uint64_t containerProjections = 0;
    std::uint64_t containerReceipts = 0;
    for (std::size_t document = 0; document < documents.size(); ++document) {
        TMBLoftraSession live{documents[document]};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            std::vector<TMBSlice> containers;
            for (const TMBBlock& block : live.parseResult()->root.children)
                if (block.kind == TMBBlockKind::list || block.kind == TMBBlockKind::table ||
                    block.kind == TMBBlockKind::blockQuote)
                    containers.push_back(block.source);
            if (containers.empty())
                break;
            const TMBSlice container = containers[random() % containers.size()];
            const std::u16string_view text = live.buffer.text->view();
            std::uint64_t at = container.begin + random() % (container.end - container.begin + 1);
            while (at > container.begin && !TMBScalarBoundary(text, at))
                --at;
            if (at > 0 && text[at - 1] == u'\r' && text[at] == u'\n')
                --at;
            const bool deleting = random() % 4 == 0 && at + 1 < text.size();
            std::uint64_t until = at;
            if (deleting) {
                until = text[at] == u'\r' && text[at + 1] == u'\n' ? at + 2 : at + 1;
                while (until < text.size() && !TMBScalarBoundary(text, until))
                    ++until;
            }
            std::u16string inserted;
            if (!deleting && random() % 6 == 0) {
                // Return: a new line, now and then opening a new item or row.
                const std::u16string_view openings[] = {u"", u"- ", u"| ", u"> ", u"  "};
                inserted = u"\n" + std::u16string(openings[random() % std::size(openings)]);
            } else if (!deleting) {
                inserted = std::u16string(1, typed[random() % typed.size()]);
            }
            const bool breaksLines = inserted.find(u'\n') != std::u16string::npos ||
                                     text.substr(at, until - at).find(u'\n') != std::u16string_view::npos;
            const std::uint64_t reparsesBefore = live.paragraphReparses();
            const std::uint64_t projectionsBefore = live.paragraphProjections();
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, at, until, inserted, edited));
            const TMBLoftraSession& candidate = *edited;
            if (candidate.paragraphReparses() == reparsesBefore)
                continue;
            ++containerPaths;
            lineBreakPaths += breaksLines;
            containerProjections += candidate.paragraphProjections() > projectionsBefore;
            containerReceipts += live.receipt().has_value();
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    EXPECT_GT(containerPaths, 600u);
    EXPECT_GT(containerProjections, 500u);
    EXPECT_GT(lineBreakPaths, 50u);
    EXPECT_GT(containerReceipts, 500u);
}

// Edits anywhere in long lists (tight and loose, ordered, of tasks, with nested lists, code and second
// paragraphs in their items; before a paragraph and at the document's end): letters, characters that
// change structure, item markers, line breaks added or removed. Each candidate and each committed parse
// equals a full parse, its whole map too, undo back likewise. Most edits in an item between two others
// must be read through that item alone, and many projected alone.
TEST(SessionPropertyTest, OneListItemPathMatchesAFullParse)
{
    constexpr unsigned seed = 20261220;
    constexpr int editsPerDocument = 200;
    constexpr int itemsPerList = 12;
    std::mt19937 random(seed);
    const std::u16string_view items[] = {
        u"- plain item with words\n",
        u"- item with *emphasis* and `code`\n",
        u"- item with a [link](u.md)\n  and a lazy\ncontinuation\n",
        u"- [ ] task item\n",
        u"- [x] done task\n",
        u"- item with a nested list\n  - nested one\n  - nested two\n",
        u"- item with code\n  ```\n  code\n  ```\n",
    };
    std::vector<std::u16string> documents;
    for (const std::u16string_view ending : {u"\nAfter the list.\n", u""}) {
        for (const std::u16string_view gap : {u"", u"\n"}) {
            std::u16string text = u"Intro.\n\n";
            for (int item = 0; item < itemsPerList; ++item) {
                text += items[random() % std::size(items)];
                text += gap;
            }
            documents.push_back(text + std::u16string(ending));
        }
    }
    std::u16string ordered = u"Intro.\n\n";
    for (int item = 1; item <= itemsPerList; ++item)
        ordered += std::u16string(item < 10 ? u"" : u"1") + std::u16string(1, u'0' + item % 10) + u". item\n";
    documents.push_back(ordered + u"\nEnd.\n");
    const std::u16string_view typed = u"abc xyz*_`[]|>-+1.";
    std::uint64_t itemPaths = 0;
    std::uint64_t itemProjections = 0;
    for (std::size_t document = 0; document < documents.size(); ++document) {
        TMBLoftraSession live{documents[document]};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const TMBBlockList& blocks = live.parseResult()->root.children;
            const auto list = std::find_if(blocks.begin(), blocks.end(),
                                           [](const TMBBlock& block) { return block.kind == TMBBlockKind::list; });
            if (list == blocks.end())
                break;
            const TMBSlice source = list->source;
            const std::u16string_view text = live.buffer.text->view();
            std::uint64_t at = source.begin + random() % (source.end - source.begin);
            while (at > source.begin && !TMBScalarBoundary(text, at))
                --at;
            const bool deleting = random() % 4 == 0 && at + 1 < text.size();
            std::uint64_t until = at;
            if (deleting) {
                until = at + 1;
                while (until < text.size() && !TMBScalarBoundary(text, until))
                    ++until;
            }
            std::u16string inserted;
            if (!deleting && random() % 6 == 0) {
                const std::u16string_view openings[] = {u"", u"- ", u"  ", u"\n"};
                inserted = u"\n" + std::u16string(openings[random() % std::size(openings)]);
            } else if (!deleting) {
                inserted = std::u16string(1, typed[random() % typed.size()]);
            }
            const std::uint64_t projectionsBefore = live.paragraphProjections();
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, at, until, inserted, edited));
            // Three items of these lists are far shorter than any whole list.
            if (edited->unitsScanned() < 160) {
                ++itemPaths;
                itemProjections += edited->paragraphProjections() > projectionsBefore;
            }
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    EXPECT_GT(itemPaths, 500u);
    EXPECT_GT(itemProjections, 300u);
}

// Code blocks are read again whole with the blocks on both sides: edits anywhere in them (letters, fence
// characters that may close or lengthen a fence, blanks that make or unmake indented lines, line breaks
// added or removed), each candidate and each committed parse equal to a full parse, its whole map too, undo
// back likewise. Most edits must take the path, and many be projected alone with a receipt (a block that
// ends the document, or whose fence an edit broke, is read with the blocks up to the end instead).
TEST(SessionPropertyTest, OneCodeBlockPathMatchesAFullParse)
{
    constexpr unsigned seed = 20261219;
    constexpr int editsPerDocument = 150;
    constexpr int randomDocuments = 6;
    std::mt19937 random(seed);
    std::vector<std::u16string> documents = {
        u"Intro paragraph.\n\n```js\nlet a = 1;\n\nlet b = `x`;\n```\n\nBetween.\n\n    indented one\n\n"
        u"    indented two\n\n# Heading\n```\nright after a heading\n```\n- item\n\n~~~~ text\n```\n~~~\n~~~~\n\n"
        u"   ```\n   three spaces in\n     five\n   ```\n\n```\n```\n\nLast words.\n",
        u"Text\r\n\r\n```\r\ncode\r\nmore\r\n```\r\n\r\n    indented\r\n\r\n| a |\r\n|---|\r\n\r\n> quote\r\n\r\n"
        u"````\r\n```\r\n````\r\n\r\nEnd.\r\n",
    };
    for (int document = 0; document < randomDocuments; ++document)
        documents.push_back(randomDocument(random));
    const std::u16string_view typed = u"abcdefg xyz`~*_#-> ";
    std::uint64_t codePaths = 0;
    std::uint64_t lineBreakPaths = 0;
    std::uint64_t codeReceipts = 0;
    for (std::size_t document = 0; document < documents.size(); ++document) {
        TMBLoftraSession live{documents[document]};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            // Mostly a line of a block's body, now and then anywhere in the block, its fences included.
            std::vector<TMBSlice> codeBlocks, codeLines;
            for (const TMBBlock& block : live.parseResult()->root.children)
                if (block.kind == TMBBlockKind::fencedCode || block.kind == TMBBlockKind::indentedCode) {
                    codeBlocks.push_back(block.source);
                    codeLines.insert(codeLines.end(), block.lines.begin(), block.lines.end());
                }
            if (codeBlocks.empty())
                break;
            const TMBSlice code = random() % 4 != 0 && !codeLines.empty() ? codeLines[random() % codeLines.size()]
                                                                          : codeBlocks[random() % codeBlocks.size()];
            const std::u16string_view text = live.buffer.text->view();
            std::uint64_t at = code.begin + random() % (code.end - code.begin + 1);
            while (at > code.begin && !TMBScalarBoundary(text, at))
                --at;
            if (at > 0 && text[at - 1] == u'\r' && text[at] == u'\n')
                --at;
            const bool deleting = random() % 4 == 0 && at + 1 < text.size();
            std::uint64_t until = at;
            if (deleting) {
                until = text[at] == u'\r' && text[at + 1] == u'\n' ? at + 2 : at + 1;
                while (until < text.size() && !TMBScalarBoundary(text, until))
                    ++until;
            }
            std::u16string inserted;
            if (!deleting && random() % 6 == 0) {
                // Return: a new line, now and then indented or opening a fence.
                const std::u16string_view openings[] = {u"", u"    ", u"```", u"~~~", u"\n"};
                inserted = u"\n" + std::u16string(openings[random() % std::size(openings)]);
            } else if (!deleting) {
                inserted = std::u16string(1, typed[random() % typed.size()]);
            }
            const bool breaksLines = inserted.find(u'\n') != std::u16string::npos ||
                                     text.substr(at, until - at).find(u'\n') != std::u16string_view::npos;
            const std::uint64_t reparsesBefore = live.paragraphReparses();
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, at, until, inserted, edited));
            const TMBLoftraSession& candidate = *edited;
            if (candidate.paragraphReparses() == reparsesBefore)
                continue;
            ++codePaths;
            lineBreakPaths += breaksLines;
            codeReceipts += live.receipt().has_value();
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    EXPECT_GT(codePaths, 600u);
    EXPECT_GT(lineBreakPaths, 50u);
    EXPECT_GT(codeReceipts, 250u);
}

// Edits that add, remove or join top-level blocks: Return and Backspace at and between blocks, line breaks
// and markers typed at a line's start, ranges deleted across blocks. Each candidate, and the live
// session after the commit, equals a full parse and projection of the same text.
TEST(SessionPropertyTest, BlockRunPathMatchesAFullParse)
{
    constexpr unsigned seed = 20261220;
    constexpr int editsPerDocument = 120;
    constexpr int randomDocuments = 10;
    std::mt19937 random(seed);
    std::vector<std::u16string> documents = {
        u"First paragraph.\n\nSecond one, hard\nwrapped here.\n\n# Heading\n\nThird *one*.\n\n- item\n- item two\n\n"
        u"Text before a table.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n\n```\ncode\n```\n\nLast words.\n",
        u"One.\r\n\r\nTwo lines\r\nof text.\r\n\r\n## Two\r\n\r\nThree.\r\n\r\nFour.\r\n",
    };
    for (int document = 0; document < randomDocuments; ++document)
        documents.push_back(randomDocument(random));
    const std::u16string_view insertions[] = {u"\n", u"\n\n", u"\n\n# ", u"\n- ", u"\n\n> ", u"\n---\n",
                                              u"\n    ", u"\n```\n", u"x\n\ny", u"\n[ref]: /u\n"};
    std::uint64_t runPaths = 0;
    std::uint64_t runReceipts = 0;
    for (std::size_t document = 0; document < documents.size(); ++document) {
        TMBLoftraSession live{documents[document]};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const std::u16string_view text = live.buffer.text->view();
            if (text.size() < 4)
                break;
            // A place next to a line break, where Return and Backspace reshape blocks.
            std::uint64_t at = random() % text.size();
            const std::size_t lineBreak = text.find(u'\n', at);
            if (random() % 3 != 0 && lineBreak != std::u16string_view::npos)
                at = lineBreak + (random() % 2);
            while (at > 0 && !TMBScalarBoundary(text, at))
                --at;
            if (at > 0 && at < text.size() && text[at - 1] == u'\r' && text[at] == u'\n')
                --at;
            std::uint64_t until = at;
            std::u16string inserted;
            if (random() % 2 == 0) {
                // Backspace or Delete over one to twenty units, often across a blank line.
                until = std::min<std::uint64_t>(text.size(), at + 1 + random() % (random() % 4 == 0 ? 20 : 3));
                while (until < text.size() && !TMBScalarBoundary(text, until))
                    ++until;
                if (until < text.size() && text[until - 1] == u'\r' && text[until] == u'\n')
                    ++until;
            } else {
                inserted = std::u16string(insertions[random() % std::size(insertions)]);
            }
            const std::uint64_t reparsesBefore = live.paragraphReparses();
            const std::uint64_t fullBefore = live.fullParses();
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, at, until, inserted, edited));
            const TMBLoftraSession& candidate = *edited;
            const bool runReceipt =
                candidate.receipt() && (candidate.receipt()->oldBlocks != 1 || candidate.receipt()->newBlocks != 1);
            runPaths += candidate.paragraphReparses() > reparsesBefore && candidate.fullParses() == fullBefore &&
                        (!candidate.receipt() || runReceipt);
            runReceipts += runReceipt;
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    EXPECT_GT(runPaths, 600u);
    EXPECT_GT(runReceipts, 40u);
}

// The writer's empty paragraphs between blocks (the blank lines past the one that separates two blocks):
// Return at a paragraph's end makes one, a letter typed there fills it, Backspace removes it, and a
// paragraph emptied of its last letter leaves one. Each candidate, and the live session after the commit,
// equals a full parse and projection of the same text, and so does every undo; most such edits are read
// as a run of blocks with a receipt that holds the empty paragraphs.
// Lists and quotes beside paragraphs, edited where their ends meet the blank lines after them: the empty last
// item or quote line that Return made, left again (its line becomes a blank line), items and quote lines added
// and removed at the end, blank lines added and removed between a container and the paragraph after it. A run
// that holds a container is projected alone with a receipt wherever it is proven; every state and undo equals a
// full parse.
namespace {

// The blocks and typed texts of a run test: whole blocks of two kinds, and what is typed at a line's end.
struct RunMaterial {
    std::span<const std::u16string_view> blocks;
    std::span<const std::u16string_view> paragraphs;
    std::span<const std::u16string_view> insertions;
};

// Random edits at the ends of lines of random documents of `material`, each through candidate, commit and
// undo like a full parse; how many receipts named a run with a block `counted` holds.
std::uint64_t runReceiptsLikeFullParses(unsigned seed, const RunMaterial& material, bool (*counted)(TMBBlockKind))
{
    constexpr int editsPerDocument = 150;
    std::mt19937 random(seed);
    std::uint64_t countedRunReceipts = 0;
    for (int document = 0; document < 12; ++document) {
        std::u16string text;
        for (int block = 0; block < 10; ++block) {
            text += random() % 2 == 0 ? material.blocks[random() % material.blocks.size()]
                                      : material.paragraphs[random() % material.paragraphs.size()];
            text += random() % 6 == 0 ? u"\n" : u"\n\n";
        }
        TMBLoftraSession live{text};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const std::u16string_view now = live.buffer.text->view();
            if (now.size() < 8)
                break;
            // The end of a line: where Return makes and leaves an item, and Backspace joins a line to the next.
            std::uint64_t at = now.find(u'\n', random() % now.size());
            if (at == std::u16string_view::npos)
                at = now.size();
            std::uint64_t until = at;
            std::u16string inserted;
            const int kind = static_cast<int>(random() % 3);
            if (kind == 0) {
                // The whole line before, as leaving an empty item or quote line takes it away.
                const std::size_t lineStart = at == 0 ? 0 : now.rfind(u'\n', at - 1);
                at = lineStart == std::u16string_view::npos ? 0 : lineStart + 1;
                until = std::min<std::uint64_t>(now.size(), until + 1);
                inserted = u"\n";
            } else if (kind == 1) {
                until = std::min<std::uint64_t>(now.size(), at + 1 + random() % 2);
            } else {
                inserted = std::u16string(material.insertions[random() % material.insertions.size()]);
            }
            std::optional<TMBLoftraSession> edited;
            editThroughCandidate(live, at, until, inserted, edited);
            if (testing::Test::HasFatalFailure())
                return countedRunReceipts;
            const auto& receipt = edited->receipt();
            if (receipt && (receipt->oldBlocks != 1 || receipt->newBlocks != 1)) {
                const TMBBlockList& blocks = edited->parseResult()->root.children;
                for (std::uint64_t index = receipt->blockIndex; index < receipt->blockIndex + receipt->newBlocks; ++index)
                    if (counted(blocks[index].kind)) {
                        ++countedRunReceipts;
                        break;
                    }
            }
        }
        undoEveryEditLikeFullParses(live);
        if (testing::Test::HasFatalFailure())
            return countedRunReceipts;
    }
    return countedRunReceipts;
}

} // namespace

TEST(SessionPropertyTest, RunsHoldingListsAndQuotesMatchAFullParse)
{
    const std::u16string_view containers[] = {u"- one\n- two", u"1. one\n2. two", u"> one\n> two",
                                              u"- one\n  - inner", u"* one\n\n* loose", u"> - quoted item"};
    const std::u16string_view paragraphs[] = {u"Plain words.", u"Two lines\nof text.", u"# A heading", u"More *words*."};
    const std::u16string_view insertions[] = {u"\n", u"\n\n", u"\n- ", u"\n- x", u"\n> ", u"\n>", u"\n1. ",
                                              u"\n  - ", u"x", u"- "};
    const std::uint64_t containerRunReceipts = runReceiptsLikeFullParses(
        20261217, {.blocks = containers, .paragraphs = paragraphs, .insertions = insertions},
        [](TMBBlockKind kind) { return kind == TMBBlockKind::list || kind == TMBBlockKind::blockQuote; });
    EXPECT_GT(containerRunReceipts, 40u);
}

// A fenced code block made or split inside a run, as Insert Code Block and Return in code do, beside
// setext headings, indented code and containers whose line feeds a run links again.
TEST(SessionPropertyTest, RunsHoldingFencedCodeMatchAFullParse)
{
    const std::u16string_view blocks[] = {u"```\ncode\n```", u"```js\nlet a;\n\nlet b;\n```", u"~~~\nx\n~~~",
                                          u"    indented\n    code", u"- one\n- two", u"> quoted",
                                          u"Setext\n======", u"| a |\n| - |\n| b |"};
    const std::u16string_view paragraphs[] = {u"Plain words.", u"Two lines\nof text.", u"# A heading", u"More *words*."};
    const std::u16string_view insertions[] = {u"\n", u"\n\n", u"\n```\n", u"\n\n```\n\n```\n\n", u"```",
                                              u"\n~~~\nx\n~~~\n", u"\n    ", u"x", u"\n```js\nbody\n```\n"};
    const std::uint64_t codeRunReceipts = runReceiptsLikeFullParses(
        20261218, {.blocks = blocks, .paragraphs = paragraphs, .insertions = insertions},
        [](TMBBlockKind kind) { return kind == TMBBlockKind::fencedCode; });
    EXPECT_GT(codeRunReceipts, 40u);
}

TEST(SessionPropertyTest, EmptyParagraphsBetweenBlocksMatchAFullParse)
{
    constexpr unsigned seed = 20261217;
    constexpr int editsPerDocument = 100;
    constexpr int randomDocuments = 10;
    std::mt19937 random(seed);
    const std::u16string_view gaps[] = {u"\n\n", u"\n\n", u"\n\n\n", u"\n\n\n\n", u"\n\n\n\n\n\n"};
    const std::u16string_view typed[] = {u"a", u"word", u"\n\n", u"# ", u"- ", u"\n"};
    std::uint64_t slotReceipts = 0;
    for (int document = 0; document < randomDocuments; ++document) {
        std::u16string text;
        for (int block = 0; block < 14; ++block) {
            text += random() % 3 == 0 ? blockSamples[random() % std::size(blockSamples)] : blockSamples[random() % 2];
            text += gaps[random() % std::size(gaps)];
        }
        TMBLoftraSession live{text};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const std::u16string_view source = live.buffer.text->view();
            // A line break with another right after it: the end of a block's last line or a blank line.
            std::vector<std::uint64_t> breaks;
            for (std::uint64_t at = 0; at + 1 < source.size(); ++at)
                if (source[at] == u'\n' && source[at + 1] == u'\n')
                    breaks.push_back(at);
            if (breaks.empty())
                break;
            const std::uint64_t at = breaks[random() % breaks.size()];
            std::uint64_t begin = at, end = at;
            std::u16string inserted;
            switch (random() % 4) {
            case 0: // Backspace joining the line after the break to the one before it
                end = at + 1;
                break;
            case 1: // the last unit of the line before the break deleted
                begin = at > 0 && source[at - 1] != u'\n' ? at - 1 : at;
                end = begin == at ? at + 1 : at;
                break;
            default: // typed at the line's end, or on the blank line after it
                begin = end = at + random() % 2;
                inserted = std::u16string(typed[random() % std::size(typed)]);
                break;
            }
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, begin, end, inserted, edited));
            const auto& receipt = edited->receipt();
            if (!receipt || (receipt->oldBlocks == 1 && receipt->newBlocks == 1))
                continue;
            const TMBVisualBlockList& records = edited->visualMap()->blocks;
            for (const TMBVisualBlock& record : records) {
                if (record.owner && record.visual.begin > receipt->newVisual.begin &&
                    record.visual.end < receipt->newVisual.end) {
                    ++slotReceipts;
                    break;
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    EXPECT_GT(slotReceipts, 100u);
}

// The end of the document: Return at the last paragraph's end, a letter typed on the empty paragraphs after
// it, Backspace removing them, the last letter deleted, in documents ending with no, one or several blank
// lines. Each candidate and commit equals a full parse and projection, and so does every undo; most edits
// are read as a run that ends the document, with a receipt that holds the empty paragraphs at the end.
TEST(SessionPropertyTest, EditsAtTheDocumentsEndMatchAFullParse)
{
    constexpr unsigned seed = 20261218;
    constexpr int editsPerDocument = 60;
    constexpr int randomDocuments = 10;
    std::mt19937 random(seed);
    const std::u16string_view endings[] = {u"", u"\n", u"\n\n", u"\n\n\n", u"\n\n\n\n\n"};
    const std::u16string_view lastBlocks[] = {u"Last words", u"# Last heading", u"Two lines\nat the end"};
    const std::u16string_view typed[] = {u"a", u"word", u"\n\n", u"\n\n", u"\n", u"# ", u"- "};
    std::uint64_t endReceipts = 0;
    for (int document = 0; document < randomDocuments; ++document) {
        std::u16string text;
        for (int block = 0; block < 4; ++block)
            text += blockSamples[random() % std::size(blockSamples)] + u"\n\n";
        text += lastBlocks[random() % std::size(lastBlocks)];
        text += endings[random() % std::size(endings)];
        TMBLoftraSession live{text};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const std::u16string_view source = live.buffer.text->view();
            // Where the last line with text ends.
            std::uint64_t lastText = source.size();
            while (lastText > 0 && source[lastText - 1] == u'\n')
                --lastText;
            if (lastText == 0)
                break;
            std::uint64_t begin = 0, end = 0;
            std::u16string inserted;
            switch (random() % 4) {
            case 0: // Backspace at the end of the text
                begin = source.size() - 1;
                end = source.size();
                break;
            case 1: // the last letter deleted
                begin = lastText - 1;
                end = lastText;
                break;
            default: // typed at the end of the last line or on a blank line after it
                begin = end = lastText + random() % (source.size() - lastText + 1);
                inserted = std::u16string(typed[random() % std::size(typed)]);
                break;
            }
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, begin, end, inserted, edited));
            const auto& receipt = edited->receipt();
            const TMBVisualBlockList& records = edited->visualMap()->blocks;
            if (receipt && receipt->newSource.end == receipt->newSourceLength && !records.empty() &&
                std::as_const(records)[records.size() - 1].owner)
                ++endReceipts;
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    EXPECT_GT(endReceipts, 100u);
}

// Paragraphs holding inline HTML keep their receipt: emphasis pairs shown as faces (a paragraph shows all
// of its pairs or none), other tags shown as their text. Edits inside them (typed units that make, break
// and complete tags, deletions), each candidate's and each committed parse and projection, spans
// included, equal to a full one; many re-read alone with a receipt while the paragraph holds a tag.
TEST(SessionPropertyTest, InlineHtmlParagraphPathMatchesAFullParse)
{
    constexpr unsigned seed = 20261221;
    constexpr int editsPerDocument = 150;
    const std::u16string_view documents[] = {
        u"Intro.\n\nSome <em>emphasis</em> and <strong>strong</strong> words.\n\n"
        u"A <span>tag</span> shown as text, <em>one</em> and <em>two</em>.\n\n"
        u"Empty <em></em> pair and <strong>*mixed* `code`</strong> text.\n\n- item <em>in</em> a list\n\n"
        u"Wrapped <em>text</em>\nover <strong>two</strong> lines.\n\n# Heading <em>too</em>\n\nEnd <em>here</em>.\n",
        u"<em>Lead</em> word.\n\n<strong>Whole</strong>\n\nA <b>bold</b> tag and <!-- a comment --> inside.\n\n"
        u"Text <em>a</em><em>b</em> side by side.\n\nLast <em>words</em>\n",
    };
    const std::u16string_view typed = u"ab <>/emstrong*_`";
    std::mt19937 random(seed);
    std::uint64_t htmlReceipts = 0;
    for (const std::u16string_view document : documents) {
        TMBLoftraSession live{std::u16string(document)};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", edit " << edit);
            std::u16string inserted;
            TMBSlice slice = randomLineEdit(random, live.buffer.text->view(), inserted);
            if (!inserted.empty())
                inserted = std::u16string(1, typed[random() % typed.size()]);
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, slice.begin, slice.end, inserted, edited));
            const auto& receipt = edited->receipt();
            if (!receipt || receipt->oldBlocks != 1 || receipt->newBlocks != 1)
                continue;
            const TMBBlock& block = edited->parseResult()->root.children[receipt->blockIndex];
            htmlReceipts += std::any_of(block.inlines.begin(), block.inlines.end(), [](const TMBInline& node) {
                return node.kind == TMBInlineKind::rawHtml;
            });
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    EXPECT_GT(htmlReceipts, 60u);
}

// Writing on at the end of a document: letters, Return, a blank line, markers and Backspace typed at its
// very end, which the end's own blocks are read again for. Each candidate, and the live session after the
// commit, equals a full parse and projection of the same text.
TEST(SessionPropertyTest, WritingOnAtTheEndMatchesAFullParse)
{
    constexpr unsigned seed = 20261217;
    constexpr int editsPerDocument = 80;
    constexpr int randomDocuments = 12;
    std::mt19937 random(seed);
    const std::u16string_view typed[] = {u"a", u"b c", u"\n", u"\n\n", u"# ", u"- ", u"> ", u"| a |\n|---|\n",
                                         u"```\n", u"---", u"=", u"*", u"[^n]", u"\r", u"  "};
    std::uint64_t endPaths = 0;
    for (int document = 0; document < randomDocuments; ++document) {
        TMBLoftraSession live{randomDocument(random)};
        for (int edit = 0; edit < editsPerDocument; ++edit) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", document " << document << ", edit " << edit);
            const std::u16string_view text = live.buffer.text->view();
            const std::uint64_t end = text.size();
            std::uint64_t at = end;
            std::u16string inserted;
            if (random() % 4 == 0 && end > 0) {
                at = end - 1 - random() % std::min<std::uint64_t>(end, 3); // Backspace over the last units
                while (at > 0 && !TMBScalarBoundary(text, at))
                    --at;
            } else {
                inserted = std::u16string(typed[random() % std::size(typed)]);
            }
            const std::uint64_t fullBefore = live.fullParses();
            std::optional<TMBLoftraSession> edited;
            ASSERT_NO_FATAL_FAILURE(editThroughCandidate(live, at, end, inserted, edited));
            endPaths += edited->fullParses() == fullBefore;
        }
        ASSERT_NO_FATAL_FAILURE(undoEveryEditLikeFullParses(live));
    }
    // Most edits at the end are read there, not whole.
    EXPECT_GT(endPaths, randomDocuments * editsPerDocument / 2u);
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
