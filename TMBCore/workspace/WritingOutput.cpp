// Printing and previewing a writing document through the PDF of its pages.

#include "TMBCore/workspace/TMBWritingOutput.h"

#include "TMBCore/publish/ChapterPagination.h"
#include "TMBCore/views/widgets/TMBPictureReader.h"

#include <QEvent>
#include <QPdfDocument>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTemporaryFile>
#include <QUrl>

#include <cairo-pdf.h>

#include <stdexcept>

namespace TMB {

namespace {

constexpr int previewWidth = 760;
constexpr int previewHeight = 640;
// How long the print system may take to accept a document.
constexpr int printSubmissionTimeoutMs = 60000;

// Write callback for cairo's PDF stream; closure is the QByteArray that TMBWritingPDF() passes in.
// The data is copied at once because the buffer belongs to cairo and is only lent for the call.
cairo_status_t appendToBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<QByteArray*>(closure)->append(reinterpret_cast<const char*>(data), qsizetype(length));
    return CAIRO_STATUS_SUCCESS;
}

// QPdfDocument reads files synchronously; a private temporary file holds the bytes while it loads.
bool loadPDF(QPdfDocument& document, const QByteArray& pdf)
{
    QTemporaryFile file;
    // A short write counts as failure, and the flush matters because the PDF reader opens the file
    // again by name and would miss bytes still held in the buffer.
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        return false;
    return document.load(file.fileName()) == QPdfDocument::Error::None;
}

} // namespace

// Draws each page that pagination hands over onto a cairo surface which streams into a byte array.
// Sizes are in points, the unit of cairo's PDF surfaces and of TMBPrinterPage(). Throws if the
// surface ends in an error state.
QByteArray TMBWritingPDF(const Loftra::TMBLoftraSession& session, const TMBOutputPage& page,
                         const std::optional<std::string>& documentURL)
{
    // The page's margins as one margin on every side: the largest, so nothing falls off the paper.
    const double margin =
        std::max({page.margins.left(), page.margins.top(), page.margins.right(), page.margins.bottom()});
    // Margins of 36, 54, 36 and 72 points become 72 on all four sides.
    const Loftra::TMBPrintPage printPage{.width = page.paper.width(),
                                         .height = page.paper.height(),
                                         .margin = margin,
                                         .imageFolder = std::nullopt,
                                         .documentURL = documentURL,
                                         .pictures = TMBMakePictureLoader(TMBPictureDecoding::inPlace)};
    // Declared before the surface so that it is destroyed after it; the surface holds this address
    // and may write to it until it is finished.
    QByteArray bytes;
    Graphics::CairoSurfaceHandle surface(
        cairo_pdf_surface_create_for_stream(appendToBytes, &bytes, printPage.width, printPage.height));
    {
        const Graphics::CairoContextHandle context(cairo_create(surface.get()));
        Loftra::TMBPaginateOutput(session, std::nullopt, printPage,
                                  [&](const Loftra::TMBPageDrawing& draw, const Loftra::TMBPageMarks&) {
                                      // Paints the whole sheet white before the page's own
                                      // drawing. This relies on the guard below, which undoes any
                                      // clip or transform a page sets; otherwise they would carry
                                      // over and limit the next page's fill.
                                      cairo_set_source_rgb(context.get(), 1, 1, 1);
                                      cairo_paint(context.get());
                                      {
                                          Graphics::CairoStateGuard state(context.get());
                                          draw(context.get());
                                      }
                                      // Emits the page and starts a blank one; without it,
                                      // successive pages would be drawn on top of each other.
                                      cairo_show_page(context.get());
                                  });
    }
    // Finishing writes the rest of the PDF through the callback, so bytes is complete only after
    // this call. The status is read afterwards to include errors from those last writes.
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::invalid_argument("The PDF context could not be created.");
    return bytes;
}

std::optional<std::string> TMBDocumentURL(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path).toString().toStdString();
}

// The full rectangle is the whole sheet with its margins, which are returned separately; both are
// asked for in points.
TMBOutputPage TMBPrinterPage(const QPrinter& printer)
{
    const QPageLayout layout = printer.pageLayout();
    return {.paper = layout.fullRect(QPageLayout::Point).size(), .margins = layout.margins(QPageLayout::Point)};
}

// Returns nullopt on success and a sentence for the writer on failure. The PDF is first loaded and
// its pages counted, so unreadable or empty output creates neither a file nor a print job.
std::optional<QString> TMBPrintPDF(const QByteArray& pdf, QPrinter& printer)
{
    QPdfDocument document;
    if (!loadPDF(document, pdf) || document.pageCount() == 0)
        return QStringLiteral("A chapter produced no PDF pages.");
    // The print system takes the PDF as it is, so text stays text and its fonts stay embedded: "Print to
    // File" writes it, and a printer receives it through CUPS's lp, which reads PDF.
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        // QSaveFile writes beside the target and replaces it only in commit(), so a failed write
        // leaves an existing file as it was.
        QSaveFile file(printer.outputFileName());
        if (printer.outputFileName().isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() ||
            !file.commit())
            return QStringLiteral("The PDF could not be written.");
        return std::nullopt;
    }
    // Has to stay in scope until lp has ended, because the file is removed when this object is
    // destroyed.
    QTemporaryFile file;
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        return QStringLiteral("The printer could not be opened.");
    QStringList arguments{QStringLiteral("-d"), printer.printerName(), QStringLiteral("-n"),
                          QString::number(std::max(1, printer.copyCount()))};
    // A first page of 0 means that no range was chosen, and the option is left out. Pages 2 to 5
    // become "-P 2-5".
    if (printer.fromPage() > 0)
        arguments << QStringLiteral("-P") << QStringLiteral("%1-%2").arg(printer.fromPage()).arg(printer.toPage());
    // The double dash ends the options, so the file name cannot be taken for one. Arguments go to
    // lp as a list without a shell, so spaces in the title or printer name need no quoting.
    arguments << QStringLiteral("-t") << printer.docName() << QStringLiteral("--") << file.fileName();
    QProcess lp;
    lp.start(QStringLiteral("lp"), arguments);
    // Blocks the calling thread until lp exits or the timeout passes; a program that cannot be
    // started fails here too. Success means the job was accepted, not that it has been printed.
    if (!lp.waitForFinished(printSubmissionTimeoutMs) || lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0)
        return QStringLiteral("The print system did not take the document.");
    return std::nullopt;
}

// Builds an empty window: no page is shown until refreshPreview() succeeds. The button and the
// scroll area are children of this widget, so Qt deletes them with it.
TMBWritingPreviewController::TMBWritingPreviewController(const QString& title, Refresh refresh,
                                                         std::function<void(const QString&)> presentFailure)
    : QWidget(nullptr, Qt::Window),
      refresh_(std::move(refresh)),
      presentFailure_(std::move(presentFailure)),
      refreshButton_(new QPushButton(QStringLiteral("Refresh"), this)),
      scroll_(new QScrollArea(this))
{
    setWindowTitle(title + QStringLiteral(" — Preview snapshot"));
    resize(previewWidth, previewHeight);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With the bar always present, the viewport's width does not depend on the page's height, so
    // laying out a longer page cannot change the width it was laid out for.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setWidgetResizable(false);
    // The page is laid out again whenever the visible width changes.
    scroll_->viewport()->installEventFilter(this);
    connect(refreshButton_, &QPushButton::clicked, this, [this] {
        if (const std::optional<QString> failure = refreshPreview(); failure && presentFailure_)
            presentFailure_(*failure);
    });
    place();
}

TMBWritingPreviewController::~TMBWritingPreviewController() = default;

// Returns the failure as a sentence and leaves presenting it to the caller, as the button's
// handler does. If refresh_ throws, the replacement is never reached and the previous snapshot
// stays on screen.
std::optional<QString> TMBWritingPreviewController::refreshPreview()
{
    try {
        replaceOutputView(refresh_());
    } catch (const std::exception& refusal) {
        return QString::fromUtf8(refusal.what());
    }
    return std::nullopt;
}

TMBWritingOutputView* TMBWritingPreviewController::outputView() const
{
    return dynamic_cast<TMBWritingOutputView*>(scroll_->widget());
}

void TMBWritingPreviewController::replaceOutputView(std::unique_ptr<TMBWritingOutputView> view)
{
    if (!view)
        return;
    // takeWidget() gives up ownership, so the old view is deleted here; deleting null on the first
    // refresh does nothing. The scroll area then owns the new view, which is why it is released
    // from its unique_ptr.
    delete scroll_->takeWidget();
    scroll_->setWidget(view.release());
    // A window already on screen shows the new snapshot at its own width at once.
    if (scroll_->viewport()->isVisible())
        prepareAtViewportWidth();
}

// There is no layout manager, so the children are placed by hand. Resizing the scroll area resizes
// its viewport, and the event filter then lays out the page again.
void TMBWritingPreviewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

bool TMBWritingPreviewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize)
        prepareAtViewportWidth();
    // Hands the event on, so the viewport still processes its own resize.
    return QWidget::eventFilter(watched, event);
}

// The button keeps its distance to the top; the page takes the rest with a 24-point border.
void TMBWritingPreviewController::place()
{
    refreshButton_->setGeometry(12, 12, 90, 24);
    // At 760 by 640 the scroll area is 712 by 572 and ends 24 short of the right and bottom edges.
    // The lower limit of 1 keeps the size positive in a very small window.
    scroll_->setGeometry(24, 44, std::max(1, width() - 48), std::max(1, height() - 68));
}

void TMBWritingPreviewController::prepareAtViewportWidth()
{
    TMBWritingOutputView* view = outputView();
    if (!view)
        return;
    QString failure;
    // A layout failure reaches the writer only through this callback; when none was given, it is
    // dropped.
    if (!view->prepareAtWidth(scroll_->viewport()->width(), &failure) && presentFailure_)
        presentFailure_(failure);
}

} // namespace TMB
