#pragma once
// Selections between source and writing offsets. The session members that select and finalize in
// either coordinate system are declared with the session; this is the mapping they share with the
// editing code outside the session.

#include <string_view>

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/session/TMBSelection.h"
#include "TMBCore/session/TMBVisualMap.h"

namespace TMB::Loftra {

// What mapping does with a span that collapses and a vertical goal without a writing counterpart:
// refuse the selection, or (for the session's own selection) drop them.
enum class TMBUnmappedSpans { refuse, drop };
// A source selection set of `source` in writing offsets of `map`. A bookmark gives its writing
// selection back exactly.
TMBSelectionSet sourceToVisualSet(const TMBVisualMap& map, std::u16string_view source,
                                  const TMBParseResult& parseResult, const TMBSelectionSet& set,
                                  TMBUnmappedSpans unmapped);

} // namespace TMB::Loftra
