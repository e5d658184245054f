// The EPUB book: its entries, package document, identifiers and bytes, checked by epubcheck and
// xmllint where they are installed.

#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::ScratchFolder;

// Each book in these tests is built with this one time, 2000-01-01T00:00:00Z in seconds since
// 1970, so the modified date in the package can be checked as text and two builds can be compared
// byte for byte.
constexpr std::time_t stamp = 946'684'800;

// Reads the names in the order the archive holds them, which a lookup by name would not show. It
// steps from one ZIP local file header to the next and stops at the first bytes without that
// signature, normally the central directory. The walk needs headers that carry the data size and
// have no extra field.
std::vector<std::string> entryNames(const std::string& archive)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    // A local header is 30 bytes before its name. The size test comes first, so the reads at
    // offsets up to 29 stay inside the string.
    while (at + 30 <= archive.size() && archive.compare(at, 4, "PK\x03\x04") == 0) {
        // Reads four bytes, lowest first. The cast matters where char is signed: a byte such as
        // 0x80 would otherwise become negative and set all the higher bits of the result.
        const auto field = [&](std::size_t offset) {
            return std::size_t(static_cast<unsigned char>(archive[at + offset])) |
                   std::size_t(static_cast<unsigned char>(archive[at + offset + 1])) << 8 |
                   std::size_t(static_cast<unsigned char>(archive[at + offset + 2])) << 16 |
                   std::size_t(static_cast<unsigned char>(archive[at + offset + 3])) << 24;
        };
        const std::size_t size = field(18);
        // The name length is two bytes wide, and the mask drops the two bytes of the next field
        // that were read with it.
        const std::size_t nameLength = field(26) & 0xFFFF;
        names.push_back(archive.substr(at + 30, nameLength));
        // Moves past header, name and data. An entry named mimetype (8 bytes) that holds 20 bytes
        // of data puts the next header 30 + 8 + 20 = 58 bytes further on.
        at += 30 + nameLength + size;
    }
    return names;
}

// Follows one picture and one logo from the inputs to the archive order, the manifest, the spine
// and the chapter that shows the picture.
TEST(EpubBook, EntriesManifestAndSpine)
{
    ScratchFolder scratch;
    const std::string png = TMB::Testing::solidPNG(4, 4);
    scratch.write("p.png", png);
    // The chapter's text comes from .data, so the file may be empty. Its path gives the relative
    // picture p.png a folder to be found in.
    const auto one = scratch.write("one.md", "");
    TMBPublishController controller(
        {{.data = "# One\n\n![p](p.png)\n", .title = "One", .url = one}, {.data = "# Two\n", .title = "Two"}});
    // The roots and settings are in place before captureResources runs, so the picture's folder is
    // already allowed when the resources are gathered.
    controller.setAuthorizedResourceRoots({scratch.path()});
    controller.setSettings({{"logoBase64", TMBBase64Encode(png)}});
    controller.captureResources();
    const std::string book = controller.currentEPUB(stamp);
    // The picture is stored under the hash of its bytes, not as p.png. The logo has the same bytes
    // here but keeps its fixed name, so both entries appear.
    const std::string image = "OEBPS/assets/" + TMBPublishHash(png) + ".png";
    // EPUB requires mimetype to be the first entry. The container and package follow, and the rest
    // are sorted by name.
    EXPECT_EQ(entryNames(book),
              (std::vector<std::string>{"mimetype", "META-INF/container.xml", "OEBPS/content.opf", image,
                                        "OEBPS/assets/logo.png", "OEBPS/chapter-1.xhtml", "OEBPS/chapter-2.xhtml",
                                        "OEBPS/cover.xhtml", "OEBPS/nav.xhtml", "OEBPS/style.css"}));
    const auto entries = TMB::Testing::storedZipEntries(book);
    const std::string& package = entries.at("OEBPS/content.opf");
    // One unbroken string checks the ids, the order and that nothing stands between the items.
    // Links are relative to the package's own folder, so substr(6) removes "OEBPS/".
    EXPECT_NE(
        package.find("<item id=\"asset-1\" href=\"" + image.substr(6) +
                     "\" media-type=\"image/png\"/>\n"
                     "<item id=\"asset-2\" href=\"assets/logo.png\" media-type=\"image/png\"/>\n"
                     "<item id=\"chapter-1\" href=\"chapter-1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                     "<item id=\"chapter-2\" href=\"chapter-2.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                     "<item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                     "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
                     "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n"),
        std::string::npos)
        << package;
    // The cover leads the reading order. The nav document is in the manifest but not in the spine.
    EXPECT_NE(package.find("<spine>\n<itemref idref=\"cover\"/>\n<itemref idref=\"chapter-1\"/>\n"
                           "<itemref idref=\"chapter-2\"/>\n</spine>"),
              std::string::npos);
    EXPECT_NE(package.find("<meta property=\"dcterms:modified\">2000-01-01T00:00:00Z</meta>"), std::string::npos);
    EXPECT_NE(entries.at("OEBPS/chapter-1.xhtml").find("src=\"" + image.substr(6) + "\""), std::string::npos);
    EXPECT_EQ(controller.currentEPUB(stamp), book) << "the same inputs give the same bytes";
}

// Ten is the first count at which the order of names and the order of numbers differ: "chapter-10"
// sorts before "chapter-2" because '1' is less than '2'. Readers follow the spine, so that must
// keep the chapters' own order.
TEST(EpubBook, TenChaptersSortInTheArchiveButNotInTheSpine)
{
    std::vector<TMBPublishChapterInput> inputs;
    for (int index = 1; index <= 10; ++index)
        inputs.push_back({.data = "x", .title = "C" + std::to_string(index)});
    TMBPublishController controller(inputs);
    const std::string book = controller.currentEPUB(stamp);
    const auto names = entryNames(book);
    // A name that is not found gives names.size(), a position after all the real entries.
    const auto position = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(position("OEBPS/chapter-10.xhtml"), position("OEBPS/chapter-2.xhtml"));
    const std::string package = TMB::Testing::storedZipEntries(book).at("OEBPS/content.opf");
    EXPECT_LT(package.find("<itemref idref=\"chapter-2\"/>"), package.find("<itemref idref=\"chapter-10\"/>"));
}

TEST(EpubBook, Identifiers)
{
    // Each call builds a new controller with the same chapter text and time, so a change in the
    // identifier can come only from the settings or from the titles and their order.
    const auto identifierOf = [](const nlohmann::json& settings, const std::vector<std::string>& titles) {
        std::vector<TMBPublishChapterInput> inputs;
        for (const auto& title : titles)
            inputs.push_back({.data = "x", .title = title});
        TMBPublishController controller(inputs);
        controller.setSettings(settings);
        const std::string package =
            TMB::Testing::storedZipEntries(controller.currentEPUB(stamp)).at("OEBPS/content.opf");
        // The opening tag searched for is 28 characters long, so begin is the first character of
        // the identifier, which runs to the next '<'.
        const std::size_t begin = package.find("<dc:identifier id=\"book-id\">") + 28;
        return package.substr(begin, package.find('<', begin) - begin);
    };
    const std::string derived = identifierOf({}, {"A", "B"});
    // "urn:uuid:" has 9 characters and a UUID has 36, which makes 45. The version digit is the
    // UUID's character 14, after "xxxxxxxx-xxxx-", so it is at 9 + 14 = 23 in the whole string.
    EXPECT_EQ(derived.size(), 45u);
    EXPECT_TRUE(derived.starts_with("urn:uuid:"));
    EXPECT_EQ(derived[23], '5') << "a name-based UUID version";
    EXPECT_EQ(identifierOf({}, {"A", "B"}), derived);
    EXPECT_NE(identifierOf({}, {"B", "A"}), derived);
    // An identifier setting without the urn: form is passed over and leaves the derived value
    // unchanged, while urn:isbn:123 is used as written.
    EXPECT_EQ(identifierOf({{"identifier", "isbn:123"}}, {"A", "B"}), derived);
    EXPECT_EQ(identifierOf({{"identifier", "urn:isbn:123"}}, {"A", "B"}), "urn:isbn:123");
}

TEST(EpubBook, PassesEpubcheckAndEveryDocumentIsWellFormed)
{
    TMB::Testing::pinTestFonts();
    ScratchFolder scratch;
    scratch.write("pictures/p.png", TMB::Testing::solidPNG(40, 30));
    const auto one = scratch.write("one.md", "");
    const auto two = scratch.write("two.md", "");
    // The text gathers what can upset XML or leave a dangling reference: ampersands in a title and
    // a table, raw HTML, footnotes in both chapters, a link to a heading with an encoded space, a
    // link to a file that is no chapter, a missing picture and formulas.
    TMBPublishController controller(
        {{.data = "# One\n\nText with a note[^a] and *emphasis*, a [link](two.md#Second%20part) and "
                  "[away](notes.md).\n\n![A picture](pictures/p.png)\n\n![Missing](missing.png)\n\n"
                  "| Name | Value |\n|------|------:|\n| a | 1 |\n| b & c | 2 |\n\n"
                  "$$\nE = mc^2\n$$\n\nInline $x^2$ math.\n\n[^a]: The note.\n",
          .title = "One & Only",
          .url = one},
         {.data = "# Two\n\n## Second part\n\nMore[^b].\n\n<script>alert(1)</script>\n\n[^b]: Another.\n",
          .title = "Two",
          .url = two}});
    controller.setAuthorizedResourceRoots({scratch.path()});
    controller.setSettings({{"brand", "Brand"}, {"logoBase64", TMBBase64Encode(TMB::Testing::solidPNG(30, 10))}});
    controller.captureResources();
    const auto book = scratch.write("book.epub", controller.currentEPUB(stamp));

    // The tools are asked for one at a time, just before use, so the XML checks have already run
    // when epubcheck is looked for.
    TMB_REQUIRE_VALIDATOR("xmllint");
    for (const auto& [name, data] : TMB::Testing::storedZipEntries(TMB::Testing::readBytes(book))) {
        // Pictures, the style sheet and the mimetype entry are not XML, so xmllint would reject
        // them.
        if (!name.ends_with(".xhtml") && !name.ends_with(".opf") && !name.ends_with(".xml"))
            continue;
        SCOPED_TRACE(name);
        const auto file = scratch.write("unpacked/" + name, data);
        const auto lint = TMB::Testing::runCommand("xmllint --noout " + TMB::Testing::shellQuoted(file.string()));
        EXPECT_EQ(lint.status, 0) << lint.output;
    }

    TMB_REQUIRE_VALIDATOR("epubcheck");
    const auto check =
        TMB::Testing::runCommand(TMB::Testing::epubcheckCommand() + " " + TMB::Testing::shellQuoted(book.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    // A zero exit status can still come with warnings, so the printed messages are searched as
    // well.
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("ERROR"), std::string::npos) << check.output;
}

} // namespace
