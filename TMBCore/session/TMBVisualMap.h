#pragma once
// The writing text: the Markdown source with its markup removed, as the writing view shows it,
// and the records that tie every piece of it back to the source it shows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TMBCore/formula/TMBFormulaAsset.h"
#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/TMBSharedText.h"

namespace TMB::Loftra {

// Face bits of writing text; they accumulate from the outside in.
namespace TMBFace {
constexpr std::uint32_t emphasis = 1;
constexpr std::uint32_t strong = 2;
constexpr std::uint32_t strikethrough = 4;
constexpr std::uint32_t code = 8;
constexpr std::uint32_t link = 16;
constexpr std::uint32_t highlight = 32;
constexpr std::uint32_t heading = 64;
constexpr std::uint32_t quote = 128;
constexpr std::uint32_t footnoteReference = 256;
constexpr std::uint32_t footnoteDefinition = 512;
} // namespace TMBFace

// The one writing character that stands for an image or a formula.
constexpr char16_t TMBObjectReplacement = u'\uFFFC';

struct TMBImageAsset {
    std::u16string destination;
    std::u16string title;
    std::u16string alt;

    friend bool operator==(const TMBImageAsset&, const TMBImageAsset&) = default;
};

// A map keeps and shifts every run of the previous map on each keystroke, so what a run holds beyond
// its offsets is immutable and shared between the maps instead of copied.
struct TMBVisualRun {
    TMBSlice visual;
    TMBSlice source;
    std::uint32_t faces = 0;
    std::int32_t level = 0;
    TMBSharedText link;
    bool literal = false;
    std::shared_ptr<const TMBImageAsset> image;
    std::shared_ptr<const TMBFormulaAsset> formula;
    bool wiki = false;
};

// The container that owns an empty writing slot: the document, a block quote or a list item.
struct TMBSlotOwner {
    TMBBlockKind kind = TMBBlockKind::document;
    TMBSlice source;

    friend bool operator==(const TMBSlotOwner&, const TMBSlotOwner&) = default;
};

struct TMBVisualBlock {
    TMBBlockKind kind = TMBBlockKind::document;
    TMBSlice source;
    TMBSlice visual;
    std::int32_t level = 0;
    bool generated = false;
    std::optional<TMBSlotOwner> owner;
};

// An exact "<em>"…"</em>" or "<strong>"…"</strong>" pair shown as formatting.
struct TMBNativeHtmlSpan {
    TMBSlice opening;
    TMBSlice content;
    TMBSlice closing;
    TMBSlice visual;
    std::uint32_t faces = 0;
};

struct TMBVisualMap {
    std::u16string text;
    std::vector<TMBVisualRun> runs;
    std::vector<TMBVisualBlock> blocks;
    std::vector<TMBNativeHtmlSpan> htmlSpans;
    std::uint64_t sourceLength = 0;
    // {writing offset, source offset} of empty places no run can answer for.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> caretPoints;
    // Running maximum of the runs' source ends, for searching runs by source offset.
    std::vector<std::uint64_t> runSourceEnds;
    std::vector<std::uint64_t> cellStarts;

    // Replaces the whole map with the projection of `source`; `previous` (may be null or this map)
    // only sizes the storage.
    void project(std::u16string_view source, const TMBParseResult& parseResult, const TMBVisualMap* previous);

    // Called on a fresh map after one top-level paragraph changed: builds the new map from `previous`
    // and a projection of that paragraph alone. False, with this map untouched, when that cannot be
    // done exactly; the caller then runs project.
    bool projectParagraph(std::u16string_view newSource, std::u16string_view oldSource, const TMBBlock& paragraph,
                          TMBSlice oldSlice, const TMBVisualMap* previous);

    std::uint64_t visualOffset(std::uint64_t sourceOffset) const;
    TMBSlice sourceRange(TMBSlice visualSlice) const;
};

} // namespace TMB::Loftra
