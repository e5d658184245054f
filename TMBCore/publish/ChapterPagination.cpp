// The chapter pages of the PDF: the session prepared as an output layout at the printable width, blocks
// too large for the page scaled alone, the printed flow cut into page slices by the print-band loop, and
// each slice handed out as a drawing through the one drawing path of the writing page, so the assembly
// draws it under its running head and footer as soon as it is made.

#include "TMBCore/publish/ChapterPagination.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"
#include "TMBCore/publish/PrintLinks.h"
#include "TMBCore/publish/PrintScaling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

constexpr const char* typographyRefusal = "Publish typography is outside supported bounds";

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
                                                               const std::optional<std::filesystem::path>& folder,
                                                               std::vector<TMBFlowRect>& withheld)
{
    if (!folder)
        return shown;
    const auto& assets = shown->frame.assets;
    const bool foreign = std::any_of(assets.begin(), assets.end(), [&folder](const TMBPreparedFlowAsset& asset) {
        return asset.filePath && asset.image && !insideFolder(*asset.filePath, *folder);
    });
    if (!foreign)
        return shown;
    auto copy = std::make_shared<TMBWritingPresentation>(*shown);
    for (TMBPreparedFlowAsset& asset : copy->frame.assets)
        if (asset.filePath && asset.image && !insideFolder(*asset.filePath, *folder))
            asset.image.reset();
    for (const TMBFlowAssetPlacement& placement : copy->frame.assetPlacements) {
        const TMBPreparedFlowAsset& asset = copy->frame.assets.at(placement.assetIndex);
        if (asset.filePath && !asset.image)
            withheld.push_back({placement.x, placement.y, placement.width, placement.height});
    }
    return copy;
}

// The slices that print something: a slice with no band on it would be a page with only its running
// head and footer. An empty chapter still gets its one page.
std::vector<TMBPrintSlice> withContent(std::vector<TMBPrintSlice> slices, const std::vector<TMBPrintBand>& bands)
{
    std::vector<bool> used(slices.size(), false);
    for (const TMBPrintBand& band : bands) {
        auto slice = std::upper_bound(slices.begin(), slices.end(), band.y,
                                      [](double y, const TMBPrintSlice& candidate) { return y < candidate.begin; });
        if (slice != slices.begin())
            --slice;
        for (; slice != slices.end() && slice->begin < band.y + band.height; ++slice)
            used[std::size_t(slice - slices.begin())] = true;
    }
    std::vector<TMBPrintSlice> kept;
    for (std::size_t index = 0; index < slices.size(); ++index)
        if (used[index])
            kept.push_back(slices[index]);
    if (kept.empty())
        kept.push_back(slices.front());
    return kept;
}

// Draws one page slice of the printed flow: x from the printable left edge, y from the slice's top, both
// offset by the margin. Everything stays within the printable width but footnote labels, which stand in
// the left margin. What stands left of a scaled block (container bars and marks) only shortens; the block
// itself shrinks about its top left corner.
void drawSlice(cairo_t* cr, const TMBWritingPresentation& presentation, const TMBPresentationStyle& style,
               const std::vector<TMBFlowRect>& withheld, const TMBPrintedFlow& flow, TMBPrintSlice slice, double margin,
               double printableWidth)
{
    const auto draw = [&](TMBFlowRect clip) {
        TMBDrawWritingPresentation(cr, presentation, style, clip);
        for (const TMBFlowRect& box : withheld) {
            cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, box.x + 0.5, box.y + 0.5, std::max(box.width - 1, 0.0), std::max(box.height - 1, 0.0));
            cairo_stroke(cr);
        }
    };
    Graphics::CairoStateGuard page(cr);
    cairo_translate(cr, margin, margin - slice.begin);
    for (const TMBPrintedPiece& piece : flow.pieces()) {
        const double top = std::max(slice.begin, piece.printedTop);
        const double bottom = std::min(slice.end, piece.printedBottom());
        if (bottom <= top)
            continue;
        const double sourceTop = piece.sourceTop + (top - piece.printedTop) / piece.scale;
        const double sourceHeight = (bottom - top) / piece.scale;
        const double left = piece.scale == 1 ? 0 : piece.left;
        if (piece.scale != 1) {
            Graphics::CairoStateGuard state(cr);
            cairo_rectangle(cr, 0, top, left, bottom - top);
            cairo_clip(cr);
            cairo_translate(cr, 0, piece.printedTop);
            cairo_scale(cr, 1, piece.scale);
            cairo_translate(cr, 0, -piece.sourceTop);
            draw({0, sourceTop, left, sourceHeight});
        }
        Graphics::CairoStateGuard state(cr);
        // Footnote labels of a block printed at its size stand in the page's left margin.
        const double reach = piece.scale == 1 ? margin : 0;
        const double printedWidth = printableWidth - left + reach;
        cairo_rectangle(cr, left - reach, top, printedWidth, bottom - top);
        cairo_clip(cr);
        cairo_translate(cr, left, piece.printedTop);
        cairo_scale(cr, piece.scale, piece.scale);
        cairo_translate(cr, -left, -piece.sourceTop);
        draw({left - reach, sourceTop, printedWidth / piece.scale, sourceHeight});
    }
}

// The marks of the flow where they are printed, each list in printed order.
TMBPrintLinks printedMarks(TMBPrintLinks marks, const TMBPrintedFlow& flow)
{
    for (TMBPrintLink& link : marks.links)
        link.area = flow.printedBand(link.area);
    for (TMBPrintHeading& heading : marks.headings)
        heading.y = flow.printedY(heading.y);
    std::stable_sort(marks.links.begin(), marks.links.end(),
                     [](const TMBPrintLink& a, const TMBPrintLink& b) { return a.area.y < b.area.y; });
    std::stable_sort(marks.headings.begin(), marks.headings.end(),
                     [](const TMBPrintHeading& a, const TMBPrintHeading& b) { return a.y < b.y; });
    return marks;
}

// The marks that start on a page slice, moved to page coordinates.
TMBPageMarks marksOn(const TMBPrintLinks& marks, TMBPrintSlice slice, double margin)
{
    TMBPageMarks page;
    auto link = std::lower_bound(marks.links.begin(), marks.links.end(), slice.begin,
                                 [](const TMBPrintLink& candidate, double y) { return candidate.area.y < y; });
    for (; link != marks.links.end() && link->area.y < slice.end; ++link) {
        page.links.push_back(*link);
        page.links.back().area.x += margin;
        page.links.back().area.y += margin - slice.begin;
    }
    auto heading = std::lower_bound(marks.headings.begin(), marks.headings.end(), slice.begin,
                                    [](const TMBPrintHeading& candidate, double y) { return candidate.y < y; });
    for (; heading != marks.headings.end() && heading->y < slice.end; ++heading)
        page.headings.push_back({heading->x + margin, heading->y + margin - slice.begin, heading->slug});
    return page;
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

namespace {

// The pages, with footnote labels reaching `labelReach` points into the left margin.
void paginate(const TMBLoftraSession& session, const std::optional<TMBPublishStyle>& style, const TMBPrintPage& page,
              double labelReach, const TMBPageSink& sink)
{
    const double printableHeight = page.height - 2 * page.margin;
    const double printableWidth = page.width - 2 * page.margin;
    if (!(printableHeight > 0))
        throw std::invalid_argument("The printable page height is empty.");
    if (!(printableWidth > 0))
        throw std::invalid_argument("The printable page width is empty.");

    const Graphics::SystemColors colors = Graphics::defaultSystemColors();
    const TMBOutputLayout layout =
        TMBPrepareOutputLayout(session, page.documentURL, style, printableWidth,
                               {.colors = colors,
                                .images = page.pictures ? page.pictures : std::make_shared<TMBLocalImageLoader>()},
                               labelReach);
    const TMBPrintedFlow flow(TMBBlocksToScale(layout, printableWidth, printableHeight), layout.height);
    std::vector<TMBPrintBand> bands;
    bands.reserve(layout.printBands.size());
    for (const TMBPrintBand& band : layout.printBands)
        bands.push_back(flow.printedBand(band));
    std::vector<TMBPrintBand> keep;
    keep.reserve(layout.keepBands.size());
    for (const TMBPrintBand& band : layout.keepBands)
        keep.push_back(flow.printedBand(band));

    std::vector<TMBFlowRect> withheld;
    const std::shared_ptr<const TMBWritingPresentation> presentation =
        withPicturesFrom(layout.presentation, page.imageFolder, withheld);
    TMBPresentationStyle drawing = TMBDefaultPresentationStyle(colors);
    drawing.drawCaret = false;

    const TMBPrintLinks marks = printedMarks(TMBPrintLinksOf(session, *presentation), flow);
    for (const TMBPrintSlice& slice :
         withContent(TMBPrintSlices(bands, TMBPrintAxis::vertical, flow.printedLength(), printableHeight, keep), bands)) {
        sink(
            [&](cairo_t* context) {
                drawSlice(context, *presentation, drawing, withheld, flow, slice, page.margin, printableWidth);
            },
            marksOn(marks, slice, page.margin));
    }
}

std::vector<TMBRecordedPage> recorded(const TMBPrintPage& page, const std::function<void(const TMBPageSink&)>& paginate)
{
    std::vector<TMBRecordedPage> pages;
    paginate([&](const TMBPageDrawing& draw, const TMBPageMarks&) {
        const cairo_rectangle_t extents{0, 0, page.width, page.height};
        TMBRecordedPage surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents),
                                Graphics::CairoReleaser{});
        const Graphics::CairoContextHandle context(cairo_create(surface.get()));
        draw(context.get());
        pages.push_back(std::move(surface));
    });
    return pages;
}

} // namespace

void TMBPaginateOutput(const TMBLoftraSession& session, const std::optional<TMBPublishStyle>& style,
                       const TMBPrintPage& page, const TMBPageSink& sink)
{
    paginate(session, style, page, page.margin, sink);
}

void TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings, const TMBPrintPage& page,
                        const TMBPageSink& sink)
{
    // A publication's notes begin with their own number (the chapter source puts it there), so no label
    // stands beside them in the margin.
    paginate(session, TMBPublishStyleOf(settings), page, 0, sink);
}

std::vector<TMBRecordedPage> TMBPaginateOutput(const TMBLoftraSession& session,
                                               const std::optional<TMBPublishStyle>& style, const TMBPrintPage& page)
{
    return recorded(page, [&](const TMBPageSink& sink) { TMBPaginateOutput(session, style, page, sink); });
}

std::vector<TMBRecordedPage> TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings,
                                                const TMBPrintPage& page)
{
    return recorded(page, [&](const TMBPageSink& sink) { TMBPaginateChapter(session, settings, page, sink); });
}

} // namespace TMB::Loftra
