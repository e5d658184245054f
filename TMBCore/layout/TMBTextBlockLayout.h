#pragma once
// Layout of code, HTML and math blocks: their writing text kept line for line (every line feed starts a
// new line, empty lines included), long lines wrapped at the width, each line with its own caret geometry,
// and the block's hard line breaks recorded. A frame reuses the layout of a block whose text and typography are
// unchanged.

#include "TMBCore/layout/TMBDirectionalGeometry.h"
#include "TMBCore/layout/TMBFlowAssets.h"
#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/platform/text/AttributedString.h"
#include "TMBCore/platform/text/Font.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBCTTextBlockBinding {
    std::shared_ptr<const TMBProjectionBasis> basis{};
    std::uint64_t revision = 0;
    TMBWritingMode mode = TMBWritingMode::writing;
    TMBFlowOwner owner{};
    TMBFlowChain ancestors{}; // shared with the flow item's
    TMBSlice visual{};
    TMBSlice source{};
};

struct TMBCTTextBlockLine {
    std::optional<Text::Line> line{}; // none for an empty line
    TMBSlice range{};
    double top = 0;
    double height = 0;
    TMBCTDirectionalResult directional{};
    double originX = 0; // where the line starts in the block: a display formula's lines are centred
};

struct TMBCTTextBlockBreak {
    TMBSlice slice{};            // the line feed
    std::uint64_t lineIndex = 0; // the last line before it
};

struct TMBCTTextBlockLayout {
    TMBCTTextBlockBinding binding{};
    std::shared_ptr<const std::vector<Text::Line>> lines{};
    std::vector<TMBCTTextBlockLine> textLines{};
    std::vector<TMBCTTextBlockBreak> breaks{};
    double height = 0;
    // What the lines' glyphs cover, in block coordinates (y downwards; null when nothing leaves ink); absent
    // when a font reported extents that are not finite.
    std::optional<Graphics::Rect> ink{};
    bool complete = false;
    std::string error{};
};

// Throws std::invalid_argument for a stale index or an owner that is not a text block; every later
// refusal comes back as an incomplete layout. Paper's lines carry no caret geometry unless the block holds
// assets, which are placed by it: nothing on them is decorated, linked or selected.
TMBCTTextBlockLayout TMBLayoutCTTextBlock(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                          std::size_t item, const Text::AttributedString& backing, double width,
                                          const std::optional<Text::Font>& emptyLineFont,
                                          const std::vector<TMBPreparedFlowAsset>& prepared,
                                          TMBBackingCheck check = TMBBackingCheck::compare,
                                          TMBLayoutPurpose purpose = TMBLayoutPurpose::page);

namespace Detail {

// A complete layout from an earlier frame moved to item `item` of `index`, which the caller has proven
// to hold the same text with the same typography at the same width: offsets shift, caret geometries are
// rebound to the new basis and share their storage. Throws std::invalid_argument when the item is no text
// block, its length or text differs, or `emptyLineFont` would measure its empty lines differently.
TMBCTTextBlockLayout TMBReboundCTTextBlock(const TMBCTTextBlockLayout& previous, const TMBFlowOwnerIndex& index,
                                           std::size_t item, TMBWritingMode mode,
                                           const std::optional<Text::Font>& emptyLineFont);

} // namespace Detail

} // namespace TMB::Loftra
