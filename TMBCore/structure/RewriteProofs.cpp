// Block rewrites proven from the live parse. A structural edit (a quote left, a heading made a paragraph)
// tries its Markdown on a copy of the live session and keeps it only when the copy shows the same writing
// text and reads the same links. The copy's parse is made from the live one, so its receipt names all that
// can differ: the writing text outside the receipt's range and the top-level blocks outside its run are the
// live ones by how the parse was made, and only what the receipt names is compared. Without a receipt the
// whole texts and links are.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

TMBLoftraSession rewrittenCopy(const TMBLoftraSession& live, TMBSlice replaced, const std::u16string& text)
{
    TMBLoftraSession copy = live;
    const std::uint64_t caret = replaced.begin + text.size();
    copy.buffer.replace(replaced, text, TMBSelection{caret, caret});
    copy.parse();
    return copy;
}

const TMBParagraphChangeReceipt* receiptFromLive(const TMBLoftraSession& live, const TMBLoftraSession& copy)
{
    const std::optional<TMBParagraphChangeReceipt>& receipt = copy.receipt();
    if (!receipt || receipt->oldGeneration != live.generation() || receipt->newGeneration != copy.generation() ||
        receipt->oldVisualLength != mapOf(live).text->size() || receipt->newVisualLength != mapOf(copy).text->size())
        return nullptr;
    return &*receipt;
}

bool sameWritingAndLinks(const TMBLoftraSession& live, const TMBLoftraSession& copy)
{
    const TMBPieceText& liveWriting = *mapOf(live).text;
    const TMBPieceText& copyWriting = *mapOf(copy).text;
    const TMBParagraphChangeReceipt* receipt = receiptFromLive(live, copy);
    if (!receipt)
        return liveWriting == copyWriting && documentLinks(live) == documentLinks(copy);
    if (liveWriting.size() != copyWriting.size() || receipt->oldVisual != receipt->newVisual)
        return false;
    std::u16string liveScratch, copyScratch;
    const TMBSlice changed = receipt->oldVisual;
    return liveWriting.slice(changed.begin, changed.end, liveScratch) ==
               copyWriting.slice(changed.begin, changed.end, copyScratch) &&
           blockLinks(live, receipt->blockIndex, receipt->blockIndex + receipt->oldBlocks) ==
               blockLinks(copy, receipt->blockIndex, receipt->blockIndex + receipt->newBlocks);
}

} // namespace TMB::Loftra::detail
