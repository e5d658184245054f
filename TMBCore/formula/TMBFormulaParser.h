#pragma once
// The formula language: a small TeX-like notation parsed into a tree of rows, glyphs, scripts, fractions and
// roots. Parsing never throws to its caller; the first error comes back as a code and a body offset.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Formula {

// A half-open range of UTF-16 offsets into a formula body.
struct TMBFormulaRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    friend bool operator==(const TMBFormulaRange&, const TMBFormulaRange&) = default;
};

enum class TMBFormulaNodeKind : std::uint32_t {
    row = 0,
    glyph = 1,
    scripts = 2,
    fraction = 3,
    root = 4,
};

enum class TMBFormulaRole : std::uint32_t {
    variable = 0,       // Latin and Greek letters, drawn italic
    number = 1,         // digits, the full stop, infinity
    operatorSymbol = 2, // arithmetic operators, relations, punctuation
    delimiter = 3,      // parentheses, brackets, escaped characters
};

// How much room a row leaves around an element.
enum class TMBFormulaSpacing : std::uint32_t {
    ordinary = 0,
    binary = 1,
    relation = 2,
    punctuation = 3,
    opening = 4,
    closing = 5,
};

enum class TMBFormulaError : std::uint32_t {
    none = 0,
    unsupportedSyntax = 1,  // unknown command, backslash before a unit that cannot be escaped, foreign character
    missingArgument = 2,    // no atom where one is required, a missing or empty braced argument, an empty script
    unbalancedGrouping = 3, // a group or fence left open, or a closer without its opener
    duplicateScript = 4,    // a second superscript or second subscript on one base
    invalidText = 5,        // an unpaired UTF-16 surrogate
    limitExceeded = 6,      // body length, nesting depth or node count
};

struct TMBFormulaNode {
    TMBFormulaNodeKind kind = TMBFormulaNodeKind::row;
    TMBFormulaRange source;
    std::u16string text; // the glyph to draw; empty for every kind but glyph
    TMBFormulaRole role = TMBFormulaRole::variable;
    TMBFormulaSpacing spacing = TMBFormulaSpacing::ordinary;
    // row: its atoms; scripts: base, then superscript, then subscript as flagged; fraction: numerator and
    // denominator rows; root: the radicand row.
    std::vector<TMBFormulaNode> children;
    bool hasSuperscript = false;
    bool hasSubscript = false;
};

struct TMBFormulaParseResult {
    std::optional<TMBFormulaNode> root; // a row over the whole body, present exactly when there is no error
    TMBFormulaError error = TMBFormulaError::none;
    std::uint64_t errorOffset = 0;
};

// Parses one formula body (the text between its "$" or "$$" delimiters). Only exhaustion of memory escapes.
// The longest body the parser reads and a body replacement accepts, in UTF-16 units.
inline constexpr std::size_t maxFormulaBodyLength = 65536;

TMBFormulaParseResult TMBParseFormula(std::u16string_view body);

} // namespace TMB::Formula
