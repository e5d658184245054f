#pragma once
// Find in the writing text (what the page shows, without Markdown markup): the next or previous
// match of a query from a selection, wrapping around once, without regard to case.

#include "TMBCore/markdown/TMBSlice.h"

#include <QStringView>

#include <optional>
#include <string_view>

namespace TMB {

// Forward searches from the selection's end to the end of the text, backward from its start to the
// beginning; when that range holds no match, the whole text is searched once more.
std::optional<Loftra::TMBSlice> TMBFindWritingMatch(std::u16string_view text, QStringView query,
                                                    Loftra::TMBSlice selection, bool backwards);

} // namespace TMB
