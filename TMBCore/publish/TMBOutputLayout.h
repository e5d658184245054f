#pragma once
// The read-only page that printing, the preview and the publication's PDF show: a copy of a session laid
// out once at a width with the writing typography or a publish style, and prepared for printing page
// by page without cutting a line, a picture or a decoration in two. Preparing lists every print band
// (a line with everything it carries, a picture, a list mark, a decoration) and finds, for every drawn
// text line, the band it belongs to.

#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/publish/PrintBands.h"

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// A publish style: body size 8 to 28, line spacing 0 to 20, heading scale 1 to 3.
struct TMBPublishStyle {
    double bodySize = 14;
    double lineSpacing = 6;
    double headingScale = 2.4;
    bool serif = false;
    std::optional<Graphics::Color> accent{};
};

// The writing typography of the session, restyled by the style when there is one. Throws
// "Publish typography is outside supported bounds".
TMBWritingTypography TMBPublishWritingTypography(const TMBLoftraSession& session,
                                                 const std::optional<std::string>& documentURL,
                                                 const std::optional<TMBPublishStyle>& style,
                                                 const Graphics::SystemColors& colors);

// A drawn text line: the line and where its baseline starts.
struct TMBPrintLineKey {
    const Text::Line* line = nullptr;
    double x = 0;
    double baseline = 0;

    friend auto operator<=>(const TMBPrintLineKey&, const TMBPrintLineKey&) = default;
};

struct TMBOutputLayout {
    std::shared_ptr<const TMBWritingPresentation> presentation{};
    std::map<TMBPrintLineKey, TMBPrintBand> printLines{};
    std::vector<TMBPrintBand> printBands{};
    // Stretches a page break had better not cut, when it can break elsewhere: a heading with the first
    // line after it, a table row, the first two and the last two lines of a block.
    std::vector<TMBPrintBand> keepBands{};
    double flowWidth = 0;
    double width = 0; // whole points, covering every band and at least the width asked for
    double height = 0;
};

// Where the output page puts its flow, and the gap between blocks.
namespace TMBOutputFlow {
constexpr double originX = 8;
constexpr double gap = 12;
} // namespace TMBOutputFlow

// Prepares the page at `width`; throws std::invalid_argument with the refusal ("Output width is not
// positive and finite", "Output layout is incomplete", "Output owner layout is pending", "Output extent
// is not finite", "Native print line occurrence is ambiguous", "Native print band is not finite and
// nonnegative", the typography's and the layout's own). Footnote labels may reach `labelReach` points left
// of x = 0: the paper's margin when the page is printed.
TMBOutputLayout TMBPrepareOutputLayout(const TMBLoftraSession& snapshot, const std::optional<std::string>& documentURL,
                                       const std::optional<TMBPublishStyle>& style, double width,
                                       const TMBAssetEnvironment& environment, double labelReach = 0);

inline constexpr const char* TMBPrintBandTooLargeSentence =
    "An indivisible native line or asset band exceeds the printable page. Use a larger paper size.";

// Whether both sizes are positive and every group of overlapping bands fits them.
bool TMBPrintSizeFits(const TMBOutputLayout& page, double width, double height);

} // namespace TMB::Loftra
