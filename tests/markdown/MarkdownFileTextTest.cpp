// Reading and saving the bytes of a Markdown file: the byte-order mark and U+0000.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;

// Decoding strips one EF BB BF at the very start and reports it in byteOrderMark; a later one
// decodes to U+FEFF and stays in the text. Invalid UTF-8 becomes U+FFFD, so the cut mark EF BB
// gives two of them and counts as absent.
TEST(MarkdownFileTextTest, ReadingSkipsALeadingByteOrderMarkAndReplacesNul)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string text;
        TMBByteOrderMark byteOrderMark;
    };
    const Case cases[] = {
        {"no mark", "# Title", u"# Title", TMBByteOrderMark::absent},
        {"leading mark", "\xEF\xBB\xBF# Title", u"# Title", TMBByteOrderMark::present},
        {"mark alone", "\xEF\xBB\xBF", u"", TMBByteOrderMark::present},
        {"second mark stays text", "\xEF\xBB\xBF\xEF\xBB\xBFx", u"\uFEFFx", TMBByteOrderMark::present},
        {"mark further on stays text", "x\xEF\xBB\xBF", u"x\uFEFF", TMBByteOrderMark::absent},
        {"cut mark is invalid bytes", "\xEF\xBB", u"\uFFFD\uFFFD", TMBByteOrderMark::absent},
        {"nul", std::string("a\0b", 3), u"a\uFFFDb", TMBByteOrderMark::absent},
        {"nul after the mark", std::string("\xEF\xBB\xBF\0", 4), u"\uFFFD", TMBByteOrderMark::present},
        {"empty", "", u"", TMBByteOrderMark::absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBMarkdownFileText file = TMBDecodeMarkdownFile(c.bytes);
        EXPECT_EQ(file.text, c.text);
        EXPECT_EQ(file.byteOrderMark, c.byteOrderMark);
    }
}

TEST(MarkdownFileTextTest, SavingWritesTheByteOrderMarkBack)
{
    for (const std::string bytes : {"\xEF\xBB\xBF# Title\n", "# Title\n", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(bytes);
        const TMBMarkdownFileText file = TMBDecodeMarkdownFile(bytes);
        // The decoded text no longer holds the mark, so the encoder can learn of it only from its
        // second argument, the bytes before the edit.
        EXPECT_EQ(TMBEncodeMarkdownFile(file.text, bytes), bytes);
    }
    // With no zero byte in the baseline, U+FFFD is saved as its own bytes EF BF BD. The expected
    // literal is split before the letter a because a hex escape swallows the hex digits that
    // follow it.
    EXPECT_EQ(TMBEncodeMarkdownFile(u"a\uFFFD", "\xEF\xBB\xBF"), "\xEF\xBB\xBF"
                                                                 "a\xEF\xBF\xBD");
}

// A former NUL and a typed U+FFFD look alike in the text, so only comparison with the baseline
// tells them apart. If the baseline has one NUL between a and b and the text two U+FFFD there, the
// first is saved as the zero byte and the second as EF BF BD.
TEST(MarkdownFileTextTest, SavingKeepsNulBytesWhereTheWriterDidNotEdit)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string baseline;
        std::u16string text;
        std::string saved;
    };
    const Case cases[] = {
        {"unedited", "a\0b\0"s, u"a\uFFFDb\uFFFD", "a\0b\0"s},
        {"unedited after a mark", "\xEF\xBB\xBF\0x"s, u"\uFFFDx", "\xEF\xBB\xBF\0x"s},
        {"typed between two", "\0ab\0"s, u"\uFFFDaXb\uFFFD", "\0aXb\0"s},
        {"typed at the end", "\0a"s, u"\uFFFDab", "\0ab"s},
        {"typed at the start", "a\0"s, u"Xa\uFFFD", "Xa\0"s},
        {"the writer replaced it", "a\0b"s, u"aXb", "aXb"},
        {"a U+FFFD typed after it", "a\0b"s, u"a\uFFFD\uFFFDb",
         "a\0\xEF\xBF\xBD"
         "b"s},
        {"a typed U+FFFD is no NUL", "ab"s, u"a\uFFFDb",
         "a\xEF\xBF\xBD"
         "b"},
        {"everything deleted", "\0\0"s, u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBEncodeMarkdownFile(c.text, c.baseline), c.saved);
    }
}

TEST(MarkdownFileTextTest, TheWriterSeesTheDecodedText)
{
    // The mark no longer hides a heading, and no NUL reaches the HTML.
    EXPECT_EQ(TMBRenderHTML(TMBDecodeMarkdownFile("\xEF\xBB\xBF# Title").text, TMBDialect::commonMark, {}),
              "<h1>Title</h1>\n");
    // The explicit length 12 carries the three NULs into the string. With U+FFFD in its name, the
    // bracketed x is no HTML tag, so its brackets come out escaped.
    EXPECT_EQ(TMBRenderHTML(TMBDecodeMarkdownFile(std::string("a\0b `\0` <x\0>", 12)).text, TMBDialect::commonMark, {}),
              "<p>a\xEF\xBF\xBD"
              "b <code>\xEF\xBF\xBD</code> &lt;x\xEF\xBF\xBD&gt;</p>\n");
}
