#pragma once
// Laying out again a table whose text changed, keeping the lines of the cells the edit left alone.

#include "TMBCore/layout/TMBTableLayout.h"

#include <functional>

namespace TMB::Loftra::detail {

// The table's layout before the edit, and whether a cell's writing slice now is typeset exactly as a slice
// of that layout's writing text was.
struct TableBefore {
    const TMBCTTableLayout& layout;
    std::function<bool(TMBSlice now, TMBSlice before)> alike;
};

// TMBLayoutCTTable (with the backing proven by the caller) that takes over, from a table of the same rows
// and columns laid out before, each cell without assets whose text `before` vouches for: its restyled text
// and natural width, and its lines, moved to the cell's offsets, where its column kept its width.
TMBCTTableLayout layOutTableAfterEdit(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index, std::size_t item,
                                      const Text::AttributedString& fullBacking, double width,
                                      const std::optional<Text::Font>& font,
                                      std::vector<TMBPreparedFlowAsset>* prepared, const TableBefore& before);

} // namespace TMB::Loftra::detail
