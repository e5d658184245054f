// How each record of a visual map moves when the text before it changes length: the moves a record
// list applies to a chunk the first time it is read.

#include "TMBCore/session/TMBVisualMap.h"

namespace TMB::Loftra {

void TMBRecordTraits<TMBVisualRun>::move(TMBVisualRun& run, const TMBRecordMove& by)
{
    run.visual = TMBMovedSlice(run.visual, by.visual);
    run.source = TMBMovedSlice(run.source, by.source);
    if (!run.formula() || by.source == 0)
        return;
    // The asset is shared with the maps the run was copied from, so a moved formula is a new asset.
    TMBFormulaAsset formula = *run.formula();
    formula.source = TMBMovedSlice(formula.source, by.source);
    formula.opening = TMBMovedSlice(formula.opening, by.source);
    formula.closing = TMBMovedSlice(formula.closing, by.source);
    for (TMBSlice& slice : formula.content)
        slice = TMBMovedSlice(slice, by.source);
    if (formula.kind == TMBFormulaTokenKind::mathBlock)
        formula.closingBodyBegin = TMBMovedOffset(formula.closingBodyBegin, by.source);
    run.attachment =
        TMBSharedValue(TMBRunAttachment{.link = run.link(),
                                        .image = run.image(),
                                        .formula = std::make_shared<const TMBFormulaAsset>(std::move(formula))});
}

void TMBRecordTraits<TMBVisualBlock>::move(TMBVisualBlock& block, const TMBRecordMove& by)
{
    block.visual = TMBMovedSlice(block.visual, by.visual);
    block.source = TMBMovedSlice(block.source, by.source);
    if (!block.owner)
        return;
    if (block.owner->kind == TMBBlockKind::document)
        block.owner->source.end = TMBCompactOffset(TMBMovedOffset(block.owner->source.end, by.length));
    else
        block.owner->source = TMBMovedSlice(block.owner->source, by.source);
}

TMBSlice TMBRecordTraits<TMBVisualBlock>::sourceSpan(const TMBVisualBlock& block)
{
    if (!block.owner || block.owner->kind == TMBBlockKind::document)
        return block.source;
    return {std::min(block.source.begin, block.owner->source.begin),
            std::max(block.source.end, block.owner->source.end)};
}

void TMBRecordTraits<TMBNativeHtmlSpan>::move(TMBNativeHtmlSpan& span, const TMBRecordMove& by)
{
    span.opening = TMBMovedSlice(span.opening, by.source);
    span.content = TMBMovedSlice(span.content, by.source);
    span.closing = TMBMovedSlice(span.closing, by.source);
    span.visual = TMBMovedSlice(span.visual, by.visual);
}

} // namespace TMB::Loftra
