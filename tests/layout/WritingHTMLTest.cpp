/*
 * Checks the HTML page written for a session as a whole string, not piece by piece. One test
 * compares a small document with a stored golden file, the other builds the expected page around
 * an empty body and varies title and mode. That second page takes its stylesheet from the code
 * under test, so only the size check in the first test pins it there.
 */
#include "LayoutFixture.h"

#include "TMBCore/layout/TMBWritingHTML.h"

#include <fstream>
#include <sstream>

namespace TMB::Loftra {
namespace {

std::string goldenFile(const std::string& name)
{
    // Binary mode keeps the stored line endings, which a text stream may translate on some
    // platforms. A file that can't be opened is reported by name and then compared as empty text.
    std::ifstream file(std::string(TMB_SOURCE_DIR) + "/tests/layout/golden/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The template's text around the title, stylesheet, body class and body.
std::string pageOf(const std::string& title, const std::string& bodyClass, const std::string& body)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><title>" +
           title + "</title><style>" + std::string(TMBWritingHTMLStylesheet()) + "</style></head><body class=\"" +
           bodyClass + "\">\n" + body + "</body></html>\n";
}

TEST(WritingHTMLTest, PageMatchesTheGoldenFile)
{
    TMBLoftraSession session(u"# Notes & more\n\nText with a note[^a] and ==marks==.\n\n$$\nx^2\n$$\n\n"
                             u"[^a]: The note.\n");
    EXPECT_EQ(TMBWritingHTMLData(session, std::string("Notes")), goldenFile("WritingPage.html"));
    EXPECT_EQ(TMBWritingHTMLStylesheet().size(), 983u);
}

TEST(WritingHTMLTest, TitleAndBodyClassFollowTheSession)
{
    struct Case {
        const char* name;
        std::optional<std::string> title;
        TMBWritingMode mode;
        std::string expectedTitle;
        std::string bodyClass;
    };
    // A title is taken as plain text: an entity already in it is escaped once more, while double
    // quotes stay as they are.
    const Case cases[] = {
        {"no title", std::nullopt, TMBWritingMode::writing, "Tambrel2", "loftra"},
        {"escaped title", "A & <B> \"q\"", TMBWritingMode::cards, "A &amp; &lt;B&gt; \"q\"", "canvas"},
        {"entity escaped again", "&amp;", TMBWritingMode::focus, "&amp;amp;", "focus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session(u"");
        session.mode = c.mode;
        EXPECT_EQ(TMBWritingHTMLData(session, c.title), pageOf(c.expectedTitle, c.bodyClass, ""));
    }
}

} // namespace
} // namespace TMB::Loftra
