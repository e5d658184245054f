// The publication's PDF: cover, contents pages, page numbers, the outline, reproducible dates and
// identifier, and qpdf's structural check.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::ScratchFolder;

// Builds whole publications with TMBPublishController and judges the resulting bytes through qpdf,
// pdftotext and plain searches. publishedPDF rebuilds and returns the PDF; qpdfJson writes it to
// the scratch folder and parses what qpdf prints; outlineOf and annotationsOf reduce that JSON to
// values the tests can compare. A tool that fails yields an empty optional, which each caller
// asserts on before reading further. The snapshot manifest describes the last rebuild, so the
// tests read it after building. In an Outline, titles and pages run in parallel, and pages count
// from 1.
struct Outline {
    std::vector<std::string> titles;
    std::vector<int> pages;
    int pageCount = 0;
};

// Returns a copy, so the bytes can be compared after the controller moves on. The dereference
// relies on the default outputs including the PDF, and on rebuildPreview throwing when a build is
// refused.
std::string publishedPDF(TMBPublishController& controller)
{
    controller.rebuildPreview();
    return *controller.displayedPDFData();
}

// qpdf's JSON of `pdf` limited to `keys`; nothing when qpdf cannot read it.
std::optional<nlohmann::json> qpdfJson(const ScratchFolder& scratch, const std::string& pdf, const std::string& keys)
{
    const auto file = scratch.write("read.pdf", pdf);
    const auto result =
        TMB::Testing::runCommand("qpdf --json=2 " + keys + " " + TMB::Testing::shellQuoted(file.string()));
    // qpdf exits with a non-zero status for warnings as well as errors, so a file it could only
    // read with complaints is refused too.
    if (result.status != 0)
        return std::nullopt;
    // The false turns off parse exceptions; malformed output comes back as a discarded value,
    // tested next.
    auto json = nlohmann::json::parse(result.output, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// The outline and page count as qpdf reads them.
std::optional<Outline> outlineOf(const ScratchFolder& scratch, const std::string& pdf)
{
    const std::optional<nlohmann::json> read = qpdfJson(scratch, pdf, "--json-key=outlines --json-key=pages");
    if (!read)
        return std::nullopt;
    const nlohmann::json& json = *read;
    Outline outline;
    outline.pageCount = int(json["pages"].size());
    // Only the top level is walked. Entries nested under a chapter would not be counted, so the
    // tests compare chapters alone.
    for (const auto& entry : json["outlines"]) {
        outline.titles.push_back(entry["title"]);
        // qpdf gives null when it cannot resolve the destination to a page; converting that to int
        // throws, which fails the test rather than recording a wrong page.
        outline.pages.push_back(entry["destpageposfrom1"]);
    }
    return outline;
}

// Each chapter is short enough to take one page, which the page arithmetic of the tests depends
// on. No url is set, so these chapters have no file and no file date.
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
    // Line breaks, and with them page counts, follow from glyph widths, so the fonts are fixed
    // before any test lays out a page.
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
    // The first chapter page is always one more than the pages before it. Thirty Report chapters
    // have two contents pages, so chapter 1 starts on page 3 and the PDF has 2 + 30 = 32 pages.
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
        // This must stop the test on a mismatch, because front() and the indexing below need one
        // entry per chapter.
        ASSERT_EQ(outline->titles.size(), std::size_t(test.chapters)) << "one outline entry per chapter";
        EXPECT_EQ(outline->titles.front(), "Chapter 1");
        EXPECT_EQ(outline->pages.front(), test.firstChapterPage);
        // One page per chapter means each entry lands exactly one page after the previous one.
        // With a single chapter the loop has nothing to compare.
        for (int index = 1; index < test.chapters; ++index) {
            EXPECT_EQ(outline->pages[index], outline->pages[index - 1] + 1);
        }
        EXPECT_EQ(outline->pageCount, test.pagesBeforeChapters + test.chapters);
        const auto& entries = controller.snapshotManifest()["chapters"];
        ASSERT_EQ(entries.size(), std::size_t(test.chapters));
        EXPECT_EQ(entries[0]["pages"], 1);
        EXPECT_EQ(entries[0]["htmlFile"], "chapter-1.html");
        // The inputs carry only text and title, yet both keys are expected as empty strings; a
        // missing key would read as null and fail the comparison.
        EXPECT_EQ(entries[0]["uuid"], "");
        EXPECT_EQ(entries[0]["origin"], "");
    }
}

TEST_F(PdfAssembly, ChapterPagesAreWrittenAsTheyAreMadeUnderTheContentsNumbers)
{
    TMB_REQUIRE_VALIDATOR("qpdf");
    // Only the middle chapter is made long, so the third chapter's number is right only if the
    // second one's real length was added.
    std::vector<TMBPublishChapterInput> inputs = chapters(3);
    for (int paragraph = 0; paragraph < 120; ++paragraph)
        inputs[1].data += "\nA paragraph that makes the second chapter run over several pages.\n";
    TMBPublishController controller(inputs);
    controller.setSettings(TMBPublishPreset("Report").values); // no cover: one contents page, then the chapters
    // Each page handed to the assembly must be drawn before the paginator makes the next one.
    int drawnWhenHanded = 0;
    // Puts a probe between the real paginator and the assembly's sink. Pages still come from
    // TMBPaginateChapter with their marks unchanged; only the drawing function is wrapped to note
    // whether it was called.
    controller.setChapterPaginator([&](const TMBLoftraSession& session, const TMBPublishSettings& settings,
                                       const TMBPrintPage& page, const TMBPageSink& sink) {
        TMBPaginateChapter(session, settings, page, [&](const TMBPageDrawing& draw, const TMBPageMarks& marks) {
            // The flag is local to one page and read as soon as sink returns, so a page drawn
            // later would not count. A pass that only counts pages leaves it false and adds
            // nothing to the total.
            bool drawn = false;
            sink(
                [&](cairo_t* context) {
                    drawn = true;
                    draw(context);
                },
                marks);
            drawnWhenHanded += drawn ? 1 : 0;
        });
    });
    const auto outline = outlineOf(scratch, publishedPDF(controller));
    ASSERT_TRUE(outline);
    const auto& entries = controller.snapshotManifest()["chapters"];
    const std::vector<int> pages{entries[0]["pages"], entries[1]["pages"], entries[2]["pages"]};
    // Guards the test itself: without a second chapter of several pages, the sums below would hold
    // even if lengths were ignored.
    EXPECT_GT(pages[1], 2);
    // The contents take page 1, so chapter one starts on 2. With lengths 1, 5 and 1 the chapters
    // would start on 2, 3 and 8, and the PDF would have 8 pages.
    EXPECT_EQ(outline->pages, (std::vector<int>{2, 2 + pages[0], 2 + pages[0] + pages[1]}));
    EXPECT_EQ(outline->pageCount, 1 + pages[0] + pages[1] + pages[2]);
    EXPECT_EQ(drawnWhenHanded, pages[0] + pages[1] + pages[2]) << "every chapter page drawn as it was handed over";
}

// The link annotations of a PDF as qpdf reads them: the page each stands on (1-based), and its URI or
// the page its destination names with the destination's top.
struct Annotation {
    int page = 0;
    std::string uri;
    // Stays 0 for a web link; real pages start at 1, so 0 can mean that there is no destination.
    int destinationPage = 0;
    double top = 0;
};

// Joins two parts of qpdf's JSON: the page list gives each page's object reference and position,
// the object table gives the dictionaries. Any annotation that is not a link makes the whole
// result empty.
std::optional<std::vector<Annotation>> annotationsOf(const ScratchFolder& scratch, const std::string& pdf)
{
    const std::optional<nlohmann::json> read = qpdfJson(scratch, pdf, "--json-key=pages --json-key=qpdf");
    if (!read)
        return std::nullopt;
    const nlohmann::json& json = *read;
    // Keyed by reference text such as "12 0 R", which sorts before "3 0 R". Annotations therefore
    // follow page order only within one page, where they keep the order of /Annots.
    std::map<std::string, int> pageNumbers;
    for (const auto& page : json["pages"])
        pageNumbers[page["object"]] = page["pageposfrom1"];
    // In version 2 of the JSON, "qpdf" is an array of two: header data first, then the objects
    // under keys like "obj:3 0 R".
    const auto& objects = json["qpdf"][1];
    std::vector<Annotation> annotations;
    for (const auto& [reference, page] : pageNumbers) {
        const auto& dictionary = objects["obj:" + reference]["value"];
        if (!dictionary.contains("/Annots"))
            continue;
        for (const auto& annotationReference : dictionary["/Annots"]) {
            const auto& annotation = objects["obj:" + annotationReference.get<std::string>()]["value"];
            if (annotation["/Subtype"] != "/Link")
                return std::nullopt;
            Annotation found;
            found.page = page;
            if (annotation.contains("/A"))
                found.uri = annotation["/A"]["/URI"].get<std::string>().substr(2); // past "u:" or "b:"
            if (annotation.contains("/Dest")) {
                found.destinationPage = pageNumbers[annotation["/Dest"][0]];
                // An explicit /XYZ destination is an array of page, /XYZ, left, top and zoom, so
                // index 3 is the top.
                found.top = annotation["/Dest"][3];
            }
            annotations.push_back(found);
        }
    }
    return annotations;
}

TEST_F(PdfAssembly, LinksBecomeLinkAnnotationsBesideTheOutline)
{
    TMB_REQUIRE_VALIDATOR("qpdf");
    // Six links stand in the paragraph and one in the table. The last two of the paragraph name a
    // heading and a file that do not exist, so five annotations remain. The %20 must reach the PDF
    // as written, neither decoded nor escaped again.
    std::string one = "# One\n\n[the web](https://example.org/a%20b) [below](#later) [part](two.md#second-part) "
                      "[two](two.md) [nowhere](#missing) [gone](three.md)\n\n"
                      "| Where | Link |\n|---|---|\n| in a cell | [the cell](https://example.org/cell) |\n";
    // Pushes the "Later" heading off the page that holds the links, so its destination differs
    // from the page the link stands on.
    for (int paragraph = 0; paragraph < 80; ++paragraph)
        one += "\nA paragraph between the links and the heading they lead to.\n";
    one += "\n## Later\n\nEnd.\n";
    // The urls let two.md be matched to the second chapter. Neither file is written to disk; the
    // text comes from data.
    TMBPublishController controller(
        {{.data = one, .title = "One", .url = scratch.path() / "one.md"},
         {.data = "# Two\n\nText.\n\n## Second part\n\nMore.\n", .title = "Two", .url = scratch.path() / "two.md"}});
    const std::string pdf = publishedPDF(controller);
    const auto file = scratch.write("checked.pdf", pdf);
    EXPECT_EQ(TMB::Testing::runCommand("qpdf --check " + TMB::Testing::shellQuoted(file.string())).status, 0)
        << "qpdf finds the file sound, without warnings";
    const auto outline = outlineOf(scratch, pdf);
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->titles, (std::vector<std::string>{"One", "Two"})) << "the outline stays";
    // Chapter two starts on a new page, so the page before it is the last of chapter one, where
    // "Later" stands.
    const int two = outline->pages[1];
    const auto annotations = annotationsOf(scratch, pdf);
    ASSERT_TRUE(annotations);
    struct Expected {
        const char* name;
        std::string uri;
        int destinationPage;
        bool pageTop;
    };
    const Expected expected[] = {
        {"the web", "https://example.org/a%20b", 0, false},
        {"a heading further on in the chapter", "", two - 1, false},
        {"a heading of the next chapter", "", two, false},
        {"the next chapter's start", "", two, true},
        {"the web, from a table cell", "https://example.org/cell", 0, false},
    };
    // The count must match before the loop indexes both lists side by side.
    ASSERT_EQ(annotations->size(), std::size(expected)) << "links to nothing stay plain text";
    for (std::size_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(expected[index].name);
        const Annotation& annotation = (*annotations)[index];
        EXPECT_EQ(annotation.page, outline->pages[0]) << "on the page the link is printed on";
        EXPECT_EQ(annotation.uri, expected[index].uri);
        EXPECT_EQ(annotation.destinationPage, expected[index].destinationPage);
        if (expected[index].destinationPage != 0) {
            EXPECT_GT(annotation.top, 0);
            // PDF coordinates rise from the bottom, so 842, the height of an A4 page in points, is
            // its top edge. A link to a whole chapter lands there; a link to a heading must land
            // lower.
            EXPECT_EQ(annotation.top == 842, expected[index].pageTop);
        }
    }
}

// Code points of the glyphs' own that text extraction must never give: the Latin ligatures and the
// Arabic presentation forms.
bool hasPresentationForms(const std::u16string& text)
{
    // All these ranges lie in the basic plane, so testing single UTF-16 units is enough;
    // surrogates fall below 0xFB00 and never match.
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
    // The extracted text equals the source in each case: a ligature must come back as its separate
    // letters, a joined letter as its plain form, and a combining mark as its own code point after
    // the letter.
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
        // The final dash sends the text to standard output instead of a file beside the PDF.
        const auto text =
            TMB::Testing::runCommand("pdftotext -enc UTF-8 " + TMB::Testing::shellQuoted(file.string()) + " -");
        ASSERT_EQ(text.status, 0) << text.output;
        // The extractor guesses word gaps from glyph spacing; the letters are what must be right.
        const auto withoutSpaces = [](std::string extracted) {
            // Only spaces are dropped. Line ends stay, so a sample must be short enough to print
            // on one line.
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
    // The empty braces of the last case keep the defaults of TMBPublishOutputs, which the case
    // expects to be all three.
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
        controller.setChapterPaginator([&](const TMBLoftraSession& session, const TMBPublishSettings& settings,
                                           const TMBPrintPage& page, const TMBPageSink& sink) {
            ++paginated;
            TMBPaginateChapter(session, settings, page, sink);
        });
        controller.rebuildPreview(example.outputs);
        // The first chapter is laid out twice: counted for the contents page, then drawn.
        EXPECT_EQ(paginated, example.outputs.pdf ? 3 : 0) << "paper pages are laid out only for the PDF";
        EXPECT_EQ(controller.displayedPDFData().has_value(), example.outputs.pdf);
        EXPECT_EQ(controller.displayedHTMLDirectory().has_value(), example.outputs.site);
        EXPECT_EQ(controller.displayedEPUBData().has_value(), example.outputs.book);
        const auto& manifest = controller.snapshotManifest();
        // Both sides are booleans: the hash is empty exactly when no PDF was asked for.
        EXPECT_EQ(manifest["PDFSHA256"] == "", !example.outputs.pdf);
        EXPECT_EQ(manifest["chapters"][1]["pages"], example.outputs.pdf ? 1 : 0);
        if (!example.outputs.pdf) {
            EXPECT_THROW(controller.writeDisplayedPDFToURL(scratch.path() / "none.pdf"), std::invalid_argument);
        }
    }
}

TEST_F(PdfAssembly, ReproducibleBytesDatesAndIdentifier)
{
    // Two separate controllers, so equal bytes cannot come from one reusing its earlier result.
    TMBPublishController first(chapters(3));
    TMBPublishController second(chapters(3));
    const std::string a = publishedPDF(first);
    const std::string b = publishedPDF(second);
    // The message dereferences the notice only when the check fails, and then there is one.
    EXPECT_FALSE(first.reproducibilityNotice()) << *first.reproducibilityNotice();
    EXPECT_EQ(a, b) << "two builds of the same chapters are byte-identical";
    // Without chapter files there is no file date to take, and the stamp falls back to the start
    // of 2000 in UTC.
    EXPECT_NE(a.find("/CreationDate (D:20000101000000Z00'00')"), std::string::npos);
    EXPECT_NE(a.find("/ModDate (D:20000101000000Z00'00')"), std::string::npos);
    std::smatch identifier;
    ASSERT_TRUE(std::regex_search(a, identifier, std::regex("/ID \\[<([0-9a-f]{32})> <([0-9a-f]{32})>\\]")));
    // The first half of a PDF identifier stays with a document and the second changes with each
    // revision; in a newly made file they are equal.
    EXPECT_EQ(identifier[1], identifier[2]);
    // The manifest's hash must cover the final bytes, after dates and identifier have been put in.
    EXPECT_EQ(first.snapshotManifest()["PDFSHA256"], TMBPublishHash(a));

    // Asked for only here, so the byte checks above run before qpdf is needed.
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
    // tm_year counts from 1900 and tm_mon from 0, so this is 6 May at 07:00. timegm reads it as
    // UTC, which keeps the expected strings independent of the machine's time zone.
    const auto at = [](int year) {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = 4;
        parts.tm_mday = 6;
        parts.tm_hour = 7;
        return std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(timegm(&parts)));
    };
    // Writing a file sets its time, so the dates are set after both writes and before the build.
    std::filesystem::last_write_time(one, at(2021));
    std::filesystem::last_write_time(two, at(2023));
    TMBPublishController controller({{.data = "# One\n", .url = one}, {.data = "# Two\n", .url = two}});
    const std::string pdf = publishedPDF(controller);
    EXPECT_NE(pdf.find("/CreationDate (D:20230506070000Z00'00')"), std::string::npos);
    // The default rebuild made the EPUB together with the PDF; at() throws if the package entry is
    // missing.
    const std::string package = TMB::Testing::storedZipEntries(*controller.displayedEPUBData()).at("OEBPS/content.opf");
    EXPECT_NE(package.find("2023-05-06T07:00:00Z"), std::string::npos) << "the EPUB shares the stamp";
}

TEST(PdfReproducibility, ShapesThatCannotBeFixedAreKeptAndReported)
{
    struct Case {
        const char* name;
        std::string pdf;
    };
    // Each sample breaks the expected shape in its own way: a date that occurs twice, a missing
    // startxref, and no dates to replace.
    const Case cases[] = {
        {"two creation dates",
         "%PDF-1.5\n/CreationDate (D:1) /CreationDate (D:2) /ModDate (D:3)\nstartxref\n0\n%%EOF\n"},
        {"no cross-reference table", "%PDF-1.5\n/CreationDate (1) /ModDate (2)\n%%EOF\n"},
        {"no dates at all", "%PDF-1.5\n1 0 obj << /Type /Page >> endobj\n%%EOF\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBReproduciblePDF result = TMBMakePDFReproducible(test.pdf, 946'684'800);
        // The input comes back byte for byte with a notice, never half rewritten.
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
        // Stands outside the try because the settings are accepted here; the refusal is expected
        // from the rebuild, and an exception at this point would fail the test.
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
