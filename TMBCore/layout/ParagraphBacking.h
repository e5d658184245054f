#pragma once
// A paragraph's own attributed text for its layout, whose characters stay where the writing text holds them:
// a long document keeps a layout for every paragraph, and a copy of each one's characters would hold the
// whole writing text a second time.

#include "TMBCore/platform/text/AttributedString.h"
#include "TMBCore/session/TMBSharedText.h"

#include <vector>

namespace TMB::Loftra::detail {

// Equal to `full.substring(range)` (characters and runs); its characters are those of `writing` over the
// same range, shared with the writing text's storage when one piece holds them. `writing` holds the
// characters `full` holds; where it does not over the range, the substring is returned.
Text::AttributedString sharedParagraphBacking(const Text::AttributedString& full, Text::TextRange range,
                                              const TMBSharedText& writing);

// The units of `writing` over the non-empty `range` with `runs` (offsets from the range's start, tiling it),
// the characters shared as sharedParagraphBacking shares them: a paragraph's backing made again from its runs.
Text::AttributedString paragraphBackingOf(const TMBSharedText& writing, Text::TextRange range,
                                          std::vector<Text::AttributedString::Run> runs);

} // namespace TMB::Loftra::detail
