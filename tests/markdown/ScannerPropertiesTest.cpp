// Random texts built from the pieces of block syntax: every one scans, in every dialect, into a well-formed
// tree, and scanning again gives the same tree.

#include "support/BlockDump.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

using namespace TMB::Loftra;

namespace {

constexpr std::array<std::u16string_view, 46> pieces = {
    u"\n",    u"\n",    u"\n",  u"\r",   u"\r\n",         u" ",     u"  ",   u"    ", u"\t", u">",
    u"> ",    u"- ",    u"* ",  u"+ ",   u"1. ",          u"2) ",   u"[ ] ", u"[x] ", u"#",  u"# ",
    u"===",   u"---",   u"***", u"```",  u"~~~",          u"$$",    u"|",    u" | ",  u":-", u"-:",
    u"<div>", u"<!--",  u"-->", u"</a>", u"<script>",     u"[a]:",  u" /u",  u" 'x",  u"\"", u"(",
    u")",     u"[^n]:", u"\\",  u"text", u"\xD83D\xDE00", u"\xD800"};

std::u16string randomText(std::mt19937& random, std::size_t pieceCount)
{
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::u16string text;
    for (std::size_t k = 0; k < pieceCount; ++k)
        text += pieces[pick(random)];
    return text;
}

} // namespace

TEST(ScannerPropertiesTest, RandomTextsScanIntoWellFormedTrees)
{
    const std::uint32_t seed = 20261214;
    std::mt19937 random(seed);
    for (int round = 0; round < 600; ++round) {
        const std::u16string text = randomText(random, 1 + round % 120);
        for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", dialect " +
                         std::to_string(static_cast<int>(dialect)) + ", text " + TMBToUTF8(text));
            const std::string first = TMB::Testing::dumpScan(text, dialect);
            EXPECT_EQ(TMB::Testing::dumpScan(text, dialect), first);
            const TMBParseResult result = TMBBlockAtlas().scan(text, dialect);
            ASSERT_EQ(TMB::Testing::blockTreeFault(result.root, text.size()), "");
        }
    }
}

// Lines of plain words, with control characters inside them, split by random line breaks: every line
// break is found wherever it stands, and no other unit ends a line.
TEST(ScannerPropertiesTest, LineBreaksSplitLinesAtEveryOffset)
{
    constexpr std::u16string_view breaks[] = {u"\n", u"\r", u"\r\n"};
    constexpr std::u16string_view inner[] = {u"a", u"b", u"\t", u"\v", u"\f", u"\x01", u"\x0E", u"\xE9", u" "};
    const std::uint32_t seed = 20261215;
    std::mt19937 random(seed);
    for (int round = 0; round < 400; ++round) {
        std::u16string text;
        std::vector<TMBSlice> expected;
        const int lineCount = 1 + round % 9;
        for (int line = 0; line < lineCount; ++line) {
            const std::size_t begin = text.size();
            text += u'w';
            for (std::size_t unit = random() % 10; unit > 0; --unit) {
                text += inner[random() % std::size(inner)];
            }
            text += u'z';
            expected.push_back({begin, text.size()});
            if (line + 1 < lineCount || random() % 2 == 0) {
                text += breaks[random() % std::size(breaks)];
            }
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const TMBParseResult result = TMBBlockAtlas().scan(text, TMBDialect::commonMark);
        ASSERT_EQ(result.root.children.size(), 1u);
        EXPECT_EQ(result.root.children[0].kind, TMBBlockKind::paragraph);
        EXPECT_EQ(result.root.children[0].lines, expected);
    }
}

// Texts of letters and line breaks only: every run of letters is one paragraph line, blank lines and
// CR LF pairs fall wherever they may, also across the sixteen-unit steps of the line search, and each
// paragraph reaches past the line break after its last line.
TEST(ScannerPropertiesTest, BlankLinesAndLineBreakPairsSplitParagraphsAtEveryOffset)
{
    constexpr char16_t alphabet[] = {u'a', u'a', u'\n', u'\r'};
    const std::uint32_t seed = 20261215;
    std::mt19937 random(seed);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        for (std::size_t unit = random() % 80; unit > 0; --unit)
            text += alphabet[random() % std::size(alphabet)];
        // Split one unit at a time: a paragraph is a run of lines that are not empty.
        std::vector<TMBSlice> expectedLines;
        std::vector<TMBSlice> expectedParagraphs;
        bool open = false;
        for (std::size_t begin = 0; begin < text.size();) {
            std::size_t end = begin;
            while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
                ++end;
            std::size_t next = end;
            if (end < text.size())
                next += text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
            if (end > begin) {
                expectedLines.push_back({begin, end});
                if (!open)
                    expectedParagraphs.push_back({begin, next});
                expectedParagraphs.back().end = next;
            }
            open = end > begin;
            begin = next;
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const TMBParseResult result = TMBBlockAtlas().scan(text, TMBDialect::commonMark);
        std::vector<TMBSlice> lines;
        std::vector<TMBSlice> paragraphs;
        for (const TMBBlock& paragraph : result.root.children) {
            ASSERT_EQ(paragraph.kind, TMBBlockKind::paragraph);
            paragraphs.push_back(paragraph.source);
            lines.insert(lines.end(), paragraph.lines.begin(), paragraph.lines.end());
        }
        EXPECT_EQ(lines, expectedLines);
        EXPECT_EQ(paragraphs, expectedParagraphs);
    }
}
