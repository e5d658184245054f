// The writing tree: which paragraph or heading a writing range belongs to, which quotes and lists
// frame it, what must stand before a line added inside them, and which container owns a blank slot.
// Everything here reads the session's current parse and projection and changes nothing.

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

namespace TMB::Loftra::detail {
namespace {

bool textBlock(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

bool containerFrame(TMBBlockKind kind)
{
    return kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::list || kind == TMBBlockKind::listItem;
}

bool encloses(TMBSlice outer, TMBSlice inner)
{
    return outer.begin <= inner.begin && inner.end <= outer.end;
}

// Where the line holding `offset` begins: just after the nearest CR or LF before it.
std::size_t lineStartBefore(std::u16string_view text, std::size_t offset)
{
    const std::size_t limit = std::min(offset, text.size());
    for (std::size_t i = limit; i > 0; --i)
        if (isLineBreak(text[i - 1]))
            return i;
    return 0;
}

std::size_t firstLineEnd(std::u16string_view text, TMBSlice block)
{
    for (std::size_t i = block.begin; i < block.end && i < text.size(); ++i)
        if (isLineBreak(text[i]))
            return i;
    return block.end;
}

// A quote with children owns the slot at the end of a last line that holds only its markers.
bool quoteMarkerLineOwns(std::u16string_view text, const TMBBlock& quote, std::size_t quoteDepth, std::uint64_t slot)
{
    std::size_t end = std::min<std::size_t>(quote.source.end, text.size());
    if (end > quote.source.begin && text[end - 1] == u'\n')
        --end;
    if (end > quote.source.begin && text[end - 1] == u'\r')
        --end;
    std::size_t lineBegin = quote.source.begin;
    for (std::size_t i = end; i > quote.source.begin; --i)
        if (isLineBreak(text[i - 1])) {
            lineBegin = i;
            break;
        }
    for (const TMBBlock& child : quote.children)
        if (child.source.end > lineBegin)
            return false;
    std::size_t markers = 0;
    for (std::size_t i = lineBegin; i < end; ++i) {
        if (text[i] == u'>')
            ++markers;
        else if (!isSpaceOrTab(text[i]))
            return false;
    }
    return markers == quoteDepth && end == slot;
}

} // namespace

std::optional<WritingLeaf> writingLeaf(const TMBLoftraSession& session, TMBSlice visual)
{
    // A tree paragraph or heading is shown by the first paragraph or heading record of its source slice;
    // the leaf is the first one, in the tree's order, whose record encloses the range. Only the records
    // whose writing reaches the range, those of the same source, and the blocks whose source holds that
    // source are read.
    using Part = TMBVisualBlockList::Part;
    const TMBVisualBlockList& records = mapOf(session).blocks;
    std::vector<std::size_t> enclosing;
    records.allOf(
        [visual](const Part& part) {
            return part.visual && (part.visual->end < visual.begin || part.visual->begin > visual.end);
        },
        [&](std::size_t index, const TMBVisualBlock& record) {
            if (textBlock(record.kind) && encloses(record.visual, visual))
                enclosing.push_back(index);
            return true;
        });
    const auto firstOfItsSource = [&records](std::size_t candidate) {
        const TMBSlice source = records[candidate].source;
        bool first = true;
        records.allOf(
            [source](const Part& part) {
                return part.source && (part.source->end < source.begin || part.source->begin > source.end);
            },
            [&](std::size_t index, const TMBVisualBlock& record) {
                first = !(index < candidate && textBlock(record.kind) && TMBSlice(record.source) == source);
                return first;
            });
        return first;
    };

    std::optional<WritingLeaf> leaf;
    std::vector<std::size_t> leafPath; // child indices from the root; the tree's order is theirs
    for (const std::size_t candidate : enclosing) {
        if (!firstOfItsSource(candidate))
            continue;
        const TMBVisualBlock& record = records[candidate];
        const TMBSlice source = record.source;
        const auto holds = [source](TMBSlice outer) { return encloses(outer, source); };
        // The blocks whose source holds the record's, depth first in the tree's order.
        std::vector<std::pair<const TMBBlock*, std::vector<std::size_t>>> pending;
        const TMBBlockList& top = rootOf(session).children;
        const std::size_t first =
            TMBFirstChildNotBefore(top, [&source](TMBSlice child) { return child.end < source.begin; });
        std::size_t end = first;
        while (end < top.size() && top.source(end).begin <= source.begin)
            ++end;
        for (std::size_t index = end; index > first; --index)
            if (holds(top.source(index - 1)))
                pending.push_back({&top[index - 1], {index - 1}});
        while (!pending.empty()) {
            auto [block, path] = std::move(pending.back());
            pending.pop_back();
            if (leaf && !(path < leafPath))
                continue;
            if (textBlock(block->kind) && !block->lines.empty() && block->kind == record.kind &&
                TMBSlice(block->source) == source) {
                leaf = WritingLeaf{.block = block,
                                   .visual = record.visual,
                                   .contextual = block->kind == TMBBlockKind::heading || path.size() != 1};
                leafPath = std::move(path);
                break;
            }
            for (std::size_t index = block->children.size(); index > 0; --index) {
                if (!holds(block->children.source(index - 1)))
                    continue;
                std::vector<std::size_t> childPath = path;
                childPath.push_back(index - 1);
                pending.push_back({&block->children[index - 1], std::move(childPath)});
            }
        }
    }
    return leaf;
}

std::vector<WritingLeaf> writingLeaves(const TMBLoftraSession& session)
{
    const TMBVisualMap& map = mapOf(session);
    // The first visual block of each kind and source slice, indexed once: a search per block would grow
    // with the square of the document.
    std::map<std::tuple<TMBBlockKind, std::uint64_t, std::uint64_t>, TMBSlice> shown;
    for (const TMBVisualBlock& visual : map.blocks)
        if (textBlock(visual.kind))
            shown.try_emplace({visual.kind, visual.source.begin, visual.source.end}, visual.visual);
    std::vector<WritingLeaf> leaves;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (textBlock(block.kind)) {
            const auto found = shown.find({block.kind, block.source.begin, block.source.end});
            if (found != shown.end())
                leaves.push_back({.block = &block, .visual = found->second, .contextual = true});
            return WalkStep::skipChildren;
        }
        return block.kind == TMBBlockKind::document || containerFrame(block.kind) ? WalkStep::descend
                                                                                  : WalkStep::skipChildren;
    });
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const WritingLeaf& a, const WritingLeaf& b) { return a.visual.begin < b.visual.begin; });
    return leaves;
}

namespace {

// The paragraphs or headings of `kind` over `source` that writingLeaves reaches: those found from the
// root through quotes, lists and items whose source holds it. Only those blocks are read, so a leaf
// outside its containers' source is not found.
std::vector<const TMBBlock*> reachedLeaves(const TMBLoftraSession& session, TMBBlockKind kind, TMBSlice source)
{
    const TMBBlockList& top = rootOf(session).children;
    std::vector<const TMBBlock*> pending;
    for (std::size_t index = TMBFirstChildNotBefore(top, [source](TMBSlice child) { return child.end < source.begin; });
         index < top.size() && top.source(index).begin <= source.begin; ++index)
        if (encloses(top.source(index), source))
            pending.push_back(&top[index]);
    std::vector<const TMBBlock*> reached;
    while (!pending.empty()) {
        const TMBBlock& block = *pending.back();
        pending.pop_back();
        if (block.kind == kind && TMBSlice(block.source) == source)
            reached.push_back(&block);
        if (!containerFrame(block.kind))
            continue;
        for (std::size_t index = 0; index < block.children.size(); ++index)
            if (encloses(block.children.source(index), source))
                pending.push_back(&block.children[index]);
    }
    return reached;
}

// Whether record `candidate` is the first of its kind and source, the one a leaf of that kind and source
// shows. Only the records whose source reaches it are read.
bool firstOfItsKey(const TMBVisualBlockList& records, std::size_t candidate)
{
    using Part = TMBVisualBlockList::Part;
    const TMBVisualBlock& record = records[candidate];
    const TMBSlice source = record.source;
    return records.allOf(
        [source](const Part& part) {
            return part.source && (part.source->end < source.begin || part.source->begin > source.end);
        },
        [&](std::size_t index, const TMBVisualBlock& other) {
            return index >= candidate || other.kind != record.kind || TMBSlice(other.source) != source;
        });
}

// The first records of their kind and source among the records that `accepts`; only the parts of the list
// whose writing reaches `reach` are read (`accepts` sees every record of such a part).
template <typename Accepts>
std::vector<std::size_t> firstRecords(const TMBVisualBlockList& records, TMBSlice reach, Accepts accepts)
{
    using Part = TMBVisualBlockList::Part;
    std::vector<std::size_t> found;
    records.allOf(
        [reach](const Part& part) { return part.visual && (part.visual->end < reach.begin || part.visual->begin > reach.end); },
        [&](std::size_t index, const TMBVisualBlock& record) {
            if (accepts(record))
                found.push_back(index);
            return true;
        });
    std::erase_if(found, [&records](std::size_t index) { return !firstOfItsKey(records, index); });
    return found;
}

// The first records of their kind and source among the text records whose writing range `shows` accepts;
// only the records whose writing range reaches `reach` are read.
template <typename Shows>
std::vector<std::size_t> firstTextRecords(const TMBVisualBlockList& records, TMBSlice reach, Shows shows)
{
    return firstRecords(records, reach,
                        [&](const TMBVisualBlock& record) { return textBlock(record.kind) && shows(TMBSlice(record.visual)); });
}

// The kinds regions(session) takes a block of (a math block only when it holds a formula).
bool regionKind(TMBBlockKind kind)
{
    return textBlock(kind) || kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode ||
           kind == TMBBlockKind::table || kind == TMBBlockKind::mathBlock;
}

} // namespace

std::vector<WritingLeaf> writingLeavesShowing(const TMBLoftraSession& session, TMBSlice visual)
{
    const TMBVisualBlockList& records = mapOf(session).blocks;
    std::vector<WritingLeaf> leaves;
    for (const std::size_t index : firstTextRecords(records, visual, [visual](TMBSlice shown) { return shown == visual; })) {
        const TMBVisualBlock& record = records[index];
        const std::vector<const TMBBlock*> blocks = reachedLeaves(session, record.kind, record.source);
        // A record no leaf is found for here is settled by all the leaves.
        if (blocks.empty()) {
            std::vector<WritingLeaf> all = writingLeaves(session);
            std::erase_if(all, [visual](const WritingLeaf& leaf) { return leaf.visual != visual; });
            return all;
        }
        for (const TMBBlock* block : blocks)
            leaves.push_back({.block = block, .visual = record.visual, .contextual = true});
    }
    return leaves;
}

std::optional<TMBSlice> writingLeafHolding(const TMBLoftraSession& session, std::uint64_t offset)
{
    const auto fromAllLeaves = [&] {
        std::optional<TMBSlice> held;
        for (const WritingLeaf& leaf : writingLeaves(session))
            if (leaf.visual.begin <= offset && offset <= leaf.visual.end)
                held = leaf.visual;
        return held;
    };
    // A leaf shows the first record of its kind and source: the leaves holding the offset are those of the
    // first records that hold it.
    const TMBVisualBlockList& records = mapOf(session).blocks;
    std::optional<TMBSlice> held;
    for (const std::size_t candidate : firstTextRecords(records, {offset, offset}, [offset](TMBSlice shown) {
             return shown.begin <= offset && offset <= shown.end;
         })) {
        const TMBVisualBlock& record = records[candidate];
        // A record no leaf is found for here, or leaves of different ranges (which the leaves' writing order
        // decides between), are settled by all the leaves.
        if (reachedLeaves(session, record.kind, record.source).empty() || (held && *held != record.visual))
            return fromAllLeaves();
        held = record.visual;
    }
    return held;
}

namespace {

// The chain from the root to `target` among the blocks whose source holds the target's, each level's
// found by a binary search over its children.
std::optional<std::vector<const TMBBlock*>> pathThroughHolders(const TMBBlock& root, const TMBBlock* target)
{
    const TMBSlice source = target->source;
    std::vector<std::pair<const TMBBlock*, std::size_t>> pending{{&root, 0}};
    std::vector<const TMBBlock*> chain;
    while (!pending.empty()) {
        const auto [block, depth] = pending.back();
        pending.pop_back();
        chain.resize(depth);
        chain.push_back(block);
        if (block == target)
            return chain;
        const TMBBlockList& children = block->children;
        for (std::size_t index =
                 TMBFirstChildNotBefore(children, [source](TMBSlice child) { return child.end < source.begin; });
             index < children.size() && children.source(index).begin <= source.begin; ++index)
            if (encloses(children.source(index), source))
                pending.emplace_back(&children[index], depth + 1);
    }
    return std::nullopt;
}

// A block outside its containers' source is found by the walk of every block.
std::optional<std::vector<const TMBBlock*>> pathTo(const TMBLoftraSession& session, const TMBBlock* target)
{
    if (auto held = pathThroughHolders(rootOf(session), target))
        return held;
    std::optional<std::vector<const TMBBlock*>> path;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
        if (&block != target)
            return WalkStep::descend;
        path = chain;
        return WalkStep::stop;
    });
    return path;
}

} // namespace

std::vector<Region> regionsReaching(const TMBLoftraSession& session, TMBSlice reach)
{
    const auto fromAllRegions = [&] {
        std::vector<Region> all = regions(session);
        std::erase_if(all, [reach](const Region& region) {
            return region.visual.end < reach.begin || region.visual.begin > reach.end;
        });
        return all;
    };
    // A region shows the first record of its kind and source: the regions reaching the range are those of
    // the first records that reach it.
    const TMBVisualBlockList& records = mapOf(session).blocks;
    std::vector<Region> found;
    for (const std::size_t index :
         firstRecords(records, reach, [reach](const TMBVisualBlock& record) {
             return regionKind(record.kind) && record.visual.end >= reach.begin && record.visual.begin <= reach.end;
         })) {
        const TMBVisualBlock& record = records[index];
        const std::vector<const TMBBlock*> blocks = reachedLeaves(session, record.kind, record.source);
        // A record no block is found for here (one under a footnote, or outside its containers' source)
        // is settled by all the regions.
        if (blocks.empty())
            return fromAllRegions();
        for (const TMBBlock* block : blocks)
            if (block->kind != TMBBlockKind::mathBlock || blockFormula(session, *block))
                found.push_back({.block = block, .visual = record.visual});
    }
    std::sort(found.begin(), found.end(),
              [](const Region& a, const Region& b) { return a.block->source.begin < b.block->source.begin; });
    // Regions starting at one offset keep the order of the walk over every block, which decides between them.
    const auto tie = std::adjacent_find(found.begin(), found.end(), [](const Region& a, const Region& b) {
        return a.block->source.begin == b.block->source.begin;
    });
    return tie == found.end() ? found : fromAllRegions();
}

std::vector<WritingLeaf> writingLeavesHolding(const TMBLoftraSession& session, std::uint64_t offset)
{
    const auto fromAllLeaves = [&] {
        std::vector<WritingLeaf> all = writingLeaves(session);
        std::erase_if(all, [offset](const WritingLeaf& leaf) {
            return offset < leaf.visual.begin || offset > leaf.visual.end;
        });
        return all;
    };
    const TMBVisualBlockList& records = mapOf(session).blocks;
    std::vector<WritingLeaf> leaves;
    for (const std::size_t index : firstTextRecords(records, {offset, offset}, [offset](TMBSlice shown) {
             return shown.begin <= offset && offset <= shown.end;
         })) {
        const TMBVisualBlock& record = records[index];
        const std::vector<const TMBBlock*> blocks = reachedLeaves(session, record.kind, record.source);
        // A record no leaf is found for here, or several (which the walk's order decides between), is settled
        // by all the leaves.
        if (blocks.size() != 1)
            return fromAllLeaves();
        leaves.push_back({.block = blocks.front(), .visual = record.visual, .contextual = true});
    }
    std::sort(leaves.begin(), leaves.end(),
              [](const WritingLeaf& a, const WritingLeaf& b) { return a.visual.begin < b.visual.begin; });
    const auto tie = std::adjacent_find(leaves.begin(), leaves.end(), [](const WritingLeaf& a, const WritingLeaf& b) {
        return a.visual.begin == b.visual.begin;
    });
    return tie == leaves.end() ? leaves : fromAllLeaves();
}

std::vector<const TMBBlock*> writingPath(const TMBLoftraSession& session, const TMBBlock* block)
{
    auto path = pathTo(session, block);
    if (!path)
        throw std::invalid_argument("Writing leaf has no container path");
    return std::move(*path);
}

WritingAncestor writingFrame(const TMBBlock& block)
{
    return {.kind = block.kind,
            .source = block.source.begin,
            .level = static_cast<std::uint32_t>(block.level),
            .start = static_cast<std::uint32_t>(block.startNumber),
            .ordered = block.ordered,
            .task = block.task,
            .checked = block.checked};
}

std::vector<WritingAncestor> writingAncestors(const TMBLoftraSession& session, const TMBBlock* block)
{
    std::vector<WritingAncestor> frames;
    if (const auto path = pathTo(session, block))
        for (const TMBBlock* step : *path)
            if (containerFrame(step->kind))
                frames.push_back(writingFrame(*step));
    return frames;
}

std::vector<WritingAncestor> writingFrames(const TMBLoftraSession& session)
{
    std::vector<WritingAncestor> frames;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (containerFrame(block.kind)) {
            frames.push_back(writingFrame(block));
            frames.back().source = 0;
        }
        return WalkStep::descend;
    });
    return frames;
}

std::u16string writingPrefix(const TMBLoftraSession& session, const TMBBlock* block)
{
    const std::vector<const TMBBlock*> path = writingPath(session, block);
    const std::u16string_view text = sourceOf(session);
    const auto innermost = std::find_if(path.rbegin(), path.rend(), [](const TMBBlock* step) {
        return step->kind == TMBBlockKind::listItem || step->kind == TMBBlockKind::blockQuote;
    });
    if (innermost == path.rend())
        return {};
    const TMBBlock& container = **innermost;
    const std::size_t lineStart = lineStartBefore(text, container.source.begin);

    // A marker on the prefix line becomes blanks of its width; one on an earlier line is copied as it
    // stands, because the prefix line's own indentation already holds it.
    struct Patch {
        std::size_t from = 0;
        std::size_t to = 0;
        std::u16string replacement;
    };
    std::vector<Patch> patches;
    std::size_t pos = container.source.begin;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const TMBBlock& item = *path[k];
        if (item.kind != TMBBlockKind::listItem)
            continue;
        if (k == 0 || path[k - 1]->kind != TMBBlockKind::list)
            throw std::invalid_argument("ListItem lacks its actual List");
        // The scanner recorded where the item's content starts (after the marker, a task box and the
        // blanks it takes) and the column its later lines continue at.
        if (!item.container)
            throw std::invalid_argument("Missing list marker");
        const std::uint64_t contentStart = item.container->contentBegin;
        if (&item == &container)
            pos = contentStart;
        if (item.source.begin >= lineStart)
            patches.push_back({.from = item.source.begin - lineStart,
                               .to = contentStart - lineStart,
                               .replacement = std::u16string(item.container->contentIndent, u' ')});
    }
    if (container.kind == TMBBlockKind::blockQuote) {
        if (!container.container)
            throw std::invalid_argument("Missing quote marker");
        pos = container.container->contentBegin;
    }
    std::u16string prefix(text.substr(lineStart, std::min(pos, text.size()) - lineStart));
    std::sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.from > b.from; });
    for (const Patch& patch : patches)
        if (patch.to <= prefix.size())
            prefix.replace(patch.from, patch.to - patch.from, patch.replacement);
    return prefix;
}

std::optional<WritingSlot> emptyWritingSlot(const TMBLoftraSession& session, TMBSlice visual)
{
    if (visual.begin != visual.end)
        return std::nullopt;
    const TMBVisualMap& map = mapOf(session);
    const TMBBlock& root = rootOf(session);
    // Only records that touch the place can be its empty paragraph.
    const std::size_t firstRecord =
        map.blocks.partitionPoint([visual](const TMBVisualBlock& record) { return record.visual.end < visual.begin; });
    const std::size_t endRecord = map.blocks.partitionPoint(
        [visual](const TMBVisualBlock& record) { return record.visual.begin <= visual.begin; });
    for (std::size_t k = firstRecord; k < endRecord; ++k) {
        const TMBVisualBlock& candidate = map.blocks[k];
        if (!isKind(candidate, TMBBlockKind::paragraph) || candidate.source.begin != candidate.source.end ||
            candidate.visual.begin != visual.begin || candidate.visual.end != visual.begin)
            continue;
        const std::uint64_t position = candidate.source.begin;
        const TMBBlock* owner = nullptr;
        if (candidate.owner && candidate.owner->kind == TMBBlockKind::document) {
            // The document is the one block of its kind.
            if (candidate.owner->source != root.source)
                throw std::invalid_argument("Empty writing slot has ambiguous actual owner provenance");
            owner = &root;
        } else if (candidate.owner) {
            std::size_t matches = 0;
            walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
                if (block.kind == candidate.owner->kind && block.source == candidate.owner->source) {
                    ++matches;
                    owner = &block;
                }
                return WalkStep::descend;
            });
            if (matches != 1)
                throw std::invalid_argument("Empty writing slot has ambiguous actual owner provenance");
        } else {
            const std::u16string_view text = sourceOf(session);
            walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
                const bool quote = block.kind == TMBBlockKind::blockQuote;
                if ((quote || block.kind == TMBBlockKind::listItem) && block.children.empty()) {
                    if (firstLineEnd(text, block.source) == position) {
                        owner = &block;
                        return WalkStep::stop;
                    }
                    return WalkStep::descend;
                }
                if (quote) {
                    const auto depth =
                        static_cast<std::size_t>(std::count_if(chain.begin(), chain.end(), [](const TMBBlock* step) {
                            return step->kind == TMBBlockKind::blockQuote;
                        }));
                    if (quoteMarkerLineOwns(text, block, depth, position)) {
                        owner = &block;
                        return WalkStep::stop;
                    }
                }
                return WalkStep::descend;
            });
        }
        if (!owner)
            continue;
        WritingSlot slot{
            .position = position, .frames = writingAncestors(session, owner), .quoted = false, .owner = owner};
        slot.quoted = std::any_of(slot.frames.begin(), slot.frames.end(),
                                  [](const WritingAncestor& frame) { return frame.kind == TMBBlockKind::blockQuote; });
        return slot;
    }
    return std::nullopt;
}

} // namespace TMB::Loftra::detail
