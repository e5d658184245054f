// Finding a formula again in a session by its kind and its owner's exact source slice.

#include "TMBCore/session/TMBFormulaReplacement.h"
#include "TMBCore/session/TMBLoftraSession.h"

namespace TMB::Loftra {

// Walks the whole block tree and the inlines of each block, and turns the node with the wanted
// kind and exact source slice into an asset. The result is given only when exactly one asset was
// made, so neither a missing nor an ambiguous owner is returned.
std::optional<TMBFormulaAsset> TMBFindFormulaOwner(const TMBLoftraSession& session, TMBFormulaTokenKind kind,
                                                   TMBSlice owner)
{
    const std::u16string_view text = *session.buffer.text;
    std::optional<TMBFormulaAsset> found;
    std::size_t count = 0;
    const auto remember = [&](std::optional<TMBFormulaAsset> asset) {
        // A node that yields no asset is not counted, so it cannot make another match ambiguous.
        if (!asset)
            return;
        found = std::move(asset);
        ++count;
    };

    // Blocks nest to a bounded depth, inlines do not; both walks keep their own stack.
    std::vector<const TMBBlock*> blocks{&session.parseResult()->root};
    std::vector<const TMBInline*> inlines;
    while (!blocks.empty()) {
        const TMBBlock& block = *blocks.back();
        blocks.pop_back();
        if (kind == TMBFormulaTokenKind::mathBlock && block.kind == TMBBlockKind::mathBlock && block.source == owner) {
            remember(TMBFormulaFromBlock(text, block));
        }
        // Pushed in reverse so that the stack hands the nodes out in document order.
        for (auto node = block.inlines.rbegin(); node != block.inlines.rend(); ++node)
            inlines.push_back(&*node);
        // The inline stack is emptied before the next block is taken, so it holds nodes of one
        // block at a time.
        while (!inlines.empty()) {
            const TMBInline& node = *inlines.back();
            inlines.pop_back();
            // Skips the image together with its children, so a formula inside an image is not
            // found.
            if (node.kind == TMBInlineKind::image)
                continue;
            if (kind == TMBFormulaTokenKind::inlineMath && node.kind == TMBInlineKind::inlineMath &&
                node.source == owner) {
                remember(TMBFormulaFromInline(text, node));
            }
            for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
                inlines.push_back(&*child);
        }
        for (auto child = block.children.rbegin(); child != block.children.rend(); ++child)
            blocks.push_back(&*child);
    }
    if (count != 1)
        return std::nullopt;
    return found;
}

} // namespace TMB::Loftra
