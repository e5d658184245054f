// The chapter pages of the PDF: the session prepared as an output layout at the printable width, cut
// into page slices by the print-band loop, and each slice recorded (not drawn) through the one drawing
// path of the writing page, so the assembly can replay it under its running head and footer.

#include "TMBCore/publish/ChapterPagination.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

constexpr const char* typographyRefusal = "Publish typography is outside supported bounds";
constexpr double smallestReadableBody = 8;
constexpr double writingBody = 15;
constexpr double focusBody = 16;

bool insideFolder(const std::string& file, const std::filesystem::path& folder)
{
    if (folder.empty())
        return false;
    const std::filesystem::path path = std::filesystem::path(file).lexically_normal();
    const std::string prefix = folder.lexically_normal().string() + "/";
    return path.string().rfind(prefix, 0) == 0;
}

// Pictures come only from the publication's own copies: any other picture the layout found keeps its
// place on the page but is not shown.
std::shared_ptr<const TMBWritingPresentation> withPicturesFrom(std::shared_ptr<const TMBWritingPresentation> shown,
                                                               const std::filesystem::path& folder,
                                                               std::vector<TMBFlowRect>& withheld)
{
    const auto& assets = shown->frame.assets;
    const bool foreign = std::any_of(assets.begin(), assets.end(), [&folder](const TMBPreparedFlowAsset& asset) {
        return asset.filePath && asset.image && !insideFolder(*asset.filePath, folder);
    });
    if (!foreign)
        return shown;
    auto copy = std::make_shared<TMBWritingPresentation>(*shown);
    for (TMBPreparedFlowAsset& asset : copy->frame.assets)
        if (asset.filePath && asset.image && !insideFolder(*asset.filePath, folder))
            asset.image.reset();
    for (const TMBFlowAssetPlacement& placement : copy->frame.assetPlacements) {
        const TMBPreparedFlowAsset& asset = copy->frame.assets.at(placement.assetIndex);
        if (asset.filePath && !asset.image)
            withheld.push_back({placement.x, placement.y, placement.width, placement.height});
    }
    return copy;
}

} // namespace

TMBPublishStyle TMBPublishStyleOf(const TMBPublishSettings& settings)
{
    const auto inside = [](std::optional<double> value, double low, double high) {
        return value && std::isfinite(*value) && *value >= low && *value <= high;
    };
    const auto body = settings.number("bodySize");
    const auto spacing = settings.number("lineSpacing");
    const auto scale = settings.number("headingScale");
    if (!inside(body, 8, 28) || !inside(spacing, 0, 20) || !inside(scale, 1, 3))
        throw std::invalid_argument(typographyRefusal);
    return {.bodySize = *body,
            .lineSpacing = *spacing,
            .headingScale = *scale,
            .serif = settings.text("fontFamily") == "Serif",
            .accent = settings.accentOrBlack()};
}

std::vector<TMBRecordedPage> TMBPaginateOutput(const TMBLoftraSession& session,
                                               const std::optional<TMBPublishStyle>& style, const TMBPrintPage& page)
{
    const double printableHeight = page.height - 2 * page.margin;
    const double printableWidth = page.width - 2 * page.margin;
    if (!(printableHeight > 0))
        throw std::invalid_argument("The printable page height is empty.");
    if (!(printableWidth > 0))
        throw std::invalid_argument("The printable page width is empty.");

    const Graphics::SystemColors colors = Graphics::defaultSystemColors();
    const TMBOutputLayout layout =
        TMBPrepareOutputLayout(session, std::nullopt, style, printableWidth,
                               {.colors = colors, .images = std::make_shared<TMBLocalImageLoader>()});

    // Scaled to the paper width while the body stays readable; otherwise wide content continues on
    // pages to the right.
    const double body = style ? style->bodySize : (session.mode == TMBWritingMode::focus ? focusBody : writingBody);
    const double scale = std::min(printableWidth / layout.width, 1.0);
    const bool fit = scale * body >= smallestReadableBody;
    const double used = fit ? scale : 1.0;
    if (!TMBPrintSizeFits(layout, printableWidth / used, printableHeight / used))
        throw std::invalid_argument(TMBPrintBandTooLargeSentence);

    std::vector<TMBFlowRect> withheld;
    const std::shared_ptr<const TMBWritingPresentation> presentation =
        withPicturesFrom(layout.presentation, page.imageFolder, withheld);
    TMBPresentationStyle drawing = TMBDefaultPresentationStyle(colors);
    drawing.drawCaret = false;

    const std::vector<TMBPrintSlice> rows =
        TMBPrintSlices(layout.printBands, TMBPrintAxis::vertical, layout.height, printableHeight / used);
    const std::vector<TMBPrintSlice> columns =
        fit ? std::vector<TMBPrintSlice>{{0, layout.width}}
            : TMBPrintSlices(layout.printBands, TMBPrintAxis::horizontal, layout.width, printableWidth);
    std::vector<TMBRecordedPage> pages;
    for (const TMBPrintSlice& row : rows) {
        for (const TMBPrintSlice& column : columns) {
            const cairo_rectangle_t extents{0, 0, page.width, page.height};
            TMBRecordedPage surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents),
                                    Graphics::CairoReleaser{});
            const Graphics::CairoContextHandle context(cairo_create(surface.get()));
            cairo_t* cr = context.get();
            cairo_translate(cr, page.margin, page.margin);
            cairo_scale(cr, used, used);
            cairo_translate(cr, -column.begin, -row.begin);
            const TMBFlowRect clip{column.begin, row.begin, column.end - column.begin, row.end - row.begin};
            cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
            cairo_clip(cr);
            TMBDrawWritingPresentation(cr, *presentation, drawing, clip);
            for (const TMBFlowRect& box : withheld) {
                cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
                cairo_set_line_width(cr, 1);
                cairo_rectangle(cr, box.x + 0.5, box.y + 0.5, std::max(box.width - 1, 0.0),
                                std::max(box.height - 1, 0.0));
                cairo_stroke(cr);
            }
            pages.push_back(std::move(surface));
        }
    }
    return pages;
}

std::vector<TMBRecordedPage> TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings,
                                                const TMBPrintPage& page)
{
    return TMBPaginateOutput(session, TMBPublishStyleOf(settings), page);
}

} // namespace TMB::Loftra
