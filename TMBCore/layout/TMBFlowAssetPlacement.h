#pragma once
// Where prepared images and formulas land on laid-out lines: each asset of a placed item is found at the
// one composed cell of its capsule and given a box whose baseline sits on the line's baseline. An asset
// found twice or not at all refuses the whole frame.

#include "TMBCore/layout/TMBFlowAssets.h"
#include "TMBCore/layout/TMBParagraphLayout.h"
#include "TMBCore/layout/TMBTableLayout.h"
#include "TMBCore/layout/TMBTextBlockLayout.h"

#include <vector>

namespace TMB::Loftra {

struct TMBFlowAssetPlacement {
    std::uint64_t assetIndex = 0; // into the frame's prepared assets
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const TMBFlowAssetPlacement&, const TMBFlowAssetPlacement&) = default;
};

// Each places the assets of one item laid out at `origin` (its top-left corner in the frame) and appends
// to `placements`; they throw std::invalid_argument.
void TMBPlaceParagraphAssets(const TMBFlowOwner& owner, Graphics::Point origin, const TMBCTParagraphLayout& layout,
                             const std::vector<TMBPreparedFlowAsset>& assets,
                             std::vector<TMBFlowAssetPlacement>& placements);
void TMBPlaceTextBlockAssets(const TMBFlowOwner& owner, Graphics::Point origin, const TMBCTTextBlockLayout& layout,
                             const std::vector<TMBPreparedFlowAsset>& assets,
                             std::vector<TMBFlowAssetPlacement>& placements);
// `item` is the index's table item the layout was made from (its cells' blocks).
void TMBPlaceTableAssets(const TMBFlowItem& item, Graphics::Point origin, const TMBCTTableLayout& layout,
                         const std::vector<TMBPreparedFlowAsset>& assets,
                         std::vector<TMBFlowAssetPlacement>& placements);

} // namespace TMB::Loftra
