// The publication's PDF: cover, contents pages, page numbers, the outline, reproducible dates and
// identifier, and qpdf's structural check.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::ScratchFolder;

struct Outline {
    std::vector<std::string> titles;
    std::vector<int> pages;
    int pageCount = 0;
};

std::string publishedPDF(TMBPublishController& controller)
{
    controller.rebuildPreview();
    return *controller.displayedPDFData();
}

// The outline and page count as qpdf reads them.
std::optional<Outline> outlineOf(const ScratchFolder& scratch, const std::string& pdf)
{
    const auto file = scratch.write("outline.pdf", pdf);
    const auto result = TMB::Testing::runCommand("qpdf --json=2 --json-key=outlines --json-key=pages " +
                                                 TMB::Testing::shellQuoted(file.string()));
    if (result.status != 0)
        return std::nullopt;
    const auto json = nlohmann::json::parse(result.output, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    Outline outline;
    outline.pageCount = int(json["pages"].size());
    for (const auto& entry : json["outlines"]) {
        outline.titles.push_back(entry["title"]);
        outline.pages.push_back(entry["destpageposfrom1"]);
    }
    return outline;
}

std::vector<TMBPublishChapterInput> chapters(int count)
{
    std::vector<TMBPublishChapterInput> inputs;
    for (int index = 1; index <= count; ++index) {
        inputs.push_back({.data = "# Chapter " + std::to_string(index) + "\n\nSome text of the chapter.\n",
                          .title = "Chapter " + std::to_string(index)});
    }
    return inputs;
}

class PdfAssembly : public ::testing::Test {
protected:
    void SetUp() override { TMB::Testing::pinTestFonts(); }
    ScratchFolder scratch;
};

TEST_F(PdfAssembly, CoverContentsAndOutline)
{
    TMB_REQUIRE_VALIDATOR("qpdf");
    struct Case {
        const char* name;
        int chapters;
        const char* preset;
        int firstChapterPage;
        int pagesBeforeChapters;
    };
    const Case cases[] = {
        {"one Report chapter: no cover, no contents", 1, "Report", 1, 0},
        {"three Proposal chapters: cover, one contents page", 3, "Proposal", 3, 2},
        {"thirty Report chapters: two contents pages", 30, "Report", 3, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBPublishController controller(chapters(test.chapters));
        controller.setSettings(TMBPublishPreset(test.preset).values);
        const std::string pdf = publishedPDF(controller);
        const auto outline = outlineOf(scratch, pdf);
        ASSERT_TRUE(outline);
        ASSERT_EQ(outline->titles.size(), std::size_t(test.chapters)) << "one outline entry per chapter";
        EXPECT_EQ(outline->titles.front(), "Chapter 1");
        EXPECT_EQ(outline->pages.front(), test.firstChapterPage);
        for (int index = 1; index < test.chapters; ++index) {
            EXPECT_EQ(outline->pages[index], outline->pages[index - 1] + 1);
        }
        EXPECT_EQ(outline->pageCount, test.pagesBeforeChapters + test.chapters);
        const auto& entries = controller.snapshotManifest()["chapters"];
        ASSERT_EQ(entries.size(), std::size_t(test.chapters));
        EXPECT_EQ(entries[0]["pages"], 1);
        EXPECT_EQ(entries[0]["htmlFile"], "chapter-1.html");
        EXPECT_EQ(entries[0]["uuid"], "");
        EXPECT_EQ(entries[0]["origin"], "");
    }
}

// Code points of the glyphs' own that text extraction must never give: the Latin ligatures and the
// Arabic presentation forms.
bool hasPresentationForms(const std::u16string& text)
{
    return std::any_of(text.begin(), text.end(), [](char16_t unit) {
        return (unit >= 0xFB00 && unit <= 0xFB4F) || (unit >= 0xFB50 && unit <= 0xFDFF) ||
               (unit >= 0xFE70 && unit <= 0xFEFF);
    });
}

TEST_F(PdfAssembly, TextExtractsAsWrittenNotAsGlyphs)
{
    TMB_REQUIRE_VALIDATOR("pdftotext");
    struct Case {
        const char* name;
        std::string paragraph;
        std::string extracted; // as pdftotext gives it, in reading order
    };
    const Case cases[] = {
        {"ligatures of f", "The official offer fits the file.", "The official offer fits the file."},
        {"Arabic letters joined in shaping",
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8"
         "\xA7\xD9\x84\xD9\x85",
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},
        {"a letter with a combining mark", "Cafe\xCC\x81 au lait.", "Cafe\xCC\x81 au lait."},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        TMBPublishController controller({{.data = example.paragraph + "\n", .title = "Text"}});
        controller.setSettings(TMBPublishPreset("Report").values);
        const auto file = scratch.write("text.pdf", publishedPDF(controller));
        const auto text =
            TMB::Testing::runCommand("pdftotext -enc UTF-8 " + TMB::Testing::shellQuoted(file.string()) + " -");
        ASSERT_EQ(text.status, 0) << text.output;
        // The extractor guesses word gaps from glyph spacing; the letters are what must be right.
        const auto withoutSpaces = [](std::string extracted) {
            std::erase(extracted, ' ');
            return extracted;
        };
        EXPECT_NE(withoutSpaces(text.output).find(withoutSpaces(example.extracted)), std::string::npos) << text.output;
        EXPECT_FALSE(hasPresentationForms(TMBFromUTF8(text.output))) << text.output;
    }
}

TEST_F(PdfAssembly, ASnapshotBuildsOnlyTheOutputsAskedFor)
{
    struct Case {
        const char* name;
        TMBPublishOutputs outputs;
    };
    const Case cases[] = {
        {"the book alone", {.pdf = false, .site = false, .book = true}},
        {"the site alone", {.pdf = false, .site = true, .book = false}},
        {"the PDF alone", {.pdf = true, .site = false, .book = false}},
        {"all three", {}},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        int paginated = 0;
        TMBPublishController controller(chapters(2));
        controller.setChapterPaginator(
            [&](const TMBLoftraSession& session, const TMBPublishSettings& settings, const TMBPrintPage& page) {
                ++paginated;
                return TMBPaginateChapter(session, settings, page);
            });
        controller.rebuildPreview(example.outputs);
        EXPECT_EQ(paginated, example.outputs.pdf ? 2 : 0) << "paper pages are laid out only for the PDF";
        EXPECT_EQ(controller.displayedPDFData().has_value(), example.outputs.pdf);
        EXPECT_EQ(controller.displayedHTMLDirectory().has_value(), example.outputs.site);
        EXPECT_EQ(controller.displayedEPUBData().has_value(), example.outputs.book);
        const auto& manifest = controller.snapshotManifest();
        EXPECT_EQ(manifest["PDFSHA256"] == "", !example.outputs.pdf);
        EXPECT_EQ(manifest["chapters"][1]["pages"], example.outputs.pdf ? 1 : 0);
        if (!example.outputs.pdf) {
            EXPECT_THROW(controller.writeDisplayedPDFToURL(scratch.path() / "none.pdf"), std::invalid_argument);
        }
    }
}

TEST_F(PdfAssembly, ReproducibleBytesDatesAndIdentifier)
{
    TMBPublishController first(chapters(3));
    TMBPublishController second(chapters(3));
    const std::string a = publishedPDF(first);
    const std::string b = publishedPDF(second);
    EXPECT_FALSE(first.reproducibilityNotice()) << *first.reproducibilityNotice();
    EXPECT_EQ(a, b) << "two builds of the same chapters are byte-identical";
    EXPECT_NE(a.find("/CreationDate (D:20000101000000Z00'00')"), std::string::npos);
    EXPECT_NE(a.find("/ModDate (D:20000101000000Z00'00')"), std::string::npos);
    std::smatch identifier;
    ASSERT_TRUE(std::regex_search(a, identifier, std::regex("/ID \\[<([0-9a-f]{32})> <([0-9a-f]{32})>\\]")));
    EXPECT_EQ(identifier[1], identifier[2]);
    EXPECT_EQ(first.snapshotManifest()["PDFSHA256"], TMBPublishHash(a));

    TMB_REQUIRE_VALIDATOR("qpdf");
    const auto file = scratch.write("check.pdf", a);
    const auto check = TMB::Testing::runCommand("qpdf --check " + TMB::Testing::shellQuoted(file.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
}

TEST_F(PdfAssembly, DatesFollowTheNewestChapterFile)
{
    const auto one = scratch.write("one.md", "# One\n");
    const auto two = scratch.write("two.md", "# Two\n");
    const auto at = [](int year) {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = 4;
        parts.tm_mday = 6;
        parts.tm_hour = 7;
        return std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(timegm(&parts)));
    };
    std::filesystem::last_write_time(one, at(2021));
    std::filesystem::last_write_time(two, at(2023));
    TMBPublishController controller({{.data = "# One\n", .url = one}, {.data = "# Two\n", .url = two}});
    const std::string pdf = publishedPDF(controller);
    EXPECT_NE(pdf.find("/CreationDate (D:20230506070000Z00'00')"), std::string::npos);
    const std::string package = TMB::Testing::storedZipEntries(*controller.displayedEPUBData()).at("OEBPS/content.opf");
    EXPECT_NE(package.find("2023-05-06T07:00:00Z"), std::string::npos) << "the EPUB shares the stamp";
}

TEST(PdfReproducibility, ShapesThatCannotBeFixedAreKeptAndReported)
{
    struct Case {
        const char* name;
        std::string pdf;
    };
    const Case cases[] = {
        {"two creation dates",
         "%PDF-1.5\n/CreationDate (D:1) /CreationDate (D:2) /ModDate (D:3)\nstartxref\n0\n%%EOF\n"},
        {"no cross-reference table", "%PDF-1.5\n/CreationDate (1) /ModDate (2)\n%%EOF\n"},
        {"no dates at all", "%PDF-1.5\n1 0 obj << /Type /Page >> endobj\n%%EOF\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBReproduciblePDF result = TMBMakePDFReproducible(test.pdf, 946'684'800);
        EXPECT_EQ(result.bytes, test.pdf);
        EXPECT_TRUE(result.notice);
    }
    EXPECT_EQ(TMBPDFDateString(946'684'800), "D:20000101000000Z00'00'");
}

TEST_F(PdfAssembly, RefusalsOfThePaginator)
{
    struct Case {
        const char* name;
        nlohmann::json settings;
        const char* message;
    };
    const Case cases[] = {
        {"body too small", {{"bodySize", 7}}, "Publish typography is outside supported bounds"},
        {"heading scale too small", {{"headingScale", 0.5}}, "Publish typography is outside supported bounds"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBPublishController controller(chapters(1));
        controller.setSettings(test.settings);
        try {
            controller.rebuildPreview();
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& failure) {
            EXPECT_STREQ(failure.what(), test.message);
        }
    }
}

} // namespace
