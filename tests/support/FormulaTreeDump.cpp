/*
 * Turns a formula tree into text that a test can compare with an expected string. The walk in
 * dumpFormula takes nodes off an explicit stack and hands each one to describe, which builds a
 * single line from the node's fields and the name functions. No state outlives a call, and the
 * tree is only read.
 */
#include "support/FormulaTreeDump.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <utility>
#include <vector>

namespace TMB::Testing {
namespace {

using namespace TMB::Formula;

const char* kindName(TMBFormulaNodeKind kind)
{
    switch (kind) {
    case TMBFormulaNodeKind::row:
        return "row";
    case TMBFormulaNodeKind::glyph:
        return "glyph";
    case TMBFormulaNodeKind::scripts:
        return "scripts";
    case TMBFormulaNodeKind::fraction:
        return "fraction";
    case TMBFormulaNodeKind::root:
        return "root";
    }
    // Reached only by a value not listed above; the question mark makes it stand out in the dump
    // instead of stopping the test.
    return "kind?";
}

const char* roleName(TMBFormulaRole role)
{
    switch (role) {
    case TMBFormulaRole::variable:
        return "variable";
    case TMBFormulaRole::number:
        return "number";
    case TMBFormulaRole::operatorSymbol:
        return "operator";
    case TMBFormulaRole::delimiter:
        return "delimiter";
    }
    return "role?";
}

const char* spacingName(TMBFormulaSpacing spacing)
{
    switch (spacing) {
    case TMBFormulaSpacing::ordinary:
        return "ordinary";
    case TMBFormulaSpacing::binary:
        return "binary";
    case TMBFormulaSpacing::relation:
        return "relation";
    case TMBFormulaSpacing::punctuation:
        return "punctuation";
    case TMBFormulaSpacing::opening:
        return "opening";
    case TMBFormulaSpacing::closing:
        return "closing";
    }
    return "spacing?";
}

// Which parts appear depends on the kind: a glyph gets text, role and spacing, scripts get spacing
// and marks, and the other kinds stop after the source range.
std::string describe(const TMBFormulaNode& node)
{
    std::string line = kindName(node.kind);
    if (node.kind == TMBFormulaNodeKind::glyph) {
        line += " \"" + TMB::Loftra::TMBToUTF8(node.text) + "\"";
    }
    line += " " + std::to_string(node.source.start) + "-" + std::to_string(node.source.end);
    if (node.kind == TMBFormulaNodeKind::glyph) {
        line += std::string(" ") + roleName(node.role);
    }
    if (node.kind == TMBFormulaNodeKind::glyph || node.kind == TMBFormulaNodeKind::scripts) {
        line += std::string(" ") + spacingName(node.spacing);
    }
    if (node.kind == TMBFormulaNodeKind::scripts) {
        line += std::string(" ") + (node.hasSuperscript ? "^" : "") + (node.hasSubscript ? "_" : "");
    }
    return line;
}

} // namespace

std::string dumpFormula(const TMBFormulaNode& root)
{
    std::string dump;
    std::vector<std::pair<const TMBFormulaNode*, std::size_t>> pending = {{&root, 0}};
    while (!pending.empty()) {
        // Copies the pair, since pop_back destroys the stack's own element.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        dump += std::string(2 * depth, ' ') + describe(*node) + "\n";
        // Children go on last to first, so the first is popped next and its whole subtree is
        // printed before its sibling.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
            pending.emplace_back(&*child, depth + 1);
        }
    }
    return dump;
}

} // namespace TMB::Testing
