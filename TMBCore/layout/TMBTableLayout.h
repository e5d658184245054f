#pragma once
// Layout of a pipe table: columns sized from the natural width of their cells (80 to 240 points plus
// padding), each cell's text broken into lines at its column's content width and aligned by the column
// alignment, a caret geometry per cell, rows stacked, and how far the table overflows the width given.

#include "TMBCore/layout/TMBDirectionalGeometry.h"
#include "TMBCore/layout/TMBFlowAssets.h"
#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/layout/TMBSharedVector.h"
#include "TMBCore/platform/text/AttributedString.h"
#include "TMBCore/platform/text/Font.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBCTTableCellBinding {
    std::shared_ptr<const TMBProjectionBasis> basis{};
    std::uint64_t revision = 0;
    TMBWritingMode mode = TMBWritingMode::writing;
    // The cell's own block; its table and row are the layout's and the row layout's owners, held once
    // there rather than in every cell of a table that may have hundreds of thousands.
    TMBFlowOwner cell{};
    TMBSlice visual{};
    std::uint64_t rowIndex = 0;
    std::uint64_t columnIndex = 0;
};

// Where a laid-out cell lies; its basis, revision and blocks are the frame's (TMBPlacedTable::binding), held
// there once rather than in every cell of a table that may have hundreds of thousands.
struct TMBCTTableCellPlace {
    TMBSlice visual{};
    std::uint32_t rowIndex = 0;
    std::uint32_t columnIndex = 0;
    TMBCellAlignment alignment = TMBCellAlignment::none;
};

struct TMBCTTableCellLayout {
    TMBCTTableCellPlace place{};
    Text::AttributedString backing{}; // restyled, and fitted to its assets when it has any
    std::shared_ptr<const std::vector<Text::Line>> lines{};
    // Cell-local, so that a table moved to other offsets shares them with the layout it was moved from.
    TMBSharedVector<TMBCTDirectionalLine> directionalLines{}; // cell-local coordinates
    TMBSharedVector<TMBSlice> lineRanges{};                   // cell-local offsets
    // Writing-text offsets; kept without the evidence that proved it, as a paragraph's (cells near the caret,
    // the pointer or a selection are proved again when asked for).
    std::optional<TMBDirectionalGeometry> geometry{};
    double intrinsicWidth = 0;
    std::optional<double> height{};
    std::optional<double> x{}; // the top-left corner of the cell's text inside the table
    std::optional<double> y{};
    std::string note{}; // why the cell has no lines or geometry
};

struct TMBCTTableRowLayout {
    TMBSlice visual{};
    std::vector<TMBCTTableCellLayout> cells{};
    std::optional<double> top{};
    std::optional<double> height{};
};

struct TMBCTTableLayout {
    TMBFlowOwner table{};
    std::vector<double> columnWidths{}; // empty when the widths could not be settled
    std::vector<TMBCTTableRowLayout> rows{};
    std::optional<double> width{};
    std::optional<double> height{};
    std::optional<double> overflow{};
    bool rightToLeft = false; // the header reads right to left: the first column is on the right
    // What the cells' glyphs cover, in table coordinates (y downwards; null when nothing leaves ink);
    // measured once the table has its height, absent before or when a font reported extents that are not
    // finite.
    std::optional<Graphics::Rect> ink{};
    // How far the cells' glyphs reach above or below their lines' boxes, and so beyond their rows, with a
    // point to spare for rounding; known with `ink`. A paint looks only at the rows this near its clip.
    double inkReach = 0;
    std::string note{};
};

// Geometry of table cells, in points.
namespace TMBTableMetrics {
constexpr double minimumColumn = 80;
constexpr double maximumNaturalColumn = 240;
constexpr double horizontalPadding = 24; // 12 on the left
constexpr double verticalPadding = 16;   // 8 at the top
constexpr double fontReduction = 1.5;    // for fonts of 14 points and more
constexpr double reductionThreshold = 14;
constexpr double headerColorFactor = 0.62;
} // namespace TMBTableMetrics

// Both throw std::invalid_argument.
TMBCTTableCellBinding TMBBindCTTableCell(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                         std::size_t item, std::size_t row, std::size_t column);
TMBCTTableLayout TMBLayoutCTTable(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index, std::size_t item,
                                  const Text::AttributedString& fullBacking, double width,
                                  const std::optional<Text::Font>& font, std::vector<TMBPreparedFlowAsset>* prepared,
                                  TMBBackingCheck check = TMBBackingCheck::compare);

} // namespace TMB::Loftra
