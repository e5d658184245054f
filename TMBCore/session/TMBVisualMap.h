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
#include "TMBCore/session/TMBRecordList.h"
#include "TMBCore/session/TMBSharedText.h"
#include "TMBCore/session/TMBSharedValue.h"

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

// What a few runs hold beyond their style: the link they lie in, the image or the formula they stand
// for. Immutable, and shared by the runs of one link and by every map a run is kept in.
struct TMBRunAttachment {
    TMBSharedText link;
    std::shared_ptr<const TMBImageAsset> image{};
    std::shared_ptr<const TMBFormulaAsset> formula{};
};

// What a run without an attachment reads.
inline const TMBRunAttachment TMBNoRunAttachment;

// A map keeps and shifts every run of the previous map on each keystroke, and holds one run for every
// twenty source units or so: a run is its offsets in 32 bits each, its style in narrow fields (the faces
// fit 16 bits, a level is a heading's) and one pointer to what few runs hold beyond that.
struct TMBVisualRun {
    TMBCompactSlice visual;
    TMBCompactSlice source;
    std::uint16_t faces = 0;
    std::int16_t level = 0;
    bool literal = false;
    bool wiki = false;
    TMBSharedValue<TMBRunAttachment> attachment;

    const TMBRunAttachment& attached() const { return attachment ? *attachment : TMBNoRunAttachment; }
    const TMBSharedText& link() const { return attached().link; }
    const std::shared_ptr<const TMBImageAsset>& image() const { return attached().image; }
    const std::shared_ptr<const TMBFormulaAsset>& formula() const { return attached().formula; }
};
static_assert(sizeof(TMBVisualRun) <= 32);
static_assert(TMBFace::footnoteDefinition <= 0x8000, "every face bit fits a run's 16-bit faces");

// The container that owns an empty writing slot: the document, a block quote or a list item.
struct TMBSlotOwner {
    TMBBlockKind kind = TMBBlockKind::document;
    TMBCompactSlice source;

    friend bool operator==(const TMBSlotOwner&, const TMBSlotOwner&) = default;
};

// One record for every leaf block and every empty slot, in the narrow fields of a run.
struct TMBVisualBlock {
    TMBBlockKind kind = TMBBlockKind::document;
    TMBCompactSlice source;
    TMBCompactSlice visual;
    std::int16_t level = 0;
    bool generated = false;
    std::optional<TMBSlotOwner> owner{};
};
static_assert(sizeof(TMBVisualBlock) <= 40);

// An exact "<em>"…"</em>" or "<strong>"…"</strong>" pair shown as formatting.
struct TMBNativeHtmlSpan {
    TMBSlice opening;
    TMBSlice content;
    TMBSlice closing;
    TMBSlice visual;
    std::uint32_t faces = 0;
};

template <>
struct TMBRecordTraits<TMBVisualRun> {
    static void move(TMBVisualRun& run, const TMBRecordMove& by);
    static bool followsLength(const TMBVisualRun&) { return false; }
    static TMBSlice sourceSpan(const TMBVisualRun& run) { return run.source; }
    static TMBSlice visualSpan(const TMBVisualRun& run) { return run.visual; }
};

// A slot owned by the document spans the whole document, so its end follows the document's length.
template <>
struct TMBRecordTraits<TMBVisualBlock> {
    static void move(TMBVisualBlock& block, const TMBRecordMove& by);
    static bool followsLength(const TMBVisualBlock& block)
    {
        return block.owner && block.owner->kind == TMBBlockKind::document;
    }
    static TMBSlice sourceSpan(const TMBVisualBlock& block);
    static TMBSlice visualSpan(const TMBVisualBlock& block) { return block.visual; }
};

template <>
struct TMBRecordTraits<TMBNativeHtmlSpan> {
    static void move(TMBNativeHtmlSpan& span, const TMBRecordMove& by);
    static bool followsLength(const TMBNativeHtmlSpan&) { return false; }
    static TMBSlice sourceSpan(const TMBNativeHtmlSpan& span) { return {span.opening.begin, span.closing.end}; }
    static TMBSlice visualSpan(const TMBNativeHtmlSpan& span) { return span.visual; }
};

// {writing offset, source offset} of an empty place no run can answer for.
using TMBCaretPoint = std::pair<std::uint64_t, std::uint64_t>;
struct TMBCaretPointTraits {
    static void move(TMBCaretPoint& point, const TMBRecordMove& by)
    {
        point = {TMBMovedOffset(point.first, by.visual), TMBMovedOffset(point.second, by.source)};
    }
    static bool followsLength(const TMBCaretPoint&) { return false; }
    static TMBSlice sourceSpan(const TMBCaretPoint& point) { return {point.second, point.second}; }
    static TMBSlice visualSpan(const TMBCaretPoint& point) { return {point.first, point.first}; }
};

// A source offset in the 32 bits of a run's, refused beyond them as a run refuses it.
inline std::uint32_t TMBCompactOffset(std::uint64_t offset)
{
    return TMBCompactSlice(TMBSlice{offset, offset}).begin;
}

// Lists of plain offsets, into the source (held as a run holds them) or into the writing text.
struct TMBSourceOffsetTraits {
    static void move(std::uint32_t& offset, const TMBRecordMove& by)
    {
        offset = TMBCompactOffset(TMBMovedOffset(offset, by.source));
    }
    static bool followsLength(std::uint32_t) { return false; }
    static TMBSlice sourceSpan(std::uint32_t offset) { return {offset, offset}; }
    static TMBSlice visualSpan(std::uint32_t) { return {}; }
};
struct TMBVisualOffsetTraits {
    static void move(std::uint64_t& offset, const TMBRecordMove& by) { offset = TMBMovedOffset(offset, by.visual); }
    static bool followsLength(std::uint64_t) { return false; }
    static TMBSlice sourceSpan(std::uint64_t) { return {}; }
    static TMBSlice visualSpan(std::uint64_t offset) { return {offset, offset}; }
};

using TMBVisualRunList = TMBRecordList<TMBVisualRun>;
using TMBVisualBlockList = TMBRecordList<TMBVisualBlock>;
using TMBNativeHtmlSpanList = TMBRecordList<TMBNativeHtmlSpan>;
using TMBCaretPointList = TMBRecordList<TMBCaretPoint, TMBCaretPointTraits>;
using TMBSourceOffsetList = TMBRecordList<std::uint32_t, TMBSourceOffsetTraits>;
using TMBVisualOffsetList = TMBRecordList<std::uint64_t, TMBVisualOffsetTraits>;

struct TMBVisualMap {
    // Shared with the maps of the revisions before and after: a re-projected paragraph replaces its own
    // units and shares all others. A reader that needs one contiguous string asks text->view().
    std::shared_ptr<const TMBPieceText> text = std::make_shared<const TMBPieceText>();
    TMBVisualRunList runs;
    TMBVisualBlockList blocks;
    TMBNativeHtmlSpanList htmlSpans;
    std::uint64_t sourceLength = 0;
    // Empty places no run can answer for.
    TMBCaretPointList caretPoints;
    // Running maximum of the runs' source ends, for searching runs by source offset.
    TMBSourceOffsetList runSourceEnds;
    TMBVisualOffsetList cellStarts;

    // Replaces the whole map with the projection of `source`; `previous` (may be null or this map)
    // only sizes the storage.
    void project(std::u16string_view source, const TMBParseResult& parseResult, const TMBVisualMap* previous);

    // Called on a fresh map after one top-level paragraph changed: builds the new map from `previous`
    // and a projection of that paragraph alone. False, with this map untouched, when that cannot be
    // done exactly; the caller then runs project.
    // It reads the two sources only around the paragraph.
    bool projectParagraph(const TMBPieceText& newSource, const TMBPieceText& oldSource, const TMBBlock& paragraph,
                          TMBSlice oldSlice, const TMBVisualMap* previous);

    std::uint64_t visualOffset(std::uint64_t sourceOffset) const;
    TMBSlice sourceRange(TMBSlice visualSlice) const;
};

} // namespace TMB::Loftra
