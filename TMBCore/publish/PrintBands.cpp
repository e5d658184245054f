// Print bands: the fit test over merged intervals, the page-break hook and the loop that asks it.

#include "TMBCore/publish/PrintBands.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace TMB::Loftra {

namespace {

std::pair<double, double> interval(const TMBPrintBand& band, TMBPrintAxis axis)
{
    return axis == TMBPrintAxis::horizontal ? std::pair{band.x, band.x + band.width}
                                            : std::pair{band.y, band.y + band.height};
}

} // namespace

double TMBLongestPrintGroup(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis)
{
    std::vector<std::pair<double, double>> intervals;
    intervals.reserve(bands.size());
    for (const TMBPrintBand& band : bands)
        intervals.push_back(interval(band, axis));
    std::sort(intervals.begin(), intervals.end());
    bool open = false;
    double groupStart = 0;
    double groupEnd = 0;
    double longest = 0;
    for (const auto& [start, end] : intervals) {
        if (!open || start >= groupEnd) {
            open = true;
            groupStart = start;
            groupEnd = end;
        } else {
            groupEnd = std::max(groupEnd, end);
        }
        longest = std::max(longest, groupEnd - groupStart);
    }
    return longest;
}

bool TMBPrintBandsFit(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis, double limit)
{
    return TMBLongestPrintGroup(bands, axis) <= limit;
}

double TMBAdjustPageBreak(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis, double top, double proposedBottom,
                          double limit, double extentEnd)
{
    const double t = std::isfinite(top) ? top : 0;
    const double b = std::isfinite(proposedBottom) && proposedBottom > t ? proposedBottom : std::max(t + 1, extentEnd);
    const double l = std::isfinite(limit) ? limit : t;
    double bottom = b;
    for (bool moved = true; moved;) {
        moved = false;
        for (const TMBPrintBand& band : bands) {
            const auto [start, end] = interval(band, axis);
            if (start < bottom && bottom < end) {
                bottom = start;
                moved = true;
            }
        }
    }
    const double raised = std::max(l, bottom);
    return t < raised && raised <= b ? raised : b;
}

std::vector<TMBPrintSlice> TMBPrintSlices(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis, double length,
                                          double pageLength, const std::vector<TMBPrintBand>& keep)
{
    if (!std::isfinite(length) || length <= 0)
        return {{0, 0}};
    std::vector<TMBPrintBand> kept = bands;
    kept.insert(kept.end(), keep.begin(), keep.end());
    const auto cuts = [&](double at) {
        return std::any_of(bands.begin(), bands.end(), [&](const TMBPrintBand& band) {
            const auto [start, end] = interval(band, axis);
            return start < at && at < end;
        });
    };
    std::vector<TMBPrintSlice> slices;
    double top = 0;
    do {
        const double proposed = std::min(top + pageLength, length);
        double bottom = TMBAdjustPageBreak(kept, axis, top, proposed, top, length);
        if (!keep.empty() && cuts(bottom))
            bottom = TMBAdjustPageBreak(bands, axis, top, proposed, top, length);
        slices.push_back({top, bottom});
        top = bottom;
    } while (top < length);
    return slices;
}

} // namespace TMB::Loftra
