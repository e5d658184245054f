#pragma once
// Questions answered on a prepared flow frame: which caret is nearest to a point (hit testing), which
// rectangles draw a selection (selected characters, the line feeds and tabs between pieces, and selected
// text without geometry), and which placed items can paint into a rectangle of the view.

#include "TMBCore/layout/TMBFlowFrame.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace TMB::Loftra {

struct TMBFlowHitRecord {
    std::optional<std::uint64_t> item{}; // absent for the caret of an empty document
    TMBFlowOwner owner{};                // for a table, the cell's owner
    std::uint64_t line = 0;
    std::uint64_t offset = 0;
    TMBSelectionEdge edge = TMBSelectionEdge::leading;
    double x = 0;
    double top = 0;
    double height = 0;
};

// One selected composed character.
struct TMBFlowContentFragment {
    std::uint64_t item = 0;
    std::uint64_t span = 0;
    TMBSlice visual{};
    TMBFlowRect rect{};
};

// A selected line feed or tab between pieces, with a zero-width caret where the line before it ends.
struct TMBFlowSeparatorFragment {
    std::uint64_t item = 0;
    std::uint64_t span = 0;
    TMBSlice visual{};
    std::optional<TMBFlowRect> caret{};
};

// Selected text inside a piece that has no geometry.
struct TMBFlowPendingFragment {
    std::uint64_t item = 0;
    std::uint64_t span = 0;
    TMBSlice visual{};
};

struct TMBFlowSelectionPlan {
    std::vector<TMBFlowContentFragment> content{};
    std::vector<TMBFlowSeparatorFragment> separators{};
    std::vector<TMBFlowPendingFragment> pending{};
};

// The nearest caret: the nearest line band first, the nearest caret on it second; on an exact tie the
// earlier caret stays unless a later one repeats `previous`. Throws "invalid/stale flow hit".
std::optional<TMBFlowHitRecord> TMBHitFlow(const TMBFlowLayoutFrame& frame, const TMBLoftraSession& session,
                                           TMBFlowPoint point, const std::optional<TMBFlowHitRecord>& previous);

// The fragments of a selection set in writing offsets; throws std::invalid_argument.
TMBFlowSelectionPlan TMBFlowFragments(const TMBFlowLayoutFrame& frame, const TMBLoftraSession& session,
                                      const TMBSelectionSet& selection);

namespace Detail {

// The fragments the placed items [first, last) hold of a selection already checked against the frame.
TMBFlowSelectionPlan TMBFlowFragmentsOfItems(const TMBFlowLayoutFrame& frame, const TMBSelectionSet& selection,
                                             std::size_t first, std::size_t last);

} // namespace Detail

namespace Detail {

// Nothing when it is not known: an item without a place or a height, a font that reports extents that
// are not finite, or a refused item drawn as its reason.
std::optional<TMBInkOverflow> TMBPlacedInkOverflow(const TMBPlacedFlowItem& placed);

// Widens the frame's ink so that `drawn`, drawn for item `item` (a list mark, a text decoration), counts
// as that item's ink; the frame's ink is no longer known when the item has no place or `drawn` is not
// finite. Nothing changes for a frame whose ink is not known.
void TMBFoldItemInk(TMBFlowLayoutFrame& frame, std::size_t item, TMBFlowRect drawn);

// Folds as TMBFoldItemInk does, for many items: those met in order are read through one view of their
// chunk, not a search and a view each.
class TMBItemInkFolder {
public:
    explicit TMBItemInkFolder(TMBFlowLayoutFrame& frame) : frame_(frame) {}
    void fold(std::size_t item, TMBFlowRect drawn);

private:
    TMBFlowLayoutFrame& frame_;
    TMBChunkedVector<TMBPlacedFlowItem>::ChunkView chunk_{};
};

// [first, last) of the placed items that can paint into the rectangle (its x and width are not used):
// every item when the frame's ink is not known.
std::pair<std::size_t, std::size_t> TMBVisibleParagraphItems(const TMBFlowLayoutFrame& frame, TMBFlowRect rect);

} // namespace Detail

} // namespace TMB::Loftra
