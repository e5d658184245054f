// The publication's PDF: chapter pages from the paginator, replayed one by one into a cairo PDF
// surface after an optional cover and the contents pages, each under a running head and above a
// footer with the brand and the page number, with one outline entry per chapter. The dates and
// the identifier are then fixed so that they depend on the chapters, not on the time of the build.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/platform/text/TMBText.h"
#include "TMBCore/publish/PdfLinks.h"
#include "TMBCore/publish/PdfPageCanvas.h"
#include "TMBCore/publish/PdfReproducibility.h"
#include "TMBCore/publish/PublishImages.h"
#include "TMBCore/publish/PublishText.h"

#include <cairo-pdf.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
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
    const std::vector<TMBNumberedChapter> numbered = numberedChapters(TMBFootnoteGathering::atEnd);
    // Lays chapter `position` out and hands its pages to the sink one by one; returns how many there were.
    const auto paginate = [&](std::size_t position, const TMBPageSink& sink) {
        std::u16string source = sourceForChapter(chapters_[position], numbered[position].source, TMBPublishOutput::pdf);
        const TMBPrintPage page{.width = width,
                                .height = height,
                                .margin = margin,
                                .imageFolder = temporaryFolder(),
                                .documentURL = std::nullopt,
                                .pictures = pictures_};
        std::size_t pages = 0;
        const TMBPageSink counted = [&](const TMBPageDrawing& draw, const TMBPageMarks& marks) {
            ++pages;
            sink(draw, marks);
        };
        try {
            if (paginator_)
                paginator_(TMBLoftraSession(std::move(source)), settings_, page, counted);
            else
                TMBPaginateChapter(std::move(source), settings_, page, counted);
        } catch (const std::invalid_argument&) {
            throw;
        } catch (const std::exception&) {
            throw std::invalid_argument("A chapter could not be paginated.");
        }
        if (pages == 0)
            throw std::invalid_argument("A chapter produced no PDF pages.");
        return pages;
    };

    // The contents pages come first and give each chapter's first page, so with contents every chapter
    // but the last is laid out once to count its pages before anything is drawn. The drawing pass then
    // lays each chapter out again and writes its pages as they come: no more than one chapter's layout
    // and one page's drawing are held at a time.
    const bool cover = settings_.text("preset") == "Proposal";
    const std::size_t linesPerPage = std::max<std::size_t>(1, std::size_t(std::floor((height - 140) / 24)));
    const std::size_t contentsPages = chapters_.size() < 2 ? 0 : (chapters_.size() + linesPerPage - 1) / linesPerPage;
    std::vector<std::size_t> firstPages;
    std::size_t next = (cover ? 1 : 0) + contentsPages + 1;
    for (std::size_t position = 0; position < chapters_.size(); ++position) {
        firstPages.push_back(next);
        if (contentsPages > 0 && position + 1 < chapters_.size())
            next += paginate(position, [](const TMBPageDrawing&, const TMBPageMarks&) {});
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
    // The links of the chapter pages lead to places that may come later, so they are resolved once every
    // page is drawn.
    struct DrawnLink {
        std::size_t page = 0;
        std::size_t chapter = 0;
        TMBPrintLink link;
    };
    std::vector<DrawnLink> drawnLinks;
    std::map<std::pair<std::size_t, std::u16string>, TMBPDFPlace> headingPlaces;
    for (std::size_t index = 0; index < chapters_.size(); ++index) {
        const std::size_t first = counter + 1;
        const std::size_t pages = paginate(index, [&](const TMBPageDrawing& draw, const TMBPageMarks& marks) {
            for (const TMBPrintLink& link : marks.links)
                drawnLinks.push_back({counter, index, link});
            for (const TMBPrintHeading& heading : marks.headings)
                headingPlaces.try_emplace({index, heading.slug}, TMBPDFPlace{counter, heading.x, height - heading.y});
            drawPage([&] {
                {
                    Graphics::CairoStateGuard state(context.get());
                    draw(context.get());
                }
                canvas.text(chapters_[index].title, {margin, height - 30, width - 2 * margin - 100, 16}, 9,
                            Text::FontWeight::semibold, accent);
                canvas.logo(logo, {width - margin - 64, height - 36, 64, 24});
            });
        });
        // The contents pages promised this first page: a chapter laid out twice must come out the same.
        if (first != firstPages[index])
            throw std::invalid_argument("A chapter could not be paginated.");
        result.chapterPages.push_back(pages);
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

    // Where a link leads: a heading of its own or another chapter, the start of another chapter, or the web.
    const auto place = [&](std::size_t chapter,
                           const std::optional<std::string>& fragment) -> std::optional<TMBPDFPlace> {
        if (!fragment || fragment->empty())
            return TMBPDFPlace{firstPages[chapter] - 1, 0, height};
        const std::u16string written = TMBFromUTF8(*fragment);
        for (const std::u16string& slug : {written, TMBHeadingSlug(written)})
            if (const auto found = headingPlaces.find({chapter, slug}); found != headingPlaces.end())
                return found->second;
        return std::nullopt;
    };
    std::vector<TMBPDFLink> links;
    for (const DrawnLink& drawnLink : drawnLinks) {
        const std::u16string_view target = drawnLink.link.target;
        const auto resolved = TMBResolveDestination(target, chapters_[drawnLink.chapter].url);
        if (!resolved)
            continue;
        const TMBPrintBand& area = drawnLink.link.area;
        TMBPDFLink link{.page = drawnLink.page,
                        .area = {area.x, height - area.y - area.height, area.width, area.height},
                        .uri = std::nullopt,
                        .place = {}};
        std::optional<TMBPDFPlace> destination;
        if (target.starts_with(u"#")) {
            destination = place(drawnLink.chapter, resolved->fragment);
        } else if (resolved->file) {
            const std::string key = pathKey(*resolved->file);
            for (std::size_t other = 0; other < chapters_.size(); ++other)
                if (chapters_[other].url && pathKey(*chapters_[other].url) == key)
                    destination = place(other, resolved->fragment);
        } else if (resolved->scheme == "https" || resolved->scheme == "http" || resolved->scheme == "mailto") {
            link.uri = TMBToUTF8(target);
        }
        if (destination)
            link.place = *destination;
        if (link.uri || destination)
            links.push_back(std::move(link));
    }

    // The links go in after the dates and identifier are fixed, as an update that leaves those bytes alone.
    TMBReproduciblePDF reproducible = TMBMakePDFReproducible(drawn, stamp);
    result.pdf = TMBWithLinkAnnotations(std::move(reproducible.bytes), links);
    result.notice = std::move(reproducible.notice);
    result.pages = counter;
    return result;
}

} // namespace TMB::Loftra
