#pragma once
// The weaver's compact node store. A paragraph dense with markup makes a node every few units, so
// the weaver keeps each node as a small record (offsets, chain links, kind) instead of a model node
// with its strings and vectors: plain text is only a range of the woven text, emphasis holds its
// children as a chain of records, and only the rare nodes that carry texts of their own (links, code
// spans, references, raw HTML...) are model nodes, held beside the records. The HTML writer reads
// the records directly; everything else gets model nodes from `toInlines`.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/TMBInlineWeaver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra::detail {

// A store that grows by fixed chunks once past its first: elements past the first chunk never move,
// so references into them stay valid while it grows, and growing never holds an old and a new copy
// of everything at once as a vector's doubling does for a moment. Most paragraphs fit in the first
// chunk, which is the store's own vector, so that they cost one allocation.
template <class T>
class ChunkedStore {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t index)
    {
        return index < chunkSize ? first_[index] : rest_[(index >> chunkBits) - 1][index & chunkMask];
    }
    const T& operator[](std::size_t index) const
    {
        return index < chunkSize ? first_[index] : rest_[(index >> chunkBits) - 1][index & chunkMask];
    }
    T& back() { return (*this)[size_ - 1]; }

    // Flattened, so that the vector's own step is inlined where records are made.
    [[gnu::flatten]] void push_back(const T& value)
    {
        // The first chunk grows as a vector does, so that a short paragraph takes little memory.
        if (size_ < chunkSize)
            first_.push_back(value);
        else
            pushPastFirst(value);
        ++size_;
    }

    // Sizes the first chunk for `count` elements (at most a chunk's), before anything is stored.
    void reserve(std::size_t count)
    {
        if (empty())
            first_.reserve(std::min(count, chunkSize));
    }

    void pop_back()
    {
        if (size_ <= chunkSize) {
            first_.pop_back();
        } else {
            rest_.back().pop_back();
            if (rest_.back().empty())
                rest_.pop_back();
        }
        --size_;
    }

    // Empties the store and gives its memory back.
    void release()
    {
        std::vector<T>().swap(first_);
        std::vector<std::vector<T>>().swap(rest_);
        size_ = 0;
    }

private:
    [[gnu::noinline]] void pushPastFirst(const T& value)
    {
        if ((size_ & chunkMask) == 0) {
            rest_.emplace_back();
            rest_.back().reserve(chunkSize);
        }
        rest_.back().push_back(value);
    }

    static constexpr std::size_t chunkBits = 12;
    static constexpr std::size_t chunkSize = std::size_t{1} << chunkBits;
    static constexpr std::size_t chunkMask = chunkSize - 1;

    std::vector<T> first_;
    std::vector<std::vector<T>> rest_;
    std::size_t size_ = 0;
};

enum class WovenKind : std::uint8_t {
    text,      // plain text: the woven text's units over the record's range
    held,      // a model node kept in `WovenInlines::held`
    softBreak, // line breaks: their text is a line feed, their content starts `use` units into the source
    hardBreak,
    emphasis, // the emphasis kinds hold their children as a chain of records
    strong,
    strikethrough,
    highlight,
};

// One node. Offsets count from the store's base, so that a record takes 28 bytes.
struct WovenNode {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::int32_t previous = -1;
    std::int32_t next = -1;
    // An emphasis node's first child, a held node's index into `held`; -1 for none. While emphasis is
    // resolved, a delimiter run's previous run (-1 for none).
    std::int32_t link = -1;
    // While emphasis is resolved, a delimiter run's next run (-1 for none).
    std::int32_t nextRun = -1;
    WovenKind kind = WovenKind::text;
    // How many delimiter units an emphasis node's source holds on each side of its content; how many
    // units a line break's source holds before its content.
    std::uint8_t use = 0;
    // What the weaver's emphasis resolution knows of a delimiter run (EmphasisResolution.cpp).
    std::uint8_t run = 0;
};

// Paragraphs longer than this cannot be woven (their records would not fit in any memory this
// program runs in anyway): weaving one fails as an allocation does.
constexpr std::uint64_t maxWovenLength = UINT32_MAX;

// The woven nodes of one slice: a chain of records in source order from `first`.
struct WovenInlines {
    ChunkedStore<WovenNode> nodes;
    // In the order they were held; a node handed out leaves an empty node behind.
    std::vector<TMBInline> held;
    std::uint64_t base = 0;
    std::int32_t first = -1;

    TMBSlice source(const WovenNode& node) const { return {base + node.begin, base + node.end}; }
    // Whether `link` leads to children.
    static bool holdsChildren(const WovenNode& node) { return node.kind >= WovenKind::emphasis; }
    // Plain text, or a held node of the text kind: what joins with adjacent text at the top level.
    bool isText(const WovenNode& node) const
    {
        return node.kind == WovenKind::text ||
               (node.kind == WovenKind::held && held[static_cast<std::size_t>(node.link)].kind == TMBInlineKind::text);
    }
};

TMBInlineKind modelKind(WovenKind kind);

struct BlockContent; // BlockInlines.cpp

// A block's inline content woven for the HTML writer, which writes the records as they stand: their
// offsets index `text()` (the source, or the block's joined content lines), and each held node is
// handed out once, as TMBBlockInlines would give it.
class WovenBlock {
public:
    WovenBlock(WovenInlines nodes, std::u16string_view source, std::uint64_t end, std::unique_ptr<BlockContent> joined,
               TMBBlockKind kind);
    WovenBlock(WovenBlock&&) noexcept;
    ~WovenBlock();

    const WovenInlines& nodes() const { return nodes_; }
    std::u16string_view text() const;
    // The held node with its offsets in the source and its text leaves holding the units they cover
    // (a leaf may come back cut into pieces, or not at all when it covers nothing).
    std::vector<TMBInline> takeHeld(std::int32_t index);
    // Every node as TMBBlockInlines gives it.
    std::vector<TMBInline> modelNodes(TMBCellCodeSpanEscapes cellCodeSpans) &&;

private:
    WovenInlines nodes_;
    std::u16string_view source_;
    std::uint64_t end_ = 0;
    std::unique_ptr<BlockContent> joined_;
    bool tableCell_ = false;
};

// What TMBBlockInlines weaves for a block, before its nodes become model nodes (BlockInlines.cpp).
std::optional<WovenBlock> weaveBlock(std::u16string_view source, const TMBBlock& block,
                                     const std::map<std::u16string, TMBReference>& references, TMBDialect dialect);

// What a text leaf's text is made of.
enum class LeafText {
    // The texts of the parts it joins, as the weaver read them.
    joined,
    // The units of `text` its content covers; a leaf that covers none goes. Held nodes other than text
    // leaves stay as the weaver made them, for the caller to finish.
    covered,
};

// The model nodes of a woven slice of `text`: adjacent text at the top level joined into one node.
std::vector<TMBInline> toInlines(WovenInlines&& woven, std::u16string_view text, LeafText leafText);

} // namespace TMB::Loftra::detail
