#pragma once
// The inline parser: turns the inline content of a paragraph, heading or table cell into inline nodes.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

class TMBInlineWeaver {
public:
    // Parses `slice` of `text` (clamped to the text). Every offset in the result indexes `text`; the
    // top-level sources follow each other without gaps and cover the clamped slice exactly.
    std::vector<TMBInline> weave(std::u16string_view text, TMBSlice slice,
                                 const std::map<std::u16string, TMBReference>& references,
                                 TMBDialect dialect) const;
};

}  // namespace TMB::Loftra
