// The publication's PDF: chapter pages from the paginator, replayed one by one into a cairo PDF
// surface after an optional cover and the contents pages, each under a running head and above a
// footer with the brand and the page number, with one outline entry per chapter. The dates and
// the identifier are then fixed so that they depend on the chapters, not on the time of the build.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/platform/text/TMBText.h"
#include "TMBCore/publish/PdfPageCanvas.h"
#include "TMBCore/publish/PdfReproducibility.h"
#include "TMBCore/publish/PublishImages.h"
#include "TMBCore/publish/PublishText.h"

#include <cairo-pdf.h>
#include <sys/stat.h>

#include <cmath>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

constexpr std::time_t defaultStamp = 946'684'800; // 2000-01-01T00:00:00Z
constexpr Graphics::Color black{0, 0, 0, 1};
constexpr Graphics::Color darkGray{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string isoDate(std::time_t stamp)
{
    std::tm parts{};
    gmtime_r(&stamp, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

} // namespace

std::time_t TMBPublishController::publicationStamp() const
{
    std::optional<std::time_t> newest;
    for (const TMBChapterRecord& chapter : chapters_) {
        struct stat status {};
        if (chapter.url && ::stat(chapter.url->c_str(), &status) == 0)
            newest = std::max(newest.value_or(status.st_mtime), status.st_mtime);
    }
    return newest.value_or(defaultStamp);
}

TMBPublishController::PDFResult TMBPublishController::buildPDF(std::time_t stamp)
{
    PDFResult result;
    const TMBPaperSize paper = TMBPaperSizeNamed(settings_.text("paper"));
    const double width = paper.width;
    const double height = paper.height;
    const double margin = settings_.number("margin").value_or(0);
    const TMBChapterPaginator paginate = paginator_ ? paginator_ : TMBChapterPaginator(TMBPaginateChapter);

    std::vector<std::vector<TMBRecordedPage>> chapterPages;
    const std::vector<TMBNumberedChapter> numbered = numberedChapters(TMBFootnoteGathering::atEnd);
    for (std::size_t position = 0; position < chapters_.size(); ++position) {
        const TMBChapterRecord& chapter = chapters_[position];
        const TMBLoftraSession session(sourceForChapter(chapter, numbered[position].source, TMBPublishOutput::pdf));
        std::vector<TMBRecordedPage> pages;
        try {
            pages = paginate(session, settings_,
                             {.width = width,
                              .height = height,
                              .margin = margin,
                              .imageFolder = temporaryFolder(),
                              .documentURL = std::nullopt,
                              .pictures = pictures_});
        } catch (const std::invalid_argument&) {
            throw;
        } catch (const std::exception&) {
            throw std::invalid_argument("A chapter could not be paginated.");
        }
        if (pages.empty())
            throw std::invalid_argument("A chapter produced no PDF pages.");
        result.chapterPages.push_back(pages.size());
        chapterPages.push_back(std::move(pages));
    }

    std::string drawn;
    Graphics::CairoSurfaceHandle surface(cairo_pdf_surface_create_for_stream(appendToString, &drawn, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw std::invalid_argument("The PDF context could not be created.");
    }
    const std::string date = isoDate(stamp);
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
    Graphics::CairoContextHandle context(cairo_create(surface.get()));
    TMBPDFPageCanvas canvas(context.get(), height);
    const Graphics::Color accent = settings_.accentOrBlack();
    const std::string brand = settings_.text("brand");
    const std::optional<Graphics::Image> logo = logoData_ ? TMBDecodeImage(*logoData_) : std::nullopt;

    const bool cover = settings_.text("preset") == "Proposal";
    const std::size_t linesPerPage = std::max<std::size_t>(1, std::size_t(std::floor((height - 140) / 24)));
    const std::size_t contentsPages = chapters_.size() < 2 ? 0 : (chapters_.size() + linesPerPage - 1) / linesPerPage;
    std::vector<std::size_t> firstPages;
    std::size_t next = (cover ? 1 : 0) + contentsPages + 1;
    for (const auto& pages : chapterPages) {
        firstPages.push_back(next);
        next += pages.size();
    }

    std::size_t counter = 0;
    const auto drawPage = [&](const std::function<void()>& content) {
        Graphics::CairoStateGuard state(context.get());
        canvas.fill({0, 0, width, height}, {1, 1, 1, 1});
        content();
        ++counter;
        canvas.fill({margin, 30, width - 2 * margin, 1}, accent);
        canvas.text(brand, {margin, 12, width - 2 * margin - 70, 14}, 9, Text::FontWeight::regular, accent);
        canvas.text(std::to_string(counter), {width - margin - 50, 12, 50, 14}, 9, Text::FontWeight::regular, accent);
        cairo_show_page(context.get());
    };

    if (cover) {
        drawPage([&] {
            canvas.fill({margin, height - 160, 56, 6}, accent);
            canvas.text(chapters_.front().title, {margin, height - 340, width - 2 * margin, 150}, 36,
                        Text::FontWeight::semibold, accent);
            canvas.text(brand, {margin, height - 385, width - 2 * margin, 30}, 16, Text::FontWeight::regular, darkGray);
            canvas.logo(logo, {margin, 100, 120, 60});
        });
    }
    for (std::size_t contentsPage = 0; contentsPage < contentsPages; ++contentsPage) {
        drawPage([&] {
            canvas.text("Contents", {margin, height - 95, width - 2 * margin, 35}, 24, Text::FontWeight::semibold,
                        accent);
            for (std::size_t line = 0; line < linesPerPage; ++line) {
                const std::size_t index = contentsPage * linesPerPage + line;
                if (index >= chapters_.size())
                    break;
                const double y = height - 132 - 24.0 * double(line);
                canvas.text(chapters_[index].title, {margin, y, width - 2 * margin - 45, 20}, 12,
                            Text::FontWeight::regular, black);
                canvas.text(std::to_string(firstPages[index]), {width - margin - 35, y, 35, 20}, 12,
                            Text::FontWeight::regular, accent);
            }
        });
    }
    for (std::size_t index = 0; index < chapterPages.size(); ++index) {
        for (const TMBRecordedPage& page : chapterPages[index]) {
            drawPage([&] {
                {
                    Graphics::CairoStateGuard state(context.get());
                    cairo_set_source_surface(context.get(), page.get(), 0, 0);
                    cairo_paint(context.get());
                }
                canvas.text(chapters_[index].title, {margin, height - 30, width - 2 * margin - 100, 16}, 9,
                            Text::FontWeight::semibold, accent);
                canvas.logo(logo, {width - margin - 64, height - 36, 64, 24});
            });
        }
    }
    for (std::size_t index = 0; index < chapters_.size(); ++index) {
        const std::string destination = "page=" + std::to_string(firstPages[index]);
        cairo_pdf_surface_add_outline(surface.get(), CAIRO_PDF_OUTLINE_ROOT,
                                      TMBToUTF8(TMBFromUTF8(chapters_[index].title)).c_str(), destination.c_str(),
                                      cairo_pdf_outline_flags_t(0));
    }
    context.reset();
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw std::invalid_argument("The PDF context could not be created.");
    }
    surface.reset();

    TMBReproduciblePDF reproducible = TMBMakePDFReproducible(drawn, stamp);
    result.pdf = std::move(reproducible.bytes);
    result.notice = std::move(reproducible.notice);
    result.pages = counter;
    return result;
}

} // namespace TMB::Loftra
