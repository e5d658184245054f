#pragma once
// Laying out again a table whose text changed, keeping the lines of the cells the edit left alone.

#include "TMBCore/layout/TMBTableLayout.h"

#include <functional>

namespace TMB::Loftra::detail {

// The table's layout before the edit, what moves its offsets to the previous frame's writing text (the
// layout may have been made for an earlier one), and whether a cell's writing slice now is typeset exactly as
// a slice of the previous writing text was.
struct TableBefore {
    const TMBCTTableLayout& layout;
    std::uint64_t shift = 0; // wraps when the table moved up
    std::function<bool(TMBSlice now, TMBSlice before)> alike;
};

// Whether `previous`, a complete table layout from an earlier frame, lays out the table item `item` as it is,
// read at the item's place (TMBPlacedTable), for a caller that has proven the item's text typeset as the
// layout's was, at the same width: the same rows and cells, each moved by one shift, with the same
// alignments, no cell showing an asset, and `font` measuring the empty cells as before.
bool tableMovesAlike(const TMBCTTableLayout& previous, const TMBFlowItem& item, const std::optional<Text::Font>& font);

// TMBLayoutCTTable (with the backing proven by the caller) that takes over, from a table of the same rows
// and columns laid out before, each cell without assets whose text `before` vouches for: its restyled text
// and natural width, and its lines, moved to the cell's offsets, where its column kept its width.
TMBCTTableLayout layOutTableAfterEdit(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index, std::size_t item,
                                      const Text::AttributedString& fullBacking, double width,
                                      const std::optional<Text::Font>& font,
                                      std::vector<TMBPreparedFlowAsset>* prepared, const TableBefore& before);

} // namespace TMB::Loftra::detail
