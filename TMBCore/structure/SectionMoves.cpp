// Moving a whole heading section before a sibling section or to the end of its parent. The text is
// rearranged from six stretches of the old text, a fresh parse proves that no block merged or changed
// and that the link reference definitions still say the same, the selection goes with the text it
// covered, and only the stretch that changed is recorded.

#include "TMBCore/structure/BlockMoves.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

constexpr const char* noRetainedBoundary = "Section selection has no retained boundary";

// The last match wins: for nested sections listed in document order with levels 1, 2 and 3, index
// 2 matches 0 and then 1, and gives 1. An empty result means that no earlier section of a lower
// level encloses this one.
std::optional<std::size_t> parentOf(const std::vector<TMBCanvasSection>& sections, std::size_t index)
{
    std::optional<std::size_t> parent;
    for (std::size_t k = 0; k < index; ++k)
        if (sections[k].source.begin < sections[index].source.begin && sections[k].level < sections[index].level &&
            sections[k].source.end >= sections[index].source.end)
            parent = k;
    return parent;
}

// The core end of the last top-level block wholly inside `range`, or the range's start.
std::uint64_t contentEnd(std::u16string_view source, const TMBBlockList& blocks, TMBSlice range)
{
    std::uint64_t end = range.begin;
    for (const TMBBlock& block : blocks)
        if (block.source.begin >= range.begin && block.source.end <= range.end)
            end = blockCore(source, block).end;
    return end;
}

// One length serves both sides, since a rearrangement neither adds nor drops units. moveSection
// builds one rule for source offsets and another for writing offsets.
PointRule sectionRule(std::uint64_t length)
{
    return {
        .skipEmpty = true, .oldLength = length, .newLength = length, .zeroStays = true, .refusal = noRetainedBoundary};
}

} // namespace

// Returns false for an outdated revision or an unknown section, true when the section is in place
// or was moved, and throws when the move is refused. Every check comes before commitRearranged, so
// a refusal leaves the text as it was.
bool TMBLoftraSession::moveSection(TMBSlice section, std::uint64_t revision, std::uint64_t target)
{
    if (revision != buffer.revision)
        return false;
    const std::vector<TMBCanvasSection> sections = canvasSections();
    const auto found = std::find_if(sections.begin(), sections.end(),
                                    [&](const TMBCanvasSection& each) { return each.source == section; });
    if (found == sections.end())
        return false;
    const std::uint64_t b = section.begin;
    const std::uint64_t e = section.end;
    // Both edges of the section name the place it already holds, so nothing is recorded.
    if (target == b || target == e)
        return true;
    if (b < target && target < e)
        throw std::invalid_argument("A section cannot move into its own contents");

    const std::u16string_view source = sourceOf(*this);
    const std::uint64_t length = source.size();
    const auto index = static_cast<std::size_t>(found - sections.begin());
    const std::optional<std::size_t> parent = parentOf(sections, index);
    // Two kinds of target are accepted: the end of the parent, or of the document when there is no
    // parent, and the start of another section with the same level and the same parent. The
    // parents are compared by where they begin.
    bool valid = parent ? target == sections[*parent].source.end : target == length;
    for (std::size_t k = 0; k < sections.size() && !valid; ++k) {
        if (k == index || sections[k].level != found->level || sections[k].source.begin != target)
            continue;
        const std::optional<std::size_t> otherParent = parentOf(sections, k);
        valid = parent.has_value() == otherParent.has_value() &&
                (!parent || sections[*parent].source.begin == sections[*otherParent].source.begin);
    }
    if (!valid)
        throw std::invalid_argument("Choose a sibling section or the end of its parent");

    const auto& blocks = rootOf(*this).children;
    // The units from c to e follow the section's last block core, such as blank lines. They are
    // cut off so that they can stay in place while the content moves.
    const std::uint64_t c = contentEnd(source, blocks, section);
    std::vector<TMBSlice> slices;
    // The section and the stretch it passes swap places, but the gaps between and after them keep
    // their order. With target 0, j 8, b 10, c 18, e 20 and length 30, the new text takes 10-18,
    // 8-10, 0-8, 18-20 and 20-30, so the 2-unit gap still parts the two contents. The six slices
    // cover the old text exactly once.
    if (target < b) {
        const std::uint64_t j = contentEnd(source, blocks, {target, b});
        slices = {{0, target}, {b, c}, {j, b}, {target, j}, {c, e}, {e, length}};
    } else {
        const std::uint64_t j = contentEnd(source, blocks, {e, target});
        slices = {{0, b}, {e, j}, {c, e}, {b, c}, {j, target}, {target, length}};
    }
    std::u16string text;
    std::vector<MovedRegion> regions;
    for (const TMBSlice slice : slices) {
        // The new range is taken from the length of text before the slice is appended, so this
        // line must come before the append.
        regions.push_back({.before = slice, .after = {text.size(), text.size() + slice.end - slice.begin}});
        text += source.substr(slice.begin, slice.end - slice.begin);
    }

    const TMBLoftraSession candidate(text);
    const auto& moved = rootOf(candidate).children;
    if (moved.size() != blocks.size())
        throw std::invalid_argument("This section move would merge Markdown blocks");
    const PointRule rule = sectionRule(length);
    std::vector<std::size_t> matched(blocks.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        // Each old block is looked up where its start should have landed: in the example above, a
        // block starting at 10 is expected at 0. It must have the same kind and core text there.
        // Only cores are compared, because the gap behind a block may now be a different one.
        const std::uint64_t begin = movedPoint(blocks[k].source.begin, TMBSelectionEdge::leading, regions, rule);
        const auto same = std::find_if(moved.begin(), moved.end(), [&](const TMBBlock& block) {
            if (block.source.begin != begin || block.kind != blocks[k].kind)
                return false;
            const TMBSlice oldCore = blockCore(source, blocks[k]);
            const TMBSlice newCore = blockCore(text, block);
            return source.substr(oldCore.begin, oldCore.end - oldCore.begin) ==
                   std::u16string_view(text).substr(newCore.begin, newCore.end - newCore.begin);
        });
        if (same == moved.end())
            throw std::invalid_argument("This section move would reinterpret Markdown content");
        matched[k] = static_cast<std::size_t>(same - moved.begin());
    }
    // Unchanged blocks do not prove unchanged links: when a label is defined twice, the first
    // definition counts, and a move can change which one is first. Equal sizes plus a match for
    // every old label prove that both sets of labels are the same.
    const auto& oldReferences = parseResult()->references;
    const auto& newReferences = candidate.parseResult()->references;
    if (oldReferences.size() != newReferences.size())
        throw std::invalid_argument("This section move would change document references");
    for (const auto& [label, reference] : oldReferences) {
        const auto other = newReferences.find(label);
        if (other == newReferences.end() || other->second.destination != reference.destination ||
            other->second.title != reference.title)
            throw std::invalid_argument("This section move would change a reference destination or title");
    }

    TMBSelectionSet after;
    // Without a projection the selection moves by the source regions alone. With one, it is moved
    // in the writing text, which needs regions of its own, built below from block texts and the
    // separators between them.
    if (!buffer.selection.projection) {
        after = movedSelection(buffer.selection, regions, rule);
    } else {
        const std::u16string_view oldWriting = mapOf(*this).text->view();
        const std::u16string_view newWriting = mapOf(candidate).text->view();
        std::vector<MovedRegion> writingRegions;
        std::optional<std::size_t> previous;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const TMBSlice old = writingRangeOf(*this, blocks[k]);
            const TMBSlice now = writingRangeOf(candidate, moved[matched[k]]);
            const bool oldEmpty = old.begin == old.end;
            if (oldWriting.compare(old.begin, old.end - old.begin, newWriting, now.begin, now.end - now.begin) != 0 &&
                !(oldEmpty && now.begin == now.end))
                throw std::invalid_argument("This section move cannot retain its visual selection");
            // Blocks that show no text get no region and do not become previous, so a separator
            // spans from one block with text to the next.
            if (oldEmpty)
                continue;
            if (previous) {
                const TMBSlice before = writingRangeOf(*this, blocks[*previous]);
                const std::uint64_t coreEnd =
                    movedPoint(blockCore(source, blocks[*previous]).end, TMBSelectionEdge::leading, regions, rule);
                // Searching from the back picks the last block that ends at this point, and
                // last.base() then points just past it, where the search for the next block with
                // text begins.
                const auto last = std::find_if(moved.rbegin(), moved.rend(), [&](const TMBBlock& block) {
                    return blockCore(text, block).end == coreEnd;
                });
                if (last == moved.rend())
                    throw std::invalid_argument("This section move cannot retain a visual separator");
                std::uint64_t separatorBegin = 0;
                for (const TMBVisualBlock& visual : mapOf(candidate).blocks)
                    if (visual.source.begin >= last->source.begin && visual.source.end <= last->source.end &&
                        visual.visual.begin != visual.visual.end)
                        separatorBegin = std::max<std::uint64_t>(separatorBegin, visual.visual.end);
                // If no later block has text, the separator runs to the end of the writing text.
                std::uint64_t separatorEnd = newWriting.size();
                for (auto next = last.base(); next != moved.end(); ++next) {
                    const TMBSlice range = writingRangeOf(candidate, *next);
                    if (range.begin != range.end) {
                        separatorEnd = range.begin;
                        break;
                    }
                }
                // The order is tested first because the unsigned subtraction would wrap. If the
                // old text had 1 unit between the blocks, the new one must have 1 as well.
                if (separatorEnd < separatorBegin || old.begin - before.end != separatorEnd - separatorBegin)
                    throw std::invalid_argument("This section move cannot retain a visual separator");
                writingRegions.push_back({.before = {before.end, old.begin}, .after = {separatorBegin, separatorEnd}});
            }
            writingRegions.push_back({.before = old, .after = now});
            previous = k;
        }
        // Units after the last block with text are matched from the end: with an old size of 40
        // and a last end of 38, the final 2 units map to the final 2 of the new text.
        if (previous) {
            const TMBSlice last = writingRangeOf(*this, blocks[*previous]);
            if (last.end < oldWriting.size()) {
                const std::uint64_t rest = oldWriting.size() - last.end;
                writingRegions.push_back(
                    {.before = {last.end, oldWriting.size()}, .after = {newWriting.size() - rest, newWriting.size()}});
            }
        }
        // The moved writing selection is turned back into source positions by the candidate, whose
        // parse matches the new text. This has to happen before the commit, while this session
        // still holds the old selection and map.
        after = candidate.mappedSourceSet(
            movedSelection(visualSelectionSet(), writingRegions, sectionRule(oldWriting.size())));
    }
    commitRearranged(*this, text, std::move(after));
    return true;
}

} // namespace TMB::Loftra
