// The chapter pages of the PDF: the session prepared as output layouts at the printable width, one
// stretch of the chapter after another, blocks too large for the page scaled alone, the printed flow cut
// into page slices by the print-band loop, and each slice handed out as a drawing through the one drawing
// path of the writing page, so the assembly draws it under its running head and footer as soon as it is
// made.

#include "TMBCore/publish/ChapterPagination.h"

#include "TMBCore/layout/TMBPresentationDrawing.h"
#include "TMBCore/publish/ChapterStretches.h"
#include "TMBCore/publish/PrintLinks.h"
#include "TMBCore/publish/PrintScaling.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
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
// head and footer.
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

// The marks that start on a page slice, moved to page coordinates. A mark at the page break starts the
// later page, also when the slice's place in a stretch is a rounding error off the break.
TMBPageMarks marksOn(const TMBPrintLinks& marks, TMBPrintSlice printed, double margin)
{
    constexpr double rounding = 1e-6;
    const TMBPrintSlice slice{printed.begin - rounding, printed.end - rounding};
    TMBPageMarks page;
    auto link = std::lower_bound(marks.links.begin(), marks.links.end(), slice.begin,
                                 [](const TMBPrintLink& candidate, double y) { return candidate.area.y < y; });
    for (; link != marks.links.end() && link->area.y < slice.end; ++link) {
        page.links.push_back(*link);
        page.links.back().area.x += margin;
        page.links.back().area.y += margin - printed.begin;
    }
    auto heading = std::lower_bound(marks.headings.begin(), marks.headings.end(), slice.begin,
                                    [](const TMBPrintHeading& candidate, double y) { return candidate.y < y; });
    for (; heading != marks.headings.end() && heading->y < slice.end; ++heading)
        page.headings.push_back({heading->x + margin, heading->y + margin - printed.begin, heading->slug});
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

// Stretches of about this many units are laid out one after another: enough text for many pages, so
// that a stretch's first and last pages rarely share a page with a third stretch.
constexpr std::uint64_t stretchUnits = 128 * 1024;

// A stretch of the chapter laid out and placed in the printed chapter from `offset` down.
struct LaidStretch {
    std::unique_ptr<const TMBLoftraSession> owned; // null when the stretch is the whole session
    TMBOutputLayout layout;
    TMBPrintedFlow flow;
    std::shared_ptr<const TMBWritingPresentation> presentation;
    std::vector<TMBFlowRect> withheld;
    TMBPrintLinks marks;
    double offset = 0;
    double contentEnd = 0; // where the next stretch's blocks begin, the block gap above

    double end() const { return offset + flow.printedLength(); }
};

struct PrintedLayout {
    const std::optional<TMBPublishStyle>& style;
    const TMBPrintPage& page;
    double labelReach = 0;
    double printableWidth = 0;
    double printableHeight = 0;
    Graphics::SystemColors colors = Graphics::defaultSystemColors();

    // Lays out `laid`, which `owned` holds when the stretch is a part of the chapter.
    LaidStretch lay(const TMBLoftraSession& laid, std::unique_ptr<const TMBLoftraSession> owned,
                    const std::vector<TMBHeadingAnchor>& anchors, double offset) const
    {
        TMBOutputLayout layout = TMBPrepareOutputLayout(
            laid, page.documentURL, style, printableWidth,
            {.colors = colors, .images = page.pictures ? page.pictures : std::make_shared<TMBLocalImageLoader>()},
            labelReach);
        TMBPrintedFlow flow(TMBBlocksToScale(layout, printableWidth, printableHeight), layout.height);
        std::vector<TMBFlowRect> withheld;
        auto presentation = withPicturesFrom(layout.presentation, page.imageFolder, withheld);
        TMBPrintLinks marks = printedMarks(TMBPrintLinksOf(laid, *presentation, anchors), flow);
        const double contentEnd = offset + flow.printedY(*layout.presentation->frame.contentHeight);
        return {std::move(owned),    std::move(layout), std::move(flow), std::move(presentation),
                std::move(withheld), std::move(marks),  offset,          contentEnd};
    }
};

// The bands of the stretches from `top` of the printed chapter down, moved up by `top`, printed as the
// stretches print them.
void bandsFrom(const std::deque<LaidStretch>& stretches, double top, std::vector<TMBPrintBand>& bands,
               std::vector<TMBPrintBand>& keep)
{
    const auto add = [top](std::vector<TMBPrintBand>& into, const LaidStretch& stretch, const TMBPrintBand& band) {
        TMBPrintBand printed = stretch.flow.printedBand(band);
        printed.y += stretch.offset - top;
        if (printed.y + printed.height <= 0)
            return;
        if (printed.y < 0) {
            printed.height += printed.y;
            printed.y = 0;
        }
        into.push_back(printed);
    };
    for (const LaidStretch& stretch : stretches) {
        for (const TMBPrintBand& band : stretch.layout.printBands)
            add(bands, stretch, band);
        for (const TMBPrintBand& band : stretch.layout.keepBands)
            add(keep, stretch, band);
    }
}

// A chapter cut into stretches, with its text and the anchors of its headings named across the whole
// chapter (a heading repeated in a later stretch takes its counter): all that laying the stretches out
// reads of the chapter's parse, which can be let go before they are.
struct ChapterCut {
    std::vector<TMBSlice> stretches;
    std::u16string text; // the chapter's text, when it is cut in more than one stretch
    std::vector<TMBHeadingAnchor> anchors;
};

ChapterCut cut(const TMBLoftraSession& session, std::uint64_t units)
{
    ChapterCut chapter{.stretches = TMBChapterStretches(session, units),
                       .text = {},
                       .anchors =
                           TMBHeadingSlugs(session.buffer.text->view(), *session.parseResult(), TMBDialect::writing)};
    if (chapter.stretches.size() > 1) {
        std::u16string scratch;
        chapter.text = session.parsedText()->slice(0, session.parsedText()->size(), scratch);
    }
    return chapter;
}

// The pages, with footnote labels reaching `labelReach` points into the left margin. A long chapter is laid
// out in stretches, one after another: a stretch's pages go out as soon as it is laid out but for its last,
// which the next stretch fills up, and a stretch is let go once its last page is out. `whole` is the
// chapter's session, laid out itself when the chapter is one stretch.
void paginate(const TMBLoftraSession* whole, const ChapterCut& chapter, const std::optional<TMBPublishStyle>& style,
              const TMBPrintPage& page, double labelReach, const TMBPageSink& sink)
{
    const double printableHeight = page.height - 2 * page.margin;
    const double printableWidth = page.width - 2 * page.margin;
    if (!(printableHeight > 0))
        throw std::invalid_argument("The printable page height is empty.");
    if (!(printableWidth > 0))
        throw std::invalid_argument("The printable page width is empty.");

    const PrintedLayout printed{style, page, labelReach, printableWidth, printableHeight};
    TMBPresentationStyle drawing = TMBDefaultPresentationStyle(printed.colors);
    drawing.drawCaret = false;

    std::deque<LaidStretch> alive;
    std::size_t pages = 0;
    const auto print = [&](TMBPrintSlice slice) {
        TMBPageMarks marks;
        for (const LaidStretch& stretch : alive) {
            if (stretch.offset >= slice.end || stretch.end() <= slice.begin)
                continue;
            const TMBPageMarks own =
                marksOn(stretch.marks, {slice.begin - stretch.offset, slice.end - stretch.offset}, page.margin);
            marks.links.insert(marks.links.end(), own.links.begin(), own.links.end());
            marks.headings.insert(marks.headings.end(), own.headings.begin(), own.headings.end());
        }
        sink(
            [&](cairo_t* context) {
                for (const LaidStretch& stretch : alive)
                    if (stretch.offset < slice.end && stretch.end() > slice.begin)
                        drawSlice(context, *stretch.presentation, drawing, stretch.withheld, stretch.flow,
                                  {slice.begin - stretch.offset, slice.end - stretch.offset}, page.margin,
                                  printableWidth);
            },
            marks);
        ++pages;
    };

    const std::vector<TMBSlice>& stretches = chapter.stretches;
    auto nextAnchor = chapter.anchors.begin();
    double pageTop = 0; // where the page not yet printed begins
    double offset = 0;
    for (std::size_t index = 0; index < stretches.size(); ++index) {
        const TMBSlice range = stretches[index];
        std::unique_ptr<const TMBLoftraSession> owned;
        if (stretches.size() > 1)
            owned = std::make_unique<const TMBLoftraSession>(chapter.text.substr(range.begin, range.end - range.begin));
        std::vector<TMBHeadingAnchor> anchors;
        for (; nextAnchor != chapter.anchors.end() && nextAnchor->source.begin < range.end; ++nextAnchor)
            anchors.push_back(
                {{nextAnchor->source.begin - range.begin, nextAnchor->source.end - range.begin}, nextAnchor->slug});
        const TMBLoftraSession& laid = owned ? *owned : *whole;
        alive.push_back(printed.lay(laid, std::move(owned), anchors, offset));
        offset = alive.back().contentEnd + TMBOutputFlow::gap;

        std::vector<TMBPrintBand> bands;
        std::vector<TMBPrintBand> keep;
        bandsFrom(alive, pageTop, bands, keep);
        std::vector<TMBPrintSlice> slices =
            TMBPrintSlices(bands, TMBPrintAxis::vertical, alive.back().end() - pageTop, printableHeight, keep);
        const bool last = index + 1 == stretches.size();
        const TMBPrintSlice rest = slices.back();
        if (!last)
            slices.pop_back();
        for (const TMBPrintSlice& slice : withContent(slices, bands))
            print({pageTop + slice.begin, pageTop + slice.end});
        if (last) {
            if (pages == 0)
                print({pageTop + slices.front().begin, pageTop + slices.front().end});
            break;
        }
        pageTop += rest.begin;
        while (!alive.empty() && alive.front().end() <= pageTop)
            alive.pop_front();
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
    paginate(&session, cut(session, std::numeric_limits<std::uint64_t>::max()), style, page, page.margin, sink);
}

// A publication's notes begin with their own number (the chapter source puts it there), so no label stands
// beside them in the margin.
void TMBPaginateChapter(const TMBLoftraSession& session, const TMBPublishSettings& settings, const TMBPrintPage& page,
                        const TMBPageSink& sink)
{
    paginate(&session, cut(session, stretchUnits), TMBPublishStyleOf(settings), page, 0, sink);
}

void TMBPaginateChapter(std::u16string source, const TMBPublishSettings& settings, const TMBPrintPage& page,
                        const TMBPageSink& sink)
{
    auto session = std::make_unique<const TMBLoftraSession>(std::move(source));
    const ChapterCut chapter = cut(*session, stretchUnits);
    if (chapter.stretches.size() > 1)
        session.reset(); // each stretch parses its own text
    paginate(session.get(), chapter, TMBPublishStyleOf(settings), page, 0, sink);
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
