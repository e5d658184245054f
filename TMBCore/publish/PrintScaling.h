#pragma once
// Blocks too large for the printed page, printed smaller on their own. A table wider than the printable
// width (or a block with a row or picture taller than a page) is scaled down about its top left corner
// until it fits; everything else keeps its size, and the flow below a scaled block moves up by what the
// block lost in height. Nothing is ever refused or cut off for being too large.

#include "TMBCore/publish/TMBOutputLayout.h"

#include <vector>

namespace TMB::Loftra {

// A stretch of the flow from `top` to `bottom` printed at `scale` about (`left`, `top`). What lies left of
// `left` in the stretch (container bars and marks) is only shortened, not narrowed.
struct TMBScaledBlock {
    double top = 0;
    double bottom = 0;
    double left = 0;
    double scale = 1;
};

// The blocks of the page that must shrink to fit `width` by `height`, in flow order.
std::vector<TMBScaledBlock> TMBBlocksToScale(const TMBOutputLayout& page, double width, double height);

// A stretch of the flow as printed: the flow from `sourceTop` to `sourceBottom` starts at `printedTop`.
struct TMBPrintedPiece {
    double sourceTop = 0;
    double sourceBottom = 0;
    double printedTop = 0;
    double left = 0;
    double scale = 1;

    double printedBottom() const { return printedTop + (sourceBottom - sourceTop) * scale; }
};

// The flow as printed with some blocks scaled: where a flow position or band is printed, and the pieces
// a printed page is drawn from.
class TMBPrintedFlow {
public:
    TMBPrintedFlow(std::vector<TMBScaledBlock> blocks, double length);

    double printedY(double sourceY) const;
    TMBPrintBand printedBand(const TMBPrintBand& band) const;
    double printedLength() const { return pieces_.empty() ? 0 : pieces_.back().printedBottom(); }
    // Unscaled stretches and scaled blocks in flow order, covering the whole flow.
    const std::vector<TMBPrintedPiece>& pieces() const { return pieces_; }

private:
    const TMBPrintedPiece& pieceAt(double sourceY) const;

    std::vector<TMBPrintedPiece> pieces_;
};

} // namespace TMB::Loftra
