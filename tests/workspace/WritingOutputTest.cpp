// Printing and previewing a writing document: the pages of its PDF, the printer receiving every page,
// the refusals of an unusable page, and the preview window's snapshot and refresh.

#include "TMBCore/workspace/TMBWritingDocument.h"
#include "TMBCore/workspace/TMBWritingOutput.h"
#include "TMBCore/workspace/TMBWritingOutputView.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QPdfDocument>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

#include <stdexcept>

namespace TMB {
namespace {

using Testing::Workspace;

// Returns how many pages a PDF held in memory has, by way of a temporary file, because the
// document is loaded here by file name. The open check is an EXPECT, since gtest's ASSERT macros
// return without a value and cannot be used in a function that returns an int.
int pageCount(const QByteArray& pdf)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(pdf);
    // Pushes the buffered bytes to disk. The load below goes through the path rather than this
    // object, so without the flush it could see a truncated PDF.
    file.flush();
    // Declared after the file, so it is destroyed first and lets go of the path before the
    // temporary file is removed.
    QPdfDocument document;
    document.load(file.fileName());
    return document.pageCount();
}

// Forty paragraphs: more than one A4 page.
QByteArray longText()
{
    QByteArray text = "# Chapter\n\n";
    for (int index = 0; index < 40; ++index)
        text += "Paragraph " + QByteArray::number(index) + " with enough words to fill a line or two of the page.\n\n";
    return text;
}

// Converts UTF-8 text to the UTF-16 a session is built from, so the buffer sizes checked in later
// tests count UTF-16 units, not bytes.
Loftra::TMBLoftraSession session(const QByteArray& text)
{
    return Loftra::TMBLoftraSession(QString::fromUtf8(text).toStdU16String());
}

TEST(WritingOutputTest, TheSessionBecomesPagesOfThePaperSize)
{
    Testing::qtTestApplication();
    const QByteArray pdf = TMBWritingPDF(session(longText()), TMBOutputPage{});
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(pdf);
    file.flush();
    QPdfDocument document;
    // Fatal on failure, because the page count and page size below mean nothing for a document
    // that did not load.
    ASSERT_EQ(document.load(file.fileName()), QPdfDocument::Error::None);
    EXPECT_GT(document.pageCount(), 1);
    // Page sizes are in points, 1/72 inch. A4 is about 595.28 by 841.89 points, which toSize
    // rounds to 595 by 842, so the default page is expected to be A4.
    EXPECT_EQ(document.pagePointSize(0).toSize(), QSize(595, 842));
    EXPECT_EQ(pageCount(TMBWritingPDF(session("One line.\n"), TMBOutputPage{})), 1);
    EXPECT_EQ(pageCount(TMBWritingPDF(session(""), TMBOutputPage{})), 1) << "an empty document prints one page";
}

TEST(WritingOutputTest, UnusablePagesAreRefusedWithTheirSentences)
{
    Testing::qtTestApplication();
    struct Case {
        const char* name;
        TMBOutputPage page;
        const char* sentence;
    };
    // Each case leaves exactly zero in one direction while the other stays usable: 842 - 421 - 421
    // = 0 points of height, and 200 - 100 - 100 = 0 points of width. This puts the boundary itself
    // among the refused values.
    const std::vector<Case> cases = {
        {"margins leave no height", {{595, 842}, {10, 421, 10, 421}}, "The printable page height is empty."},
        {"margins leave no width", {{200, 842}, {100, 10, 100, 10}}, "The printable page width is empty."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        try {
            TMBWritingPDF(session("# A heading\n\nText.\n"), test.page);
            // Reached only when the call did not throw. An exception of another type is not caught
            // below and fails the test through gtest.
            ADD_FAILURE() << "no refusal";
        } catch (const std::invalid_argument& refusal) {
            // Compares the characters of the sentence; EXPECT_EQ on two C strings would compare
            // their addresses.
            EXPECT_STREQ(refusal.what(), test.sentence);
        }
    }
    // A line taller than the page is printed smaller, not refused.
    EXPECT_GE(pageCount(TMBWritingPDF(session("# A heading\n\nText.\n"), {{595, 60}, {20, 20, 20, 20}})), 1);
}

TEST(WritingOutputTest, ThePrinterReceivesEveryPage)
{
    Testing::qtTestApplication();
    QTemporaryDir folder;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.filePath(QStringLiteral("printed.pdf")));
    printer.setPageSize(QPageSize(QPageSize::A4));
    // The page is taken from the printer, so the paper size has to be set before this line for the
    // PDF to be laid out on A4.
    const QByteArray pdf = TMBWritingPDF(session(longText()), TMBPrinterPage(printer));
    EXPECT_EQ(TMBPrintPDF(pdf, printer), std::nullopt);
    // Read back before the refused print below, so that the second call to the same printer cannot
    // influence the bytes compared here.
    QFile printed(printer.outputFileName());
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    const QByteArray bytes = printed.readAll();
    EXPECT_EQ(bytes, pdf) << "the printer receives the vector PDF itself, its text and fonts";
    EXPECT_TRUE(bytes.contains("/FontFile")) << "fonts are embedded";
    // A failed print is reported as a returned sentence, not as an exception; an empty optional
    // means success.
    EXPECT_EQ(TMBPrintPDF("not a PDF", printer), QStringLiteral("A chapter produced no PDF pages."));
}

// The pixels of a PDF's first page at 72 dpi.
QImage firstPage(const QByteArray& pdf)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(pdf);
    file.flush();
    QPdfDocument document;
    document.load(file.fileName());
    // One pixel per point, so lengths on the page can be counted directly as pixels. The
    // conversion gives the pixel tests one known format without alpha.
    return document.render(0, document.pagePointSize(0).toSize()).convertToFormat(QImage::Format_RGB32);
}

// A printed page carries the pictures the writing page shows: relative paths beside the document, in
// every format the page reads.
TEST(WritingOutputTest, PrintedPagesCarryThePicturesBesideTheDocument)
{
    Testing::qtTestApplication();
    // Qt writes every format here but SVG (written as text) and GIF (which Qt only reads).
    const char* formats[] = {"png", "jpg", "bmp", "webp", "tiff", "svg"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        QTemporaryDir folder;
        const QString name = QStringLiteral("red.") + QString::fromLatin1(format);
        // Wrapping the name in a QByteArray compares its text; comparing the two char pointers
        // would not.
        if (QByteArray(format) == "svg") {
            QFile svg(folder.filePath(name));
            ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
            svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\">"
                      "<rect width=\"120\" height=\"80\" fill=\"red\"/></svg>");
        } else {
            QImage red(120, 80, QImage::Format_RGB32);
            red.fill(Qt::red);
            ASSERT_TRUE(red.save(folder.filePath(name), format));
        }
        const QByteArray text = "Before.\n\n![red](" + name.toUtf8() + ")\n\nAfter.\n";
        // Notes.md is never created. Only its path matters, as the base against which the relative
        // picture name is resolved.
        const QString document = folder.filePath(QStringLiteral("Notes.md"));
        const QByteArray pdf = TMBWritingPDF(session(text), TMBOutputPage{}, TMBDocumentURL(document));
        const QImage page = firstPage(pdf);
        int reddish = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QColor pixel = page.pixelColor(x, y);
                // Adds 1 for each pixel that is clearly red. The thresholds leave room for lossy
                // formats such as JPEG and for softened edges, where pure red comes out slightly
                // changed.
                reddish += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
            }
        // At one pixel per point the full picture covers 120 * 80 = 9600 pixels, and more than
        // 4800 must be red. A picture printed at 70 percent would cover 84 * 56 = 4704 and fail.
        EXPECT_GT(reddish, 120 * 80 / 2) << "the picture is printed at its size";
        EXPECT_EQ(pageCount(TMBWritingPDF(session(text), TMBOutputPage{})), 1)
            << "an untitled document still prints, without its relative picture";
    }
}

TEST(WritingOutputTest, ThePreviewShowsASnapshotUntilItIsRefreshed)
{
    Workspace workspace;
    const QString path = workspace.write(QStringLiteral("Notes.md"), "Short.\n");
    TMBWritingDocument* document = nullptr;
    workspace.controller.openDocumentWithContentsOfFile(
        path, false, [&](TMBDocument* opened, bool, auto) { document = dynamic_cast<TMBWritingDocument*>(opened); });
    // The callback fills the pointer, so this also requires the opening to have finished before
    // the call returned. It stays null if the opened document is not a writing document.
    ASSERT_NE(document, nullptr);
    TMBActionRequest refresh{.action = QStringLiteral("refreshPreview:")};
    EXPECT_FALSE(document->validateAction(refresh)) << "nothing to refresh before a preview exists";

    TMBWritingPreviewController* preview = document->showPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Notes.md — Preview snapshot"));
    EXPECT_EQ(preview->size(), QSize(760, 640));
    ASSERT_NE(preview->outputView(), nullptr);
    // Waits until the window is on screen, so the height and viewport width read next belong to a
    // window that has been laid out.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(preview));
    const int shortHeight = preview->outputView()->height();
    EXPECT_EQ(preview->outputView()->width(), preview->scrollView()->viewport()->width())
        << "laid out at the window's width";
    EXPECT_TRUE(document->validateAction(refresh));

    // The preview keeps its snapshot while the document changes, until Refresh.
    const QByteArray longer = longText();
    TMBDocumentError error;
    // The range 0 to 7 covers the whole of "Short.\n", six characters and a newline, so the long
    // text replaces everything.
    ASSERT_TRUE(document->applyMarkdownData(longer, 0, 7, "Short.\n", QStringLiteral("Edit Markdown"), &error));
    EXPECT_EQ(preview->outputView()->height(), shortHeight);
    // Still the 7 units of the old text, which shows that the content is a snapshot and not just
    // that the layout is late.
    EXPECT_EQ(preview->outputView()->snapshotSession().buffer.text->size(), 7u);
    QTest::mouseClick(preview->refreshButton(), Qt::LeftButton);
    EXPECT_GT(preview->outputView()->height(), 4 * shortHeight);
    EXPECT_EQ(document->showPreview(), preview) << "one preview per document";
    EXPECT_TRUE(workspace.panels->errors.empty());

    // A narrower window lays the snapshot out again at its width: the same text grows taller.
    const int wideHeight = preview->outputView()->height();
    preview->resize(420, 640);
    EXPECT_EQ(preview->outputView()->width(), preview->scrollView()->viewport()->width());
    EXPECT_GT(preview->outputView()->height(), wideHeight);
    preview->grab().save(QDir::temp().filePath(QStringLiteral("tmb-preview.png")));
}

TEST(WritingOutputTest, AFailedRefreshKeepsThePreviousPagesAndSaysWhy)
{
    Testing::qtTestApplication();
    // Both variables are captured by reference in the callbacks below, so they are declared before
    // the preview and outlive it.
    bool fail = false;
    QStringList presented;
    TMBWritingPreviewController preview(
        QStringLiteral("Draft"),
        [&]() -> std::unique_ptr<TMBWritingOutputView> {
            if (fail)
                throw std::invalid_argument("Publish typography is outside supported bounds");
            // The view is laid out before it is handed over, so the controller receives pages that
            // are ready to show.
            auto view = std::make_unique<TMBWritingOutputView>(session(longText()), std::nullopt, 720);
            view->prepareAtWidth(720, nullptr);
            return view;
        },
        [&](const QString& failure) { presented.append(failure); });
    EXPECT_EQ(preview.refreshPreview(), std::nullopt);
    TMBWritingOutputView* shown = preview.outputView();
    ASSERT_NE(shown, nullptr);
    fail = true;
    preview.show();
    QTest::mouseClick(preview.refreshButton(), Qt::LeftButton);
    // The button path passes the exception's text to the failure callback. Comparing the whole
    // list also proves that the first, successful refresh reported nothing.
    EXPECT_EQ(presented, QStringList{QStringLiteral("Publish typography is outside supported bounds")});
    EXPECT_EQ(preview.outputView(), shown) << "the previous page stays";
}

TEST(WritingOutputTest, TheOutputViewShowsItsCopyAndKeepsItOnARefusal)
{
    Testing::qtTestApplication();
    Loftra::TMBLoftraSession original = session("# Title\n\nBody text of the page.\n\n- [ ] a task\n");
    TMBWritingOutputView view(original, std::nullopt, 500);
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
    QString error;
    ASSERT_TRUE(view.prepareAtWidth(500, &error)) << error.toStdString();
    const auto shown = view.presentation();
    const QSize size = view.size();
    EXPECT_EQ(size.width(), 500);
    EXPECT_GT(size.height(), 60);
    EXPECT_TRUE(view.isPresentationCurrent());

    // NaN compares false with every number, so a plain test for zero or less would let it through;
    // it is tried beside zero, a negative width and infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double width : {0.0, -4.0, std::numeric_limits<double>::infinity(), nan}) {
        SCOPED_TRACE(width);
        EXPECT_FALSE(view.prepareAtWidth(width, &error));
        EXPECT_EQ(error, QStringLiteral("Output width is not positive and finite"));
        EXPECT_EQ(view.presentation(), shown) << "the page stays";
        EXPECT_EQ(view.size(), size);
        EXPECT_TRUE(view.isPresentationCurrent());
    }

    // The copy never follows the original.
    original.replaceSource({0, 0}, u"changed ");
    // The empty range at 0 makes the replacement an insertion: 46 units plus the 8 of "changed "
    // give 54, while the view's copy stays at 46.
    EXPECT_EQ(original.buffer.text->size(), 54u);
    EXPECT_EQ(view.snapshotSession().buffer.text->size(), 46u);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(view.presentation(), shown) << "clicks change nothing";

    // The same layout width is tried with two page heights: 700 has room for each line, while 6 is
    // less than a single line needs.
    EXPECT_TRUE(view.validatePrintWidth(500, 700, &error));
    EXPECT_FALSE(view.validatePrintWidth(500, 6, &error));
    EXPECT_EQ(error, QStringLiteral("An indivisible native line or asset band exceeds the printable page. Use a "
                                    "larger paper size."));
    view.grab().save(QDir::temp().filePath(QStringLiteral("tmb-output-view.png")));
}

} // namespace
} // namespace TMB
