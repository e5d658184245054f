#pragma once
// The value types of a parsed Markdown document: the block tree, inline nodes and the parse result.
// Every offset is a UTF-16 code-unit index into the one text the tree was made from.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

struct TMBSlice {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    friend bool operator==(const TMBSlice&, const TMBSlice&) = default;
};

enum class TMBDialect : std::int32_t {
    commonMark = 0, // CommonMark core
    extended = 1,   // + tables, task items, strikethrough, extended autolinks, raw-HTML tag filter
    writing = 2,    // + front matter, footnotes, math, highlight, wiki links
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

// A text most inline nodes leave empty (a link's title), held behind one pointer so that an empty one
// costs a node eight bytes. Reads as the string it holds.
class TMBIndirectText {
public:
    TMBIndirectText() = default;
    TMBIndirectText(std::u16string text) { assign(std::move(text)); }
    TMBIndirectText(const char16_t* text) { assign(text); }
    TMBIndirectText(const TMBIndirectText& other) { assign(other.str()); }
    TMBIndirectText(TMBIndirectText&&) noexcept = default;
    TMBIndirectText& operator=(const TMBIndirectText& other)
    {
        if (this != &other)
            assign(other.str());
        return *this;
    }
    TMBIndirectText& operator=(TMBIndirectText&&) noexcept = default;

    bool empty() const { return !text_; }
    std::size_t size() const { return text_ ? text_->size() : 0; }
    void clear() { text_.reset(); }
    const std::u16string& str() const;
    operator const std::u16string&() const { return str(); }
    operator std::u16string_view() const { return str(); }

    friend bool operator==(const TMBIndirectText& a, const TMBIndirectText& b) { return a.str() == b.str(); }
    friend bool operator==(const TMBIndirectText& a, const std::u16string& b) { return a.str() == b; }
    friend bool operator==(const TMBIndirectText& a, std::u16string_view b) { return a.str() == b; }
    friend bool operator==(const TMBIndirectText& a, const char16_t* b) { return a.str() == b; }

private:
    void assign(std::u16string text)
    {
        if (text.empty())
            text_.reset();
        else
            text_ = std::make_unique<std::u16string>(std::move(text));
    }

    std::unique_ptr<std::u16string> text_;
};

// Source ranges most inline nodes leave empty (a code span's unit sources), held behind one pointer so
// that an empty list costs a node eight bytes. Reads as the vector it holds.
class TMBIndirectSlices {
public:
    TMBIndirectSlices() = default;
    TMBIndirectSlices(std::vector<TMBSlice> slices) { assign(std::move(slices)); }
    TMBIndirectSlices(std::initializer_list<TMBSlice> slices) { assign(std::vector<TMBSlice>(slices)); }
    TMBIndirectSlices(const TMBIndirectSlices& other) { assign(other.vector()); }
    TMBIndirectSlices(TMBIndirectSlices&&) noexcept = default;
    TMBIndirectSlices& operator=(const TMBIndirectSlices& other)
    {
        if (this != &other)
            assign(other.vector());
        return *this;
    }
    TMBIndirectSlices& operator=(TMBIndirectSlices&&) noexcept = default;

    bool empty() const { return !slices_ || slices_->empty(); }
    std::size_t size() const { return slices_ ? slices_->size() : 0; }
    void clear() { slices_.reset(); }
    const std::vector<TMBSlice>& vector() const;
    operator const std::vector<TMBSlice>&() const { return vector(); }

    TMBSlice* begin() { return slices_ ? slices_->data() : nullptr; }
    TMBSlice* end() { return begin() + size(); }
    const TMBSlice* begin() const { return slices_ ? slices_->data() : nullptr; }
    const TMBSlice* end() const { return begin() + size(); }
    TMBSlice& operator[](std::size_t index) { return (*slices_)[index]; }
    const TMBSlice& operator[](std::size_t index) const { return (*slices_)[index]; }
    void push_back(TMBSlice slice)
    {
        if (!slices_)
            slices_ = std::make_unique<std::vector<TMBSlice>>();
        slices_->push_back(slice);
    }
    void erase(const TMBSlice* position) { slices_->erase(slices_->begin() + (position - slices_->data())); }

    friend bool operator==(const TMBIndirectSlices& a, const TMBIndirectSlices& b) { return a.vector() == b.vector(); }
    friend bool operator==(const TMBIndirectSlices& a, const std::vector<TMBSlice>& b) { return a.vector() == b; }

private:
    void assign(std::vector<TMBSlice> slices)
    {
        if (slices.empty())
            slices_.reset();
        else
            slices_ = std::make_unique<std::vector<TMBSlice>>(std::move(slices));
    }

    std::unique_ptr<std::vector<TMBSlice>> slices_;
};

struct TMBInline {
    TMBInlineKind kind = TMBInlineKind::text;
    TMBSlice source;
    TMBSlice content;
    std::u16string text;
    TMBIndirectText title;
    std::vector<TMBInline> children;
    TMBIndirectSlices unitSources;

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

struct TMBBlock {
    TMBBlockKind kind = TMBBlockKind::document;
    TMBSlice source;
    std::vector<TMBSlice> lines;
    std::vector<std::uint32_t> indents;
    std::vector<TMBBlock> children;
    std::vector<TMBInline> inlines;
    std::u16string text;
    std::int32_t level = 0;
    std::int32_t startNumber = 1;
    std::int32_t alignment = 0;
    bool ordered = false;
    bool tight = true;
    bool task = false;
    bool checked = false;
    bool generated = false;
    std::optional<TMBMathBlockFrame> math;
    std::optional<TMBContainerMarker> container; // block quotes and list items only
};

struct TMBReference {
    std::u16string destination;
    std::u16string title;
};

struct TMBParseResult {
    TMBBlock root;
    std::map<std::u16string, TMBReference> references;
    std::vector<std::string> diagnostics;
};

} // namespace TMB::Loftra
