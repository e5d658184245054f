// The items a frame took over from the previous presentation's frame as they were placed, and the ink that
// comes with them. The page draws only the marks and decorations of the items that meet its clip, so the
// frame's ink is the widest reach of every item's layout, marks and decorations; a maximum does not depend
// on the order it is taken in, so the previous ink stands for the items kept.

#include "TMBCore/layout/KeptDrawing.h"

#include "TMBCore/layout/TMBSharedChunks.h"

#include <algorithm>

namespace TMB::Loftra::detail {

namespace {

// Whether two placed items are the same item with the very same layout at the same place.
bool samePlacement(const TMBPlacedFlowItem& a, const TMBPlacedFlowItem& b)
{
    return a.item == b.item && a.kind == b.kind && a.origin == b.origin && a.height == b.height &&
           a.paragraph == b.paragraph && a.table == b.table && a.textBlock == b.textBlock &&
           a.codeInset == b.codeInset && a.indentedFromRight == b.indentedFromRight && a.reason == b.reason;
}

} // namespace

std::size_t itemsDecoratedBefore(const TMBFlowLayoutFrame& frame, const TMBWritingPresentation* previous)
{
    if (!previous || !previous->pendingDecorations.empty() || frame.mode == TMBWritingMode::cards) {
        return 0;
    }
    const TMBFlowLayoutFrame& was = previous->frame;
    if (was.mode != frame.mode || was.basis != frame.basis || was.revision != frame.revision ||
        was.snapshot != frame.snapshot || !frame.snapshot) {
        return 0;
    }
    const std::size_t laid = std::min(was.deferredFrom.value_or(was.items.size()), frame.items.size());
    std::size_t kept = std::min(TMBSharedChunkPrefix(frame.items, was.items), laid);
    while (kept < laid && samePlacement(frame.items[kept], was.items[kept])) {
        ++kept;
    }
    return kept;
}

bool tookOverPreviousInk(TMBFlowLayoutFrame& frame, const TMBWritingPresentation& previous, std::size_t kept)
{
    const TMBFlowLayoutFrame& was = previous.frame;
    if (kept == 0 || kept != was.deferredFrom.value_or(was.items.size()) || !was.inkKnown || !frame.inkKnown) {
        return false;
    }
    frame.inkAbove = std::max(frame.inkAbove, was.inkAbove);
    frame.inkBelow = std::max(frame.inkBelow, was.inkBelow);
    return true;
}

} // namespace TMB::Loftra::detail
