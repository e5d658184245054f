// Chapter records, authorised folders, the capture of images and the rewriting of a chapter's
// Markdown for the PDF, the site and the book.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace TMB::Loftra;
using TMB::Testing::ScratchFolder;

// Feeds chapters to a publish controller, from literals or with files in a scratch folder, and
// checks its records, errors, warnings and rewritten Markdown. `rewritten` returns one chapter's
// text for one output: footnotes are numbered first, gathered at the end for the PDF and in place
// otherwise, and the numbered source is then rewritten. The chapter index serves both lists, so
// they must run in step. Tests with images set the authorised folders before capturing and capture
// before rewriting, because the rewritten targets name the captured copies.
std::string rewritten(TMBPublishController& controller, std::size_t chapter, TMBPublishOutput output)
{
    const auto numbered = controller.numberedChapters(output == TMBPublishOutput::pdf ? TMBFootnoteGathering::atEnd
                                                                                      : TMBFootnoteGathering::inPlace);
    return TMBToUTF8(controller.sourceForChapter(controller.chapters()[chapter], numbered[chapter].source, output));
}

TEST(ChapterSources, RecordsAndInputErrors)
{
    // The second input is not valid UTF-8 and gets no record, so the third becomes `chapters()[1]`
    // and its file is numbered 2. A chapter without a title or URL is “Untitled”, even though its
    // text has a heading.
    TMBPublishController three({{.data = "# One\n"}, {.data = "bad \xFF\n"}, {.data = "# Three\n", .title = "Three"}});
    ASSERT_EQ(three.chapters().size(), 2u);
    EXPECT_EQ(three.chapters()[0].file, "chapter-1.html");
    EXPECT_EQ(three.chapters()[1].file, "chapter-2.html");
    EXPECT_EQ(three.chapters()[0].title, "Untitled");
    EXPECT_EQ(three.chapters()[1].title, "Three");
    EXPECT_EQ(three.chapters()[0].hash, TMBPublishHash("# One\n"));
    EXPECT_EQ(three.inputError(), "A Publish chapter is not valid UTF-8 Markdown. Untitled, line 1.");

    // An empty selection is reported through the same `inputError` as bad text.
    TMBPublishController none({});
    EXPECT_EQ(none.inputError(), "Select at least one Markdown document to publish.");
}

TEST(ChapterSources, ChaptersAreReadAsTheDocumentReadsItsFile)
{
    // A byte-order mark hides no heading, and no NUL reaches the chapter's text.
    using namespace std::string_literals;
    // The `s` suffix keeps the NUL and what follows it; a plain literal would be cut off after
    // "*a". The three bytes of the mark are dropped, while the NUL becomes U+FFFD.
    TMBPublishController controller({{.data = "\xEF\xBB\xBF# Heading\n\ntext\n"}, {.data = "*a\0*\n"s}});
    ASSERT_EQ(controller.chapters().size(), 2u);
    EXPECT_EQ(controller.chapters()[0].text, u"# Heading\n\ntext\n");
    EXPECT_EQ(controller.chapters()[1].text, u"*a\uFFFD*\n");
    EXPECT_FALSE(controller.inputError().has_value());
}

TEST(ChapterSources, InputErrorNamesTheFirstBadChapterAndLine)
{
    struct Case {
        const char* name;
        std::vector<TMBPublishChapterInput> inputs;
        std::string expected;
    };
    const Case cases[] = {
        {"file name, bad byte on the third line",
         {{.data = "# One\n"}, {.data = "# Two\n\nbad \xFF\n", .url = "/book/two.md"}},
         "A Publish chapter is not valid UTF-8 Markdown. two.md, line 3."},
        {"a truncated sequence at the end",
         {{.data = "a\nb\nc\nd \xE2\x82", .title = "Four lines", .url = "/book/four.md"}, {.data = "# Fine\n"}},
         "A Publish chapter is not valid UTF-8 Markdown. four.md, line 4."},
        {"an encoded surrogate on the first line",
         {{.data = "# Fine\n"}, {.data = "\xED\xA0\x80\n", .title = "Surrogate"}},
         "A Publish chapter is not valid UTF-8 Markdown. Surrogate, line 1."},
        {"the first of two bad chapters",
         {{.data = "\n\xC0\x80", .url = "/book/first.md"},
          {.data = "\xFF", .url = "/book/second.md"},
          {.data = "# Fine\n"}},
         "A Publish chapter is not valid UTF-8 Markdown. first.md, line 2."},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        TMBPublishController controller(example.inputs);
        // The constructor doesn't throw; the error is kept until something is to be published.
        EXPECT_EQ(controller.inputError(), example.expected);
        try {
            controller.rebuildPreview();
            // Reached only if `rebuildPreview` returns; the exception it must throw carries the
            // same text as `inputError`.
            ADD_FAILURE() << "published a book with a bad chapter";
        } catch (const std::invalid_argument& refusal) {
            EXPECT_EQ(refusal.what(), example.expected);
        }
    }
}

TEST(ChapterSources, AuthorisedFolders)
{
    ScratchFolder scratch;
    const auto root = scratch.path() / "a" / "b";
    std::filesystem::create_directories(root);
    // The path of “bc” begins with the characters of the root's path, so a plain comparison of
    // strings would take it for a folder inside the root.
    std::filesystem::create_directories(scratch.path() / "a" / "bc");
    scratch.write("outside.png", "x");
    // The link's own path is below the root and only its target is not, so the answer must come
    // from the resolved path.
    std::filesystem::create_symlink(scratch.path() / "outside.png", root / "link.png");
    TMBPublishController controller({{.data = "x"}});
    controller.setAuthorizedResourceRoots({root});
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool authorised;
    };
    // The two accepted files don't exist on disk, so the answer depends on where a path leads and
    // not on whether a file is there.
    const Case cases[] = {
        {"below the root", root / "c.png", true},
        {"in a deeper folder", root / "d" / "e.png", true},
        {"a sibling folder sharing the prefix", scratch.path() / "a" / "bc" / "d.png", false},
        {"the root itself", root, false},
        {"a link inside pointing outside", root / "link.png", false},
        {"a dot-dot path leaving the root", root / ".." / "bc" / "d.png", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(controller.isAuthorized(test.file), test.authorised);
    }
}

TEST(ChapterSources, CapturesEachImageOnceAndWarnsForEveryFailure)
{
    ScratchFolder scratch;
    const std::string png = TMB::Testing::solidPNG(3, 2);
    scratch.write("book/pictures/Photo.PNG", png);
    scratch.write("book/drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    scratch.write("book/broken.png", "not a picture");
    scratch.write("elsewhere.png", png);
    const auto huge = scratch.path() / "book" / "huge.png";
    scratch.write("book/huge.png", "");
    // Extends the empty file to 32 × 1024 × 1024 + 1 bytes, one byte over the snapshot limit,
    // without writing any data.
    ASSERT_EQ(::truncate(huge.c_str(), 33'554'433), 0);
    const auto chapterFile = scratch.write("book/one.md", "");

    // Both chapters use the same file as their URL, so relative image paths start from the “book”
    // folder in each.
    TMBPublishController controller(
        {{.data = "![a](pictures/Photo.PNG) ![b](pictures/Photo.PNG) ![m](missing.png) ![m](missing.png)\n",
          .url = chapterFile},
         {.data = "![c](pictures/Photo.PNG)\n\n![s](drawing.svg)\n\n![h](huge.png)\n\n![x](broken.png)\n\n"
                  "![r](https://example.com/r.png)\n\n![o](../elsewhere.png)\n\n<div>raw</div>\n",
          .url = chapterFile}});
    // Only “book” is authorised, which puts ../elsewhere.png outside although it is a good
    // picture.
    controller.setAuthorizedResourceRoots({scratch.path() / "book"});
    controller.captureResources();
    // Three references in two chapters lead to one asset, since they all name the same picture.
    ASSERT_EQ(controller.assets().size(), 1u);
    const TMBAssetRecord& asset = controller.assets().begin()->second;
    // The name comes from the picture's bytes and not from its path, and the extension is lower
    // case although the file is called Photo.PNG.
    EXPECT_EQ(asset.name, TMBPublishHash(png) + ".png");
    EXPECT_EQ(TMB::Testing::readBytes(asset.copy), png);
    // The order matters: first chapter one's missing image, once for each of its two references,
    // then chapter two. There the raw HTML is reported before the images, although it stands last
    // in the text; the images follow in the order of the text.
    const std::vector<std::string> expected = {
        "An image is unavailable or exceeds the 32 MB snapshot limit.",
        "An image is unavailable or exceeds the 32 MB snapshot limit.",
        "Raw HTML is published as literal text, without active scripts or remote resources.",
        "An unsupported image format was left as a placeholder.",
        "An image is unavailable or exceeds the 32 MB snapshot limit.",
        "An image could not be decoded.",
        "An image is remote or outside authorized folders; its placeholder is retained.",
        "An image is remote or outside authorized folders; its placeholder is retained.",
    };
    EXPECT_EQ(controller.warnings(), expected);

    // Every image that was not captured keeps its placeholder in every output.
    const std::string site = rewritten(controller, 1, TMBPublishOutput::site);
    EXPECT_NE(site.find("![c](<assets/" + asset.name + ">)"), std::string::npos) << site;
    EXPECT_NE(site.find("![s](<#image-unavailable>)"), std::string::npos) << site;
    EXPECT_NE(site.find("![h](<#image-unavailable>)"), std::string::npos) << site;
    const std::string book = rewritten(controller, 1, TMBPublishOutput::book);
    EXPECT_NE(book.find("\n\ns\n\nh\n\nx\n"), std::string::npos) << "the book keeps the alt text alone: " << book;
}

TEST(ChapterSources, LinkTargets)
{
    ScratchFolder scratch;
    const auto first = scratch.write("one.md", "");
    const auto second = scratch.write("Getting Started.md", "");
    // Exists on disk but is no chapter of this book, so the link to it must come out as
    // unavailable.
    scratch.write("notes.md", "");
    // The first link is percent-encoded in both parts: the path has to be decoded to match the
    // second chapter's file, and the fragment becomes the heading slug “getting-started”.
    TMBPublishController controller(
        {{.data = "[a](Getting%20Started.md#Getting%20Started) [b](notes.md) [c](ftp://x/y) "
                  "[d](https://example.com \"title\") [e](#local) [f](mailto:a@b.c) "
                  "[g](javascript:alert(1)) [h](./one.md)\n",
          .url = first},
         {.data = "x", .url = second}});
    struct Case {
        const char* name;
        TMBPublishOutput output;
        const char* expected;
    };
    // Both outputs treat the links alike and differ only in the extension of the chapter files.
    // The https and mailto targets are kept, the ftp and javascript ones are replaced, and the
    // link's title is dropped.
    const Case cases[] = {
        {"site", TMBPublishOutput::site,
         "[a](<chapter-2.html#getting-started>) [b](<#unavailable-local-link>) [c](<#unavailable-link>) "
         "[d](<https://example.com>) [e](<#local>) [f](<mailto:a@b.c>) [g](<#unavailable-link>) "
         "[h](<chapter-1.html>)\n"},
        {"book", TMBPublishOutput::book,
         "[a](<chapter-2.xhtml#getting-started>) [b](<#unavailable-local-link>) [c](<#unavailable-link>) "
         "[d](<https://example.com>) [e](<#local>) [f](<mailto:a@b.c>) [g](<#unavailable-link>) "
         "[h](<chapter-1.xhtml>)\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(rewritten(controller, 0, test.output), test.expected);
    }
}

// A long printed chapter is laid out in stretches that do not see each other's definitions, so its
// reference links are written out with their destinations; other links stay as written.
TEST(ChapterSources, PrintedReferenceLinksCarryTheirDestinations)
{
    // The text below uses these in the full, collapsed and shortcut forms, [a][x], [b][] and [b].
    const std::string definitions = "\n\n[x]: https://example.com/x \"Title\"\n[b]: #b\n";
    TMBPublishController controller(
        {{.data = "[a][x] [b][] [b] [c](y.md) <https://z.org> [^n]" + definitions + "\n[^n]: Note\n"}});
    const std::string pdf = rewritten(controller, 0, TMBPublishOutput::pdf);
    // Compares the first line alone. The inline link and the autolink stay as written, and the
    // note's label `n` becomes its number.
    EXPECT_EQ(pdf.substr(0, pdf.find("\n")),
              "[a](<https://example.com/x>) [b](<#b>) [b](<#b>) [c](y.md) <https://z.org> [^1]");
    EXPECT_NE(pdf.find(definitions), std::string::npos) << "the definitions stay: " << pdf;
}

TEST(ChapterSources, ImageTargetsAndFootnotesPerOutput)
{
    ScratchFolder scratch;
    const std::string png = TMB::Testing::solidPNG(2, 2);
    // The blanks in both names force the angle brackets around the target in the chapter.
    scratch.write("my pictures/a b.png", png);
    const auto chapter = scratch.write("c.md", "");
    TMBPublishController controller(
        {{.data = "![alt *x*](<my pictures/a b.png> \"title\")[^n]\n\n[^n]: Note\n", .url = chapter}});
    controller.setAuthorizedResourceRoots({scratch.path()});
    controller.captureResources();
    const std::string name = TMBPublishHash(png) + ".png";
    // The markup inside the alt text stays, the title is dropped, and the note is numbered 1.
    EXPECT_EQ(rewritten(controller, 0, TMBPublishOutput::site),
              "![alt *x*](<assets/" + name + ">)[^1]\n\n[^1]: Note\n");
    const std::string pdf = rewritten(controller, 0, TMBPublishOutput::pdf);
    // In the PDF the number is repeated inside the note's own text, so a published note prints
    // with its number in front.
    EXPECT_NE(pdf.find("[^1]: [^1] Note"), std::string::npos) << pdf;
    // Only the two ends of the target are checked, because the folder of the captured copy is not
    // fixed.
    EXPECT_NE(pdf.find("](<file://"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/" + name + ">)"), std::string::npos) << pdf;
}

TEST(ChapterSources, RawHtmlBecomesLiteralText)
{
    ScratchFolder scratch;
    // The picture is there and its folder authorised, so the empty asset list below shows that an
    // image named in raw HTML is not captured.
    scratch.write("p.png", TMB::Testing::solidPNG(2, 2));
    const auto chapter = scratch.write("c.md", "");
    TMBPublishController controller({{.data = "<div><img src=\"p.png\"></div>\n\nText <b>bold</b>\n", .url = chapter}});
    controller.setAuthorizedResourceRoots({scratch.path()});
    controller.captureResources();
    // The chapter holds a raw block and raw inline tags, yet the warning appears once.
    EXPECT_TRUE(controller.assets().empty());
    EXPECT_EQ(
        controller.warnings(),
        std::vector<std::string>{"Raw HTML is published as literal text, without active scripts or remote resources."});
    // Unlike link and image targets, the escaped text is the same in all three outputs, quotation
    // marks included.
    for (const auto output : {TMBPublishOutput::pdf, TMBPublishOutput::site, TMBPublishOutput::book}) {
        const std::string text = rewritten(controller, 0, output);
        EXPECT_NE(text.find("&lt;div&gt;&lt;img src=&quot;p.png&quot;&gt;&lt;/div&gt;"), std::string::npos) << text;
        EXPECT_NE(text.find("Text &lt;b&gt;bold&lt;/b&gt;"), std::string::npos) << text;
    }
}

} // namespace
