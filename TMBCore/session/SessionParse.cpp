// Keeping a session's parse current: the no-change test, the one-paragraph path with its change
// receipt, and the full parse.

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/SessionInternal.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <algorithm>
#include <limits>

namespace TMB::Loftra {
namespace {

bool holdsLineBreak(std::u16string_view text)
{
    return std::any_of(text.begin(), text.end(), detail::isLineBreak);
}

std::u16string_view between(std::u16string_view text, std::uint64_t begin, std::uint64_t end)
{
    return text.substr(begin, end - begin);
}

// Where a paragraph's content ends: its source without the trailing LF, CR or CR LF.
std::uint64_t contentEnd(std::u16string_view text, TMBSlice source)
{
    const std::uint64_t end = source.end;
    if (source.begin == end)
        return end;
    if (text[end - 1] == u'\r')
        return end - 1;
    if (text[end - 1] == u'\n')
        return end - 1 > source.begin && text[end - 2] == u'\r' ? end - 2 : end - 1;
    return end;
}

std::u16string_view leadingBlanks(std::u16string_view text, std::uint64_t begin, std::uint64_t limit)
{
    std::uint64_t end = begin;
    while (end < limit && (text[end] == u' ' || text[end] == u'\t'))
        ++end;
    return between(text, begin, end);
}

std::uint64_t moved(std::uint64_t offset, std::int64_t delta)
{
    return offset + static_cast<std::uint64_t>(delta);
}

TMBSlice moved(TMBSlice slice, std::int64_t delta)
{
    return {moved(slice.begin, delta), moved(slice.end, delta)};
}

// Moves every offset of a block subtree and its inline nodes by delta. Inline nesting is unbounded, so
// the walk keeps its own stack.
void shiftBlock(TMBBlock& top, std::int64_t delta)
{
    std::vector<TMBBlock*> blocks{&top};
    std::vector<TMBInline*> inlines;
    while (!blocks.empty()) {
        TMBBlock& block = *blocks.back();
        blocks.pop_back();
        block.source = moved(block.source, delta);
        for (TMBSlice& line : block.lines)
            line = moved(line, delta);
        if (block.math) {
            block.math->opening = moved(block.math->opening, delta);
            block.math->closing = moved(block.math->closing, delta);
            block.math->closingBodyBegin = moved(block.math->closingBodyBegin, delta);
        }
        if (block.container) {
            block.container->marker = moved(block.container->marker, delta);
            block.container->contentBegin = moved(block.container->contentBegin, delta);
        }
        for (TMBBlock& child : block.children)
            blocks.push_back(&child);
        for (TMBInline& node : block.inlines)
            inlines.push_back(&node);
    }
    while (!inlines.empty()) {
        TMBInline& node = *inlines.back();
        inlines.pop_back();
        node.source = moved(node.source, delta);
        node.content = moved(node.content, delta);
        for (TMBSlice& unit : node.unitSources)
            unit = moved(unit, delta);
        for (TMBInline& child : node.children)
            inlines.push_back(&child);
    }
}

bool leafInlines(const std::vector<TMBInline>& top)
{
    std::vector<const TMBInline*> pending;
    for (const TMBInline& node : top)
        pending.push_back(&node);
    while (!pending.empty()) {
        const TMBInline& node = *pending.back();
        pending.pop_back();
        if (node.source.begin == node.source.end || node.content.begin == node.content.end)
            return false;
        switch (node.kind) {
        case TMBInlineKind::link:
        case TMBInlineKind::image:
        case TMBInlineKind::rawHtml:
        case TMBInlineKind::inlineMath:
        case TMBInlineKind::wikiLink:
        case TMBInlineKind::footnoteReference:
            return false;
        default:
            break;
        }
        for (const TMBInline& child : node.children)
            pending.push_back(&child);
    }
    return true;
}

// A paragraph whose change layout can follow by shifting: one non-empty line of text-like inlines only.
bool paragraphReceiptLeaf(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::paragraph && !block.generated && block.source.begin != block.source.end &&
           block.lines.size() == 1 && block.lines[0].begin != block.lines[0].end && block.children.empty() &&
           leafInlines(block.inlines);
}

bool sameParagraphReceiptOwner(const TMBBlock& before, const TMBBlock& after)
{
    return paragraphReceiptLeaf(before) && paragraphReceiptLeaf(after) && before.source.begin == after.source.begin &&
           before.lines[0].begin == after.lines[0].begin && before.indents == after.indents &&
           before.text == after.text && before.level == after.level && before.startNumber == after.startNumber &&
           before.alignment == after.alignment && before.ordered == after.ordered && before.tight == after.tight &&
           before.task == after.task && before.checked == after.checked && before.math == after.math;
}

// Whether a block record of the paragraph's map position is the receipt's paragraph.
bool receiptParagraphRecord(const TMBVisualBlock& block, TMBSlice source)
{
    return block.kind == TMBBlockKind::paragraph && block.source == source;
}

std::optional<std::size_t> onlyParagraphRecord(const TMBVisualMap& map, TMBSlice source)
{
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < map.blocks.size(); ++i) {
        if (!receiptParagraphRecord(map.blocks[i], source))
            continue;
        if (found)
            return std::nullopt;
        found = i;
    }
    return found;
}

bool sameOwnerMapping(const TMBSlotOwner& before, const TMBSlotOwner& after, const TMBParagraphChangeReceipt& receipt)
{
    if (before.kind != after.kind)
        return false;
    if (before.kind == TMBBlockKind::document && before.source.begin == 0 &&
        before.source.end == receipt.oldSourceLength)
        return after.source == TMBSlice{0, receipt.newSourceLength};
    const auto rebased = detail::rebaseReceiptRange(before.source, receipt.oldSource, receipt.newSource);
    return rebased && *rebased == after.source;
}

// Proves that the new writing text differs from the old one only inside the paragraph and fills the
// receipt's writing fields. A map re-projected from `before` (`reprojected`) copied the writing text on
// both sides of the paragraph's record unchanged, so once that record is found at the same place in
// both maps the two texts need no comparison.
bool paragraphReceiptProjection(TMBParagraphChangeReceipt& receipt, const TMBVisualMap& before,
                                const TMBVisualMap& after, bool reprojected)
{
    if (before.blocks.size() != after.blocks.size() || before.blocks.empty())
        return false;
    const auto oldIndex = onlyParagraphRecord(before, receipt.oldSource);
    const auto newIndex = onlyParagraphRecord(after, receipt.newSource);
    if (!oldIndex || !newIndex || *oldIndex != *newIndex)
        return false;
    const std::size_t index = *oldIndex;
    const TMBVisualBlock& oldParagraph = before.blocks[index];
    const TMBVisualBlock& newParagraph = after.blocks[index];
    if (oldParagraph.owner || newParagraph.owner || oldParagraph.generated || newParagraph.generated ||
        oldParagraph.visual.begin == oldParagraph.visual.end || newParagraph.visual.begin == newParagraph.visual.end)
        return false;
    receipt.oldVisual = oldParagraph.visual;
    receipt.newVisual = newParagraph.visual;
    if (receipt.oldVisual.begin != receipt.newVisual.begin)
        return false;
    const std::u16string_view oldText = before.text;
    const std::u16string_view newText = after.text;
    if (receipt.oldVisual.end > oldText.size() || receipt.newVisual.end > newText.size())
        return false;
    if (!reprojected &&
        (!detail::sameText(oldText.substr(0, receipt.oldVisual.begin), newText.substr(0, receipt.newVisual.begin)) ||
         !detail::sameText(oldText.substr(receipt.oldVisual.end), newText.substr(receipt.newVisual.end))))
        return false;

    for (std::size_t i = 0; i < before.blocks.size(); ++i) {
        const TMBVisualBlock& oldBlock = before.blocks[i];
        const TMBVisualBlock& newBlock = after.blocks[i];
        if (oldBlock.kind != newBlock.kind || oldBlock.level != newBlock.level ||
            oldBlock.generated != newBlock.generated || oldBlock.owner.has_value() != newBlock.owner.has_value())
            return false;
        if (i == index)
            continue;
        const auto source = detail::rebaseReceiptRange(oldBlock.source, receipt.oldSource, receipt.newSource);
        const auto visual = detail::rebaseReceiptRange(oldBlock.visual, receipt.oldVisual, receipt.newVisual);
        if (!source || *source != newBlock.source || !visual || *visual != newBlock.visual)
            return false;
        if (oldBlock.owner && !sameOwnerMapping(*oldBlock.owner, *newBlock.owner, receipt))
            return false;
    }

    if (before.htmlSpans.size() != after.htmlSpans.size())
        return false;
    for (std::size_t i = 0; i < before.htmlSpans.size(); ++i) {
        const TMBNativeHtmlSpan& oldSpan = before.htmlSpans[i];
        const TMBNativeHtmlSpan& newSpan = after.htmlSpans[i];
        const auto opening = detail::rebaseReceiptRange(oldSpan.opening, receipt.oldSource, receipt.newSource);
        const auto content = detail::rebaseReceiptRange(oldSpan.content, receipt.oldSource, receipt.newSource);
        const auto closing = detail::rebaseReceiptRange(oldSpan.closing, receipt.oldSource, receipt.newSource);
        const auto visual = detail::rebaseReceiptRange(oldSpan.visual, receipt.oldVisual, receipt.newVisual);
        if (!opening || *opening != newSpan.opening || !content || *content != newSpan.content || !closing ||
            *closing != newSpan.closing || !visual || *visual != newSpan.visual || oldSpan.faces != newSpan.faces)
            return false;
    }

    receipt.oldVisualLength = oldText.size();
    receipt.newVisualLength = newText.size();
    return true;
}

} // namespace

namespace detail {

std::optional<TMBSlice> rebaseReceiptRange(TMBSlice range, TMBSlice oldOwner, TMBSlice newOwner)
{
    if (range.begin > range.end)
        return std::nullopt;
    if (range.end <= oldOwner.begin)
        return range;
    if (range.begin < oldOwner.end)
        return std::nullopt;
    // The owner's change of length is applied as a growth or a shrink, so unsigned offsets never wrap.
    const std::uint64_t oldLength = oldOwner.end - oldOwner.begin;
    const std::uint64_t newLength = newOwner.end - newOwner.begin;
    if (newLength >= oldLength) {
        const std::uint64_t growth = newLength - oldLength;
        if (range.end > std::numeric_limits<std::uint64_t>::max() - growth)
            return std::nullopt;
        return TMBSlice{range.begin + growth, range.end + growth};
    }
    const std::uint64_t shrink = oldLength - newLength;
    if (range.begin < shrink)
        return std::nullopt;
    return TMBSlice{range.begin - shrink, range.end - shrink};
}

} // namespace detail

TMBLoftraSession::TMBLoftraSession(std::u16string text) : buffer(std::move(text))
{
    parse();
}

void TMBLoftraSession::parse()
{
    basis.reset();
    // The common prefix of the parsed and the current text, and their common suffix short of that prefix.
    std::optional<std::pair<std::size_t, std::size_t>> difference;
    if (installed) {
        const std::u16string_view before = *current.text;
        const std::u16string_view after = *buffer.text;
        const detail::KnownAgreement known = detail::knownAgreement(current.text, buffer.text, buffer.lastChange);
        const std::size_t prefix = detail::commonPrefix(before, after, known.prefix);
        if (before.size() == after.size() && prefix == before.size()) {
            work.unitsScanned = 0;
            work.topLevelReused = current.parseResult->root.children.size();
            return;
        }
        const std::size_t limit = std::min(before.size(), after.size()) - prefix;
        difference.emplace(prefix, detail::commonSuffix(before, after, limit, known.suffix));
    }

    auto newGeneration = std::make_shared<const TMBParseGeneration>();
    std::optional<TMBParagraphChangeReceipt> candidate;
    if (!difference || !reparseParagraph(difference->first, difference->second, newGeneration, candidate)) {
        auto result = std::make_shared<TMBParseResult>(TMBBlockAtlas().scan(*buffer.text, TMBDialect::writing));
        weaveBlock(result->root, result->references);
        current.parseResult = std::move(result);
        ++work.fullParses;
        work.unitsScanned = buffer.text->size();
        work.topLevelReused = 0;
    }

    auto map = std::make_shared<TMBVisualMap>();
    bool projected = false;
    const TMBVisualMap* previousMap = current.visualMap.get();
    if (candidate && previousMap) {
        const TMBBlock& paragraph = current.parseResult->root.children[candidate->blockIndex];
        projected = map->projectParagraph(*buffer.text, *current.text, paragraph, candidate->oldSource, previousMap) &&
                    paragraphReceiptProjection(*candidate, *previousMap, *map, true);
        if (projected)
            ++work.paragraphProjections;
    }
    if (!projected) {
        map->project(*buffer.text, *current.parseResult, previousMap);
        if (candidate && !(previousMap && paragraphReceiptProjection(*candidate, *previousMap, *map, false)))
            candidate.reset();
    }

    current.text = buffer.text;
    current.visualMap = std::move(map);
    current.generation = std::move(newGeneration);
    revisionAtParse = buffer.revision;
    lastReceipt = std::move(candidate);
    installed = true;
}

bool TMBLoftraSession::reparseParagraph(std::size_t prefix, std::size_t suffix,
                                        const std::shared_ptr<const TMBParseGeneration>& newGeneration,
                                        std::optional<TMBParagraphChangeReceipt>& candidate)
{
    const std::u16string_view before = *current.text;
    const std::u16string_view after = *buffer.text;
    const std::int64_t delta = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());

    // The old text's [u, g) became the new text's [u, h), widened so that no surrogate pair is split.
    std::uint64_t u = prefix;
    std::uint64_t g = before.size() - suffix;
    std::uint64_t h = after.size() - suffix;
    if (detail::splitsSurrogatePair(before, u))
        --u;
    if (detail::splitsSurrogatePair(before, g)) {
        ++g;
        ++h;
    }
    if (holdsLineBreak(between(before, u, g)) || holdsLineBreak(between(after, u, h)))
        return false;

    // The one-line top-level paragraph holding the change. Top-level blocks ascend without overlapping,
    // so only those whose source reaches u can hold it.
    const std::vector<TMBBlock>& blocks = current.parseResult->root.children;
    auto candidateBlock =
        std::partition_point(blocks.begin(), blocks.end(), [u](const TMBBlock& block) { return block.source.end < u; });
    std::optional<std::size_t> found;
    std::uint64_t contentLimit = 0;
    for (; candidateBlock != blocks.end() && candidateBlock->source.begin <= u; ++candidateBlock) {
        const TMBBlock& block = *candidateBlock;
        if (block.kind != TMBBlockKind::paragraph || block.lines.size() != 1 || !block.children.empty())
            continue;
        const std::uint64_t c = contentEnd(before, block.source);
        if (block.source.begin <= u && g <= c) {
            found = static_cast<std::size_t>(candidateBlock - blocks.begin());
            contentLimit = c;
            break;
        }
    }
    if (!found)
        return false;
    const std::size_t index = *found;
    const TMBBlock& paragraph = blocks[index];
    const std::uint64_t K = paragraph.source.begin;
    const std::uint64_t E = paragraph.source.end;

    // Blank lines on both sides keep the neighbours from reading the paragraph as part of themselves.
    if (index > 0 && !holdsLineBreak(between(before, blocks[index - 1].source.end, K)))
        return false;
    if (index + 1 < blocks.size() && !holdsLineBreak(between(before, E, blocks[index + 1].source.begin)))
        return false;
    if (leadingBlanks(before, K, contentLimit) != leadingBlanks(after, K, moved(contentLimit, delta)))
        return false;

    const std::uint64_t newEnd = moved(E, delta);
    TMBParseResult rescan = TMBBlockAtlas().scan(between(after, K, newEnd), TMBDialect::writing);
    if (rescan.root.children.size() != 1 || !rescan.references.empty() || !rescan.diagnostics.empty())
        return false;
    TMBBlock replacement = std::move(rescan.root.children.front());
    if (replacement.kind != TMBBlockKind::paragraph || !replacement.children.empty() || replacement.lines.size() != 1)
        return false;
    replacement.source = moved(replacement.source, static_cast<std::int64_t>(K));
    replacement.lines[0] = moved(replacement.lines[0], static_cast<std::int64_t>(K));
    weaveBlock(replacement, current.parseResult->references);

    if (replacement.source == TMBSlice{K, newEnd} && sameParagraphReceiptOwner(paragraph, replacement)) {
        candidate = TMBParagraphChangeReceipt{current.generation,
                                              newGeneration,
                                              revisionAtParse,
                                              buffer.revision,
                                              index,
                                              paragraph.source,
                                              replacement.source,
                                              {0, 0},
                                              {0, 0},
                                              {u, g},
                                              {u, h},
                                              before.size(),
                                              after.size(),
                                              0,
                                              0};
    }

    // Copy on write: another session still reading this parse result must never see it change.
    std::shared_ptr<TMBParseResult> result;
    if (current.parseResult.use_count() == 1)
        result = std::const_pointer_cast<TMBParseResult>(current.parseResult);
    else
        result = std::make_shared<TMBParseResult>(*current.parseResult);
    std::vector<TMBBlock>& children = result->root.children;
    children[index] = std::move(replacement);
    for (std::size_t i = index + 1; i < children.size(); ++i)
        shiftBlock(children[i], delta);
    result->root.source = {0, after.size()};
    current.parseResult = std::move(result);

    ++work.paragraphReparses;
    work.unitsScanned = newEnd - K;
    work.topLevelReused = children.size() - 1;
    return true;
}

} // namespace TMB::Loftra
