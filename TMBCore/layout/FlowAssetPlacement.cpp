// Placing prepared assets on the lines of paragraphs, text blocks and table cells. The box's left edge is
// the smaller of the capsule cell's two caret positions (its left edge in either direction) and its
// baseline the line's, so a picture stands on the text and a formula's baseline meets it.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBFlowAssetPlacement.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

// assetIndex counts over the whole asset list rather than one owner's share, so placements of
// several owners can gather in one list without being confused.
bool placed(const std::vector<TMBFlowAssetPlacement>& placements, std::size_t asset)
{
    return std::any_of(placements.begin(), placements.end(),
                       [&](const TMBFlowAssetPlacement& placement) { return placement.assetIndex == asset; });
}

// An asset carrying a reason is passed over both when placing and when checking completeness, so
// its lack of a box is no error.
bool placeable(const TMBPreparedFlowAsset& asset, const TMBFlowOwner& owner)
{
    return asset.owner == owner && asset.reason.empty();
}

// The cells of one line of a geometry, moved to writing-text offsets.
std::vector<TMBDirectionalCell> lineCells(const TMBDirectionalGeometry& geometry, std::uint64_t line)
{
    // lineCells returns a vector of its own, so shifting it leaves the shared storage as it was.
    std::vector<TMBDirectionalCell> cells = geometry.lineCells(line);
    for (auto& cell : cells) {
        cell.visual = geometry.shifted(cell.visual);
    }
    return cells;
}

// Where the capsules of the owner's placeable assets start, ascending.
std::vector<std::uint64_t> capsuleStarts(const TMBFlowOwner& owner, const std::vector<TMBPreparedFlowAsset>& assets,
                                         TMBOwnedAssets owned)
{
    std::vector<std::uint64_t> starts;
    // `owned` is a half-open range of indices into `assets`; the owner is still compared for each
    // asset in it.
    for (std::size_t k = owned.begin; k < owned.end; ++k) {
        if (placeable(assets[k], owner)) {
            starts.push_back(assets[k].asset.visual.begin);
        }
    }
    // holdsCapsule searches by bisection, so the order must not depend on how the assets were
    // listed.
    std::sort(starts.begin(), starts.end());
    return starts;
}

// Whether a capsule starts on a line: a cell never reaches past its line, so no other line holds it.
bool holdsCapsule(const std::vector<std::uint64_t>& capsules, TMBSlice line)
{
    // Finds the first capsule at or after the line's start. With capsules at 4 and 12, the line
    // [5,12) finds 12, which is its end, and holds none; the line [12,20) holds it.
    const auto first = std::lower_bound(capsules.begin(), capsules.end(), line.begin);
    return first != capsules.end() && *first < line.end;
}

// Works out boxes from the line's baseline, `ascent` below its top. With origin.y 100, top 20,
// ascent 12 and an asset of ascent 30 and descent 10, the box starts at 102, is 40 high and has
// its baseline at 132, the line's own.
void placeOnLine(const TMBFlowOwner& owner, Graphics::Point origin, const std::vector<TMBDirectionalCell>& cells,
                 double top, double ascent, const std::vector<TMBPreparedFlowAsset>& assets, TMBOwnedAssets owned,
                 std::vector<TMBFlowAssetPlacement>& placements)
{
    for (std::size_t k = owned.begin; k < owned.end; ++k) {
        const TMBPreparedFlowAsset& asset = assets[k];
        if (!placeable(asset, owner)) {
            continue;
        }
        for (const auto& cell : cells) {
            // The ranges must be equal. A cell covering part of a capsule, or more than it, is no
            // match, and checkComplete then reports the asset.
            if (cell.visual != asset.asset.visual) {
                continue;
            }
            // The scan goes on after a match so that a second cell for the same asset is noticed;
            // it throws rather than keep two boxes.
            if (placed(placements, k)) {
                throw std::invalid_argument("Asset has multiple physical placements");
            }
            placements.push_back({k, origin.x + std::min(cell.leadingX, cell.trailingX),
                                  top + origin.y + ascent - asset.ascent, asset.width, asset.ascent + asset.descent});
        }
    }
}

// Together with the duplicate check in placeOnLine, this leaves each placeable asset of the owner
// with exactly one box. It must run after the last line has been offered.
void checkComplete(const TMBFlowOwner& owner, const std::vector<TMBPreparedFlowAsset>& assets, TMBOwnedAssets owned,
                   const std::vector<TMBFlowAssetPlacement>& placements)
{
    for (std::size_t k = owned.begin; k < owned.end; ++k) {
        if (placeable(assets[k], owner) && !placed(placements, k)) {
            throw std::invalid_argument("Asset does not have a unique composed cell placement");
        }
    }
}

} // namespace

void TMBPlaceParagraphAssets(const TMBFlowOwner& owner, Graphics::Point origin, const TMBCTParagraphLayout& layout,
                             const std::vector<TMBPreparedFlowAsset>& assets,
                             std::vector<TMBFlowAssetPlacement>& placements)
{
    // An owner without assets leaves before any line is read, so a far paragraph is not laid out
    // again for nothing.
    const TMBOwnedAssets owned = TMBOwnedAssetsOf(owner, assets);
    if (owned.begin == owned.end) {
        return;
    }
    // Without lines or geometry nothing is placed, and checkComplete then throws if the owner has
    // a placeable asset.
    if (layout.local && layout.directional.geometry) {
        const auto& storage = *layout.local;
        const TMBDirectionalGeometry& geometry = *layout.directional.geometry;
        // Proving a line's cells measures every character on it: only the lines holding a capsule are read.
        const std::vector<std::uint64_t> capsules = capsuleStarts(owner, assets, owned);
        for (std::size_t j = 0; j < storage.ctLines.size(); ++j) {
            // Lines of the layout and the geometry are paired by index. The capsules are in
            // writing-text offsets, so the stored line range is shifted before the comparison.
            if (j < geometry.lines().size() && !holdsCapsule(capsules, geometry.shifted(geometry.lines()[j].visual))) {
                continue;
            }
            // The baseline of the line's metrics (lowered by a minimum line height) over the line's own ascent.
            const Text::Line& line = *storage.ctLines[j].line;
            const double baseline = j < storage.lineMetrics.size() ? storage.lineMetrics[j].baseline : line.ascent();
            // The baseline goes in as placeOnLine's `ascent`, which there means the distance from
            // the line's top to its baseline.
            placeOnLine(owner, origin, lineCells(geometry, j), storage.ctLines[j].top, baseline,
                        assets, owned, placements);
        }
    }
    checkComplete(owner, assets, owned, placements);
}

void TMBPlaceTextBlockAssets(const TMBFlowOwner& owner, Graphics::Point origin, const TMBCTTextBlockLayout& layout,
                             const std::vector<TMBPreparedFlowAsset>& assets,
                             std::vector<TMBFlowAssetPlacement>& placements)
{
    const TMBOwnedAssets owned = TMBOwnedAssetsOf(owner, assets);
    if (owned.begin == owned.end) {
        return;
    }
    for (const auto& line : layout.textLines) {
        // A capsule on a line skipped here gets no box, which checkComplete turns into an error.
        if (!line.line || !line.directional.geometry) {
            continue;
        }
        placeOnLine(owner, origin, lineCells(*line.directional.geometry, 0), line.top, line.line->ascent(), assets,
                    owned, placements);
    }
    checkComplete(owner, assets, owned, placements);
}

// Each table cell is an owner in its own right, so the finding, placing and completeness check run
// once per cell.
void TMBPlaceTableAssets(const TMBFlowItem& item, Graphics::Point origin, const TMBCTTableLayout& layout,
                         const std::vector<TMBPreparedFlowAsset>& assets,
                         std::vector<TMBFlowAssetPlacement>& placements)
{
    for (const auto& row : layout.rows) {
        for (const auto& cell : row.cells) {
            // A cell without both coordinates has nowhere to put a box, so its assets are neither
            // placed nor checked.
            if (!cell.x || !cell.y) {
                continue;
            }
            // The layout cell names its place in the item, and at() throws if the item has no such
            // row or column.
            const TMBFlowOwner& owner = item.rows.at(cell.place.rowIndex).cells.at(cell.place.columnIndex).owner;
            const TMBOwnedAssets owned = TMBOwnedAssetsOf(owner, assets);
            if (owned.begin == owned.end) {
                continue;
            }
            // Matches by path and label alone, where placeable compares the whole owner.
            auto sameCell = [&](const TMBPreparedFlowAsset& asset) {
                return asset.owner.path == owner.path && asset.owner.label == owner.label && asset.reason.empty();
            };
            if (cell.geometry) {
                const TMBDirectionalGeometry& geometry = *cell.geometry;
                for (std::size_t l = 0; l < geometry.lines().size(); ++l) {
                    // directionalLines runs parallel to the geometry's lines and needs an entry
                    // for each of them.
                    const auto& line = cell.directionalLines[l];
                    // With no typeset line to ask, the baseline is taken at the line's top.
                    const double ascent = line.line ? line.line->ascent() : 0;
                    for (const auto& stored : geometry.lineCells(l)) {
                        const TMBSlice visual = geometry.shifted(stored.visual);
                        for (std::size_t k = owned.begin; k < owned.end; ++k) {
                            if (!sameCell(assets[k]) || assets[k].asset.visual != visual) {
                                continue;
                            }
                            if (placed(placements, k)) {
                                throw std::invalid_argument("Table asset physical occurrence ambiguous");
                            }
                            // Cell positions are relative to the table and caret positions to the
                            // cell: origin.x 50, cell x 120 and carets at 8 and 30 put the left
                            // edge at 178.
                            placements.push_back({k, origin.x + *cell.x + std::min(stored.leadingX, stored.trailingX),
                                                  origin.y + *cell.y + line.top + ascent - assets[k].ascent,
                                                  assets[k].width, assets[k].ascent + assets[k].descent});
                        }
                    }
                }
            }
            // This also catches a cell that has a position but no geometry, since nothing was
            // placed for it above.
            for (std::size_t k = owned.begin; k < owned.end; ++k) {
                if (sameCell(assets[k]) && !placed(placements, k)) {
                    throw std::invalid_argument("Table asset has no unique actual CT cell placement");
                }
            }
        }
    }
}

} // namespace TMB::Loftra
