#pragma once
// The fonts of the flow items that have no text of their own to measure (empty items, code, tables, HTML,
// math), in item order, as the writing typography hands them to the frame.

#include "TMBCore/layout/TMBWritingTypography.h"

#include <functional>
#include <optional>
#include <vector>

namespace TMB::Loftra::detail {

// The font of a run kind and heading level.
using EmptyFontOf = std::function<Text::Font(TMBTypographyKey)>;

// Every such item's font; the body font at the document's start for an index without items.
std::vector<TMBEmptyFlowFont> collectEmptyFonts(const TMBFlowOwnerIndex& index, const Text::Font& body,
                                                const EmptyFontOf& fontOf);

// The same list made from the list of the index one parse earlier, when the receipt's blocks were the only
// ones re-read: the entries before the blocks are kept, those after them moved and renumbered, and only the
// items over the blocks' writing range are read. Nothing when the previous list does not fit the receipt.
std::optional<std::vector<TMBEmptyFlowFont>> splicedEmptyFonts(const std::vector<TMBEmptyFlowFont>& previous,
                                                               const TMBParagraphChangeReceipt& receipt,
                                                               const TMBFlowOwnerIndex& index,
                                                               const EmptyFontOf& fontOf);

} // namespace TMB::Loftra::detail
