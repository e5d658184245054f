#pragma once
// The inline parser: turns the inline content of a paragraph, heading or table cell into inline nodes.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

class TMBInlineWeaver {
public:
    // Parses `slice` of `text` (clamped to the text). Every offset in the result indexes `text`; the
    // top-level sources follow each other without gaps and cover the clamped slice exactly.
    std::vector<TMBInline> weave(std::u16string_view text, TMBSlice slice,
                                 const std::map<std::u16string, TMBReference>& references, TMBDialect dialect) const;
};

// How a table cell's code span shows a pipe that is escaped after further backslashes. The cell's pipe
// escape leaves the span an even run of backslashes before the pipe: the HTML shows that run as it
// stands; the writing text halves it, so that each backslash it shows stands for two in the source.
// This is the one place where the writing text and the text of the HTML differ by rule.
enum class TMBCellCodeSpanEscapes : std::int32_t {
    asRendered = 0,
    halved = 1,
};

// The inline content of a paragraph, heading or table cell of a tree scanned from `source`, every
// slice an offset into `source`: the content lines joined by line feeds (split-tab spaces restored,
// a cell's escaped pipes made plain), woven, and text nodes cut wherever their units stop mapping to
// consecutive single source units. Nothing when the block has no content text.
std::optional<std::vector<TMBInline>> TMBBlockInlines(std::u16string_view source, const TMBBlock& block,
                                                      const std::map<std::u16string, TMBReference>& references,
                                                      TMBDialect dialect, TMBCellCodeSpanEscapes cellCodeSpans);

// Writes into `block` the inlines TMBBlockInlines gives it, for a block that outlives `source`'s caller:
// text nodes whose units lie in `storage` (the shared string `source` is a view into, or none) borrow
// them instead of copying them, and the block keeps `storage` for as long as they do. A block without
// content text keeps the inlines it holds.
void TMBWeaveBlockInlines(TMBBlock& block, std::u16string_view source, std::shared_ptr<const std::u16string> storage,
                          const std::map<std::u16string, TMBReference>& references, TMBDialect dialect,
                          TMBCellCodeSpanEscapes cellCodeSpans);

} // namespace TMB::Loftra
