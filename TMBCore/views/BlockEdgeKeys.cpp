// Backspace and Delete at the edge of a block (TMBBlockEdgeKeys.h): what a writer expects there, read
// from the session's visual blocks and parse tree. The edits themselves are the session's own.

#include "TMBCore/views/TMBBlockEdgeKeys.h"

#include <algorithm>
#include <optional>

namespace TMB::Loftra {
namespace {

bool textKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

const TMBVisualBlock* blockHolding(const TMBVisualMap& map, std::uint64_t offset)
{
    for (const TMBVisualBlock& block : map.blocks)
        if (block.visual.begin <= offset && offset <= block.visual.end)
            return &block;
    return nullptr;
}

// The block with text that starts at the caret.
const TMBVisualBlock* textBlockStartingAt(const TMBVisualMap& map, std::uint64_t caret)
{
    for (const TMBVisualBlock& block : map.blocks)
        if (textKind(block.kind) && block.visual.begin == caret && block.visual.begin < block.visual.end)
            return &block;
    return nullptr;
}

// The kind of the nearest quote or list item around the block at `source`; the document's when none is.
TMBBlockKind innermostContainer(const TMBBlock& root, TMBSlice source)
{
    TMBBlockKind innermost = TMBBlockKind::document;
    const TMBBlock* level = &root;
    while (true) {
        const TMBBlockList& children = level->children;
        const auto after = std::partition_point(children.begin(), children.end(), [&](const TMBBlock& child) {
            return child.source.begin <= source.begin;
        });
        if (after == children.begin())
            return innermost;
        const TMBBlock& holder = *(after - 1);
        if (holder.source.end < source.end || (holder.source == source && textKind(holder.kind)))
            return innermost;
        if (holder.kind == TMBBlockKind::blockQuote || holder.kind == TMBBlockKind::listItem)
            innermost = holder.kind;
        level = &holder;
    }
}

// The source begin of the footnote definition around the block at `source`, if any.
std::optional<std::uint64_t> footnoteAround(const TMBBlock& root, TMBSlice source)
{
    const TMBBlock* level = &root;
    while (true) {
        const TMBBlockList& children = level->children;
        const auto after = std::partition_point(children.begin(), children.end(), [&](const TMBBlock& child) {
            return child.source.begin <= source.begin;
        });
        if (after == children.begin())
            return std::nullopt;
        const TMBBlock& holder = *(after - 1);
        if (holder.source.end < source.end || (holder.source == source && textKind(holder.kind)))
            return std::nullopt;
        if (holder.kind == TMBBlockKind::footnoteDefinition)
            return holder.source.begin;
        level = &holder;
    }
}

} // namespace

TMBEdgeKey TMBBlockEdgeKey(const TMBLoftraSession& session, TMBSlice deletion, std::uint64_t caret, bool backward)
{
    const TMBVisualMap& map = *session.visualMap();
    if (backward)
        if (const TMBVisualBlock* block = textBlockStartingAt(map, caret)) {
            if (block->kind == TMBBlockKind::heading)
                return TMBEdgeKey::headingToParagraph;
            if (innermostContainer(session.parseResult()->root, block->source) == TMBBlockKind::blockQuote)
                return TMBEdgeKey::leaveQuote;
        }
    if (deletion.begin == deletion.end)
        return TMBEdgeKey::deletePlanned;
    const TMBVisualBlock* before = blockHolding(map, deletion.begin);
    const TMBVisualBlock* after = blockHolding(map, deletion.end);
    if (!before || !after || before == after)
        return TMBEdgeKey::deletePlanned;
    // A footnote's text never joins text outside its definition: the definition would be gone.
    const TMBBlock& root = session.parseResult()->root;
    if (!textKind(before->kind) || !textKind(after->kind) ||
        footnoteAround(root, before->source) != footnoteAround(root, after->source))
        return TMBEdgeKey::moveCaret;
    const bool intoHeading = after->kind == TMBBlockKind::heading && deletion.end == after->visual.begin;
    return intoHeading ? TMBEdgeKey::joinHeading : TMBEdgeKey::deletePlanned;
}

} // namespace TMB::Loftra
