// Where the units of a code span's text come from. Most spans copy their content verbatim and keep no
// list, since one costs a span sixteen bytes per unit; a span whose text reads a line break as a space,
// drops its padding spaces or halves a table cell's backslashes keeps one source slice per unit.

#include "TMBCore/markdown/TMBDocumentModel.h"

namespace TMB::Loftra {

std::vector<TMBSlice> TMBCodeSpanUnitSources(const TMBInline& span)
{
    if (!span.unitSources().empty())
        return span.unitSources();
    std::vector<TMBSlice> units;
    units.reserve(span.text.size());
    for (std::uint64_t at = span.content.begin; at < span.content.begin + span.text.size(); ++at)
        units.push_back({at, at + 1});
    return units;
}

} // namespace TMB::Loftra
