#pragma once
// The flow owner index: the writing text of a session as a sequence of flow items (one per projected
// block, table cells folded into their table), each tied to the parse-tree block that owns it by its
// child-index path, with its enclosing containers, table rows and cells and the images and formulas it
// shows. Every layout step works from an index; an index is only ever built for the exact current source
// and writing text and refuses whenever projection and parse tree disagree.

#include "TMBCore/formula/TMBFormulaAsset.h"
#include "TMBCore/layout/TMBMovedChunkList.h"
#include "TMBCore/layout/TMBSharedVector.h"
#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/session/TMBVisualMap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace TMB::Loftra {

// The child-index path of a block from the document root (entry k: index among the children of the
// ancestor at depth k). Paths of up to three entries below 2^32, by far the most common, need no heap
// allocation; an index holds one path per block, so the inline form is kept to 24 bytes.
class TMBFlowPath {
public:
    TMBFlowPath() = default;
    TMBFlowPath(std::initializer_list<std::uint64_t> entries);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::uint64_t operator[](std::size_t index) const;
    void push_back(std::uint64_t entry);
    void pop_back();
    // The first `count` entries.
    TMBFlowPath prefix(std::size_t count) const;
    std::vector<std::uint64_t> entries() const;

    friend bool operator==(const TMBFlowPath& a, const TMBFlowPath& b);

private:
    static constexpr std::size_t inlineCapacity = 3;
    // Every entry, when the path does not fit inline; then `inline_` is unused.
    TMBIndirectVector<std::uint64_t> heap_{};
    std::array<std::uint32_t, inlineCapacity> inline_{};
    std::uint32_t inlineSize_ = 0;
};
static_assert(sizeof(TMBFlowPath) == 24);

// A value snapshot of one parse-tree block.
struct TMBFlowOwner {
    TMBFlowPath path{};
    TMBBlockKind kind = TMBBlockKind::document;
    TMBSlice source{};
    std::int32_t level = 0;
    std::int32_t startNumber = 0;
    TMBCellAlignment alignment = TMBCellAlignment::none;
    bool ordered = false;
    bool tight = false;
    bool task = false;
    bool checked = false;
    bool generated = false;
    TMBInlineText label{}; // the label of a footnote definition; empty for every other kind

    friend bool operator==(const TMBFlowOwner&, const TMBFlowOwner&) = default;
};
static_assert(sizeof(TMBFlowOwner) <= 72, "an index holds one owner per block and one per container");

// One image or formula capsule (the single U+FFFC that stands for it in the writing text) of an owner.
struct TMBFlowAsset {
    TMBSlice source{};
    TMBSlice visual{};
    std::vector<std::uint64_t> inlinePath{}; // of the image or inline-math node; empty for a block formula
    std::optional<TMBImageAsset> image{};
    std::optional<TMBFormulaAsset> formula{};

    friend bool operator==(const TMBFlowAsset&, const TMBFlowAsset&) = default;
};

struct TMBFlowCell {
    TMBFlowOwner owner{};
    TMBSlice projected{};
    std::vector<TMBFlowAsset> assets{};
};

struct TMBFlowRow {
    TMBFlowOwner owner{};
    TMBSlice projected{}; // from the first cell's begin to the last cell's end
    std::vector<TMBFlowCell> cells{};
};

// The blocks an item lies in below the document (the index's root), outermost first, the parent last.
// Each container is one shared node holding its descriptor and the chain it lies in: the items of one
// parent share their parent's node and the items of a long list share the list's, so a chain costs one
// descriptor per container, not one per container and item. Entry k is read by walking out from the
// parent: chains are at most as deep as the parser nests containers, and nearly all are one or two deep.
class TMBFlowChain {
public:
    class const_iterator;

    TMBFlowChain() = default;
    // The chain `outer` with `innermost` inside its last container.
    TMBFlowChain(TMBFlowChain outer, TMBFlowOwner innermost);

    std::size_t size() const;
    bool empty() const { return !node_; }
    const TMBFlowOwner& operator[](std::size_t index) const;
    const TMBFlowOwner& back() const;
    // The chain without its last container.
    TMBFlowChain outer() const;
    const_iterator begin() const;
    const_iterator end() const;
    // Whether two chains share their nodes (then they are equal without comparing descriptors).
    bool sameStorage(const TMBFlowChain& other) const { return node_ == other.node_; }

    friend bool operator==(const TMBFlowChain& a, const TMBFlowChain& b);

private:
    struct Node;
    std::shared_ptr<const Node> node_;
};

class TMBFlowChain::const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TMBFlowOwner;
    using difference_type = std::ptrdiff_t;
    using pointer = const TMBFlowOwner*;
    using reference = const TMBFlowOwner&;

    const_iterator() = default;
    const_iterator(const TMBFlowChain* chain, std::size_t index) : chain_(chain), index_(index) {}
    reference operator*() const { return (*chain_)[index_]; }
    pointer operator->() const { return &(*chain_)[index_]; }
    const_iterator& operator++()
    {
        ++index_;
        return *this;
    }
    const_iterator operator++(int)
    {
        const_iterator was = *this;
        ++index_;
        return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

private:
    const TMBFlowChain* chain_ = nullptr;
    std::size_t index_ = 0;
};

struct TMBFlowItem {
    bool emptySlot = false; // an empty paragraph slot of a container; `owner` is then the container
    TMBFlowOwner owner{};
    // Without the document, a chain does not change with the document's length, so the items before an
    // edit stay as they were.
    TMBFlowChain ancestors{};
    TMBSlice source{};
    TMBSlice projected{};
    TMBSlice gap{};                            // the line feeds up to the next item (or the end of the writing text)
    TMBIndirectVector<TMBFlowRow> rows{};     // of a table
    TMBIndirectVector<TMBFlowAsset> assets{}; // in writing-text order; empty for tables and empty slots
};
static_assert(sizeof(TMBFlowItem) <= 160, "an index holds one item per block; nearly all have no rows or assets");

// What later proves that a paragraph's projection is unique.
struct TMBFlowProjectionProof {
    TMBVisualBlock block{};
    // Counts of blocks, which a text indexed in 32 bits cannot hold 2^32 of.
    std::uint32_t sameProjection = 0; // projected blocks with the same kind, source and writing slice
    std::uint32_t sameLevel = 0;      // of those without the generated flag, with the same level
    std::uint32_t actualOwners = 0;   // parse-tree blocks with the same kind and source slice
};

// How an item moves when the text before it changes length: its slices, its owners', chain's and assets';
// the document's own empty slots follow the document's length.
template <>
struct TMBRecordTraits<TMBFlowItem> {
    static void move(TMBFlowItem& item, const TMBRecordMove& by);
    static bool followsLength(const TMBFlowItem& item) { return item.owner.kind == TMBBlockKind::document; }
};
template <>
struct TMBRecordTraits<TMBFlowProjectionProof> {
    static void move(TMBFlowProjectionProof& proof, const TMBRecordMove& by)
    {
        TMBRecordTraits<TMBVisualBlock>::move(proof.block, by);
    }
    static bool followsLength(const TMBFlowProjectionProof& proof)
    {
        return TMBRecordTraits<TMBVisualBlock>::followsLength(proof.block);
    }
};
using TMBFlowItemList = TMBMovedChunkList<TMBFlowItem>;
using TMBFlowProofList = TMBMovedChunkList<TMBFlowProjectionProof>;

class TMBFlowOwnerIndex {
public:
    // Builds the index of the session's current parse over its current writing text. A null basis makes
    // one from copies of the session's texts; `previous`, an index of the state one parse earlier, is
    // rebased when the last parse re-read one plain top-level paragraph. Throws std::invalid_argument.
    TMBFlowOwnerIndex(const TMBLoftraSession& session, std::shared_ptr<const TMBProjectionBasis> basis,
                      const TMBFlowOwnerIndex* previous);

    // Replaces this index by a shifted copy of `previous` when the session's receipt links the two
    // states through one edited plain paragraph; false (this index unchanged) otherwise. Never throws
    // a refusal.
    bool rebaseParagraph(const TMBLoftraSession& session, const TMBFlowOwnerIndex& previous);

    // Whether the index still describes the session.
    bool matches(const TMBLoftraSession& session) const;

    // The proof of a paragraph or heading item that owns its projection uniquely; throws otherwise.
    const TMBFlowProjectionProof& paragraphProjection(std::size_t item) const;

    TMBFlowProofList proofs{};
    TMBFlowOwner root{};
    // Shared in part with the index this one was rebased from.
    TMBFlowItemList items{};
    std::shared_ptr<const TMBProjectionBasis> basis{};
    std::uint64_t revision = 0;
    std::shared_ptr<const TMBParseGeneration> generation{};
    std::shared_ptr<const TMBPieceText> text{};
    bool rebased = false;

private:
    void build(const TMBLoftraSession& session);
};

// Whether a block layout compares the full backing it is given with its index's writing text itself, or
// its caller (the flow frame, once for every block it lays out) has already found the two equal.
enum class TMBBackingCheck : std::int32_t {
    compare = 0,
    provenByCaller = 1,
};

// What a layout is for. The page places a caret and a selection in its lines, so it proves their caret
// geometry as it lays them out; paper only draws them, and works out a line's carets where a link or a
// decoration on it asks.
enum class TMBLayoutPurpose : std::int32_t {
    page = 0,
    paper = 1,
};

} // namespace TMB::Loftra
