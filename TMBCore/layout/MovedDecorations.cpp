// Text decorations taken over a chunk of items at a time. A chunk of a key's frame that holds the very items
// a chunk of the previous frame held (the same stored items, under another move) holds the same layouts at
// the same distance from each other: each item's decorations are the previous ones, moved by the item's own
// move and by the change of the text's length when it lies below the edit. Items and origins are read as the
// chunks store them, with the move added as the move adds it, so the result is the one a reader of the moved
// copies would compute.

#include "TMBCore/layout/MovedDecorations.h"

#include "TMBCore/layout/UnmovedChunks.h"

#include <algorithm>
#include <optional>

namespace TMB::Loftra::detail {

TMBTextDecoration movedDecoration(TMBTextDecoration decoration, std::size_t itemIndex, double dx, double dy,
                                  std::uint64_t shift)
{
    decoration.range = {decoration.range.begin + shift, decoration.range.end + shift};
    decoration.itemIndex = itemIndex;
    decoration.x += dx;
    decoration.y += dy;
    return decoration;
}

MovedDecorations::MovedDecorations(const TMBFlowLayoutFrame& frame, const TMBWritingPresentation* previous,
                                   std::size_t from)
    : frame_(frame)
{
    // Pending decorations name no item: with any of them, every item is decorated again.
    if (!previous || !previous->pendingDecorations.empty() || frame.mode == TMBWritingMode::cards ||
        previous->frame.mode != frame.mode || !frame.basis || !previous->frame.basis) {
        return;
    }
    const auto& snapshot = frame.snapshot;
    const auto& was = previous->frame.snapshot;
    if (!snapshot || !was || !snapshot->derivation || snapshot->derivation->previousSerial != was->serial) {
        return;
    }
    const TMBTypographyDerivation& derivation = *snapshot->derivation;
    const std::uint64_t newLength = frame.basis->visual.size();
    const std::uint64_t oldLength = previous->frame.basis->visual.size();
    if (derivation.changed.end - derivation.previousEnd != newLength - oldLength) {
        return;
    }
    previous_ = previous;
    changed_ = derivation.changed;
    previousEnd_ = derivation.previousEnd;
    const auto& items = frame.items;
    const std::size_t laid = frame.deferredFrom.value_or(items.size());
    const std::size_t newCount = items.size();
    const std::size_t oldCount = previous->frame.items.size();
    for (std::size_t c = 0; c < items.chunkCount(); ++c) {
        const auto chunk = items.chunk(c);
        if (chunk.end > laid) {
            break;
        }
        if (chunk.first < from || !chunk.held) {
            continue;
        }
        // Above the edit an item keeps its number; below it, the number as far from the end.
        std::optional<Taken> found = match(c, chunk.first);
        if (!found && chunk.first + oldCount >= newCount && oldCount != newCount) {
            found = match(c, chunk.first + oldCount - newCount);
        }
        if (found) {
            taken_.push_back(*found);
        }
    }
}

std::optional<MovedDecorations::Taken> MovedDecorations::match(std::size_t c, std::size_t previousFirst) const
{
    const TMBFlowLayoutFrame& was = previous_->frame;
    const auto chunk = frame_.items.chunk(c);
    const std::size_t count = chunk.end - chunk.first;
    if (previousFirst + count > was.deferredFrom.value_or(was.items.size())) {
        return std::nullopt;
    }
    const auto before = was.items.chunk(was.items.chunkOf(previousFirst));
    if (before.first != previousFirst || before.end != previousFirst + count ||
        (chunk.held != before.held && chunk.held != before.made)) {
        return std::nullopt;
    }
    const auto& decorations = previous_->textDecorations;
    const auto first = std::partition_point(decorations.begin(), decorations.end(), [&](const TMBTextDecoration& d) {
        return d.itemIndex < previousFirst;
    });
    const auto end = std::partition_point(first, decorations.end(), [&](const TMBTextDecoration& d) {
        return d.itemIndex < previousFirst + count;
    });
    const bool mayLieAbove = chunk.first == previousFirst;
    const bool mayLieBelow = chunk.first - previousFirst == frame_.items.size() - was.items.size();
    bool above = mayLieAbove;
    bool below = mayLieBelow;
    for (auto at = first; at != end && (above || below); ++at) {
        const std::size_t k = at->itemIndex - previousFirst;
        const TMBPlacedFlowItem& item = storedItem(chunk, k);
        // The page decorates a text block's lines again: only a paragraph's or table's layout is taken over.
        if ((!item.paragraph && !item.table) || !storedOrigin(chunk, k) || !storedOrigin(before, k)) {
            return std::nullopt;
        }
        above = above && at->range.end <= changed_.begin;
        below = below && at->range.begin >= previousEnd_;
    }
    if (!above && !below) {
        return std::nullopt;
    }
    return Taken{.chunk = c,
                 .previousFirst = previousFirst,
                 .decorationsFirst = static_cast<std::size_t>(first - decorations.begin()),
                 .decorationsEnd = static_cast<std::size_t>(end - decorations.begin()),
                 .shift = above ? 0 : changed_.end - previousEnd_};
}

void MovedDecorations::append(const Taken& taken, std::vector<TMBTextDecoration>& decorations) const
{
    const auto chunk = frame_.items.chunk(taken.chunk);
    const TMBFlowLayoutFrame& was = previous_->frame;
    const auto before = was.items.chunk(was.items.chunkOf(taken.previousFirst));
    for (std::size_t d = taken.decorationsFirst; d < taken.decorationsEnd; ++d) {
        const TMBTextDecoration& decoration = previous_->textDecorations[d];
        const std::size_t k = decoration.itemIndex - taken.previousFirst;
        const TMBFlowPoint now = *storedOrigin(chunk, k);
        const TMBFlowPoint then = *storedOrigin(before, k);
        decorations.push_back(
            movedDecoration(decoration, chunk.first + k, now.x - then.x, now.y - then.y, taken.shift));
    }
}

} // namespace TMB::Loftra::detail
