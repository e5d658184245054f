#pragma once
// The value types of a parsed Markdown document: the block tree, inline nodes and the parse result.
// Every offset is a UTF-16 code-unit index into the one text the tree was made from.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

struct TMBInline {
    TMBInlineKind kind = TMBInlineKind::text;
    TMBSlice source;
    TMBSlice content;
    std::u16string text;
    std::u16string title;
    std::vector<TMBInline> children;
    std::vector<TMBSlice> unitSources;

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
