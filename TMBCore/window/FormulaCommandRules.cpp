// Which formula the Formula command edits. Every math block and every inline formula outside image
// descriptions that the body replacement can rewrite is a candidate; it matches when its range holds
// the caret, or every selected range. Exactly one match opens the editor; the caller decides what
// none or several mean.

#include "TMBCore/window/TMBFormulaCommands.h"

#include <algorithm>
#include <vector>

namespace TMB {
namespace {

using Loftra::TMBBlock;
using Loftra::TMBBlockKind;
using Loftra::TMBFormulaAsset;
using Loftra::TMBInline;
using Loftra::TMBSlice;

bool holds(TMBSlice range, std::uint64_t offset)
{
    return range.begin <= offset && offset <= range.end;
}

bool selects(TMBSlice range, const Loftra::TMBSelectionSet& selection)
{
    if (selection.spans.empty())
        return holds(range, selection.active.caret);
    return std::all_of(selection.spans.begin(), selection.spans.end(),
                       [range](TMBSlice span) { return range.begin <= span.begin && span.end <= range.end; });
}

// The formula assets of a tree in document order: each block's own, then its inline formulas (not
// inside images), then its child blocks'.
std::vector<TMBFormulaAsset> formulaAssets(const Loftra::TMBLoftraSession& session)
{
    const std::u16string_view text = session.buffer.text->view();
    std::vector<TMBFormulaAsset> assets;
    std::vector<const TMBBlock*> blocks{&session.parseResult()->root};
    while (!blocks.empty()) {
        const TMBBlock* block = blocks.back();
        blocks.pop_back();
        if (std::optional<TMBFormulaAsset> asset = Loftra::TMBFormulaFromBlock(text, *block))
            assets.push_back(std::move(*asset));
        const std::span<const TMBInline> top = block->inlines;
        std::vector<const TMBInline*> nodes;
        for (auto node = top.rbegin(); node != top.rend(); ++node)
            nodes.push_back(&*node);
        while (!nodes.empty()) {
            const TMBInline* node = nodes.back();
            nodes.pop_back();
            if (node->kind == Loftra::TMBInlineKind::image)
                continue;
            if (std::optional<TMBFormulaAsset> asset = Loftra::TMBFormulaFromInline(text, *node))
                assets.push_back(std::move(*asset));
            for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
                nodes.push_back(&*child);
        }
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            blocks.push_back(&*child);
    }
    return assets;
}

// A formula's range in the writing text: a math block's own block, an inline formula's mapped source.
TMBSlice writingRange(const Loftra::TMBLoftraSession& session, const TMBFormulaAsset& asset)
{
    const Loftra::TMBVisualMap& map = *session.visualMap();
    if (asset.kind == Loftra::TMBFormulaTokenKind::mathBlock) {
        for (const Loftra::TMBVisualBlock& block : map.blocks)
            if (block.kind == TMBBlockKind::mathBlock && TMBSlice(block.source) == asset.source)
                return block.visual;
    }
    return {map.visualOffset(asset.source.begin), map.visualOffset(asset.source.end)};
}

} // namespace

TMBSelectedFormula TMBFindSelectedFormula(const Loftra::TMBLoftraSession& session, bool sourceMode)
{
    const Loftra::TMBSelectionSet source = session.buffer.selection;
    const Loftra::TMBSelectionSet visual = session.visualSelectionSet();
    TMBSelectedFormula found;
    for (TMBFormulaAsset& asset : formulaAssets(session)) {
        const bool matches =
            sourceMode ? selects(asset.source, source) : selects(writingRange(session, asset), visual);
        if (!matches)
            continue;
        ++found.matches;
        found.asset = std::move(asset);
    }
    return found;
}

std::optional<TMBSlice> TMBCaretFormulaExtent(const Loftra::TMBLoftraSession& session)
{
    const Loftra::TMBSelectionSet selection = session.visualSelectionSet();
    if (!selection.spans.empty())
        return std::nullopt;
    // Asked after every key: only the records around the caret are read (reading a record of the map
    // moves its whole chunk into place).
    const std::uint64_t caret = selection.active.caret;
    const Loftra::TMBVisualMap& map = *session.visualMap();
    for (std::size_t chunk = 0; chunk < map.blocks.chunkCount(); ++chunk) {
        if (const std::optional<TMBSlice> span = map.blocks.chunkVisual(chunk); span && !holds(*span, caret))
            continue;
        for (const Loftra::TMBVisualBlock& block : map.blocks.chunkRecords(chunk))
            if (block.kind == TMBBlockKind::mathBlock && holds(block.visual, caret))
                return TMBSlice(block.visual);
    }
    // Runs lie in writing order without overlapping: those holding the caret follow the last that ends before it.
    const std::size_t first =
        map.runs.partitionPoint([caret](const Loftra::TMBVisualRun& run) { return run.visual.end < caret; });
    for (auto run = map.runs.begin() + static_cast<std::ptrdiff_t>(first);
         run != map.runs.end() && run->visual.begin <= caret; ++run)
        if (run->formula())
            return TMBSlice(run->visual);
    return std::nullopt;
}

} // namespace TMB
