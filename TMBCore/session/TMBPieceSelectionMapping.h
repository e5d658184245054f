#pragma once
// The source selection mapping over a revision's piece text. An edit that checks the selection it made
// maps it over the pieces, so the check reads the records around the selection and never joins the
// text; only a vertical goal, whose place may need the source around it, makes the text contiguous.

#include "TMBCore/session/TMBPieceText.h"
#include "TMBCore/session/TMBSelectionMapping.h"

namespace TMB::Loftra {

// sourceToVisualSet over the pieces of `source`: the same set, the same refusals.
TMBSelectionSet sourceToVisualSet(const TMBVisualMap& map, const TMBPieceText& source,
                                  const TMBParseResult& parseResult, const TMBSelectionSet& set,
                                  TMBUnmappedSpans unmapped);

} // namespace TMB::Loftra
