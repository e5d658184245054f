#pragma once
// A paragraph laid out again after an edit inside it, reading the lines the edit left alone from the layout
// it had before: typing into a long paragraph leaves most of its lines as they were.

#include "TMBCore/layout/TMBParagraphLayout.h"

namespace TMB::Loftra::detail {

// Paragraph item `item` laid out for a page, exactly as TMBLayoutCTParagraphSnapshot lays it out: its line
// breaks are found anew (an edit may wrap the lines before it otherwise), and a line of the same range as a
// line of `before` (its complete layout for a page at the same width before the edit), moved by the edit
// when it stands after it, is that line when the edit left its characters and attributes and those around
// it alone.
TMBCTParagraphLayout layoutEditedParagraph(const TMBFlowOwnerIndex& index, TMBWritingMode mode, std::size_t item,
                                           const Text::AttributedString& backing, double width,
                                           const TMBCTParagraphLayout& before);

} // namespace TMB::Loftra::detail
