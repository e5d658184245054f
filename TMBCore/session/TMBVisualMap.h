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
}  // namespace TMBFace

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

// The container that owns an empty writing slot: 0 document, 3 block quote, 5 list item.
struct TMBSlotOwner {
    std::uint32_t kind = 0;
    TMBSlice source;

    friend bool operator==(const TMBSlotOwner&, const TMBSlotOwner&) = default;
};

struct TMBVisualBlock {
    std::uint32_t kind = 0;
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
    // The blocks enclosing the one being projected; empty whenever no projection runs.
    std::vector<const TMBBlock*> ancestors;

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

private:
    void append(std::u16string_view piece, TMBSlice source, std::uint32_t faces, std::int32_t level,
                std::u16string_view link, bool literal, bool wiki);
    void inlineNode(std::u16string_view source, const TMBInline& node, std::uint32_t faces, std::int32_t level,
                    std::u16string_view link, bool wiki);
    void nativeHtmlInlines(std::u16string_view source, const std::vector<TMBInline>& inlines, std::uint32_t faces,
                           std::int32_t level);
    void blockNode(std::u16string_view source, const TMBBlock& block, std::uint32_t faces);
    void leafBlock(std::u16string_view source, const TMBBlock& block, std::uint32_t faces);
    void containerChildren(std::u16string_view source, const TMBBlock& block, std::uint32_t faces);
    void indexProjection(std::u16string_view source);

    // Empty writing slots.
    void emitSlot(std::uint64_t at, TMBSlotOwner owner, std::uint32_t faces);
    void emptyContainerSlots(std::u16string_view source, const TMBBlock& container,
                             const std::optional<std::u16string>& prefix, std::uint32_t faces);
    void slotsBeforeChild(std::u16string_view source, const TMBBlock& container, std::size_t child,
                          const std::optional<std::u16string>& prefix, std::uint32_t faces);
    void slotsAfterChildren(std::u16string_view source, const TMBBlock& container,
                            const std::optional<std::u16string>& prefix, std::uint32_t faces);
    void leadingDocumentSlots(std::u16string_view source, const TMBBlock& root);
    void documentSlotsBefore(std::u16string_view source, const TMBBlock& root, std::size_t child);
    void trailingDocumentSlots(std::u16string_view source, const TMBBlock& root);
    void documentEndOwners(std::u16string_view source, const TMBBlock& root);
    bool lastRecordIsTaskTailSlot(std::u16string_view source, const TMBBlock& within,
                                  const std::vector<const TMBBlock*>& enclosing, std::uint64_t at) const;
};

}  // namespace TMB::Loftra
