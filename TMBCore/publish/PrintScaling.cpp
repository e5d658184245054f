// Scaling single blocks for print: which blocks exceed the printed page, and the map from flow
// positions to printed positions once they are scaled.

#include "TMBCore/publish/PrintScaling.h"

#include <algorithm>
#include <cmath>

namespace TMB::Loftra {

namespace {

// Less than this beyond the page is rounding, not a block too large.
constexpr double tolerance = 0.5;
// A block's outline is stroked across its edges; the scaled stretch takes in that much beyond them, so
// that no sliver of the outline is printed at full width above or below the block.
constexpr double outlineOverhang = 1;

double middle(const TMBPrintBand& band)
{
    return band.y + band.height / 2;
}

} // namespace

std::vector<TMBScaledBlock> TMBBlocksToScale(const TMBOutputLayout& page, double width, double height)
{
    std::vector<TMBScaledBlock> blocks;
    if (!page.presentation || !(width > 0) || !(height > 0))
        return blocks;
    std::vector<const TMBPrintBand*> bands;
    bands.reserve(page.printBands.size());
    for (const TMBPrintBand& band : page.printBands)
        bands.push_back(&band);
    std::sort(bands.begin(), bands.end(),
              [](const TMBPrintBand* a, const TMBPrintBand* b) { return middle(*a) < middle(*b); });
    // The flow stands as far in from the right edge of the printable width as from its left.
    const double right = std::min(width - TMBOutputFlow::originX, page.flowWidth + TMBOutputFlow::originX);

    for (const TMBPlacedFlowItem& item : page.presentation->frame.items) {
        if (!item.origin || !item.height)
            continue;
        const double top = item.origin->y;
        const double bottom = top + *item.height;
        const double left = item.origin->x;
        const auto first = std::lower_bound(bands.begin(), bands.end(), top,
                                            [](const TMBPrintBand* band, double y) { return middle(*band) < y; });
        double extent = item.table && item.table->width ? left + *item.table->width : left;
        std::vector<TMBPrintBand> own;
        for (auto band = first; band != bands.end() && middle(**band) < bottom; ++band) {
            // Bars and marks of the containers around the block stand left of it and are not its own.
            if ((*band)->x + (*band)->width <= left)
                continue;
            own.push_back(**band);
            extent = std::max(extent, (*band)->x + (*band)->width);
        }
        double scale = 1;
        if (extent > right + tolerance && right > left)
            scale = (right - left) / (extent - left);
        const double tallest = TMBLongestPrintGroup(own, TMBPrintAxis::vertical);
        if (tallest > height + tolerance)
            scale = std::min(scale, height / tallest);
        if (scale < 1 && bottom > top)
            blocks.push_back(
                {.top = top - outlineOverhang, .bottom = bottom + outlineOverhang, .left = left, .scale = scale});
    }
    return blocks;
}

TMBPrintedFlow::TMBPrintedFlow(std::vector<TMBScaledBlock> blocks, double length)
{
    double source = 0;
    double printed = 0;
    const auto add = [&](double bottom, double left, double scale) {
        if (bottom <= source)
            return;
        pieces_.push_back(
            {.sourceTop = source, .sourceBottom = bottom, .printedTop = printed, .left = left, .scale = scale});
        printed = pieces_.back().printedBottom();
        source = bottom;
    };
    for (const TMBScaledBlock& block : blocks) {
        if (block.top < source)
            continue; // overlapping blocks do not occur in a flow; the first one wins
        add(block.top, 0, 1);
        add(block.bottom, block.left, block.scale);
    }
    add(std::max(length, source), 0, 1);
    if (pieces_.empty())
        pieces_.push_back({});
}

const TMBPrintedPiece& TMBPrintedFlow::pieceAt(double sourceY) const
{
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), sourceY,
                                        [](double y, const TMBPrintedPiece& piece) { return y < piece.sourceTop; });
    return after == pieces_.begin() ? pieces_.front() : *std::prev(after);
}

double TMBPrintedFlow::printedY(double sourceY) const
{
    const TMBPrintedPiece& piece = pieceAt(sourceY);
    return piece.printedTop + (sourceY - piece.sourceTop) * piece.scale;
}

TMBPrintBand TMBPrintedFlow::printedBand(const TMBPrintBand& band) const
{
    const double top = printedY(band.y);
    const double bottom = printedY(band.y + band.height);
    const TMBPrintedPiece& piece = pieceAt(middle(band));
    if (piece.scale == 1 || band.x + band.width <= piece.left)
        return {band.x, top, band.width, bottom - top};
    return {piece.left + (band.x - piece.left) * piece.scale, top, band.width * piece.scale, bottom - top};
}

} // namespace TMB::Loftra
