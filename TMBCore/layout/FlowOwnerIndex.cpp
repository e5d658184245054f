// The full build of the flow owner index: walks the parse tree once, keys its blocks by kind and source
// slice, hands every projected block the next unused block of its key, and checks that the items tile
// the writing text with nothing but line feeds between them. Its refusals name the disagreement between
// projection and parse tree that stops the build.

#include "TMBCore/layout/LayoutInternal.h"

#include <unicode/ubidi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <tuple>

namespace TMB::Loftra {

namespace detail {

const TMBBlock* blockAtPath(const TMBBlock& root, const TMBFlowPath& path)
{
    const TMBBlock* block = &root;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        if (path[depth] >= block->children.size()) {
            return nullptr;
        }
        block = &block->children[path[depth]];
    }
    return block;
}

TMBFlowOwner descriptor(const TMBBlock& block, TMBFlowPath path)
{
    return {.path = std::move(path),
            .kind = block.kind,
            .source = block.source,
            .level = block.level,
            .startNumber = block.startNumber,
            .alignment = block.alignment,
            .ordered = block.ordered,
            .tight = block.tight,
            .task = block.task,
            .checked = block.checked,
            .generated = block.generated,
            // Held, never borrowed from the parse's units: an index is read on other threads and kept
            // past the parse it was made from.
            .label = block.kind == TMBBlockKind::footnoteDefinition ? TMBInlineText(block.text.view()) : TMBInlineText()};
}

std::size_t containerDepth(const TMBFlowItem& item)
{
    std::size_t depth = 0;
    for (std::size_t k = 0; k < containerChainLength(item); ++k) {
        const TMBBlockKind kind = containerChainAt(item, k).kind;
        depth += kind == TMBBlockKind::listItem || kind == TMBBlockKind::blockQuote ? 1 : 0;
    }
    return depth;
}

bool startsRightToLeft(std::u16string_view text)
{
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    return ubidi_getBaseDirection(text.data(), length) == UBIDI_RTL;
}

bool indentsFromRight(const TMBFlowItem& item, const Text::AttributedString& backing)
{
    const TMBBlockKind kind = item.owner.kind;
    const TMBSlice projected = item.projected;
    std::u16string scratch;
    return (kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading) && projected.end > projected.begin &&
           projected.end <= backing.length() && containerDepth(item) > 0 &&
           startsRightToLeft(backing.characters({projected.begin, projected.end}, scratch));
}

std::size_t indentedLevels(double width, double indentStep)
{
    // The share of the flow width that containers may indent.
    constexpr double indentedShare = 1.0 / 3;
    if (!(indentStep > 0) || !std::isfinite(width) || !std::isfinite(indentStep)) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(std::max(0.0, std::floor(width * indentedShare / indentStep)));
}

std::size_t indentedDepth(const TMBFlowItem& item, double width, double indentStep)
{
    return std::min(containerDepth(item), indentedLevels(width, indentStep));
}

} // namespace detail

namespace {

using namespace detail;

// A walk holds one node per block of the tree while an index is built (a document of short list items
// has two blocks per line), so node numbers, child indexes and depths are kept in 32 bits; a tree of
// more blocks is refused.
struct Node {
    const TMBBlock* block;
    std::uint32_t parent; // node number of the parent; noParent for the root
    std::uint32_t child;  // the block's index among its parent's children
    std::uint32_t depth;  // the length of its path
};

constexpr std::uint32_t noParent = std::numeric_limits<std::uint32_t>::max();

// The child-index path of a walked node, read from its ancestors: only the nodes an item names need one.
TMBFlowPath pathOf(const std::vector<Node>& walked, std::size_t node)
{
    const std::size_t depth = walked[node].depth;
    std::array<std::uint64_t, 3> few{};
    std::vector<std::uint64_t> many(depth > few.size() ? depth : 0);
    std::uint64_t* entries = depth > few.size() ? many.data() : few.data();
    for (std::size_t at = node, k = depth; k > 0; at = walked[at].parent) {
        entries[--k] = walked[at].child;
    }
    TMBFlowPath path;
    for (std::size_t k = 0; k < depth; ++k) {
        path.push_back(entries[k]);
    }
    return path;
}

// Parent before children, children in order, with an explicit stack: nesting depth is the input's.
// With `onlyChild`, the root and that one child's subtree; with `onlyItem` too, of that child only the
// `items` children of its own from that one and their subtrees.
std::vector<Node> nodes(const TMBBlock& root, std::size_t expected, FlowItemsPart part)
{
    std::vector<Node> result;
    result.reserve(expected);
    result.push_back({&root, noParent, 0, 0});
    struct Pending {
        std::size_t node;
        std::size_t child;
        std::size_t end;
    };
    // The children [first, end) of a walked node, all of them or the `taken` the part names at its depth.
    const auto pending = [&](std::size_t node, std::optional<std::size_t> only, std::size_t taken) {
        const std::size_t count = result[node].block->children.size();
        return only ? Pending{node, *only, std::min(*only + taken, count)} : Pending{node, 0, count};
    };
    std::vector<Pending> stack{pending(0, part.onlyChild, 1)};
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.child >= top.end) {
            stack.pop_back();
            continue;
        }
        const std::size_t parent = top.node;
        const std::size_t child = top.child++;
        if (result.size() >= noParent) {
            throw std::invalid_argument("flow owner tree has too many blocks");
        }
        result.push_back({&result[parent].block->children[child], static_cast<std::uint32_t>(parent),
                          static_cast<std::uint32_t>(child), result[parent].depth + 1});
        stack.push_back(
            pending(result.size() - 1, parent == 0 && part.onlyChild ? part.onlyItem : std::nullopt, part.items));
    }
    return result;
}

// The node after node `first` and its subtree: the walk lists a subtree's nodes right after its root, and
// the first node past it hangs from one of the root's ancestors.
std::size_t pastSubtree(const std::vector<Node>& walked, std::size_t first)
{
    std::size_t next = first + 1;
    while (next < walked.size() && walked[next].parent != noParent && walked[next].parent >= first) {
        ++next;
    }
    return next;
}

// Keys order by where their blocks begin, then by the end the other way round, so that a walk in
// document order (a parent before its children) adds them in order already.
struct OwnerKey {
    TMBBlockKind kind;
    std::uint64_t begin;
    std::uint64_t end;
    friend bool operator==(const OwnerKey&, const OwnerKey&) = default;
    friend bool operator<(const OwnerKey& a, const OwnerKey& b)
    {
        return std::tie(a.begin, b.end, a.kind) < std::tie(b.begin, a.end, b.kind);
    }
};

struct ProjectionKey {
    std::uint32_t kind;
    TMBSlice source;
    TMBSlice visual;
    std::int32_t level;
    friend bool operator==(const ProjectionKey&, const ProjectionKey&) = default;
    friend bool operator<(const ProjectionKey& a, const ProjectionKey& b)
    {
        return std::tie(a.source.begin, a.source.end, a.visual.begin, a.visual.end, a.kind, a.level) <
               std::tie(b.source.begin, b.source.end, b.visual.begin, b.visual.end, b.kind, b.level);
    }
};

// The first position in [0, size) at which `before` turns false (`before` is true up to some position and
// false from there on), or size; searched outwards from `hint`, so that a position near the last one costs
// a few steps, not a halving of the whole range.
template <typename Before>
std::size_t gallop(std::size_t size, std::size_t hint, const Before& before)
{
    hint = std::min(hint, size);
    std::size_t low = 0;
    std::size_t high = size;
    std::size_t step = 1;
    if (hint < size && before(hint)) {
        low = hint + 1;
        while (low + step - 1 < size && before(low + step - 1)) {
            low += step;
            step *= 2;
        }
        high = std::min(size, low + step - 1);
    } else {
        high = hint;
        while (high >= step && !before(high - step)) {
            high -= step;
            step *= 2;
        }
        low = high >= step ? high - step + 1 : 0;
    }
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (before(middle)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Keys sorted once, then counted: a document of many small blocks makes no allocation per block, as a hash
// map would. The keys mostly come in order, and so do the lookups: sealing sorts only keys found out of
// order, and a lookup starts where the last one ended.
template <typename Key>
class SortedKeys {
public:
    void add(Key key) { keys_.push_back(key); }
    void seal()
    {
        if (!std::is_sorted(keys_.begin(), keys_.end())) {
            std::sort(keys_.begin(), keys_.end());
        }
    }
    std::uint32_t count(const Key& key)
    {
        const std::size_t first = gallop(keys_.size(), hint_, [&](std::size_t at) { return keys_[at] < key; });
        const std::size_t last = gallop(keys_.size(), first, [&](std::size_t at) { return !(key < keys_[at]); });
        hint_ = first;
        return static_cast<std::uint32_t>(last - first);
    }

private:
    std::vector<Key> keys_;
    std::size_t hint_ = 0;
};

// The walked nodes by their owner key, in walk order for each key: a walk adds them in key order nearly
// always, and then the walk is its own index, read through the nodes' blocks; otherwise the node numbers
// are sorted by key.
class WalkKeys {
public:
    explicit WalkKeys(const std::vector<Node>& walked) : walked_(walked)
    {
        for (std::size_t n = 1; n < walked.size(); ++n) {
            if (keyOf(n) < keyOf(n - 1)) {
                order_.resize(walked.size());
                std::iota(order_.begin(), order_.end(), std::size_t{0});
                std::stable_sort(order_.begin(), order_.end(),
                                 [this](std::size_t a, std::size_t b) { return keyOf(a) < keyOf(b); });
                break;
            }
        }
    }
    // The nodes of `key`, as positions [first, last) in key order.
    std::pair<std::size_t, std::size_t> find(const OwnerKey& key)
    {
        const std::size_t first = gallop(size(), hint_, [&](std::size_t at) { return keyOf(node(at)) < key; });
        const std::size_t last =
            gallop(size(), first, [&](std::size_t at) { return !(key < keyOf(node(at))); });
        hint_ = first;
        return {first, last};
    }
    std::uint32_t count(const OwnerKey& key)
    {
        const auto [first, last] = find(key);
        return static_cast<std::uint32_t>(last - first);
    }
    // The node at a position in key order.
    std::size_t node(std::size_t position) const { return order_.empty() ? position : order_[position]; }
    std::size_t size() const { return walked_.size(); }

private:
    OwnerKey keyOf(std::size_t node) const
    {
        const TMBBlock& block = *walked_[node].block;
        return {block.kind, block.source.begin, block.source.end};
    }

    const std::vector<Node>& walked_;
    std::vector<std::size_t> order_; // empty where the walk is in key order
    std::size_t hint_ = 0;
};

bool overlaps(TMBSlice run, TMBSlice owner)
{
    return run.end > owner.begin && run.begin < owner.end;
}

// The one inline of `kind` with source slice `slice` in a tree, depth first; its child-index path.
std::optional<std::vector<std::uint64_t>> inlineOwner(std::span<const TMBInline> inlines, TMBInlineKind kind,
                                                      TMBSlice slice)
{
    std::optional<std::vector<std::uint64_t>> found;
    struct Pending {
        std::span<const TMBInline> siblings;
        std::size_t next;
    };
    std::vector<Pending> stack{{inlines, 0}};
    std::vector<std::uint64_t> path;
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next == top.siblings.size()) {
            stack.pop_back();
            if (!path.empty()) {
                path.pop_back();
            }
            continue;
        }
        const std::size_t index = top.next++;
        const TMBInline& node = top.siblings[index];
        path.push_back(index);
        if (node.kind == kind && node.source == slice) {
            if (found) {
                throw std::invalid_argument("asset has ambiguous actual inline owner");
            }
            found = path;
        }
        stack.push_back({node.children, 0});
    }
    return found;
}

const TMBInline& inlineAt(std::span<const TMBInline> inlines, const std::vector<std::uint64_t>& path)
{
    std::span<const TMBInline> siblings = inlines;
    const TMBInline* node = nullptr;
    for (const auto index : path) {
        node = &siblings[index];
        siblings = node->children;
    }
    return *node;
}

std::vector<TMBFlowAsset> assets(const TMBLoftraSession& session, const TMBBlock& owner, TMBSlice projected,
                                 const std::vector<const TMBVisualRun*>& assetRuns)
{
    std::vector<TMBFlowAsset> result;
    // Runs are in writing order and do not overlap, so their ends ascend.
    auto run = std::lower_bound(assetRuns.begin(), assetRuns.end(), projected.begin,
                                [](const TMBVisualRun* r, std::uint64_t begin) { return r->visual.end <= begin; });
    for (; run != assetRuns.end() && (*run)->visual.begin < projected.end; ++run) {
        const TMBVisualRun& assetRun = **run;
        if (!overlaps(assetRun.visual, projected)) {
            continue;
        }
        if (assetRun.visual.begin < projected.begin || assetRun.visual.end > projected.end) {
            throw std::invalid_argument("asset crosses its flow owner");
        }
        if ((assetRun.image() != nullptr) == (assetRun.formula() != nullptr)) {
            throw std::invalid_argument("asset capsule is ambiguous");
        }
        TMBFlowAsset asset{.source = assetRun.source, .visual = assetRun.visual};
        if (assetRun.image()) {
            asset.image = *assetRun.image();
            const auto path = inlineOwner(owner.inlines, TMBInlineKind::image, assetRun.source);
            const TMBInline* node = path ? &inlineAt(owner.inlines, *path) : nullptr;
            if (!node || node->text != assetRun.image()->destination || node->title() != assetRun.image()->title) {
                throw std::invalid_argument("image capsule lacks actual inline owner");
            }
            asset.inlinePath = *path;
        } else {
            const TMBFormulaAsset& formula = *assetRun.formula();
            asset.formula = formula;
            if (formula.source != assetRun.source) {
                throw std::invalid_argument("formula capsule source mismatch");
            }
            // The formula is read again from its owner in this item, not searched for in the whole parse:
            // a source slice holds one formula of a kind, and a search per formula made opening quadratic.
            // Only a formula needs the source as one text (an edit's index is built without joining it).
            const std::u16string_view text = sessionSource(session);
            std::optional<TMBFormulaAsset> actual;
            if (formula.kind == TMBFormulaTokenKind::mathBlock) {
                if (owner.kind != TMBBlockKind::mathBlock || owner.source != assetRun.source) {
                    throw std::invalid_argument("block formula belongs to a different flow owner");
                }
                actual = TMBFormulaFromBlock(text, owner);
            } else {
                const auto path = inlineOwner(owner.inlines, TMBInlineKind::inlineMath, assetRun.source);
                if (!path) {
                    throw std::invalid_argument("inline formula lacks its actual leaf owner");
                }
                actual = TMBFormulaFromInline(text, inlineAt(owner.inlines, *path));
                asset.inlinePath = *path;
            }
            if (!actual || !(*actual == formula)) {
                throw std::invalid_argument("formula capsule lacks actual source owner");
            }
        }
        result.push_back(std::move(asset));
    }
    return result;
}

} // namespace

TMBFlowOwnerIndex::TMBFlowOwnerIndex(const TMBLoftraSession& session, std::shared_ptr<const TMBProjectionBasis> given,
                                     const TMBFlowOwnerIndex* previous)
{
    const TMBBlock& rootBlock = sessionRoot(session);
    root = descriptor(rootBlock, {});
    basis = given ? std::move(given) : currentBasis(session);
    revision = sessionRevision(session);
    generation = sessionGeneration(session);
    text = sessionTextHandle(session);
    rebased = false;
    if (!basisIsCurrent(*basis, session)) {
        throw std::invalid_argument("flow index requires exact current source and projection");
    }
    if (root.kind != TMBBlockKind::document || root.source != TMBSlice{0, sessionSourceLength(session)}) {
        throw std::invalid_argument("flow index root is not the actual document");
    }
    if (previous && rebaseParagraph(session, *previous)) {
        return;
    }
    build(session);
}

void TMBFlowOwnerIndex::build(const TMBLoftraSession& session)
{
    const TMBSharedText writing(sessionMap(session).text);
    TMBFlowItemList::Builder built;
    TMBFlowProofList::Builder builtProofs;
    buildFlowItems(session, {.blocks = {0, sessionMap(session).blocks.size()}}, built, builtProofs);
    if (built.empty()) {
        if (!writing.empty()) {
            throw std::invalid_argument("projection has text without flow owners");
        }
        return;
    }
    if (built[0].projected.begin != 0) {
        throw std::invalid_argument("flow misses initial projected text");
    }
    if (!tileWithGaps(built, 0, built.size(), writing.size(), writing)) {
        throw std::invalid_argument("flow gap is not an existing paragraph boundary");
    }
    items = built.take();
    proofs = builtProofs.take();
}

namespace detail {

template <typename Items>
bool tileWithGaps(Items& items, std::size_t first, std::size_t end, std::uint64_t stopAfter,
                  const TMBSharedText& writing)
{
    for (std::size_t i = first; i < end; ++i) {
        const std::uint64_t stop = i + 1 < end ? items[i + 1].projected.begin : stopAfter;
        if (stop < items[i].projected.end || stop > writing.size()) {
            return false;
        }
        items[i].gap = {items[i].projected.end, stop};
        for (std::uint64_t at = items[i].gap.begin; at < stop; ++at) {
            if (writing[at] != u'\n') {
                return false;
            }
        }
    }
    return true;
}

template <typename Items, typename Proofs>
void buildFlowItems(const TMBLoftraSession& session, FlowItemsPart part, Items& items, Proofs& proofs)
{
    const TMBVisualMap& map = sessionMap(session);
    const std::uint64_t sourceLength = sessionSourceLength(session);
    const TMBSharedText writing(map.text);
    const std::size_t firstBlock = part.blocks.begin;
    const std::size_t endBlock = part.blocks.end;
    if (firstBlock > endBlock || endBlock > map.blocks.size()) {
        throw std::invalid_argument("projected flow blocks are out of range");
    }

    const std::vector<Node> walked = nodes(sessionRoot(session), endBlock - firstBlock + 1, part);
    for (const Node& node : walked) {
        if (node.block->source.end < node.block->source.begin || node.block->source.end > sourceLength) {
            throw std::invalid_argument("actual flow owner source is invalid");
        }
    }
    WalkKeys keyed(walked);
    // How many nodes of each key the projected blocks took, at the position of the key's first node.
    std::vector<std::uint32_t> taken(keyed.size());

    // The blocks are walked rather than indexed: a walk finds each chunk of the list once.
    const auto blocksBegin = map.blocks.begin() + static_cast<std::ptrdiff_t>(firstBlock);
    const auto blocksEnd = map.blocks.begin() + static_cast<std::ptrdiff_t>(endBlock);

    // The asset runs within the blocks' writing: runs are in writing order, so their ends ascend.
    std::vector<const TMBVisualRun*> assetRuns;
    if (firstBlock < endBlock) {
        TMBSlice range{blocksBegin->visual.begin, blocksBegin->visual.begin};
        for (auto block = blocksBegin; block != blocksEnd; ++block) {
            range.end = std::max<std::uint64_t>(range.end, block->visual.end);
        }
        // Read a chunk at a time, the chunks outside the range unread.
        const auto outside = [&range](TMBSlice visual) {
            return visual.end <= range.begin || visual.begin >= range.end;
        };
        map.runs.allOf([&](const TMBVisualRunList::Part& chunk) { return chunk.visual && outside(*chunk.visual); },
                       [&](std::size_t, const TMBVisualRun& run) {
                           if (!outside(run.visual) && (run.image() || run.formula())) {
                               assetRuns.push_back(&run);
                           }
                           return true;
                       });
    }

    auto isWritingLeaf = [](const TMBVisualBlock& block) {
        const auto kind = blockKind(block.kind);
        return (kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading) && !block.owner;
    };
    const auto projectionKey = [](const TMBVisualBlock& block, std::int32_t level) {
        return ProjectionKey{static_cast<std::uint32_t>(block.kind), block.source, block.visual, level};
    };
    // Nearly every document projects its writing leaves in ascending order, each once: then no two share a
    // projection, and the tables that count the leaves sharing one are not made.
    bool leavesAscend = true;
    std::optional<ProjectionKey> lastLeaf;
    for (auto at = blocksBegin; at != blocksEnd && leavesAscend; ++at) {
        if (isWritingLeaf(*at)) {
            const ProjectionKey key = projectionKey(*at, 0);
            leavesAscend = !lastLeaf || *lastLeaf < key;
            lastLeaf = key;
        }
    }
    SortedKeys<ProjectionKey> sameProjection;
    SortedKeys<ProjectionKey> sameLevel;
    for (auto at = blocksBegin; at != blocksEnd && !leavesAscend; ++at) {
        const TMBVisualBlock& block = *at;
        if (!isWritingLeaf(block)) {
            continue;
        }
        sameProjection.add(projectionKey(block, 0));
        if (!block.generated) {
            sameLevel.add(projectionKey(block, block.level));
        }
    }
    sameProjection.seal();
    sameLevel.seal();

    // The node that owns each visual block, the cell block each table cell node owns, and how many blocks
    // make items: a table's cells are blocks of their own but make none, and can be nearly all of them.
    std::vector<std::uint32_t> ownerNodes(endBlock - firstBlock);
    std::vector<const TMBVisualBlock*> cellBlocks; // by node, made at the first cell
    std::size_t itemCount = 0;
    auto at = blocksBegin;
    for (std::size_t b = firstBlock; b < endBlock; ++b, ++at) {
        const TMBVisualBlock& block = *at;
        if (block.visual.begin > block.visual.end || block.visual.end > writing.size() ||
            block.source.begin > block.source.end || block.source.end > sourceLength) {
            throw std::invalid_argument("projected flow interval is invalid");
        }
        const OwnerKey key =
            block.owner ? OwnerKey{blockKind(block.owner->kind), block.owner->source.begin, block.owner->source.end}
                        : OwnerKey{blockKind(block.kind), block.source.begin, block.source.end};
        const auto [first, last] = keyed.find(key);
        if (first == last) {
            throw std::invalid_argument("projected flow block lacks an actual owner");
        }
        if (block.owner) {
            if (last - first != 1 || blockKind(block.kind) != TMBBlockKind::paragraph ||
                block.source.begin != block.source.end || block.visual.begin != block.visual.end) {
                throw std::invalid_argument("empty slot provenance is ambiguous");
            }
            ownerNodes[b - firstBlock] = static_cast<std::uint32_t>(keyed.node(first));
        } else {
            if (taken[first] == last - first) {
                throw std::invalid_argument("projected owner occurs more often than actual AST");
            }
            ownerNodes[b - firstBlock] = static_cast<std::uint32_t>(keyed.node(first + taken[first]++));
            if (walked[ownerNodes[b - firstBlock]].block->generated != block.generated) {
                throw std::invalid_argument("generated-cell provenance differs");
            }
        }
        if (blockKind(block.kind) == TMBBlockKind::tableCell) {
            if (cellBlocks.empty()) {
                cellBlocks.resize(walked.size());
            }
            const TMBVisualBlock*& cell = cellBlocks[ownerNodes[b - firstBlock]];
            if (block.owner || cell) {
                throw std::invalid_argument("table cell ownership is duplicated");
            }
            cell = &block;
        } else {
            ++itemCount;
        }
    }

    // The items of one parent share its chain of ancestors (the root, node 0, is not among them), and a
    // chain is its parent's chain and the parent: a long list's items share the list's node rather than
    // copy its descriptor each. The blocks come in the walk's order, so the chains the next item shares are
    // among the last made, one at each depth: those are kept, each with the node it ends.
    struct MadeChain {
        std::size_t node = noParent;
        TMBFlowChain chain;
    };
    std::vector<MadeChain> lastMade; // by depth
    const TMBFlowChain rootChain;
    const auto madeChain = [&](std::size_t node) -> const TMBFlowChain* {
        if (node == noParent || node == 0) {
            return &rootChain;
        }
        const std::size_t depth = walked[node].depth;
        return depth < lastMade.size() && lastMade[depth].node == node ? &lastMade[depth].chain : nullptr;
    };
    std::vector<std::size_t> unmade;
    auto ancestorsOf = [&](std::size_t parentNode) -> const TMBFlowChain& {
        // Made outermost first: nesting depth is the input's, so no recursion.
        unmade.clear();
        for (std::size_t node = parentNode; !madeChain(node); node = walked[node].parent) {
            unmade.push_back(node);
        }
        for (auto node = unmade.rbegin(); node != unmade.rend(); ++node) {
            const std::size_t depth = walked[*node].depth;
            lastMade.resize(std::max(lastMade.size(), depth + 1));
            TMBFlowChain chain(*madeChain(walked[*node].parent), descriptor(*walked[*node].block, pathOf(walked, *node)));
            lastMade[depth] = {.node = *node, .chain = std::move(chain)};
        }
        return *madeChain(parentNode);
    };
    items.reserve(items.size() + itemCount);
    proofs.reserve(proofs.size() + itemCount);
    at = blocksBegin;
    for (std::size_t b = firstBlock; b < endBlock; ++b, ++at) {
        const TMBVisualBlock& block = *at;
        if (blockKind(block.kind) == TMBBlockKind::tableCell) {
            continue;
        }
        const std::size_t nodeNumber = ownerNodes[b - firstBlock];
        const Node& node = walked[nodeNumber];
        TMBFlowItem item{.emptySlot = block.owner.has_value(),
                         .owner = descriptor(*node.block, pathOf(walked, nodeNumber)),
                         .source = block.source,
                         .projected = block.visual};
        item.ancestors = ancestorsOf(node.parent);

        if (node.block->kind == TMBBlockKind::table) {
            const TMBBlock& table = *node.block;
            // The walk lists a block's subtree right after it: the table's rows and cells follow it in order.
            std::size_t next = nodeNumber + 1;
            item.rows.reserve(table.children.size());
            for (std::size_t r = 0; r < table.children.size(); ++r) {
                const TMBBlock& row = table.children[r];
                if (row.kind != TMBBlockKind::tableRow || row.children.empty()) {
                    throw std::invalid_argument("table flow row is not an actual nonempty row");
                }
                const std::size_t rowNode = next++;
                if (rowNode >= walked.size() || walked[rowNode].block != &row) {
                    throw std::invalid_argument("table flow row is not an actual nonempty row");
                }
                TMBFlowRow flowRow{.owner = descriptor(row, pathOf(walked, rowNode))};
                flowRow.cells.reserve(row.children.size());
                for (std::size_t c = 0; c < row.children.size(); ++c) {
                    const TMBBlock& cell = row.children[c];
                    const std::size_t cellNode = next;
                    const TMBVisualBlock* recorded =
                        cellNode < cellBlocks.size() && walked[cellNode].block == &cell ? cellBlocks[cellNode] : nullptr;
                    if (!recorded || cell.kind != TMBBlockKind::tableCell) {
                        throw std::invalid_argument("actual table cell lacks projected ownership");
                    }
                    const TMBSlice cellSlice = recorded->visual;
                    if (cellSlice.begin < block.visual.begin || cellSlice.end > block.visual.end) {
                        throw std::invalid_argument("table cell crosses table flow interval");
                    }
                    if (c == 0) {
                        flowRow.projected.begin = cellSlice.begin;
                    } else {
                        const std::uint64_t previousEnd = flowRow.cells.back().projected.end;
                        if (cellSlice.begin != previousEnd + 1 || writing[previousEnd] != u'\t') {
                            throw std::invalid_argument("table cell gap is not its actual tab");
                        }
                    }
                    flowRow.projected.end = cellSlice.end;
                    next = pastSubtree(walked, cellNode);
                    flowRow.cells.push_back({.owner = descriptor(cell, pathOf(walked, cellNode)),
                                             .projected = cellSlice,
                                             .assets = assets(session, cell, cellSlice, assetRuns)});
                }
                item.rows.push_back(std::move(flowRow));
            }
            if (item.rows.empty()) {
                throw std::invalid_argument("table flow lacks actual rows");
            }
        } else if (!block.owner) {
            item.assets = assets(session, *node.block, block.visual, assetRuns);
        }

        TMBFlowProjectionProof proof{.block = block};
        if (isWritingLeaf(block)) {
            // A leaf alone in its projection is alone in its level too, unless generated (levels count
            // only the written leaves).
            proof.sameProjection = leavesAscend ? 1 : sameProjection.count(projectionKey(block, 0));
            proof.sameLevel =
                leavesAscend ? (block.generated ? 0 : 1) : sameLevel.count(projectionKey(block, block.level));
            proof.actualOwners = keyed.count({blockKind(block.kind), block.source.begin, block.source.end});
        }
        items.push_back(std::move(item));
        proofs.push_back(proof);
    }
}

template bool tileWithGaps(std::vector<TMBFlowItem>&, std::size_t, std::size_t, std::uint64_t,
                           const TMBSharedText&);
template bool tileWithGaps(TMBFlowItemList::Builder&, std::size_t, std::size_t, std::uint64_t,
                           const TMBSharedText&);
template void buildFlowItems(const TMBLoftraSession&, FlowItemsPart, std::vector<TMBFlowItem>&,
                             std::vector<TMBFlowProjectionProof>&);
template void buildFlowItems(const TMBLoftraSession&, FlowItemsPart, TMBFlowItemList::Builder&,
                             TMBFlowProofList::Builder&);

} // namespace detail

bool TMBFlowOwnerIndex::matches(const TMBLoftraSession& session) const
{
    if (revision != sessionRevision(session)) {
        return false;
    }
    if (generation && generation == sessionGeneration(session) && text == sessionTextHandle(session)) {
        return true;
    }
    return basis && basisIsCurrent(*basis, session);
}

const TMBFlowProjectionProof& TMBFlowOwnerIndex::paragraphProjection(std::size_t item) const
{
    if (item >= items.size()) {
        throw std::invalid_argument("actual paragraph projection absent");
    }
    const TMBFlowProjectionProof& proof = proofs[item];
    if (proof.sameProjection != 1) {
        throw std::invalid_argument("paragraph projection is ambiguous");
    }
    const auto kind = blockKind(proof.block.kind);
    if ((kind != TMBBlockKind::paragraph && kind != TMBBlockKind::heading) || proof.block.generated ||
        proof.block.owner) {
        throw std::invalid_argument("binding needs a genuine writing AST owner");
    }
    if (proof.sameLevel != 1 || proof.block.visual.begin > proof.block.visual.end ||
        proof.block.visual.end > basis->visual.size()) {
        throw std::invalid_argument("projected owner is not unique/current");
    }
    if (proof.actualOwners != 1) {
        throw std::invalid_argument("projected owner has no unique actual AST path");
    }
    return proof;
}

} // namespace TMB::Loftra
