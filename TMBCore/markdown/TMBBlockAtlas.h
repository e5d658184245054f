#pragma once
// The block scanner: the whole block tree of a Markdown text, with every inline vector left empty.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <string_view>

namespace TMB::Loftra {

// Holds no state; one instance may serve any number of threads at once.
class TMBBlockAtlas {
public:
    // Never throws for any text; only an allocation failure escapes.
    TMBParseResult scan(std::u16string_view text, TMBDialect dialect) const;
};

} // namespace TMB::Loftra
