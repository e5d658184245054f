// Checking and unchecking a task item: exactly the one unit inside its box changes, and the parse of a
// copy of the live session proves that nothing else did, not the structure, not the writing text, not any
// projected metadata. The copy re-reads only the blocks around the box, so only those are compared.

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

constexpr const char* changedSentence = "Task checkbox would change a body, owner or projected metadata";

bool sameTrees(const TMBBlock& live, const TMBBlock& candidate, TMBSlice item, bool checked)
{
    std::vector<std::pair<const TMBBlock*, const TMBBlock*>> pending{{&live, &candidate}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        const bool target = a->kind == TMBBlockKind::listItem && a->source == item;
        if (a->kind != b->kind || a->source != b->source || a->lines != b->lines || a->indents != b->indents ||
            a->text != b->text || a->level != b->level || a->startNumber != b->startNumber ||
            a->alignment != b->alignment || a->ordered != b->ordered || a->tight != b->tight || a->task != b->task ||
            a->generated != b->generated || a->children.size() != b->children.size() || a->inlines != b->inlines)
            return false;
        if (target ? b->checked != checked : a->checked != b->checked)
            return false;
        for (std::size_t k = 0; k < a->children.size(); ++k)
            pending.emplace_back(&a->children[k], &b->children[k]);
    }
    return true;
}

// Whether the candidate shows exactly the live projection. The candidate's map was made from the live one,
// and the change of one unit for another moves nothing: a part of a list it took over from the live map
// unmoved is proven without being read, the rest is compared record by record.
bool sameProjection(const TMBVisualMap& live, const TMBVisualMap& candidate)
{
    const auto unmoved = [](const auto&) { return std::optional<TMBRecordMove>(TMBRecordMove{}); };
    const auto sameRun = [](const TMBVisualRun& a, const TMBVisualRun& b, std::size_t) {
        const bool sameImage =
            (a.image() == nullptr) == (b.image() == nullptr) && (!a.image() || *a.image() == *b.image());
        return a.visual == b.visual && a.source == b.source && a.faces == b.faces && a.level == b.level &&
               a.link() == b.link() && a.literal == b.literal && sameImage;
    };
    const auto sameBlock = [](const TMBVisualBlock& a, const TMBVisualBlock& b, std::size_t) {
        return a.kind == b.kind && a.source == b.source && a.visual == b.visual && a.level == b.level &&
               a.generated == b.generated && a.owner == b.owner;
    };
    return *live.text == *candidate.text && candidate.runs.matches(live.runs, unmoved, sameRun) &&
           candidate.blocks.matches(live.blocks, unmoved, sameBlock);
}

// Whether the candidate's tree is the live one with the item's box changed. Outside the run of top-level
// blocks its parse re-read, the candidate kept the live blocks unmoved (the change moves nothing), so only
// the run is compared when a receipt names it; without one, the whole trees are.
bool sameTreesAround(const TMBLoftraSession& live, const TMBLoftraSession& candidate, TMBSlice item, bool checked)
{
    const TMBParagraphChangeReceipt* receipt = receiptFromLive(live, candidate);
    const TMBBlockList& liveBlocks = rootOf(live).children;
    const TMBBlockList& candidateBlocks = rootOf(candidate).children;
    if (!receipt || receipt->oldBlocks != receipt->newBlocks || liveBlocks.size() != candidateBlocks.size())
        return sameTrees(rootOf(live), rootOf(candidate), item, checked);
    for (std::uint64_t index = receipt->blockIndex; index < receipt->blockIndex + receipt->newBlocks; ++index)
        if (!sameTrees(liveBlocks[index], candidateBlocks[index], item, checked))
            return false;
    return true;
}

// The one list item whose source is `item`, and the block that holds it; nothing unless exactly one
// matches. Only the top-level blocks that reach the item's start are walked.
std::optional<std::pair<const TMBBlock*, const TMBBlock*>> soleItem(const TMBBlock& root, TMBSlice item)
{
    const TMBBlockList& children = root.children;
    std::optional<std::pair<const TMBBlock*, const TMBBlock*>> found;
    std::size_t matches = 0;
    for (std::size_t index =
             TMBFirstChildNotBefore(children, [item](TMBSlice child) { return child.end <= item.begin; });
         index < children.size() && children.source(index).begin <= item.begin; ++index)
        walkBlocks(children[index], [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
            if (block.kind == TMBBlockKind::listItem && block.source == item) {
                ++matches;
                found.emplace(&block, chain.size() >= 2 ? chain[chain.size() - 2] : nullptr);
            }
            return WalkStep::descend;
        });
    return matches == 1 ? found : std::nullopt;
}

} // namespace

void TMBLoftraSession::setTaskChecked(TMBSlice itemSlice, TMBTaskState state, const TMBSelectionSet& visual)
{
    const bool checked = state == TMBTaskState::checked;
    const TMBSelectionSet mapped = mappedSourceSet(visual);
    const TMBSelectionSet before = visual == visualSelectionSet() ? buffer.selection : mapped;
    const auto found = soleItem(rootOf(*this), itemSlice);
    const TMBBlock* item = found ? found->first : nullptr;
    const TMBBlock* parent = found ? found->second : nullptr;
    if (!item || !item->task || !parent || parent->kind != TMBBlockKind::list)
        throw std::invalid_argument("Task command requires an actual task item identity");
    // The box lies on the item's first line, which is all that is read of the source.
    std::u16string scratch;
    const std::u16string_view itemSource = buffer.text->slice(itemSlice.begin, itemSlice.end, scratch);
    const TMBBlock shiftedItem = TMBShiftedBlock(*item, -static_cast<std::int64_t>(itemSlice.begin));
    const std::size_t box = itemSlice.begin + itemFrame(itemSource, shiftedItem, *parent).contentBegin + 1;
    const char16_t scalar = (*buffer.text)[box];
    if (scalar != u' ' && scalar != u'x' && scalar != u'X')
        throw std::invalid_argument("Task item has no actual checkbox scalar");
    if (item->checked == checked)
        return;
    TMBLoftraSession candidate = *this;
    candidate.buffer.replace({box, box + 1}, std::u16string(1, checked ? u'x' : u' '), TMBSelection{box, box});
    candidate.parse();
    if (!sameTreesAround(*this, candidate, itemSlice, checked) || !sameProjection(mapOf(*this), mapOf(candidate)))
        throw std::invalid_argument(changedSentence);
    commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(visual));
}

} // namespace TMB::Loftra
