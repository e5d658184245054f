#pragma once
// Selections between source and writing offsets. The session members that select and finalize in
// either coordinate system are declared with the session; this is the mapping they share with the
// editing code outside the session.

#include <string_view>

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/session/TMBSelection.h"
#include "TMBCore/session/TMBVisualMap.h"

namespace TMB::Loftra {

// A source selection set of `source` in writing offsets of `map`. A bookmark gives its writing
// selection back exactly. `lenient` (the session's own selection) drops spans that collapse and a
// vertical goal without a writing counterpart instead of refusing.
TMBSelectionSet sourceToVisualSet(const TMBVisualMap& map, std::u16string_view source,
                                  const TMBParseResult& parseResult, const TMBSelectionSet& set, bool lenient);

} // namespace TMB::Loftra
