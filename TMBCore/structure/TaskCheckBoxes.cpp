// Checking and unchecking a task item: exactly the one unit inside its box changes, and a fresh parse
// proves that nothing else did, not the structure, not the writing text, not any projected metadata.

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

bool sameProjection(const TMBVisualMap& live, const TMBVisualMap& candidate)
{
    if (*live.text != *candidate.text || live.runs.size() != candidate.runs.size() ||
        live.blocks.size() != candidate.blocks.size())
        return false;
    for (std::size_t k = 0; k < live.runs.size(); ++k) {
        const TMBVisualRun& a = live.runs[k];
        const TMBVisualRun& b = candidate.runs[k];
        const bool sameImage =
            (a.image() == nullptr) == (b.image() == nullptr) && (!a.image() || *a.image() == *b.image());
        if (a.visual != b.visual || a.source != b.source || a.faces != b.faces || a.level != b.level ||
            a.link() != b.link() || a.literal != b.literal || !sameImage)
            return false;
    }
    for (std::size_t k = 0; k < live.blocks.size(); ++k) {
        const TMBVisualBlock& a = live.blocks[k];
        const TMBVisualBlock& b = candidate.blocks[k];
        if (a.kind != b.kind || a.source != b.source || a.visual != b.visual || a.level != b.level ||
            a.generated != b.generated || a.owner != b.owner)
            return false;
    }
    return true;
}

} // namespace

void TMBLoftraSession::setTaskChecked(TMBSlice itemSlice, TMBTaskState state, const TMBSelectionSet& visual)
{
    const bool checked = state == TMBTaskState::checked;
    const TMBSelectionSet mapped = mappedSourceSet(visual);
    const TMBSelectionSet before = visual == visualSelectionSet() ? buffer.selection : mapped;
    const TMBBlock* item = nullptr;
    const TMBBlock* parent = nullptr;
    std::size_t matches = 0;
    walkBlocks(rootOf(*this), [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
        if (block.kind == TMBBlockKind::listItem && block.source == itemSlice) {
            ++matches;
            item = &block;
            parent = chain.size() >= 2 ? chain[chain.size() - 2] : nullptr;
        }
        return WalkStep::descend;
    });
    if (matches != 1 || !item->task || !parent || parent->kind != TMBBlockKind::list)
        throw std::invalid_argument("Task command requires an actual task item identity");
    const std::u16string_view source = sourceOf(*this);
    const std::size_t box = itemFrame(source, *item, *parent).contentBegin + 1;
    const char16_t scalar = source[box];
    if (scalar != u' ' && scalar != u'x' && scalar != u'X')
        throw std::invalid_argument("Task item has no actual checkbox scalar");
    if (item->checked == checked)
        return;
    std::u16string text(source);
    text[box] = checked ? u'x' : u' ';
    TMBLoftraSession candidate(std::move(text));
    if (!sameTrees(rootOf(*this), rootOf(candidate), itemSlice, checked) ||
        !sameProjection(mapOf(*this), mapOf(candidate)))
        throw std::invalid_argument(changedSentence);
    commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(visual));
}

} // namespace TMB::Loftra
