#pragma once
// Formula assets: the engine's handle on one formula of a Markdown document (an inline "$" formula or a "$$"
// math block), made only where the formula's body can be rewritten by touching its body lines alone.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

enum class TMBFormulaTokenKind : std::uint32_t {
    inlineMath = 0,
    mathBlock = 1,
};

struct TMBFormulaAsset {
    TMBFormulaTokenKind kind = TMBFormulaTokenKind::inlineMath;
    TMBSlice source;                    // the whole inline node or math block
    TMBSlice opening;                   // "$" of an inline formula, "$$" of a block's opening line
    TMBSlice closing;                   // as `opening`, at the other end
    std::vector<TMBSlice> content;      // the body's slices: one inline, one per body line of a block
    std::u16string body;                // the formula text; a block's lines joined by single line feeds
    std::uint64_t closingBodyBegin = 0; // where a block's closing line begins inside its containers; 0 inline

    friend bool operator==(const TMBFormulaAsset&, const TMBFormulaAsset&) = default;
};

// The asset of an inline-math node parsed from `text`, or nothing when it does not qualify.
std::optional<TMBFormulaAsset> TMBFormulaFromInline(std::u16string_view text, const TMBInline& node);

// The asset of a closed math block parsed from `text`, or nothing when it does not qualify.
std::optional<TMBFormulaAsset> TMBFormulaFromBlock(std::u16string_view text, const TMBBlock& block);

} // namespace TMB::Loftra
