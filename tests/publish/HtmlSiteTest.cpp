// The HTML site: the style sheet, the chapter bodies, the placeholder anchors, the pages and the
// folder as a whole, parsed by an HTML5 parser.

#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::ScratchFolder;

// Checks the arithmetic behind the sheet. The line height is 1.25 plus spacing over body size:
// 1.25 + 3/11 = 1.52273. Heading sizes fall in even steps from body times scale at h1 towards the
// body size, so with 11 points and scale 2, h1 is 22 and h2 is 11 × (1 + 5/6) = 20.1667. Numbers
// are written with six significant digits.
TEST(HtmlSite, StyleSheetNumbers)
{
    TMBPublishController controller({{.data = "x"}});
    controller.setSettings({{"fontFamily", "Sans"},
                            {"bodySize", 11},
                            {"lineSpacing", 3},
                            {"headingScale", 2},
                            {"accentColor", "#ff8000"}});
    const std::string css = controller.publicationCSS();
    EXPECT_TRUE(css.starts_with("body{font:11pt/1.52273 system-ui,sans-serif;color:#202020;")) << css;
    EXPECT_TRUE(css.ends_with("h1{font-size:22pt}h2{font-size:20.1667pt}h3{font-size:18.3333pt}h4{font-size:16.5pt}"
                              "h5{font-size:14.6667pt}h6{font-size:12.8333pt}"))
        << css;
    EXPECT_NE(css.find("h1,h2,h3,h4,h5,h6,a{color:#ff8000}"), std::string::npos);
    EXPECT_NE(css.find("img{max-width:100%}"), std::string::npos);

    // These settings replace the earlier ones instead of adding to them. The font returns to
    // Georgia, and the line height is 1.75, where a kept spacing of 3 would give 1.25 + 3/12 =
    // 1.5.
    controller.setSettings({{"headingScale", 1}, {"bodySize", 12}});
    // With scale 1 there is nothing to step down from, so all six levels have the body size.
    EXPECT_TRUE(controller.publicationCSS().ends_with("h1{font-size:12pt}h2{font-size:12pt}h3{font-size:12pt}h4{font-"
                                                      "size:12pt}h5{font-size:12pt}h6{font-size:12pt}"));
    EXPECT_NE(controller.publicationCSS().find("font:12pt/1.75 Georgia,serif;"), std::string::npos);
}

// The refusal comes when the sheet is asked for, not when the settings are stored: setSettings
// stands outside the try, so an exception from it would end the test as a failure.
TEST(HtmlSite, StyleSheetRanges)
{
    const std::string refusal =
        "Use a font size from 8 to 28 points, spacing from 0 to 20 points and heading scale from 1 to 3.";
    // Each case has one bad value, so no other setting can be the cause of the refusal. The text
    // "12" is refused although its number would be in range.
    const nlohmann::json cases[] = {
        {{"bodySize", 7.9}},   {{"bodySize", 28.5}}, {{"headingScale", 3.5}},
        {{"lineSpacing", -1}}, {{"bodySize", "12"}}, {{"lineSpacing", 21}},
    };
    for (const auto& settings : cases) {
        SCOPED_TRACE(settings.dump());
        TMBPublishController controller({{.data = "x"}});
        controller.setSettings(settings);
        try {
            controller.publicationCSS();
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& failure) {
            // The expected side is a std::string, so this compares the characters and not two
            // pointers.
            EXPECT_EQ(failure.what(), refusal);
        }
    }
}

// Targets that a page may keep come through unchanged. Others are swapped for a link to a note,
// and the note must be in the same body or the link would lead nowhere.
TEST(HtmlSite, BodiesNeutraliseTargetsAndDefineTheirPlaceholders)
{
    // The bodies come from the sources below, not from this chapter. With just one chapter here,
    // the kept link to chapter-2.html shows that a chapter page is accepted by the form of its
    // name, without such a chapter being present.
    TMBPublishController controller({{.data = "x"}});
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Links and pictures are judged apart: chapter-1.html is refused as a picture source, though a
    // chapter page is fine as a link. A note is written only for a placeholder the body uses,
    // which is why the first and third cases must not contain the unavailable-link note.
    const Case cases[] = {
        {"kept targets",
         "[a](https://x.org) [b](chapter-2.html) [c](mailto:a@b.c) [d](#here) ![e](assets/p.png) [f](http://y.org)\n",
         {"href=\"https://x.org\"", "href=\"chapter-2.html\"", "href=\"mailto:a@b.c\"", "href=\"#here\"",
          "src=\"assets/p.png\"", "href=\"http://y.org\""},
         {"id=\"unavailable-link\""}},
        {"other schemes and places",
         "[a](file:///etc/passwd) [b](ftp://x) ![c](chapter-1.html) [d](notes.html)\n",
         {"href=\"#unavailable-link\"", "src=\"#unavailable-link\"", "<p class=\"note\" id=\"unavailable-link\">"},
         {"file:///", "ftp:", "notes.html"}},
        {"placeholders of the rewrite",
         "![a](<#image-unavailable>) [b](<#unavailable-local-link>)\n",
         {"<p class=\"note\" id=\"image-unavailable\">", "<p class=\"note\" id=\"unavailable-local-link\">"},
         {"id=\"unavailable-link\""}},
        {"footnote links stay", "A[^1]\n\n[^1]: B\n", {"href=\"#fn-1\"", "href=\"#fnref-1\""}, {"unavailable"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Footnotes are numbered from firstFootnote, so the note here gets the anchors fn-1 and
        // fnref-1.
        const std::string body = controller.chapterBody(TMBFromUTF8(test.source), {.firstFootnote = 1});
        for (const auto& text : test.present)
            EXPECT_NE(body.find(text), std::string::npos) << text << "\n" << body;
        for (const auto& text : test.absent)
            EXPECT_EQ(body.find(text), std::string::npos) << text << "\n" << body;
    }
}

// Takes a whole site from inputs to files on disk, then tries to write it a second time.
TEST(HtmlSite, WritesTheSiteAndRefusesExistingFolders)
{
    TMB::Testing::pinTestFonts();
    ScratchFolder scratch;
    scratch.write("p.png", TMB::Testing::solidPNG(3, 3));
    const auto one = scratch.write("one.md", "");
    // Both titles are the same, so the pages can be told apart only by file name. The second
    // chapter's file is never created: the link to two.md is matched to that chapter through its
    // path.
    TMBPublishController controller(
        {{.data = "# One\n\n![p](p.png) ![r](https://x/r.png) [two](two.md)\n", .title = "Same", .url = one},
         {.data = "# Two & <Three>\n\nSearchable words.\n", .title = "Same", .url = scratch.path() / "two.md"}});
    controller.setAuthorizedResourceRoots({scratch.path()});
    controller.setSettings({{"brand", "Brand <&>"}, {"logoBase64", "bm90IGFuIGltYWdl"}});
    const auto site = scratch.path() / "site";
    // No captureResources call comes before this, and p.png still reaches the assets folder, as
    // the count further down shows.
    controller.writeCurrentHTMLToDirectory(site);

    for (const char* name : {"index.html", "chapter-1.html", "chapter-2.html", "search.js"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(site / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(site / "assets" / "logo.png")) << "a logo that does not decode is left out";
    const std::string chapter = TMB::Testing::readBytes(site / "chapter-1.html");
    EXPECT_TRUE(chapter.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
    // This policy lets the page run scripts from the site's own files but no inline ones, so the
    // search code has to be a separate file. Inline styles are allowed.
    EXPECT_NE(chapter.find(
                  "content=\"default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; script-src 'self'\""),
              std::string::npos);
    EXPECT_NE(chapter.find("<p>Brand &lt;&amp;&gt;</p><nav><a href=\"index.html\">Contents &amp; Search</a>"
                           "<a href=\"chapter-1.html\">Same</a><a href=\"chapter-2.html\">Same</a></nav>"),
              std::string::npos);
    EXPECT_NE(chapter.find("<p class=\"note\">Some images could not be included."), std::string::npos);
    EXPECT_NE(chapter.find("href=\"chapter-2.html\""), std::string::npos);
    EXPECT_TRUE(chapter.ends_with("<footer><p>Published with Tambrel · Proposal</p></footer></body></html>"));
    // Only the contents page has the search, so the chapter pages do not load its script.
    EXPECT_EQ(chapter.find("search.js"), std::string::npos);
    EXPECT_NE(TMB::Testing::readBytes(site / "index.html").find("<script src=\"search.js\"></script></body></html>"),
              std::string::npos);
    const std::string script = TMB::Testing::readBytes(site / "search.js");
    ASSERT_TRUE(script.starts_with("'use strict';const chapters=["));
    const std::size_t end = script.find(";const query=");
    // The prefix checked above is 29 characters long and ends in '['. Starting at 28 keeps that
    // bracket, and stopping before ";const query=" leaves a complete JSON array.
    const auto index = nlohmann::json::parse(script.substr(28, end - 28));
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1]["title"], "Same");
    EXPECT_EQ(index[1]["url"], "chapter-2.html");
    // The index holds plain text: the heading mark is gone, while & and < are not HTML entities,
    // since this is data for a script and not page markup.
    EXPECT_EQ(index[1]["text"], "Two & <Three>\nSearchable words.");
    std::size_t images = 0;
    for (const auto& entry : std::filesystem::directory_iterator(site / "assets")) {
        ++images;
        EXPECT_EQ(entry.path().extension(), ".png");
    }
    // One file is left: the local picture. Neither the remote picture nor the rejected logo adds
    // another.
    EXPECT_EQ(images, 1u);

    try {
        controller.writeCurrentHTMLToDirectory(site);
        ADD_FAILURE() << "replaced an existing folder";
    } catch (const std::invalid_argument& failure) {
        EXPECT_STREQ(failure.what(), "Choose a new HTML folder. Existing files and folders are never replaced.");
    }
    // The refused second call must also leave the first site as it was.
    EXPECT_EQ(TMB::Testing::readBytes(site / "chapter-1.html"), chapter);

    TMB_REQUIRE_VALIDATOR(TMB::Testing::systemPython);
    // With strict=True html5lib raises an error at the first fault in a page, so Python ends with
    // a non-zero status. The script has real line breaks because a Python for loop needs them, and
    // single quotes keep the shell from touching its double quotes.
    const auto check = TMB::Testing::runCommand(std::string(TMB::Testing::systemPython) +
                                                " -c 'import sys, html5lib\n"
                                                "for name in sys.argv[1:]:\n"
                                                "    parser = html5lib.HTMLParser(strict=True)\n"
                                                "    parser.parse(open(name, \"rb\").read())\n' " +
                                                TMB::Testing::shellQuoted((site / "index.html").string()) + " " +
                                                TMB::Testing::shellQuoted((site / "chapter-1.html").string()) + " " +
                                                TMB::Testing::shellQuoted((site / "chapter-2.html").string()));
    // A missing module also gives a non-zero status, so it is sorted out before the status is
    // judged: a failure when CI is set, a skip elsewhere.
    if (check.output.find("No module named 'html5lib'") != std::string::npos) {
        if (std::getenv("CI"))
            FAIL() << "python3-html5lib is missing";
        GTEST_SKIP() << "python3-html5lib is not installed";
    }
    EXPECT_EQ(check.status, 0) << check.output;
}

} // namespace
