#pragma once
// Printing a laid-out page without cutting what must stay whole: the prepared page lists its print
// bands (a line with everything it carries, a picture, a list mark, a decoration), and pagination
// moves every page break above any band it would cut. The loop here is our own: it cuts a page of
// any length into successive slices the way a print system asks its view for page breaks.

#include <vector>

namespace TMB::Loftra {

struct TMBPrintBand {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

enum class TMBPrintAxis { horizontal, vertical };

// The length along the axis of the longest group of overlapping bands. Bands that only touch (one ends
// where the next begins) are measured apart. Zero for no bands.
double TMBLongestPrintGroup(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis);

// Whether every group of overlapping bands fits into `limit` along the axis. True for no bands.
bool TMBPrintBandsFit(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis, double limit);

// The page-break hook: a page from `top` proposed to end at `proposedBottom` ends instead at the start
// of any band the break would cut, but never above `limit` and never on an empty page; a band longer
// than the page that starts at its top is cut at the proposed bottom. `extentEnd` is the page's end,
// used when the proposed bottom is not below the top.
double TMBAdjustPageBreak(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis, double top, double proposedBottom,
                          double limit, double extentEnd);

struct TMBPrintSlice {
    double begin = 0;
    double end = 0;
};

// The pages of an extent of `length` along the axis, each at most `pageLength` long, every break moved
// by TMBAdjustPageBreak with a whole page of leeway. A break also moves above the `keep` bands (stretches
// better printed on one page) where it then still cuts none of `bands`. At least one slice, also for an
// empty extent.
std::vector<TMBPrintSlice> TMBPrintSlices(const std::vector<TMBPrintBand>& bands, TMBPrintAxis axis, double length,
                                          double pageLength, const std::vector<TMBPrintBand>& keep = {});

} // namespace TMB::Loftra
