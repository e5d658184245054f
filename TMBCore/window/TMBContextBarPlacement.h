#pragma once
// Where the floating table and formula bars stand over the page: beside the caret's table or the caret
// itself, kept a few points inside the page's visible rectangle. Plain geometry, so tests drive it
// without a window; all rectangles are in the bars' parent's coordinates.

#include "TMBCore/layout/TMBWritingPresentation.h"

#include <QRect>

#include <optional>

namespace TMB {

// The placed rectangle of the table with this source slice (flow coordinates): the last placed table
// item with that slice whose placement is complete (it has an origin and a height).
std::optional<Loftra::TMBFlowRect> TMBPlacedTableRect(const Loftra::TMBWritingPresentation& presentation,
                                                      Loftra::TMBSlice table);

// Below the table, or above it when there is no room below; left-aligned with it where it fits.
QRect TMBTableBarFrame(const QRect& visible, const QRect& table, const QSize& bar);
// Centred below the caret, or above it when there is no room below.
QRect TMBFormulaBarFrame(const QRect& visible, const QRect& caret, const QSize& bar);

} // namespace TMB
