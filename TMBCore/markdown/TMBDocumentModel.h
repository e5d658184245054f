#pragma once
// The value types of a parsed Markdown document: the block tree, inline nodes and the parse result.
// Every offset is a UTF-16 code-unit index into the one text the tree was made from.

#include "TMBCore/markdown/TMBMovedHold.h"
#include "TMBCore/markdown/TMBSharedCopy.h"
#include "TMBCore/markdown/TMBSlice.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace TMB::Loftra {

enum class TMBDialect : std::int32_t {
    commonMark = 0, // CommonMark core
    extended = 1,   // + tables, task items, strikethrough, extended autolinks, raw-HTML tag filter
    writing = 2,    // + front matter, footnotes, math, highlight, wiki links
};

// A pipe-table column's alignment, from its delimiter row's colons.
enum class TMBCellAlignment : std::uint8_t {
    none = 0,
    left = 1,
    center = 2,
    right = 3,
};

enum class TMBBlockKind : std::int32_t {
    document = 0,
    paragraph = 1,
    heading = 2,
    blockQuote = 3,
    list = 4,
    listItem = 5,
    fencedCode = 6,
    indentedCode = 7,
    thematicBreak = 8,
    table = 9,
    tableRow = 10,
    tableCell = 11,
    htmlBlock = 12,
    referenceDefinition = 13,
    footnoteDefinition = 14,
    mathBlock = 15,
    frontMatter = 16,
};

enum class TMBInlineKind : std::int32_t {
    text = 0,
    emphasis = 1,
    strong = 2,
    strikethrough = 3,
    codeSpan = 4,
    link = 5,
    image = 6,
    softBreak = 7,
    hardBreak = 8,
    escape = 9,
    characterReference = 10,
    rawHtml = 11,
    inlineMath = 12,
    highlight = 13,
    wikiLink = 14,
    footnoteReference = 15,
};

// Where the delimiters of a closed "$$" math block stand.
struct TMBMathBlockFrame {
    TMBSlice opening;
    TMBSlice closing;
    std::uint64_t closingBodyBegin = 0;

    friend bool operator==(const TMBMathBlockFrame&, const TMBMathBlockFrame&) = default;
};

// How a block quote or list item opens, as the scanner read it on the container's first line: its
// marker ("-", "1.", ">"), where its content starts there (after a task box and the blanks behind
// it), and how many columns lie between the container's first unit and the column its content starts
// at, which is also where a list item's later lines continue it. Editing builds container prefixes
// from this, never by reading markers again.
struct TMBContainerMarker {
    TMBSlice marker;
    std::uint64_t contentBegin = 0;
    std::int32_t contentIndent = 0;

    friend bool operator==(const TMBContainerMarker&, const TMBContainerMarker&) = default;
};

// While one lives, inline texts written from a source view or copied on this thread borrow the units
// that lie in `storage` instead of copying them. Its maker guarantees that whatever holds those texts
// keeps `storage` alive as long as they live: the parse entry fills one block's nodes under it and
// hands the block the storage, and a list of nodes copies its own nodes under it and keeps the storage
// with the copy (TMBInlineNodes). Scopes nest; the innermost one counts. None: every text owns its units.
class TMBKeptUnits {
public:
    explicit TMBKeptUnits(const std::u16string* storage);
    ~TMBKeptUnits();
    TMBKeptUnits(const TMBKeptUnits&) = delete;
    TMBKeptUnits& operator=(const TMBKeptUnits&) = delete;

    // Whether the innermost scope of this thread keeps all of `units`; a text borrows them when it does.
    static bool keep(std::u16string_view units);
    // Whether some text borrowed units of this scope's storage, which its holder must then keep.
    bool lent() const { return lent_; }

private:
    const std::u16string* storage_;
    const TMBKeptUnits* outer_;
    mutable bool lent_ = false;
};

// The text of an inline node in eight bytes (and of the few blocks that have one: a code fence's info
// string, a list's delimiter, a label): up to three units held in place (a line break, an escaped
// character, a short word); units of the source that a holder keeps alive (TMBKeptUnits) borrowed as a
// pointer and a length; any other longer text behind one pointer to its length and units, allocated to
// its exact size. Reads as a std::u16string_view; written whole, never grown in place.
//
// A copy borrows only under a scope that keeps the units, else it holds its own. A move keeps borrowing:
// nodes move within the one list that keeps their storage (a vector growing, a list rebuilt while it is
// parsed, a tree torn down); a node taken out of such a list to outlive it is copied, not moved.
class TMBInlineText {
public:
    TMBInlineText() = default;
    TMBInlineText(std::u16string_view text) { assign(text); }
    TMBInlineText(const std::u16string& text) { assign(text); }
    TMBInlineText(const char16_t* text) { assign(text); }
    TMBInlineText(const TMBInlineText& other) { copy(other); }
    TMBInlineText(TMBInlineText&& other) noexcept { take(other); }
    TMBInlineText& operator=(const TMBInlineText& other)
    {
        if (this != &other)
            copy(other);
        return *this;
    }
    TMBInlineText& operator=(TMBInlineText&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~TMBInlineText() { release(); }

    // Also from a view into this text itself.
    void assign(std::u16string_view text);
    // Makes this text `units`, a view into the text being parsed: borrowed when a scope keeps them
    // (TMBKeptUnits), else held, and left as it is when it already reads the same units.
    void assignSourceUnits(std::u16string_view units);
    void clear()
    {
        release();
        std::fill(std::begin(word_), std::end(word_), char16_t{});
    }
    // Whether the units are borrowed from storage another holder keeps.
    bool borrowed() const { return !(word_[0] & smallFlag) && word_[borrowedLengthAt] != 0; }

    std::u16string_view view() const
    {
        if (word_[0] & smallFlag)
            return {word_ + 1, static_cast<std::size_t>(word_[0] >> 1)};
        if (word_[borrowedLengthAt] != 0)
            return {borrowedUnits(), word_[borrowedLengthAt]};
        const char16_t* block = heap();
        if (!block)
            return {};
        std::uint32_t length;
        std::memcpy(&length, block, sizeof length);
        return {block + lengthUnits, length};
    }
    operator std::u16string_view() const { return view(); }
    // A copy, for holders of their own string.
    operator std::u16string() const { return str(); }
    std::u16string str() const { return std::u16string(view()); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    const char16_t* data() const { return view().data(); }
    const char16_t* begin() const { return data(); }
    const char16_t* end() const { return data() + size(); }
    char16_t operator[](std::size_t index) const { return view()[index]; }
    char16_t front() const { return view().front(); }
    char16_t back() const { return view().back(); }
    std::u16string_view substr(std::size_t position, std::size_t count = std::u16string_view::npos) const
    {
        return view().substr(position, count);
    }

    friend bool operator==(const TMBInlineText& a, const TMBInlineText& b) { return a.view() == b.view(); }
    friend bool operator==(const TMBInlineText& a, std::u16string_view b) { return a.view() == b; }
    friend bool operator==(const TMBInlineText& a, const std::u16string& b) { return a.view() == b; }
    friend bool operator==(const TMBInlineText& a, const char16_t* b) { return a.view() == b; }

private:
    // A held text's first unit is odd (its length doubled, plus one); a pointer is even, as every unit
    // and every allocation is aligned, and its low bits lie in the first unit on this platform. A user
    // space pointer leaves the top unit zero, so a borrowed text keeps its length there (never zero,
    // as a text that short is held in place) and a pointer to a held block leaves it zero.
    static constexpr char16_t smallFlag = 1;
    static constexpr std::size_t smallCapacity = 3;
    static constexpr std::size_t borrowedLengthAt = 3;
    static constexpr std::uint64_t pointerBits = 48;
    // A longer text's block: its length as 32 bits in two units, then its units.
    static constexpr std::size_t lengthUnits = 2;

    std::uint64_t bits() const
    {
        std::uint64_t value;
        std::memcpy(&value, word_, sizeof value);
        return value;
    }
    const char16_t* heap() const
    {
        char16_t* block;
        std::memcpy(&block, word_, sizeof block);
        return block;
    }
    const char16_t* borrowedUnits() const
    {
        return reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(bits() & ((1ull << pointerBits) - 1)));
    }
    // Borrows `units` when a scope keeps them and the pointer and length fit; whether it did.
    bool borrow(std::u16string_view units);
    void copy(const TMBInlineText& other)
    {
        if (!(other.borrowed() && borrow(other.view())))
            assign(other.view());
    }
    void release() noexcept
    {
        if (!(word_[0] & smallFlag) && word_[borrowedLengthAt] == 0)
            delete[] heap();
    }
    void take(TMBInlineText& other) noexcept
    {
        std::memcpy(word_, other.word_, sizeof word_);
        std::fill(std::begin(other.word_), std::end(other.word_), char16_t{});
    }

    alignas(char16_t*) char16_t word_[4] = {};
};
static_assert(sizeof(TMBInlineText) == 8);
static_assert(sizeof(void*) == 8 && std::endian::native == std::endian::little,
              "a held text's flag and a borrowed text's length share their units with a pointer's bits");

// A list most holders leave empty (an inline node's children, a block's split-tab indents) in one
// pointer: an empty one costs its holder eight bytes, a held one a single allocation of its length, its
// capacity and its elements. Reads like a vector; grows by doubling, and a copy or a reservation takes
// the exact size.
template <typename Element>
class TMBIndirectVector {
public:
    using value_type = Element;
    using iterator = Element*;
    using const_iterator = const Element*;

    TMBIndirectVector() = default;
    TMBIndirectVector(std::vector<Element> elements)
    {
        TMBIndirectVector made;
        made.reserve(elements.size());
        for (Element& element : elements)
            made.emplace_back(std::move(element));
        swap(made);
    }
    TMBIndirectVector(std::initializer_list<Element> elements) : TMBIndirectVector(std::vector<Element>(elements)) {}
    TMBIndirectVector(const TMBIndirectVector& other)
    {
        TMBIndirectVector made;
        made.reserve(other.size());
        for (const Element& element : other)
            made.emplace_back(element);
        swap(made);
    }
    TMBIndirectVector(TMBIndirectVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    TMBIndirectVector& operator=(const TMBIndirectVector& other)
    {
        if (this != &other) {
            TMBIndirectVector copy(other);
            swap(copy);
        }
        return *this;
    }
    TMBIndirectVector& operator=(TMBIndirectVector&& other) noexcept
    {
        TMBIndirectVector taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~TMBIndirectVector() { release(); }

    bool empty() const { return size() == 0; }
    std::size_t size() const { return block_ ? block_->size : 0; }
    std::size_t capacity() const { return block_ ? block_->capacity : 0; }
    void clear() { release(); }
    operator std::span<const Element>() const { return {begin(), end()}; }

    Element* begin() { return block_ ? elements() : nullptr; }
    Element* end() { return begin() + size(); }
    const Element* begin() const { return block_ ? elements() : nullptr; }
    const Element* end() const { return begin() + size(); }
    std::reverse_iterator<Element*> rbegin() { return std::reverse_iterator<Element*>(end()); }
    std::reverse_iterator<Element*> rend() { return std::reverse_iterator<Element*>(begin()); }
    std::reverse_iterator<const Element*> rbegin() const { return std::reverse_iterator<const Element*>(end()); }
    std::reverse_iterator<const Element*> rend() const { return std::reverse_iterator<const Element*>(begin()); }
    const Element& at(std::size_t index) const
    {
        if (index >= size())
            throw std::out_of_range("TMBIndirectVector::at");
        return (*this)[index];
    }
    Element& operator[](std::size_t index) { return elements()[index]; }
    const Element& operator[](std::size_t index) const { return elements()[index]; }
    Element& front() { return elements()[0]; }
    const Element& front() const { return elements()[0]; }
    Element& back() { return elements()[size() - 1]; }
    const Element& back() const { return elements()[size() - 1]; }
    void push_back(Element element) { emplace_back(std::move(element)); }
    template <typename... Arguments>
    Element& emplace_back(Arguments&&... arguments)
    {
        const std::size_t count = size();
        if (count == capacity()) {
            // The new element is made before the old ones move, as it may be made from one of them.
            Block* grown = allocated(std::max<std::size_t>(2 * count, 1));
            Element* made;
            try {
                made = new (elementsOf(grown) + count) Element(std::forward<Arguments>(arguments)...);
            } catch (...) {
                ::operator delete(grown);
                throw;
            }
            moveInto(grown);
            grown->size = static_cast<std::uint32_t>(count + 1);
            return *made;
        }
        Element* made = new (elements() + count) Element(std::forward<Arguments>(arguments)...);
        ++block_->size;
        return *made;
    }
    void pop_back()
    {
        back().~Element();
        --block_->size;
    }
    void resize(std::size_t count)
    {
        reserve(count);
        while (size() > count)
            pop_back();
        while (size() < count)
            emplace_back();
    }
    void reserve(std::size_t count)
    {
        if (count <= capacity())
            return;
        Block* grown = allocated(count);
        grown->size = static_cast<std::uint32_t>(size());
        moveInto(grown);
    }
    // Gives back the capacity beyond the size.
    void shrink_to_fit()
    {
        if (capacity() == size())
            return;
        if (empty()) {
            release();
            return;
        }
        Block* exact = allocated(size());
        exact->size = static_cast<std::uint32_t>(size());
        moveInto(exact);
    }
    void assign(std::size_t count, const Element& element)
    {
        TMBIndirectVector made;
        made.reserve(count);
        while (made.size() < count)
            made.emplace_back(element);
        swap(made);
    }
    Element* erase(const Element* first, const Element* last)
    {
        Element* const from = begin() + (first - begin());
        const std::size_t removed = static_cast<std::size_t>(last - first);
        if (removed == 0)
            return from;
        std::move(from + removed, end(), from);
        for (std::size_t i = 0; i < removed; ++i)
            pop_back();
        return from;
    }
    Element* erase(const Element* position) { return erase(position, position + 1); }
    void swap(TMBIndirectVector& other) noexcept { std::swap(block_, other.block_); }

    friend bool operator==(const TMBIndirectVector& a, const TMBIndirectVector& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const TMBIndirectVector& a, const std::vector<Element>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    // The elements follow the block's length and capacity, at their own alignment (a function, as the
    // element type is still incomplete where a node holds its children).
    static constexpr std::size_t elementsOffset()
    {
        static_assert(alignof(Element) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return (sizeof(Block) + alignof(Element) - 1) / alignof(Element) * alignof(Element);
    }

    static Element* elementsOf(Block* block)
    {
        return std::launder(reinterpret_cast<Element*>(reinterpret_cast<std::byte*>(block) + elementsOffset()));
    }
    Element* elements() const { return elementsOf(block_); }

    // A block for `capacity` elements, none made yet.
    static Block* allocated(std::size_t capacity)
    {
        if (capacity > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("TMBIndirectVector holds at most 2^32 - 1 elements");
        auto* block = static_cast<Block*>(::operator new(elementsOffset() + capacity * sizeof(Element)));
        block->size = 0;
        block->capacity = static_cast<std::uint32_t>(capacity);
        return block;
    }
    // Moves the elements into `grown` (whose own length the caller sets) and holds it instead.
    void moveInto(Block* grown) noexcept
    {
        static_assert(std::is_nothrow_move_constructible_v<Element>);
        if (block_) {
            Element* to = elementsOf(grown);
            for (Element& element : *this)
                new (to++) Element(std::move(element));
            release();
        }
        block_ = grown;
    }
    void release() noexcept
    {
        if (!block_)
            return;
        for (Element& element : *this)
            element.~Element();
        ::operator delete(block_);
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};

// A value most blocks leave absent (a math block's frame, a container's marker), held behind one
// pointer so that an absent one costs a block eight bytes. Reads as the std::optional it stands for.
template <typename Value>
class TMBIndirectOptional {
public:
    TMBIndirectOptional() = default;
    TMBIndirectOptional(std::nullopt_t) {}
    TMBIndirectOptional(const Value& value) : value_(std::make_unique<Value>(value)) {}
    TMBIndirectOptional(Value&& value) : value_(std::make_unique<Value>(std::move(value))) {}
    TMBIndirectOptional(const std::optional<Value>& value)
    {
        if (value)
            value_ = std::make_unique<Value>(*value);
    }
    TMBIndirectOptional(const TMBIndirectOptional& other)
    {
        if (other.value_)
            value_ = std::make_unique<Value>(*other.value_);
    }
    TMBIndirectOptional(TMBIndirectOptional&&) noexcept = default;
    TMBIndirectOptional& operator=(const TMBIndirectOptional& other)
    {
        if (this != &other)
            value_ = other.value_ ? std::make_unique<Value>(*other.value_) : nullptr;
        return *this;
    }
    TMBIndirectOptional& operator=(TMBIndirectOptional&&) noexcept = default;

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    Value& operator*() { return *value_; }
    const Value& operator*() const { return *value_; }
    Value* operator->() { return value_.get(); }
    const Value* operator->() const { return value_.get(); }
    const Value& value() const
    {
        if (!value_)
            throw std::bad_optional_access();
        return *value_;
    }
    void reset() { value_.reset(); }
    operator std::optional<Value>() const { return value_ ? std::optional<Value>(*value_) : std::nullopt; }

    friend bool operator==(const TMBIndirectOptional& a, const TMBIndirectOptional& b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }

private:
    std::unique_ptr<Value> value_;
};

// What few inline nodes hold: a link's or image's title, and a code span's source of each unit of its
// text where that text is not its content's units verbatim (a line break read as a space, padding
// dropped, a table cell's backslashes halved).
struct TMBInlineRare {
    std::u16string title;
    std::vector<TMBSlice> unitSources;

    friend bool operator==(const TMBInlineRare&, const TMBInlineRare&) = default;
};

// An inline node in 48 bytes: its slices in 32-bit offsets (a text beyond 2^32 units is refused when it
// is opened), and what few nodes hold behind one pointer.
struct TMBInline {
    TMBInlineKind kind = TMBInlineKind::text;
    TMBCompactSlice source;
    TMBCompactSlice content;
    TMBInlineText text;
    // Most nodes are leaves, so a node without children costs eight bytes for them.
    TMBIndirectVector<TMBInline> children;
    // Absent in most nodes; read through title() and unitSources(), written through their setters, so
    // that a node holds it only while one of them is not empty.
    TMBIndirectOptional<TMBInlineRare> rare;

    const std::u16string& title() const;
    void setTitle(std::u16string title);
    // None when the node's text is its content's units verbatim, as in most code spans
    // (TMBCodeSpanUnitSources reads both).
    const std::vector<TMBSlice>& unitSources() const;
    void setUnitSources(std::vector<TMBSlice> unitSources);
    // The unit sources to be changed in place, as when the node moves; empty where it keeps none.
    std::span<TMBSlice> editedUnitSources()
    {
        return rare ? std::span<TMBSlice>(rare->unitSources) : std::span<TMBSlice>();
    }

    // Trees nest as deep as their input (emphasis has no limit), so destroying, copying and comparing
    // walk the tree with an explicit stack instead of recursing (InlineTree.cpp).
    TMBInline() = default;
    ~TMBInline();
    TMBInline(const TMBInline& other);
    TMBInline(TMBInline&& other) noexcept;
    TMBInline& operator=(const TMBInline& other);
    TMBInline& operator=(TMBInline&& other) noexcept;
    friend bool operator==(const TMBInline& a, const TMBInline& b);
};
static_assert(sizeof(TMBInline) == 48, "a document holds inline nodes by the hundred thousand");

// A block's inline nodes with the storage their texts borrow units from, in sixteen bytes: the storage
// is kept only while some text borrows from it, so a block of short texts (a one-word list item or
// heading, whose texts are held in place) keeps none. A copy of the list copies its nodes under a scope
// that keeps the storage, and keeps the storage too, so the copy's texts go on borrowing; a node copied
// out of the list holds its own units. Reads as a vector of nodes.
class TMBInlineNodes {
public:
    using value_type = TMBInline;
    using iterator = TMBInline*;
    using const_iterator = const TMBInline*;

    TMBInlineNodes() = default;
    TMBInlineNodes(std::vector<TMBInline> nodes) : nodes_(std::move(nodes)) {}
    TMBInlineNodes(std::initializer_list<TMBInline> nodes) : nodes_(nodes) {}
    TMBInlineNodes(const TMBInlineNodes& other) : storage_(other.storage_), nodes_(copiedNodes(other)) {}
    TMBInlineNodes(TMBInlineNodes&&) noexcept = default;
    TMBInlineNodes& operator=(const TMBInlineNodes& other)
    {
        if (this != &other)
            *this = TMBInlineNodes(other);
        return *this;
    }
    TMBInlineNodes& operator=(TMBInlineNodes&&) noexcept = default;
    // Nodes that hold their own units.
    TMBInlineNodes& operator=(std::vector<TMBInline> nodes)
    {
        nodes_ = std::move(nodes);
        storage_.reset();
        return *this;
    }
    // Nodes whose texts may borrow units of `storage` (none when none borrows), which this list keeps
    // alive from now on.
    void assign(std::vector<TMBInline> nodes, std::shared_ptr<const std::u16string> storage)
    {
        storage_.reset();
        if (storage)
            storage_ = std::move(storage);
        nodes_ = std::move(nodes);
    }
    const std::shared_ptr<const std::u16string>& storage() const
    {
        static const std::shared_ptr<const std::u16string> none;
        return storage_ ? *storage_ : none;
    }

    operator std::span<const TMBInline>() const { return nodes_; }
    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    const_iterator begin() const { return nodes_.begin(); }
    const_iterator end() const { return nodes_.end(); }
    iterator begin() { return nodes_.begin(); }
    iterator end() { return nodes_.end(); }
    auto rbegin() const { return nodes_.rbegin(); }
    auto rend() const { return nodes_.rend(); }
    const TMBInline& operator[](std::size_t index) const { return nodes_[index]; }
    TMBInline& operator[](std::size_t index) { return nodes_[index]; }
    const TMBInline& at(std::size_t index) const { return nodes_.at(index); }
    const TMBInline& front() const { return nodes_.front(); }
    const TMBInline& back() const { return nodes_.back(); }
    TMBInline& front() { return nodes_.front(); }
    TMBInline& back() { return nodes_.back(); }
    void push_back(TMBInline node) { nodes_.push_back(std::move(node)); }
    template <typename... Arguments>
    TMBInline& emplace_back(Arguments&&... arguments)
    {
        return nodes_.emplace_back(std::forward<Arguments>(arguments)...);
    }
    void resize(std::size_t count) { nodes_.resize(count); }
    void clear() { nodes_.clear(); }

    friend bool operator==(const TMBInlineNodes& a, const TMBInlineNodes& b) { return a.nodes_ == b.nodes_; }
    friend bool operator==(const TMBInlineNodes& a, const std::vector<TMBInline>& b) { return a.nodes_ == b; }

private:
    static TMBIndirectVector<TMBInline> copiedNodes(const TMBInlineNodes& other)
    {
        const TMBKeptUnits kept(other.storage().get());
        return other.nodes_;
    }

    TMBIndirectOptional<std::shared_ptr<const std::u16string>> storage_;
    TMBIndirectVector<TMBInline> nodes_;
};
static_assert(sizeof(TMBInlineNodes) == 16);

struct TMBBlock;

// A table cell as the scanner finds it: all its block holds before inlines are woven into it.
struct TMBTableCellRecord {
    TMBSlice source;
    TMBCellAlignment alignment = TMBCellAlignment::none;
    bool generated = false; // made up to fill a short row

    friend bool operator==(const TMBTableCellRecord&, const TMBTableCellRecord&) = default;
};

// The children of a block, read like a vector of blocks. Each child is held through a shared immutable
// node, and the nodes in shared immutable chunks of up to `chunkCapacity`, so a copy of a parse (the
// candidate an edit changes while the live session keeps reading) copies one pointer per chunk, never
// blocks. An edit that changes the length of one block moves every later one: `shift` moves the
// children after it in its own chunk and only records the move on each later chunk; a moved chunk, and
// in it a moved child, is made (once, also when several threads read it) the first time something reads
// it. Writing through a non-const access first gives the chunk and the child storage of their own, so a
// change never shows in another list. A lone child (a list item's one paragraph) is held as its entry
// alone: a chunk of its own would cost it three allocations more.
class TMBBlockList {
    // A child: a shared block, or a table cell held as its record (`held` empty): a cell of
    // `cellLength` units at offset 0, moved by `shift` like any block, whose block is made when
    // something first reads it.
    struct Entry : TMBMovedHold<TMBBlock, Entry> {
        // In the hold's tail padding, so that an entry stays 48 bytes.
        std::uint8_t cellShape = 0; // a cell record's alignment, and whether it was generated
        std::uint32_t cellLength = 0;

        using TMBMovedHold::TMBMovedHold;
        explicit Entry(const TMBTableCellRecord& cell);
        std::shared_ptr<const TMBBlock> madeShifted() const;
        TMBSlice source() const;
        bool isCell() const { return !held; }
        TMBTableCellRecord cell() const;
    };
    static_assert(sizeof(Entry) == 48, "a cell record's fields fit in the hold's padding");

    using Chunk = std::vector<Entry>;

    // A chunk as one list holds it: shared with other lists, moved by `shift` when it is read.
    struct ChunkHold : TMBMovedHold<Chunk, ChunkHold> {
        using TMBMovedHold::TMBMovedHold;
        // Moving an entry only records the move on it, so a moved chunk costs one pointer copy per child.
        std::shared_ptr<const Chunk> madeShifted() const;
    };

public:
    using value_type = TMBBlock;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = TMBBlock&;
    using const_reference = const TMBBlock&;
    // Every chunk but the last holds this many children, so a child's chunk follows from its index.
    static constexpr std::size_t chunkCapacity = 128;

    template <typename List, typename Reference>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TMBBlock;
        using difference_type = std::ptrdiff_t;
        using reference = Reference;
        using pointer = std::remove_reference_t<Reference>*;

        Iterator() = default;
        Iterator(List* of, std::size_t at) : list(of), index(at) {}
        // A mutable iterator converts to a read-only one.
        template <typename OtherList, typename OtherReference>
        requires std::is_const_v<List> &&
            (!std::is_const_v<OtherList>)Iterator(const Iterator<OtherList, OtherReference>& other)
            : list(other.list), index(other.index)
        {
        }

        reference operator*() const { return (*list)[index]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { return ++index, *this; }
        Iterator& operator--() { return --index, *this; }
        Iterator operator++(int) { return Iterator(list, index++); }
        Iterator operator--(int) { return Iterator(list, index--); }
        Iterator& operator+=(difference_type n) { return index += static_cast<std::size_t>(n), *this; }
        Iterator& operator-=(difference_type n) { return index -= static_cast<std::size_t>(n), *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b)
        {
            return static_cast<difference_type>(a.index) - static_cast<difference_type>(b.index);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index == b.index; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index <=> b.index; }

    private:
        template <typename, typename>
        friend class Iterator;
        friend class TMBBlockList;
        List* list = nullptr;
        std::size_t index = 0;
    };
    using iterator = Iterator<TMBBlockList, TMBBlock&>;
    using const_iterator = Iterator<const TMBBlockList, const TMBBlock&>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    TMBBlockList() = default;
    TMBBlockList(std::vector<TMBBlock> blocks);

    std::size_t size() const
    {
        if (lone)
            return 1;
        return chunks.empty() ? 0 : (chunks.size() - 1) * chunkCapacity + chunks.back().held->size();
    }
    bool empty() const { return !lone && chunks.empty(); }
    const TMBBlock& operator[](std::size_t index) const { return entry(index).read(); }
    TMBBlock& operator[](std::size_t index) { return editedEntry(index).edit(); }
    const TMBBlock& at(std::size_t index) const { return (*this)[checked(index)]; }
    TMBBlock& at(std::size_t index) { return (*this)[checked(index)]; }
    const TMBBlock& front() const { return (*this)[0]; }
    TMBBlock& front() { return (*this)[0]; }
    const TMBBlock& back() const { return (*this)[size() - 1]; }
    TMBBlock& back() { return (*this)[size() - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }

    void reserve(std::size_t count)
    {
        if (count > 1)
            chunks.reserve((count + chunkCapacity - 1) / chunkCapacity);
    }
    // Gives back what a reservation left unused.
    void shrink_to_fit();
    void clear()
    {
        chunks.clear();
        lone.reset();
    }
    void push_back(TMBBlock block);
    // Appends a table cell held as its record (48 bytes instead of a block of its own): its block is
    // made the first time something reads it, and rendering reads the record instead, so a wide table
    // costs its writer little more than its text.
    void appendCell(const TMBTableCellRecord& cell);
    template <typename... Arguments>
    TMBBlock& emplace_back(Arguments&&... arguments);
    // Both make the chunks from `position` on again.
    iterator insert(const_iterator position, TMBBlock block);
    iterator erase(const_iterator position);

    // Child `index` becomes `block`; the other children are not read.
    void replace(std::size_t index, TMBBlock block);
    // Every child from `first` on moves by `delta` units; applied to each child when it is first read.
    void shift(std::size_t first, std::int64_t delta);
    // The source slice of child `index`, without making a moved child.
    TMBSlice source(std::size_t index) const;
    // The index of a child read from this list (by identity); size() for a block not read from it.
    std::size_t indexOf(const TMBBlock& child) const;
    // Child `index` as the cell record it was appended as, without making its block; none once the
    // child was written to (or was appended as a block).
    std::optional<TMBTableCellRecord> cellRecord(std::size_t index) const;

private:
    const Entry& entry(std::size_t index) const
    {
        return lone ? *lone : chunks[index / chunkCapacity].read()[index % chunkCapacity];
    }
    Entry& editedEntry(std::size_t index)
    {
        return lone ? *lone : chunks[index / chunkCapacity].edit()[index % chunkCapacity];
    }
    std::size_t checked(std::size_t index) const;
    // Holds a first child alone; else appends to the last chunk, or to a new one when it is full.
    void appended(Entry entry);
    void appendedToChunks(Entry entry);
    // Takes out the children from chunk `from` on, with their moves.
    std::vector<Entry> taken(std::size_t from);

    TMBIndirectVector<ChunkHold> chunks; // two children or more
    TMBIndirectOptional<Entry> lone;     // a single child
};

struct TMBBlock {
    TMBSlice source;
    TMBIndirectVector<TMBSlice> lines;
    // The spaces a split tab leaves in front of each line, none stored after the last line that has
    // some (a paragraph stores none), so that two blocks with the same indents hold equal lists.
    TMBIndirectVector<std::uint32_t> indents;
    TMBBlockList children;
    TMBInlineNodes inlines;
    TMBInlineText text;
    // The small fields side by side, so that they share words.
    TMBBlockKind kind = TMBBlockKind::document;
    std::int32_t level = 0;
    std::int32_t startNumber = 1;
    TMBCellAlignment alignment = TMBCellAlignment::none;
    bool ordered = false;
    bool tight = true;
    bool task = false;
    bool checked = false;
    bool generated = false;
    TMBIndirectOptional<TMBMathBlockFrame> math;
    TMBIndirectOptional<TMBContainerMarker> container; // block quotes and list items only
};
static_assert(sizeof(TMBBlock) <= 112, "a document holds blocks by the hundred thousand, each with a shared count of "
                                       "16 bytes, and the allocator's next size past 128 is 160");

// The block a table cell record stands for.
TMBBlock TMBTableCellBlock(const TMBTableCellRecord& cell);

// The source of each unit of a code span's text, also for a span that keeps none.
std::vector<TMBSlice> TMBCodeSpanUnitSources(const TMBInline& span);

// `block` with every offset of its subtree and inline nodes moved by `delta` (its children lazily).
TMBBlock TMBShiftedBlock(TMBBlock block, std::int64_t delta);

template <typename... Arguments>
TMBBlock& TMBBlockList::emplace_back(Arguments&&... arguments)
{
    auto block = std::make_shared<TMBBlock>(std::forward<Arguments>(arguments)...);
    TMBBlock& made = *block;
    appended(Entry(std::move(block)));
    return made;
}

struct TMBReference {
    std::u16string destination;
    std::u16string title;
};

struct TMBParseResult {
    TMBBlock root;
    TMBSharedCopy<std::map<std::u16string, TMBReference>> references;
    TMBSharedCopy<std::vector<std::string>> diagnostics;
};

} // namespace TMB::Loftra
