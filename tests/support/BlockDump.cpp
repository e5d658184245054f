/*
 * Renders block trees as text that tests compare with an expected string, and separately checks
 * that a tree's slices nest properly. dumpInto writes a block's line and then recurses into its
 * children, so a parent always precedes its descendants. dumpScan runs the scanner and adds its
 * references and diagnostics to that dump, and expectBlockDumps compares the whole string for each
 * case. blockTreeFault walks a tree by itself and needs no dump.
 */
#include "BlockDump.h"

#include "TMBCore/markdown/TMBBlockAtlas.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <gtest/gtest.h>

#include <array>

namespace TMB::Testing {
namespace {

using TMB::Loftra::TMBBlock;
using TMB::Loftra::TMBSlice;

// Indexed by the numeric value of the block's kind, so the order must follow that enumeration. A
// missing initialiser would leave a null pointer in the array, which dumpInto would then try to
// append.
constexpr std::array<const char*, 17> kindNames = {"document", "paragraph",  "heading",  "quote", "list",       "item",
                                                   "fenced",   "indented",   "break",    "table", "row",        "cell",
                                                   "html",     "definition", "footnote", "math",  "frontMatter"};

// Escaping works on UTF-8 bytes after conversion. Bytes of multibyte characters never equal an
// ASCII character, so they pass through unbroken.
std::string literal(std::u16string_view units)
{
    std::string out = "\"";
    for (char c : TMB::Loftra::TMBToUTF8(units)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string range(const TMBSlice& slice)
{
    return "[" + std::to_string(slice.begin) + "," + std::to_string(slice.end) + ")";
}

void dumpInto(std::string& out, const TMBBlock& block, std::u16string_view text, int depth)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    const auto kind = static_cast<std::size_t>(block.kind);
    // A kind past the end of the table still prints, for example as kind17, instead of reading
    // outside the array.
    out += kind < kindNames.size() ? kindNames[kind] : "kind" + std::to_string(kind);
    out += " " + range(block.source);
    if (block.level != 0)
        out += " level=" + std::to_string(block.level);
    if (block.startNumber != 1)
        out += " start=" + std::to_string(block.startNumber);
    if (block.alignment != Loftra::TMBCellAlignment::none)
        out += " align=" + std::to_string(static_cast<int>(block.alignment));
    if (!block.text.empty())
        out += " text=" + literal(block.text);
    if (block.ordered)
        out += " ordered";
    if (!block.tight)
        out += " loose";
    if (block.task)
        out += " task";
    if (block.checked)
        out += " checked";
    if (block.generated)
        out += " generated";
    if (block.math)
        out += " math=" + range(block.math->opening) + range(block.math->closing) + "@" +
               std::to_string(block.math->closingBodyBegin);
    for (std::size_t k = 0; k < block.lines.size(); ++k) {
        const TMBSlice& line = block.lines[k];
        out += " " + std::to_string(line.begin) + ":";
        // Indents are matched to lines by index and may be fewer than the lines, hence the bound
        // check before the lookup.
        if (k < block.indents.size() && block.indents[k] != 0)
            out += "+" + std::to_string(block.indents[k]);
        // A bad slice must not reach substr, where the length would wrap or the call would throw.
        // A line [9,4) prints as 9:[9,4)? so the dump stays readable.
        const bool inside = line.begin <= line.end && line.end <= text.size();
        out += inside ? literal(text.substr(line.begin, line.end - line.begin)) : range(line) + "?";
    }
    out += "\n";
    for (const TMBBlock& child : block.children)
        dumpInto(out, child, text, depth + 1);
}

} // namespace

std::string dumpBlocks(const TMBBlock& block, std::u16string_view text)
{
    std::string out;
    dumpInto(out, block, text, 0);
    return out;
}

// Since references and diagnostics are part of the result, a case's expected string has to list
// them too.
std::string dumpScan(std::u16string_view text, TMB::Loftra::TMBDialect dialect)
{
    const auto result = TMB::Loftra::TMBBlockAtlas().scan(text, dialect);
    std::string out = dumpBlocks(result.root, text);
    for (const auto& [key, reference] : result.references)
        out += "reference " + literal(key) + " -> " + literal(reference.destination) + " " + literal(reference.title) +
               "\n";
    for (const std::string& sentence : result.diagnostics)
        out += "! " + sentence + "\n";
    return out;
}

std::string blockTreeFault(const TMBBlock& block, std::size_t textSize)
{
    // An inverted slice fails even if both ends lie inside the outer one, while an empty slice at
    // the outer end passes.
    const auto within = [](const TMBSlice& inner, const TMBSlice& outer) {
        return inner.begin <= inner.end && outer.begin <= inner.begin && inner.end <= outer.end;
    };
    if (block.source.begin > block.source.end || block.source.end > textSize)
        return "source outside the text";
    for (const TMBSlice& line : block.lines) {
        if (!within(line, block.source))
            return "line outside its block";
    }
    std::uint64_t previousEnd = block.source.begin;
    for (const TMBBlock& child : block.children) {
        if (!within(child.source, block.source))
            return "child outside its parent";
        // Siblings may touch or leave gaps but must come in source order: [0,4) then [4,9) passes,
        // [0,4) then [3,9) does not.
        if (child.source.begin < previousEnd)
            return "child overlapping its sibling";
        previousEnd = child.source.end;
        if (std::string fault = blockTreeFault(child, textSize); !fault.empty())
            return fault;
    }
    return {};
}

void expectBlockDumps(std::span<const BlockCase> cases)
{
    for (const BlockCase& c : cases) {
        // The trace lasts for one iteration, and EXPECT_EQ does not stop the loop, so later cases
        // still run after a mismatch.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumpScan(c.input, c.dialect), c.expected);
    }
}

} // namespace TMB::Testing
