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

// Whether a break at `at` cuts the span. A band that ends where the next begins may end a rounding
// error below or above it, depending on how its place was summed: such a break cuts neither.
bool cuts(std::pair<double, double> span, double at)
{
    constexpr double rounding = 1e-6;
    return span.first + rounding < at && at < span.second - rounding;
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
            if (cuts(interval(band, axis), bottom)) {
                bottom = interval(band, axis).first;
                moved = true;
            }
        }
    }
    const double raised = std::max(l, bottom);
    return t < raised && raised <= b ? raised : b;
}

namespace {

// The bands by their start along the axis, so a break looks only at the bands that can reach it: a break
// proposed between `top` and `bottom` moves only for bands that end below `top` and start above `bottom`
// (once it would move above `top` the proposal stands, whatever else it cuts).
class BandsByStart {
public:
    BandsByStart(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis) : axis_(axis), bands_(bands)
    {
        std::stable_sort(bands_.begin(), bands_.end(), [axis](const TMBPrintBand& a, const TMBPrintBand& b) {
            return interval(a, axis).first < interval(b, axis).first;
        });
        for (const TMBPrintBand& band : bands_) {
            const auto [start, end] = interval(band, axis);
            longest_ = std::max(longest_, end - start);
        }
    }

    std::vector<TMBPrintBand> reaching(double top, double bottom) const
    {
        const auto startsBefore = [this](const TMBPrintBand& band, double at) { return interval(band, axis_).first < at; };
        const auto first = std::lower_bound(bands_.begin(), bands_.end(), top - longest_, startsBefore);
        const auto last = std::lower_bound(first, bands_.end(), bottom, startsBefore);
        std::vector<TMBPrintBand> found;
        for (auto band = first; band != last; ++band)
            if (interval(*band, axis_).second > top)
                found.push_back(*band);
        return found;
    }

private:
    TMBPrintAxis axis_;
    std::vector<TMBPrintBand> bands_;
    double longest_ = 0;
};

} // namespace

std::vector<TMBPrintSlice> TMBPrintSlices(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis, double length,
                                          double pageLength, const std::vector<TMBPrintBand>& keep)
{
    if (!std::isfinite(length) || length <= 0)
        return {{0, 0}};
    std::vector<TMBPrintBand> kept = bands;
    kept.insert(kept.end(), keep.begin(), keep.end());
    const BandsByStart bandsByStart(bands, axis);
    const BandsByStart keptByStart(kept, axis);
    const auto cutsAny = [&](const std::vector<TMBPrintBand>& near, double at) {
        return std::any_of(near.begin(), near.end(),
                           [&](const TMBPrintBand& band) { return cuts(interval(band, axis), at); });
    };
    std::vector<TMBPrintSlice> slices;
    double top = 0;
    do {
        const double proposed = std::min(top + pageLength, length);
        double bottom = TMBAdjustPageBreak(keptByStart.reaching(top, proposed), axis, top, proposed, top, length);
        if (!keep.empty()) {
            const std::vector<TMBPrintBand> near = bandsByStart.reaching(top, proposed);
            if (cutsAny(near, bottom))
                bottom = TMBAdjustPageBreak(near, axis, top, proposed, top, length);
        }
        slices.push_back({top, bottom});
        top = bottom;
    } while (top < length);
    return slices;
}

} // namespace TMB::Loftra
