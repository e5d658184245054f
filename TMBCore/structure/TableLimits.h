#pragma once
// How much one paste into a table may write. A table is rewritten and re-parsed as a whole, and every
// pasted cell is proven afterwards, so a clipboard the size of a spreadsheet export is refused up front
// instead of freezing the window.

#include <cstddef>

namespace TMB::Loftra::detail {

inline constexpr std::size_t tablePasteCells = 10'000;
inline constexpr std::size_t tablePasteBytes = 4 * 1024 * 1024;
inline constexpr const char* tablePasteTooLarge =
    "This paste is larger than a Markdown table can take (at most 10,000 cells and 4 MiB). Paste cancelled.";

} // namespace TMB::Loftra::detail
