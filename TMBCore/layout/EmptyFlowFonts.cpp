// The fonts of the flow items without text of their own. A keystroke re-reads one block, and an owner index
// rebased across it takes the chunks of items before and after the block over, moving each when it is first
// read: walking every item to find the empty ones would copy and move the whole index on every key, which at
// ten megabytes costs more than the rest of the keystroke. So a list made after such a re-read is the list
// before it with the block's part read again, and the entries after it moved as the items after it moved.

#include "TMBCore/layout/EmptyFlowFonts.h"

#include <algorithm>

namespace TMB::Loftra::detail {

namespace {

std::optional<TMBTypographyKey> emptyFontKey(const TMBFlowItem& item)
{
    const TMBBlockKind kind = item.owner.kind;
    const bool code = kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode;
    if (item.projected.begin == item.projected.end || code || kind == TMBBlockKind::table ||
        kind == TMBBlockKind::htmlBlock || kind == TMBBlockKind::mathBlock) {
        return TMBTypographyKey{code ? TMBFace::code : 0u, item.owner.level};
    }
    return std::nullopt;
}

void appendEmptyFonts(TMBFlowItemList::const_iterator item, TMBFlowItemList::const_iterator end,
                      const EmptyFontOf& fontOf, std::vector<TMBEmptyFlowFont>& result)
{
    for (; item != end; ++item) {
        if (const auto key = emptyFontKey(*item)) {
            result.push_back({item->owner.path, item->projected.begin, fontOf(*key)});
        }
    }
}

// The path with its top-level block's number moved, as a block run that changed its number of blocks moves
// the blocks after it.
TMBFlowPath renumbered(const TMBFlowPath& path, std::int64_t by)
{
    TMBFlowPath result;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        result.push_back(depth == 0 ? TMBMovedOffset(path[0], by) : path[depth]);
    }
    return result;
}

// Whether an entry's item stands before the receipt's re-read blocks, or, when it names items re-read inside
// its list, before those items; and whether it stands after them.
bool standsBefore(const TMBFlowPath& path, const TMBParagraphChangeReceipt& receipt)
{
    if (!receipt.items || path[0] != receipt.blockIndex)
        return path[0] < receipt.blockIndex;
    return path.size() > 1 && path[1] < receipt.items->first;
}

bool standsAfter(const TMBFlowPath& path, const TMBParagraphChangeReceipt& receipt)
{
    if (!receipt.items || path[0] != receipt.blockIndex)
        return path[0] >= receipt.blockIndex + receipt.oldBlocks;
    return path.size() > 1 && path[1] >= receipt.items->first + receipt.items->oldItems;
}

} // namespace

std::vector<TMBEmptyFlowFont> collectEmptyFonts(const TMBFlowOwnerIndex& index, const Text::Font& body,
                                                const EmptyFontOf& fontOf)
{
    std::vector<TMBEmptyFlowFont> result;
    if (index.items.empty()) {
        result.push_back({{}, 0, body});
        return result;
    }
    appendEmptyFonts(index.items.begin(), index.items.end(), fontOf, result);
    return result;
}

std::optional<std::vector<TMBEmptyFlowFont>> splicedEmptyFonts(const std::vector<TMBEmptyFlowFont>& previous,
                                                               const TMBParagraphChangeReceipt& receipt,
                                                               const TMBFlowOwnerIndex& index,
                                                               const EmptyFontOf& fontOf)
{
    // The items that began in the blocks' old writing range [begin, oldEnd] begin in [begin, newEnd] now; those
    // before it are as they were, those after it moved with the text and renumbered with the blocks.
    const std::uint64_t begin = receipt.oldVisual.begin;
    const std::uint64_t oldEnd = receipt.oldVisual.end;
    const std::uint64_t newEnd = receipt.newVisual.end;
    const auto moved =
        static_cast<std::int64_t>(receipt.newVisualLength) - static_cast<std::int64_t>(receipt.oldVisualLength);
    const auto renumbering =
        static_cast<std::int64_t>(receipt.newBlocks) - static_cast<std::int64_t>(receipt.oldBlocks);
    if (receipt.newVisual.begin != begin || TMBMovedOffset(oldEnd, moved) != newEnd || index.items.empty()) {
        return std::nullopt;
    }
    const auto keptEnd = std::partition_point(previous.begin(), previous.end(),
                                              [&](const TMBEmptyFlowFont& entry) { return entry.offset < begin; });
    const auto movedBegin = std::partition_point(
        keptEnd, previous.end(), [&](const TMBEmptyFlowFont& entry) { return entry.offset <= oldEnd; });

    std::vector<TMBEmptyFlowFont> result;
    result.reserve(previous.size() + 1);
    for (auto entry = previous.begin(); entry != keptEnd; ++entry) {
        if (!entry->path.empty() && !standsBefore(entry->path, receipt)) {
            return std::nullopt;
        }
        result.push_back(*entry);
    }
    const auto first = std::partition_point(index.items.begin(), index.items.end(),
                                            [&](const TMBFlowItem& item) { return item.projected.begin < begin; });
    const auto last = std::partition_point(
        first, index.items.end(), [&](const TMBFlowItem& item) { return item.projected.begin <= newEnd; });
    appendEmptyFonts(first, last, fontOf, result);
    for (auto entry = movedBegin; entry != previous.end(); ++entry) {
        TMBEmptyFlowFont& after = result.emplace_back(*entry);
        after.offset = TMBMovedOffset(after.offset, moved);
        if (after.path.empty()) {
            continue; // the document's own empty slot
        }
        if (!standsAfter(after.path, receipt)) {
            return std::nullopt;
        }
        if (renumbering != 0) {
            after.path = renumbered(after.path, renumbering);
        }
    }
    return result;
}

} // namespace TMB::Loftra::detail
