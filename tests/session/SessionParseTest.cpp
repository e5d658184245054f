#include "TMBCore/session/TMBSession.h"

#include "TMBCore/session/SessionInternal.h"

#include "support/ParseResultDifference.h"
#include "support/VisualMapDump.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

namespace {

// Types `letter` at `offset` on the session's own buffer and parses, as a candidate edit does.
void typeAt(TMBLoftraSession& session, std::uint64_t offset, std::u16string letter = u"x")
{
    const std::uint64_t caret = offset + letter.size();
    session.buffer.replace({offset, offset}, std::move(letter), TMBSelection{caret, caret});
    session.parse();
}

std::uint64_t offsetOf(const TMBLoftraSession& session, std::u16string_view needle)
{
    const auto found = session.buffer.text->view().find(needle);
    EXPECT_NE(found, std::u16string::npos);
    return found;
}

// The parse a fresh session makes of the same text.
void expectSameAsFullParse(const TMBLoftraSession& session)
{
    const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
    EXPECT_EQ(TMB::Testing::firstDifference(*fresh.parseResult(), *session.parseResult()), "");
    EXPECT_EQ(fresh.visualMap()->text->view(), session.visualMap()->text->view());
}

const std::u16string threeParagraphs = u"First paragraph.\n\nSecond one here.\n\nThird paragraph.\n";

} // namespace

TEST(SessionParseTest, ConstructionParsesTheWholeText)
{
    const TMBLoftraSession session(threeParagraphs);
    EXPECT_TRUE(session.parsed());
    EXPECT_EQ(session.fullParses(), 1u);
    EXPECT_EQ(session.paragraphReparses(), 0u);
    EXPECT_EQ(session.unitsScanned(), threeParagraphs.size());
    EXPECT_EQ(session.topLevelReused(), 0u);
    EXPECT_TRUE(session.generation());
    EXPECT_FALSE(session.receipt());
    EXPECT_EQ(session.parsedText(), session.buffer.text);
    EXPECT_EQ(session.parsedRevision(), 0u);
    ASSERT_TRUE(session.visualMap());
    ASSERT_EQ(session.parseResult()->root.children.size(), 3u);
    const TMBBlock& second = session.parseResult()->root.children[1];
    ASSERT_FALSE(second.inlines.empty());
    EXPECT_EQ(second.inlines.front().source.begin, 18u) << "inline slices are source offsets";
}

TEST(SessionParseTest, ParsingAnUnchangedTextKeepsTheGeneration)
{
    TMBLoftraSession session(threeParagraphs);
    typeAt(session, 20);
    const auto generation = session.generation();
    const auto receipt = session.receipt();
    const auto map = session.visualMap();
    session.parse();
    EXPECT_EQ(session.generation(), generation);
    EXPECT_EQ(session.visualMap(), map);
    EXPECT_EQ(session.receipt().has_value(), receipt.has_value());
    EXPECT_EQ(session.unitsScanned(), 0u);
    EXPECT_EQ(session.topLevelReused(), 3u);

    // A change made and undone between two parses leaves an equal text in a new string.
    session.buffer.replace({0, 5}, u"Last", TMBSelection{4, 4});
    session.buffer.undo();
    session.parse();
    EXPECT_EQ(session.generation(), generation);
    EXPECT_EQ(session.unitsScanned(), 0u);
}

TEST(SessionParseTest, TypingInsideASeparatedParagraphRereadsItAlone)
{
    TMBLoftraSession session(threeParagraphs);
    const auto before = session.generation();
    const std::uint64_t revisionBefore = session.parsedRevision();
    const std::uint64_t x = offsetOf(session, u"one");
    typeAt(session, x);

    EXPECT_EQ(session.fullParses(), 1u);
    EXPECT_EQ(session.paragraphReparses(), 1u);
    EXPECT_EQ(session.topLevelReused(), 2u);
    EXPECT_EQ(session.unitsScanned(), 18u);
    ASSERT_TRUE(session.receipt());
    const TMBParagraphChangeReceipt& receipt = *session.receipt();
    EXPECT_EQ(receipt.oldGeneration, before);
    EXPECT_EQ(receipt.newGeneration, session.generation());
    EXPECT_EQ(receipt.oldRevision, revisionBefore);
    EXPECT_EQ(receipt.newRevision, session.buffer.revision);
    EXPECT_EQ(receipt.blockIndex, 1u);
    EXPECT_EQ(receipt.oldSource, (TMBSlice{18, 35}));
    EXPECT_EQ(receipt.newSource, (TMBSlice{18, 36}));
    EXPECT_EQ(receipt.oldChanged, (TMBSlice{x, x}));
    EXPECT_EQ(receipt.newChanged, (TMBSlice{x, x + 1}));
    EXPECT_EQ(receipt.oldSourceLength, threeParagraphs.size());
    EXPECT_EQ(receipt.newSourceLength, threeParagraphs.size() + 1);
    EXPECT_EQ(receipt.newVisual, session.visualMap()->blocks[1].visual);
    EXPECT_EQ(receipt.newVisualLength, session.visualMap()->text->size());
    expectSameAsFullParse(session);
}

TEST(SessionParseTest, InsertionIntoARunIsPlacedAtItsEnd)
{
    TMBLoftraSession session(u"a\n\nbooo\n");
    typeAt(session, 4, u"o");
    ASSERT_TRUE(session.receipt());
    EXPECT_EQ(session.receipt()->oldChanged, (TMBSlice{7, 7}));
    EXPECT_EQ(session.receipt()->newChanged, (TMBSlice{7, 8}));
}

// Text-like inlines, links and raw HTML (shown as its text, or an emphasis pair as faces) are re-read
// with the paragraph and keep the change receipt; objects and inlines whose meaning reaches past the
// paragraph take the path without one.
TEST(SessionParseTest, AParagraphKeepsTheReceiptUnlessItHoldsObjectsOrFarReachingInlines)
{
    struct Case {
        const char* name;
        std::u16string paragraph;
        bool receipt;
    };
    const Case cases[] = {
        {"image", u"see ![alt](pic.png) now", false},
        {"raw HTML", u"see <span>it</span> now", true},
        {"HTML emphasis", u"see <em>it</em> and <strong>that</strong> now", true},
        {"HTML comment", u"see <!-- it --> now", true},
        {"inline math", u"see $x^2$ now", false},
        {"wiki link", u"see [[Other page]] now", false},
        {"footnote reference", u"see it[^1] now", false},
        {"text-like", u"some *emphasis* and **strong** `code` ~~gone~~ ==mark== a\\*b &amp; c", true},
        {"link", u"see [the site](https://example.com) now", true},
        {"reference link", u"see [the site][s] now", true},
        {"autolink", u"see <https://example.com> now", true},
        {"emphasis in a link", u"see [the *site*](u) now", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(u"Intro.\n\n" + c.paragraph + u"\n\nEnd.\n\n[s]: /url\n\n[^1]: note\n");
        typeAt(session, 9);
        EXPECT_EQ(session.paragraphReparses(), 1u);
        EXPECT_EQ(bool(session.receipt()), c.receipt);
        expectSameAsFullParse(session);
    }
}

// An HTML emphasis pair written as Markdown delimiters: the paragraph is re-read alone with a receipt, its
// own spans go and the spans of the paragraphs around it stay or move with the change.
TEST(SessionParseTest, RewritingAnHtmlEmphasisPairKeepsTheReceiptAndTheSpansAround)
{
    TMBLoftraSession session(u"Before <em>a</em>.\n\nSee <em>it</em> now.\n\nAfter <strong>b</strong>.\n");
    const std::uint64_t at = offsetOf(session, u"<em>it</em>");
    session.buffer.replace({at, at + 11}, u"*it*", TMBSelection{at + 4, at + 4});
    session.parse();
    ASSERT_TRUE(session.receipt());
    EXPECT_EQ(session.receipt()->blockIndex, 1u);
    expectSameAsFullParse(session);
    const TMBLoftraSession fresh(std::u16string(session.buffer.text->view()));
    EXPECT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()), TMB::Testing::dumpVisualMap(*fresh.visualMap()));
    EXPECT_EQ(session.visualMap()->htmlSpans.size(), 2u);
}

TEST(SessionParseTest, TypingInAHardWrappedParagraphRereadsItAloneWithAReceipt)
{
    TMBLoftraSession session(u"Intro.\n\nline one\nline two\nline three\n\nEnd.\n");
    typeAt(session, 19); // in "line two"
    EXPECT_EQ(session.fullParses(), 1u);
    EXPECT_EQ(session.paragraphReparses(), 1u);
    ASSERT_TRUE(session.receipt());
    EXPECT_EQ(session.receipt()->newSource, (TMBSlice{8, 38}));
    expectSameAsFullParse(session);
}

TEST(SessionParseTest, TypingInAHeadingRereadsItAloneWithAReceipt)
{
    TMBLoftraSession session(u"Intro.\n\n# Heading\n\nEnd.\n");
    session.buffer.replace({12, 12}, u"x", TMBSelection{13, 13});
    session.parse();
    EXPECT_EQ(session.fullParses(), 1u);
    EXPECT_EQ(session.paragraphReparses(), 1u);
    ASSERT_TRUE(session.receipt());
    EXPECT_EQ(session.receipt()->blockIndex, 1u);
    EXPECT_EQ(session.receipt()->newSource, (TMBSlice{8, 19}));
    expectSameAsFullParse(session);
}

// A change that may add, remove or reshape top-level blocks re-reads the blocks it touches between the
// blocks on both sides, which must come out as they were; where a definition or the document's last block
// is involved, the whole text is read again.
TEST(SessionParseTest, ChangesThatMayReshapeBlocksRereadTheBlocksAroundThem)
{
    // `oldRun` and `newRun`: how many blocks the receipt of a run names, before and after the change (the
    // paragraphs of a join or a split); none where no receipt is given.
    struct Case {
        const char* name;
        std::u16string text;
        TMBSlice slice;
        std::u16string replacement;
        bool whole;
        std::uint64_t oldRun = 0;
        std::uint64_t newRun = 0;
    };
    const Case cases[] = {
        {"paragraph right after a heading line", u"# Title\nBody text\n\nMore.\n", {17, 17}, u"s", false, 1, 1},
        {"heading right above a paragraph line", u"# Title\nBody text\n\nMore.\n", {7, 7}, u"s", false, 1, 1},
        {"heading between headings", u"# One\n## Two\n# Three\n\nEnd.\n", {12, 12}, u"s", false, 1, 1},
        {"paragraph right above a heading line", u"Intro.\n# Heading\n\nEnd.\n", {5, 5}, u"s", false, 1, 1},
        {"paragraph between a setext heading and a paragraph line", u"Title\n===\nBody\nx\n\nEnd.\n", {14, 14}, u"s",
         false},
        {"a heading marker typed beside a heading", u"# One\ntwo\n\nEnd.\n", {6, 6}, u"# ", false, 2, 2},
        {"inserted line break", threeParagraphs, {25, 25}, u"\n", false},
        {"deleted line break", threeParagraphs, {16, 17}, u"", false, 2, 1},
        {"spaces at the paragraph start", threeParagraphs, {18, 18}, u"    ", false},
        {"list marker at the paragraph start", threeParagraphs, {18, 18}, u"- ", false, 3, 3},
        {"a hard-wrapped paragraph's line becomes a setext underline", u"Intro.\n\nline one\n-a\n\nEnd.\n", {18, 19},
         u"", false},
        {"a hard-wrapped paragraph's line becomes a list item", u"Intro.\n\nline one\n-two\n\nEnd.\n", {18, 18},
         u" ", false, 2, 3},
        {"a heading loses the blank after its marker", u"Intro.\n\n# Heading\n\nEnd.\n", {9, 10}, u"", false},
        {"a heading's marker grows", u"Intro.\n\n# Heading\n\nEnd.\n", {8, 8}, u"#", false, 1, 1},
        {"a heading's marker shrinks", u"Intro.\n\n### Heading\n\nEnd.\n", {8, 9}, u"", false, 1, 1},
        {"the first heading's marker grows", u"# Heading\n\nEnd.\n", {0, 0}, u"#", false, 1, 1},
        {"paragraph becomes a thematic break", u"a\n\n--\n\nb\n", {3, 3}, u"-", false},
        {"Backspace joining two paragraphs", threeParagraphs, {16, 18}, u"", false, 2, 1},
        {"Delete joining three paragraphs", threeParagraphs, {10, 40}, u"", false, 3, 1},
        {"Return splitting a paragraph in two", threeParagraphs, {25, 25}, u"\n\n", false, 1, 2},
        {"Backspace joining a paragraph to a heading", u"Intro.\n\n# Heading\n\nBody.\n\nEnd.\n", {17, 19}, u"",
         false, 2, 1},
        {"Backspace joining a paragraph to a list", u"Intro.\n\n- item\n\nBody.\n\nEnd.\n", {14, 16}, u"", false, 3, 2},
        {"a paragraph typed into a blank line", u"a\n\n\n\nb\n\nc\n", {3, 3}, u"new", false, 2, 3},
        {"Return at a paragraph's end", threeParagraphs, {16, 16}, u"\n\n", false, 2, 2},
        {"Return on an empty paragraph between two", u"a\n\n\n\nb\n\nc\n", {3, 3}, u"\n\n", false, 2, 2},
        {"Backspace on an empty paragraph between two", u"a\n\n\n\nb\n\nc\n", {2, 4}, u"", false, 2, 2},
        {"the last letter of a paragraph between two deleted", u"a\n\nx\n\nb\n", {3, 4}, u"", false, 3, 2},
        {"the first block splits", threeParagraphs, {5, 5}, u"\n\n", false, 1, 2},
        {"Return on a list's empty last item", u"Intro.\n\n- one\n- \n\nEnd.\n", {14, 17}, u"\n", false, 2, 2},
        {"Return on a task list's empty last item", u"Intro.\n\n- [ ] one\n- [ ] \n\nEnd.\n", {18, 25}, u"\n",
         true},
        {"Return on an ordered list's empty last item", u"Intro.\n\n1. one\n2. \n\nEnd.\n", {15, 19}, u"\n", false, 2,
         2},
        {"Return on a nested list's empty last item", u"Intro.\n\n- one\n  - two\n  - \n\nEnd.\n", {22, 27}, u"\n  ",
         false, 2, 2},
        {"Return on a quote's empty last line", u"Intro.\n\n> one\n>\n\nEnd.\n", {14, 16}, u"\n", false, 2, 2},
        {"an item typed between a list and a paragraph", u"Intro.\n\n- one\n\nEnd.\n", {14, 14}, u"- two\n", false,
         1, 1},
        {"paragraph becomes a definition", u"a\n\n[x] /u\n\nb [x]\n", {6, 6}, u":", true},
        {"a definition is joined to a paragraph", u"a\n\n[x]: /u\n\nb [x]\n\nc\n", {1, 3}, u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blocks after the change's neighbours, which the re-read must not read.
        TMBLoftraSession session(c.whole ? c.text : c.text + u"\nLater.\n\nLast.\n");
        const std::shared_ptr<const TMBVisualMap> before = session.visualMap();
        const std::uint64_t caret = c.slice.begin + c.replacement.size();
        session.buffer.replace(c.slice, c.replacement, TMBSelection{caret, caret});
        session.parse();
        EXPECT_EQ(session.fullParses(), c.whole ? 2u : 1u);
        EXPECT_EQ(session.paragraphReparses(), c.whole ? 0u : 1u);
        if (c.whole) {
            EXPECT_EQ(session.topLevelReused(), 0u);
            EXPECT_EQ(session.unitsScanned(), session.buffer.text->size());
        } else {
            EXPECT_LT(session.unitsScanned(), session.buffer.text->size());
        }
        expectSameAsFullParse(session);
        ASSERT_EQ(session.receipt().has_value(), c.oldRun > 0);
        if (!session.receipt())
            continue;
        // The receipt names the old run and the blocks that stand for it; the writing text differs only
        // inside their writing ranges.
        const TMBParagraphChangeReceipt& receipt = *session.receipt();
        EXPECT_EQ(receipt.oldBlocks, c.oldRun);
        EXPECT_EQ(receipt.newBlocks, c.newRun);
        const TMBBlockList& blocks = session.parseResult()->root.children;
        const TMBSlice shown{blocks[receipt.blockIndex].source.begin,
                             blocks[receipt.blockIndex + receipt.newBlocks - 1].source.end};
        EXPECT_EQ(receipt.newSource, shown);
        EXPECT_EQ(receipt.oldSource.begin, shown.begin);
        EXPECT_EQ(receipt.oldSource.end - receipt.oldSource.begin + session.buffer.text->size(),
                  shown.end - shown.begin + receipt.oldSourceLength);
        const std::u16string_view oldText = before->text->view();
        const std::u16string_view newText = session.visualMap()->text->view();
        ASSERT_EQ(receipt.oldVisualLength, oldText.size());
        ASSERT_EQ(receipt.newVisualLength, newText.size());
        ASSERT_LE(receipt.oldVisual.end, oldText.size());
        ASSERT_LE(receipt.newVisual.end, newText.size());
        EXPECT_EQ(receipt.oldVisual.begin, receipt.newVisual.begin);
        EXPECT_TRUE(oldText.substr(0, receipt.oldVisual.begin) == newText.substr(0, receipt.newVisual.begin));
        EXPECT_TRUE(oldText.substr(receipt.oldVisual.end) == newText.substr(receipt.newVisual.end));
        EXPECT_EQ(session.paragraphProjections(), 1u);
        EXPECT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()),
                  TMB::Testing::dumpVisualMap(*TMBLoftraSession(std::u16string(session.buffer.text->view())).visualMap()));
    }
}

// A change after the last paragraph or heading, or one that makes or joins the document's last blocks, re-reads
// the last blocks with the document's empty paragraphs after them: the receipt names the run and spans the
// text to its end, and the writing text differs only inside its writing range, which reaches the end too.
TEST(SessionParseTest, ARunThatEndsTheDocumentHoldsTheEmptyParagraphsThere)
{
    struct Case {
        const char* name;
        std::u16string text;
        TMBSlice slice;
        std::u16string replacement;
        std::uint64_t oldRun;
        std::uint64_t newRun;
    };
    const Case cases[] = {
        {"Return at the last paragraph's end", u"a\n\nlast\n", {7, 7}, u"\n\n", 1, 1},
        {"Return at the end of a text without a final line feed", u"a\n\nlast", {7, 7}, u"\n\n", 1, 1},
        {"Return at a heading's end", u"a\n\n# Title\n", {10, 10}, u"\n\n", 1, 1},
        {"Return on the empty paragraph at the end", u"a\n\nlast\n\n", {9, 9}, u"\n\n", 1, 1},
        {"Backspace on the empty paragraph at the end", u"a\n\nlast\n\n\n\n", {9, 11}, u"", 1, 1},
        {"a letter typed on the empty paragraph at the end", u"a\n\nlast\n\n", {9, 9}, u"x", 1, 2},
        {"Return splitting the last paragraph", u"a\n\nlast words\n\n", {7, 7}, u"\n\n", 1, 2},
        {"Backspace joining the last two paragraphs", u"a\n\nb\n\nlast\n\n", {4, 6}, u"", 2, 1},
        {"the last paragraph's only letter deleted", u"a\n\nb\n\nx\n", {6, 7}, u"", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(c.text);
        const std::shared_ptr<const TMBVisualMap> before = session.visualMap();
        const std::uint64_t caret = c.slice.begin + c.replacement.size();
        session.buffer.replace(c.slice, c.replacement, TMBSelection{caret, caret});
        session.parse();
        EXPECT_EQ(session.fullParses(), 1u);
        expectSameAsFullParse(session);
        ASSERT_TRUE(session.receipt());
        const TMBParagraphChangeReceipt& receipt = *session.receipt();
        EXPECT_EQ(receipt.oldBlocks, c.oldRun);
        EXPECT_EQ(receipt.newBlocks, c.newRun);
        const TMBBlockList& blocks = session.parseResult()->root.children;
        EXPECT_EQ(receipt.blockIndex + receipt.newBlocks, blocks.size());
        EXPECT_EQ(receipt.newSource, (TMBSlice{blocks[receipt.blockIndex].source.begin, session.buffer.text->size()}));
        EXPECT_EQ(receipt.oldSource, (TMBSlice{receipt.newSource.begin, c.text.size()}));
        const std::u16string_view oldText = before->text->view();
        const std::u16string_view newText = session.visualMap()->text->view();
        ASSERT_EQ(receipt.oldVisualLength, oldText.size());
        ASSERT_EQ(receipt.newVisualLength, newText.size());
        EXPECT_EQ(receipt.oldVisual.end, oldText.size());
        EXPECT_EQ(receipt.newVisual.end, newText.size());
        EXPECT_EQ(receipt.oldVisual.begin, receipt.newVisual.begin);
        EXPECT_TRUE(oldText.substr(0, receipt.oldVisual.begin) == newText.substr(0, receipt.newVisual.begin));
        EXPECT_EQ(session.paragraphProjections(), 1u);
        EXPECT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()),
                  TMB::Testing::dumpVisualMap(*TMBLoftraSession(std::u16string(session.buffer.text->view())).visualMap()));
    }
}

// A change inside a top-level list, table or block quote re-reads that block with its two neighbours,
// line breaks included, unless the neighbours would not come out as they were; a change that splits the
// container is re-read as a run of blocks.
TEST(SessionParseTest, ContainersAreRereadWithTheirNeighbours)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string_view after; // the edit starts right after the first occurrence of this
        std::size_t removed;
        std::u16string replacement;
        // Re-read alone with a receipt, else with the blocks the change reshapes, or the whole text.
        enum Path { alone, run, whole } path;
    };
    const std::u16string lists = u"Intro.\n\n- one\n- two\n\n* star\n\nEnd.\n";
    const std::u16string table = u"Intro.\n\n| a | b |\n|---|---|\n| c | d |\n\nEnd.\n";
    const Case cases[] = {
        {"a letter in a list item", lists, u"- tw", 0, u"x", Case::alone},
        {"Return in a list item", lists, u"- one", 0, u"\n- ", Case::alone},
        {"Backspace joining two items", lists, u"- one", 1, u"", Case::alone},
        {"a letter in a table cell", table, u"| c", 0, u"x", Case::alone},
        {"a new table row", table, u"| c | d |", 0, u"\n| e | f |", Case::alone},
        {"a table row that loses its last bar", table, u"| c | d ", 1, u"", Case::alone},
        {"a line joining a quote", u"Intro.\n\n> one\n> two\n\nEnd.\n", u"> one", 3, u"", Case::alone},
        {"the next list takes this list's marker", lists, u"- two\n\n", 1, u"-", Case::run},
        {"the first item takes another marker", lists, u"Intro.\n\n", 1, u"+", Case::run},
        {"a list that ends the document", u"Intro.\n\n- one\n- two\n", u"- tw", 0, u"x", Case::run},
        {"a task item", u"Intro.\n\n- [ ] one\n\nEnd.\n", u"- [ ] on", 0, u"x", Case::alone},
        {"an item made a task", u"Intro.\n\n- [ one\n- two\n\nEnd.\n", u"- [", 0, u" ]", Case::alone},
        {"a task item with a blank tail", u"Intro.\n\n- [ ] one\n  \n  \n\nEnd.\n", u"- [ ] on", 0, u"x", Case::whole},
        {"a task item that loses its blank tail", u"Intro.\n\n- [ ] one\n  \n  \n\nEnd.\n", u"- [", 1, u"",
         Case::whole},
        {"a blank tail made for a task item", u"Intro.\n\n- [ ] one\n  \n\nEnd.\n", u"- [ ] one\n  \n", 0, u"  \n",
         Case::whole},
        {"a quoted task item whose blank tail stays in the quote", u"Intro.\n\n> - [x] one\n>\n>\n\nEnd.\n", u"- [x] on",
         0, u"x", Case::alone},
        {"a task item before the document's empty paragraphs", u"Intro.\n\n- [ ] one\n\n\n\nEnd.\n", u"- [ ] on", 0,
         u"x", Case::whole},
        {"a definition inside an item", u"- a\n\n  [x]: /u\n\nb [x]\n", u"- ", 0, u"x", Case::whole},
        {"a list beside definitions", u"[x]: /first\n\n- one [x]\n- two\n\n[x]: /second\n\nEnd [x].\n", u"- tw", 0,
         u"x", Case::alone},
        {"a link to a neighbour's definition loses it", u"Intro.\n\n- one [y]\n\n[y]: /u\n\nEnd.\n", u"- one [y", 0,
         u"y", Case::alone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(c.text);
        const std::size_t found = c.text.find(c.after);
        ASSERT_NE(found, std::u16string::npos);
        const std::uint64_t at = found + c.after.size();
        const std::uint64_t caret = at + c.replacement.size();
        session.buffer.replace({at, at + c.removed}, c.replacement, TMBSelection{caret, caret});
        session.parse();
        EXPECT_EQ(session.paragraphReparses(), c.path == Case::whole ? 0u : 1u);
        EXPECT_EQ(session.fullParses(), c.path == Case::whole ? 2u : 1u);
        ASSERT_EQ(session.receipt().has_value(), c.path == Case::alone);
        if (c.path == Case::alone) {
            // The receipt names the container and the writing range it holds, in the old text and the new.
            const TMBBlock& container = session.parseResult()->root.children[session.receipt()->blockIndex];
            EXPECT_EQ(session.receipt()->newSource, container.source);
            EXPECT_EQ(session.receipt()->oldVisual.begin, session.receipt()->newVisual.begin);
            EXPECT_EQ(session.receipt()->newVisualLength, session.visualMap()->text->size());
        }
        expectSameAsFullParse(session);
    }
}

namespace {

// The writing range of the records whose source lies in `item`: from the first one's begin to the
// furthest end.
TMBSlice writingOfItem(const TMBVisualMap& map, TMBSlice item)
{
    std::optional<TMBSlice> writing;
    for (const TMBVisualBlock& record : map.blocks) {
        if (record.source.begin < item.begin || record.source.end > item.end)
            continue;
        const TMBSlice visual{record.visual.begin, record.visual.end};
        writing = writing ? TMBSlice{writing->begin, std::max(writing->end, visual.end)} : visual;
    }
    EXPECT_TRUE(writing.has_value());
    return writing.value_or(TMBSlice{});
}

// A list's receipt names the edited item, its sources as both parses read it and its writing ranges as both
// maps hold it, and the writing text outside those ranges did not change.
void expectNamesTheItem(const TMBParagraphChangeReceipt& receipt, const TMBParseResult& oldParse,
                        const TMBVisualMap& oldMap, const TMBParseResult& newParse, const TMBVisualMap& newMap,
                        std::size_t index, std::size_t oldItems, std::size_t newItems)
{
    ASSERT_TRUE(receipt.items.has_value());
    const TMBReceiptListItems& items = *receipt.items;
    EXPECT_EQ(items.first, index);
    EXPECT_EQ(items.oldItems, oldItems);
    EXPECT_EQ(items.newItems, newItems);
    const auto span = [&](const TMBParseResult& parse, std::size_t count) {
        const TMBBlockList& listItems = parse.root.children[receipt.blockIndex].children;
        return TMBSlice{listItems.source(index).begin, listItems.source(index + count - 1).end};
    };
    EXPECT_EQ(items.oldSource, span(oldParse, oldItems));
    EXPECT_EQ(items.newSource, span(newParse, newItems));
    EXPECT_EQ(items.oldVisual, writingOfItem(oldMap, items.oldSource));
    EXPECT_EQ(items.newVisual, writingOfItem(newMap, items.newSource));
    const std::u16string_view oldText = oldMap.text->view();
    const std::u16string_view newText = newMap.text->view();
    EXPECT_EQ(oldText.substr(0, items.oldVisual.begin), newText.substr(0, items.newVisual.begin));
    EXPECT_EQ(oldText.substr(items.oldVisual.end), newText.substr(items.newVisual.end));
}

} // namespace

// A change inside an item of a long list that has an item on both sides re-reads those three items, not the
// list, and projects the one item again; Return splitting an item and Backspace joining two re-read the items
// they touch with the items around them, and project the new items again. Where the items around them would
// not stand as they were, or the list's tightness could change, the list is read as before. Each list is long enough for the counter to
// tell three items from the list, and each ends the document as well as standing before a paragraph.
TEST(SessionParseTest, AChangeInsideOneItemOfALongListRereadsThatItem)
{
    struct Case {
        const char* name;
        std::u16string item; // the middle item, repeated around the edited one
        std::u16string edited;
        std::u16string_view after; // in `edited`: the edit starts right after its first occurrence
        std::size_t removed;
        std::u16string replacement;
        // The item re-read and projected again alone, re-read alone but projected with the document (the
        // projection of one item declines an item that starts with code), or the list read as before.
        enum Path { alone, readAlone, whole } path;
        // The items the receipt names: the first one's place from the edited one (an item that starts as the
        // one after it does reads as changed from there on), how many before and after.
        int firstAt = 0;
        std::size_t oldItems = 1;
        std::size_t newItems = 1;
    };
    const Case cases[] = {
        {"a letter in a tight item", u"- a b\n", u"- one two\n", u"- on", 0, u"x", Case::alone},
        {"a letter in a loose item", u"- a b\n\n", u"- one two\n\n", u"- on", 0, u"x", Case::alone},
        {"a letter in an ordered item", u"1. a\n", u"7. one\n", u"7. on", 0, u"x", Case::alone},
        {"a number that widens the marker", u"1. a\n", u"7. one\n", u"7", 0, u"0", Case::alone},
        {"a letter in a task item", u"- [ ] a\n", u"- [ ] one\n", u"- [ ] on", 0, u"x", Case::alone},
        {"a letter in a loose task item", u"- [x] a\n\n", u"- [ ] one\n  \n\n", u"- [ ] on", 0, u"x", Case::alone},
        {"an item made a task", u"- a\n", u"- [ one\n", u"- [", 0, u" ]", Case::alone},
        {"a letter in an item's nested list", u"- a\n", u"- one\n  - two\n", u"  - tw", 0, u"x", Case::alone},
        {"a letter in an item's second paragraph", u"- a\n\n", u"- one\n\n  two\n\n", u"  tw", 0, u"x", Case::alone},
        {"emphasis closed in an item", u"- a\n", u"- *one\n", u"- *one", 0, u"*", Case::alone},
        {"a line break inside an item", u"- a\n", u"- one two\n", u"- one", 1, u"\n  ", Case::alone},
        {"a blank line that loosens a tight list", u"- a\n", u"- one\n", u"- one\n", 0, u"\n", Case::whole},
        {"a blank line that loosens the item itself", u"- a\n", u"- one two\n", u"- one", 1, u"\n\n  ", Case::whole},
        {"a new item", u"- a\n", u"- one\n", u"- one", 0, u"\n- ", Case::alone, 1, 1, 2},
        {"an item split in two", u"- a\n", u"- one two\n", u"- one", 1, u"\n- ", Case::alone, 0, 1, 2},
        {"a new loose item", u"- a\n\n", u"- one\n\n", u"- one", 0, u"\n\n- ", Case::alone, 1, 1, 2},
        {"a new ordered item", u"1. a\n", u"7. one\n", u"7. one", 0, u"\n8. ", Case::alone, 0, 1, 2},
        {"a new task item", u"- [ ] a\n", u"- [ ] one\n", u"- [ ] one", 0, u"\n- [ ] ", Case::alone, 1, 1, 2},
        {"two new items", u"- a\n", u"- one\n", u"- one", 0, u"\n- b\n- ", Case::alone, 1, 1, 3},
        {"two items joined", u"- a\n", u"- one\n- two\n", u"- one", 3, u"", Case::alone, 0, 2, 1},
        {"the marker removed", u"- a\n", u"- one\n", u"", 2, u"", Case::alone, -1, 2, 1},
        {"another marker", u"- a\n", u"- one\n", u"", 1, u"+", Case::whole},
        {"a definition in an item", u"- a\n", u"- one\n", u"- ", 3, u"[x]: /u", Case::whole},
        {"a code fence opened in an item", u"- a\n", u"- one\n", u"- ", 0, u"```", Case::readAlone},
    };
    constexpr std::size_t itemsAround = 40;
    for (const bool endsDocument : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (endsDocument ? ", the list ends the document" : ""));
            std::u16string text = u"Intro.\n\n";
            for (std::size_t k = 0; k < itemsAround; ++k)
                text += c.item;
            const std::size_t editedAt = text.size();
            text += c.edited;
            for (std::size_t k = 0; k < itemsAround; ++k)
                text += c.item;
            if (!endsDocument)
                text += u"\nEnd.\n";
            for (const std::u16string_view crlf : {u"", u"\r"}) {
                SCOPED_TRACE(crlf.empty() ? "LF" : "CR LF");
                std::u16string source;
                const std::size_t editAt = editedAt + c.edited.find(c.after) + c.after.size();
                std::size_t at = editAt;
                for (std::size_t k = 0; k < text.size(); ++k) {
                    if (text[k] == u'\n' && !crlf.empty()) {
                        source += crlf;
                        at += k < editAt ? 1 : 0;
                    }
                    source += text[k];
                }
                std::u16string replacement;
                for (const char16_t unit : c.replacement) {
                    if (unit == u'\n')
                        replacement += crlf;
                    replacement += unit;
                }
                TMBLoftraSession session(source);
                const std::shared_ptr<const TMBParseResult> oldParse = session.parseResult();
                const std::shared_ptr<const TMBVisualMap> oldMap = session.visualMap();
                const std::uint64_t caret = at + replacement.size();
                session.buffer.replace({at, at + c.removed}, replacement, TMBSelection{caret, caret});
                session.parse();
                expectSameAsFullParse(session);
                EXPECT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()),
                          TMB::Testing::dumpVisualMap(
                              *TMBLoftraSession(std::u16string(session.buffer.text->view())).visualMap()));
                const std::uint64_t threeItems = 3 * (c.edited.size() + 2 * crlf.size() + c.replacement.size()) + 32;
                EXPECT_EQ(session.unitsScanned() < threeItems, c.path != Case::whole) << session.unitsScanned();
                if (c.path != Case::whole) {
                    EXPECT_EQ(session.fullParses(), 1u);
                    EXPECT_EQ(session.paragraphProjections(), c.path == Case::alone ? 1u : 0u);
                    // The receipt names the list, which holds every change to the writing text.
                    EXPECT_EQ(session.receipt().has_value(), c.path == Case::alone);
                    if (session.receipt()) {
                        const TMBBlock& list =
                            session.parseResult()->root.children[session.receipt()->blockIndex];
                        EXPECT_EQ(list.kind, TMBBlockKind::list);
                        EXPECT_EQ(session.receipt()->newSource, list.source);
                        expectNamesTheItem(*session.receipt(), *oldParse, *oldMap, *session.parseResult(),
                                           *session.visualMap(), itemsAround + c.firstAt, c.oldItems,
                                           c.newItems);
                    }
                }
            }
        }
    }
}

// The made-up cells that fill short rows are bounded for the whole document: blocks read again with their
// neighbours fill their tables' rows only as far as the tables before them left room for, and leave the
// tables after them theirs; where that cannot be told from the blocks, the whole text is read.
TEST(SessionParseTest, BlocksRereadAfterTablesThatUsedUpTheFillingFillAsTheWholeText)
{
    std::u16string filledUp = u"| a | b | c |\n|---|---|---|\n";
    for (std::size_t k = 0; k < 33000; ++k)
        filledUp += u"r\n"; // past row 32768 the filling is used up
    filledUp += u"last\n";
    const struct {
        const char* name;
        std::u16string before; // the blocks before the table that uses the filling up
        std::u16string after;
        std::u16string_view at; // the edit starts right after its first occurrence
        std::u16string replacement;
        bool readAlone = false; // or the whole text read again
    } cases[] = {
        {"a letter in a short row", u"", u"\nMiddle.\n\n| x | y | z |\n|---|---|---|\n| 1 |\n| 2 |\n\nEnd.\n",
         u"| 1", u"x"},
        {"a letter in a table in a list item", u"",
         u"\nMiddle.\n\n- one\n- | x | y | z |\n  |---|---|---|\n  | 1 |\n- three\n\nEnd.\n", u"| 1", u"x"},
        {"a paragraph made a table", u"", u"\nMiddle.\n\n| x | y | z |\n|---|---|---|\n\nEnd.\n",
         u"Middle.\n\n| x | y | z |\n|---|---|---|\n", u"| 1 |\n"},
        {"a cell that gives room to the table after it", u"| h | i |\n|---|---|\n| 1 |\n\n", u"\nEnd.\n", u"| 1 ",
         u"| 2 "},
        {"a letter in a short row of a table that starts the document", u"", u"\nEnd.\n", u"la", u"x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = c.before + filledUp + c.after;
        TMBLoftraSession session(text);
        const std::uint64_t at = text.find(c.at) + c.at.size();
        const std::uint64_t caret = at + c.replacement.size();
        session.buffer.replace({at, at}, c.replacement, TMBSelection{caret, caret});
        session.parse();
        EXPECT_EQ(session.fullParses(), c.readAlone ? 1u : 2u);
        expectSameAsFullParse(session);
    }
}

// A list loosened by one blank line far from the edit reads a tight window around the edited item: the item
// is re-read alone and stays loose with its list, unless the blank line the change removes or adds is the
// one that decides, which the window read before the change shows.
TEST(SessionParseTest, AKeyInATightStretchOfALooseListRereadsThatItem)
{
    struct Case {
        const char* name;
        std::u16string edited; // item 20 of 60 "- a" items, item 40 followed by a blank line or not
        bool blankAfter40;
        std::u16string_view after; // in `edited`: the edit starts right after its first occurrence
        std::size_t removed;
        std::u16string replacement;
        bool alone;
    };
    const Case cases[] = {
        {"a letter", u"- one\n", true, u"- on", 0, u"x", true},
        {"a line break", u"- one two\n", true, u"- one", 1, u"\n  ", true},
        {"the deciding blank line removed", u"- one\n\n", false, u"- one\n", 1, u"", false},
        {"a letter beside the deciding blank line", u"- one\n\n", false, u"- on", 0, u"x", true},
        {"a blank line in a loose list", u"- one\n", true, u"- one\n", 0, u"\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string text = u"Intro.\n\n";
        std::size_t editAt = 0;
        for (std::size_t k = 0; k < 60; ++k) {
            if (k == 20) {
                editAt = text.size() + c.edited.find(c.after) + c.after.size();
                text += c.edited;
            } else {
                text += k == 40 && c.blankAfter40 ? u"- a\n\n" : u"- a\n";
            }
        }
        text += u"\nEnd.\n";
        TMBLoftraSession session(text);
        ASSERT_FALSE(session.parseResult()->root.children[1].tight);
        session.buffer.replace({editAt, editAt + c.removed}, c.replacement,
                               TMBSelection{editAt + c.replacement.size(), editAt + c.replacement.size()});
        session.parse();
        expectSameAsFullParse(session);
        EXPECT_EQ(TMB::Testing::dumpVisualMap(*session.visualMap()),
                  TMB::Testing::dumpVisualMap(*TMBLoftraSession(std::u16string(session.buffer.text->view())).visualMap()));
        EXPECT_EQ(session.receipt() && session.receipt()->items, c.alone);
    }
}

// A change inside a top-level code block re-reads that block with its two neighbours, and projects it
// alone with a receipt that names its writing range; a change that closes or opens a fence elsewhere
// than before reshapes the blocks after it and is read further.
TEST(SessionParseTest, CodeBlocksAreRereadWithTheirNeighbours)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string_view after; // the edit starts right after the first occurrence of this
        std::size_t removed;
        std::u16string replacement;
        // Re-read alone with a receipt, re-read with the blocks around it without one, or the whole text.
        enum Path { alone, unproven, whole } path;
    };
    const std::u16string fenced = u"Intro.\n\n```js\nlet a = 1;\n\nlet b;\n```\n\nEnd.\n";
    const std::u16string indented = u"Intro.\n\n    one\n\n    two\n\nEnd.\n";
    const Case cases[] = {
        {"a letter in a fenced line", fenced, u"let a", 0, u"x", Case::alone},
        {"Return in a fenced line", fenced, u"let a", 0, u"\n", Case::alone},
        {"Backspace joining two fenced lines", fenced, u"let a = 1;", 1, u"", Case::alone},
        {"a letter on a blank fenced line", fenced, u"1;\n", 0, u"x", Case::alone},
        {"a letter in the info string", fenced, u"```j", 0, u"x", Case::alone},
        {"the closing fence lengthened", fenced, u"let b;\n", 0, u"``", Case::alone},
        {"a letter in a tilde fence", u"Intro.\n\n~~~\ncode\n~~~\n\nEnd.\n", u"co", 0, u"x", Case::alone},
        {"a letter in a fence right below a heading", u"# Title\n```\ncode\n```\nText.\n", u"co", 0, u"x", Case::alone},
        {"the first letter of an empty fence", u"Intro.\n\n```\n```\n\nEnd.\n", u"```\n", 0, u"x\n", Case::alone},
        {"a letter in an indented line", indented, u"    on", 0, u"x", Case::alone},
        {"an indented line joining the one above", indented, u"    one", 2, u"", Case::alone},
        {"a fenced line's only letter deleted", u"Intro.\n\n```\nx\n```\n\nEnd.\n", u"```\n", 1, u"", Case::unproven},
        {"the body closes the fence early", fenced, u"let b;\n", 0, u"```\n", Case::whole},
        {"the opening fence grows past the closing one", fenced, u"```", 0, u"`", Case::whole},
        {"an indented line loses its indentation", indented, u"    one\n\n", 4, u"", Case::unproven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(c.text);
        const std::shared_ptr<const TMBVisualMap> before = session.visualMap();
        const std::size_t found = c.text.find(c.after);
        ASSERT_NE(found, std::u16string::npos);
        const std::uint64_t at = found + c.after.size();
        const std::uint64_t caret = at + c.replacement.size();
        session.buffer.replace({at, at + c.removed}, c.replacement, TMBSelection{caret, caret});
        session.parse();
        EXPECT_EQ(session.paragraphReparses(), c.path == Case::whole ? 0u : 1u);
        EXPECT_EQ(session.fullParses(), c.path == Case::whole ? 2u : 1u);
        expectSameAsFullParse(session);
        EXPECT_EQ(
            TMB::Testing::dumpVisualMap(*session.visualMap()),
            TMB::Testing::dumpVisualMap(*TMBLoftraSession(std::u16string(session.buffer.text->view())).visualMap()));
        ASSERT_EQ(session.receipt().has_value(), c.path == Case::alone);
        if (c.path != Case::alone)
            continue;
        // The receipt names the code block and its writing range, in the old text and the new; the
        // writing text differs only inside them.
        const TMBParagraphChangeReceipt& receipt = *session.receipt();
        const TMBBlock& code = session.parseResult()->root.children[receipt.blockIndex];
        EXPECT_TRUE(code.kind == TMBBlockKind::fencedCode || code.kind == TMBBlockKind::indentedCode);
        EXPECT_EQ(receipt.newSource, code.source);
        EXPECT_EQ(session.paragraphProjections(), 1u);
        const std::u16string_view oldText = before->text->view();
        const std::u16string_view newText = session.visualMap()->text->view();
        ASSERT_EQ(receipt.oldVisualLength, oldText.size());
        ASSERT_EQ(receipt.newVisualLength, newText.size());
        EXPECT_EQ(receipt.oldVisual.begin, receipt.newVisual.begin);
        EXPECT_TRUE(oldText.substr(0, receipt.oldVisual.begin) == newText.substr(0, receipt.newVisual.begin));
        EXPECT_TRUE(oldText.substr(receipt.oldVisual.end) == newText.substr(receipt.newVisual.end));
    }
}

// At the document's end the blocks a change touches are read again from the block before them to the end of
// the text: writing on at the end of a long document never reads it whole.
TEST(SessionParseTest, ChangesAtTheDocumentsEndRereadOnlyTheBlocksThere)
{
    struct Case {
        const char* name;
        std::u16string text;
        TMBSlice slice;
        std::u16string replacement;
        bool whole;
        std::uint64_t oldRun = 0; // the blocks a run's receipt names, as above; none without a receipt
        std::uint64_t newRun = 0;
    };
    const std::u16string ending = u"Intro.\n\nFirst [x].\n\nSecond.\n";
    const Case cases[] = {
        {"the last paragraph splits", threeParagraphs, {40, 40}, u"\n\n", false, 1, 2},
        {"a letter after the last blank line", ending + u"\n", {29, 29}, u"x", false, 1, 2},
        {"a line right below the last paragraph", ending, {28, 28}, u"more", false, 1, 1},
        {"the last paragraph joins the one before", u"Zero.\n\n" + ending, {25, 27}, u"", false, 2, 1},
        {"a heading after the last paragraph", ending + u"\n", {29, 29}, u"# H", false, 1, 2},
        {"a definition after the last paragraph", ending + u"\n", {29, 29}, u"[x]: /u", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(c.text);
        const std::uint64_t caret = c.slice.begin + c.replacement.size();
        session.buffer.replace(c.slice, c.replacement, TMBSelection{caret, caret});
        session.parse();
        EXPECT_EQ(session.fullParses(), c.whole ? 2u : 1u);
        if (!c.whole) {
            EXPECT_LT(session.unitsScanned(), session.buffer.text->size());
        }
        expectSameAsFullParse(session);
        ASSERT_EQ(session.receipt().has_value(), c.oldRun > 0);
        if (session.receipt()) {
            EXPECT_EQ(session.receipt()->oldBlocks, c.oldRun);
            EXPECT_EQ(session.receipt()->newBlocks, c.newRun);
        }
    }
}

TEST(SessionParseTest, ChangedSpanInsideASurrogatePairWidensToThePair)
{
    // U+1F600 and U+1F601 share their high surrogate; only the low unit differs.
    TMBLoftraSession session(u"Intro.\n\nsmile \xD83D\xDE00 here\n\nEnd.\n");
    const std::uint64_t pair = offsetOf(session, u"\xD83D");
    session.buffer.replace({pair, pair + 2}, u"\xD83D\xDE01", TMBSelection{pair + 2, pair + 2});
    session.parse();
    ASSERT_TRUE(session.receipt());
    EXPECT_EQ(session.receipt()->oldChanged, (TMBSlice{pair, pair + 2}));
    EXPECT_EQ(session.receipt()->newChanged, (TMBSlice{pair, pair + 2}));
}

TEST(SessionParseTest, ChangedSpanNextToAnUnpairedLowSurrogateStaysNarrow)
{
    // A low surrogate alone finishes no pair, so a letter changed before or after it is the whole change.
    TMBLoftraSession session(u"Intro.\n\nsad a\xDC00"
                             u"b end\n\nEnd.\n");
    const std::uint64_t lone = offsetOf(session, u"\xDC00");
    session.buffer.replace({lone - 1, lone}, u"x", TMBSelection{lone, lone});
    session.parse();
    ASSERT_TRUE(session.receipt());
    EXPECT_EQ(session.receipt()->oldChanged, (TMBSlice{lone - 1, lone}));
    session.buffer.replace({lone + 1, lone + 2}, u"y", TMBSelection{lone + 2, lone + 2});
    session.parse();
    ASSERT_TRUE(session.receipt());
    EXPECT_EQ(session.receipt()->oldChanged, (TMBSlice{lone + 1, lone + 2}));
    expectSameAsFullParse(session);
}

TEST(SessionParseTest, LaterBlocksMoveWithTheChange)
{
    const std::u16string text =
        u"Typing here.\n\n> quoted *text*\n\n- item\n- other\n\n$$\nx^2\n$$\n\n| a | b |\n|---|---|\n"
        u"| 1 | `c` |\n\n[ref]: /url\n\nLast [ref].\n";
    TMBLoftraSession session(text);
    typeAt(session, 3, u"XYZ");
    EXPECT_EQ(session.paragraphReparses(), 1u);
    EXPECT_EQ(session.parseResult()->root.source, (TMBSlice{0, text.size() + 3}));
    expectSameAsFullParse(session);
    session.buffer.replace({0, 8}, u"", TMBSelection{0, 0});
    session.parse();
    EXPECT_EQ(session.paragraphReparses(), 2u);
    expectSameAsFullParse(session);
}

TEST(SessionParseTest, ACopyNeverSeesTheOtherCopysParse)
{
    TMBLoftraSession original(threeParagraphs);
    auto result = original.parseResult();
    const auto map = original.visualMap();
    const auto generation = original.generation();
    TMBLoftraSession copy = original;
    EXPECT_EQ(copy.parseResult(), result);
    EXPECT_EQ(copy.generation(), generation);

    typeAt(copy, 20);
    EXPECT_EQ(copy.paragraphReparses(), 1u);
    EXPECT_NE(copy.parseResult(), result) << "a shared parse result is copied before it changes";
    EXPECT_EQ(original.parseResult(), result);
    EXPECT_EQ(original.visualMap(), map);
    EXPECT_EQ(original.generation(), generation);
    EXPECT_EQ(TMB::Testing::firstDifference(*TMBLoftraSession(threeParagraphs).parseResult(), *original.parseResult()),
              "");

    // Once it holds its parse result alone, the original changes it in place.
    const TMBParseResult* held = result.get();
    copy = TMBLoftraSession(u"");
    result.reset();
    typeAt(original, 40);
    EXPECT_EQ(original.parseResult().get(), held);
    EXPECT_NE(original.generation(), generation);
    expectSameAsFullParse(original);
}

TEST(SessionParseTest, ResetParsesTheWholeNewText)
{
    TMBLoftraSession session(threeParagraphs);
    typeAt(session, 20);
    session.reset(threeParagraphs + u"More.\n");
    EXPECT_EQ(session.fullParses(), 2u);
    EXPECT_FALSE(session.receipt());
    EXPECT_EQ(session.parsedRevision(), session.buffer.revision);
    expectSameAsFullParse(session);
}

TEST(SessionParseTest, ReceiptRangesMoveOnlyWhenClearOfTheParagraph)
{
    const TMBSlice grownFrom{10, 20};
    const TMBSlice grownTo{10, 23};
    struct Case {
        const char* name;
        TMBSlice range;
        TMBSlice oldOwner;
        TMBSlice newOwner;
        std::optional<TMBSlice> expected;
    };
    const Case cases[] = {
        {"ends at the owner's begin", {4, 10}, grownFrom, grownTo, TMBSlice{4, 10}},
        {"empty at the owner's end", {20, 20}, grownFrom, grownTo, TMBSlice{23, 23}},
        {"after the owner", {25, 30}, grownFrom, grownTo, TMBSlice{28, 33}},
        {"starts inside the owner", {15, 25}, grownFrom, grownTo, std::nullopt},
        {"covers the owner", {5, 25}, grownFrom, grownTo, std::nullopt},
        {"reversed", {30, 25}, grownFrom, grownTo, std::nullopt},
        {"after a shrunk owner", {22, 24}, {10, 30}, {10, 15}, std::nullopt},
        {"after a shrunk owner's end", {30, 34}, {10, 30}, {10, 15}, TMBSlice{15, 19}},
        {"at an empty owner", {3, 4}, {3, 3}, {3, 5}, TMBSlice{5, 6}},
        {"past the largest offset", {10, UINT64_MAX}, {0, 1}, {0, 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::rebaseReceiptRange(c.range, c.oldOwner, c.newOwner), c.expected);
    }
}

// Front matter closes at the first "---" or "..." line anywhere after its opening line, so edits that
// can move that line, or open or close front matter, must come out as a full parse would read them.
TEST(SessionParseTest, EditsThatCanMoveAFrontMattersEndAreReadAsTheWholeTextReadsThem)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string_view replaced;
        std::u16string inserted;
    };
    const Case cases[] = {
        {"its closing line broken", u"---\nt: 1\n---\n\n# One\n\nText\n---\nb: 2\n---\n\n# Two\n\nEnd.\n", u"\n-",
         u"++"},
        {"a closing line added far below", u"---\na\n\n# One\n\nb c\n\n# Two\n\nEnd.\n", u" c", u"\n..."},
        {"its opening line made", u"--\na: 1\n---\n\n# One\n\nText.\n\n# Two\n\nEnd.\n", u"--\n", u"---\n"},
        {"an edit after it", u"---\na: 1\n---\n\n# One\n\nText.\n\n- item\n\nEnd.\n", u"item", u"it\n---\nem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(c.text);
        const std::uint64_t at = offsetOf(session, c.replaced);
        const std::uint64_t caret = at + c.inserted.size();
        session.buffer.replace({at, at + c.replaced.size()}, c.inserted, TMBSelection{caret, caret});
        session.parse();
        expectSameAsFullParse(session);
    }
}
