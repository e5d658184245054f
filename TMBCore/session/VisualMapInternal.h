#pragma once
// Helpers shared by the files that build and read the writing-text projection.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/session/TMBVisualMap.h"

namespace TMB::Loftra::detail {

// Offset just past the line break at `at` (CR LF counts as one break); `at` must hold CR or LF.
std::uint64_t pastBreak(std::u16string_view source, std::uint64_t at);

// The end of `slice` with one trailing LF and then one trailing CR removed; `Text` is a plain string or
// a session's piece text, read only at the slice's end.
template <typename Text>
std::uint64_t trimmedEnd(const Text& source, TMBSlice slice)
{
    std::uint64_t end = std::min<std::uint64_t>(slice.end, source.size());
    if (end > slice.begin && source[end - 1] == u'\n')
        --end;
    if (end > slice.begin && source[end - 1] == u'\r')
        --end;
    return end;
}

// The first CR or LF at or after `from`, capped at `limit`.
std::uint64_t lineEnd(std::u16string_view source, std::uint64_t from, std::uint64_t limit);

// The start of the line that holds `offset`: just after the nearest CR or LF before it, else 0.
std::uint64_t lineStart(std::u16string_view source, std::uint64_t offset);

// The formula a math block shows as one atom, when it has one whose body parses.
std::optional<TMBFormulaAsset> blockFormulaCapsule(std::u16string_view source, const TMBBlock& block);

// What a blank line must hold, after its line break, to stay inside the innermost list item or
// block quote of `ancestors` (which ends with that container); nothing when that cannot be told.
std::optional<std::u16string> slotContinuation(std::u16string_view source,
                                               const std::vector<const TMBBlock*>& ancestors);

// slotContinuation of a container, made on first use: most containers have no blank line inside, and
// making it copies the start of the container's line. Read only while `ancestors` ends with the container.
class SlotPrefix {
public:
    SlotPrefix(std::u16string_view source, const std::vector<const TMBBlock*>& ancestors)
        : source_(source), ancestors_(ancestors)
    {
    }
    const std::optional<std::u16string>& get() const
    {
        if (!made_)
            made_ = slotContinuation(source_, ancestors_);
        return *made_;
    }

private:
    std::u16string_view source_;
    const std::vector<const TMBBlock*>& ancestors_;
    mutable std::optional<std::optional<std::u16string>> made_;
};

// `from` and the position after the prefix of every following line up to `to`, when every line in
// between holds exactly `prefix`; nothing otherwise.
std::optional<std::vector<std::uint64_t>> framedBlankPoints(std::u16string_view source, std::uint64_t from,
                                                            std::uint64_t to, std::u16string_view prefix);

// The blank prefix-only lines after a task item's content (at least three points), or nothing.
// `ancestors` ends with the item itself.
std::optional<std::vector<std::uint64_t>> taskBlankTailPoints(std::u16string_view source, const TMBBlock& block,
                                                              const std::vector<const TMBBlock*>& ancestors);

// Counts the task items under `block` (itself included) whose source is `owner` and whose blank tail
// ends exactly at `offset`; `ancestors` encloses `block`.
std::size_t projectedTaskBlankTail(std::u16string_view source, const TMBBlock& block,
                                   const std::vector<const TMBBlock*>& ancestors, TMBSlice owner, std::uint64_t offset);

// The index of the one record of a paragraph or heading (`kind`) whose source is `source`; nothing when
// there is none or more than one. Only the chunks of records whose source reaches `source` are read.
std::optional<std::size_t> paragraphRecord(const TMBVisualBlockList& blocks, TMBSlice source, TMBBlockKind kind);
// Consecutive top-level paragraphs and headings that replaced the run of top-level blocks at `oldSlice`
// (Backspace joining two paragraphs, Return splitting one), projected alone into `map` as
// projectParagraph projects a changed block; false, with `map` untouched, when that cannot be done
// exactly.
bool projectParagraphRun(TMBVisualMap& map, const TMBPieceText& newSource, const TMBPieceText& oldSource,
                         const std::vector<const TMBBlock*>& run, TMBSlice oldSlice, const TMBVisualMap* previous);

// The lookup indexes of a finished projection, its writing text in place.
void indexProjection(TMBVisualMap& map, std::u16string_view source);
// Gives the line feed between two text blocks, for the pairs of blocks from `firstBlock` to `endBlock`, the
// source of the blank lines it stands for. It reads the source only at the blocks' ends, so `Text` may be
// a session's piece text as well as a plain string.
template <typename Text>
void linkSeparators(TMBVisualMap& map, const Text& source, std::size_t firstBlock, std::size_t endBlock);

// The walk that fills one map, with the scratch state no reader of a finished map needs. It works on
// the map's own records, named as the map names them, and appends the writing text to `text`, which
// the caller makes the map's text when the walk is done.
class VisualProjector {
public:
    VisualProjector(TMBVisualMap& map, std::u16string& writingText)
        : text(writingText),
          runs(map.runs),
          blocks(map.blocks),
          htmlSpans(map.htmlSpans),
          sourceLength(map.sourceLength),
          caretPoints(map.caretPoints),
          runSourceEnds(map.runSourceEnds),
          cellStarts(map.cellStarts)
    {
    }

    // The whole document, from the leading slots to the owners of the slots at its end.
    void document(std::u16string_view source, const TMBBlock& root);
    void blockNode(std::u16string_view source, const TMBBlock& block, std::uint32_t faces);
    // The children of `root`, consecutive top-level blocks of a document, as the document shows them
    // from its first to its last, with the empty slots between them (owned by `root`, the document).
    void topLevelRun(std::u16string_view source, const TMBBlock& root);
    // The same run at the end of the document: then also with the document's empty slots after its last block.
    void lastTopLevelRun(std::u16string_view source, const TMBBlock& root);

private:
    // What a run takes over from where its piece was found.
    struct RunStyle {
        std::uint32_t faces = 0;
        std::int32_t level = 0;
        std::u16string_view link{};
        // The piece stands in the source exactly as shown.
        bool literal = false;
        bool wiki = false;
    };
    void append(std::u16string_view piece, TMBSlice source, const RunStyle& style);
    // Gives the run just appended the image or the formula it stands for.
    void attachToLastRun(std::shared_ptr<const TMBImageAsset> image, std::shared_ptr<const TMBFormulaAsset> formula);
    void inlineNode(std::u16string_view source, const TMBInline& node, const RunStyle& outer);
    void nativeHtmlInlines(std::u16string_view source, std::span<const TMBInline> inlines, std::uint32_t faces,
                           std::int32_t level);
    void leafBlock(std::u16string_view source, const TMBBlock& block, std::uint32_t faces);
    void containerChildren(std::u16string_view source, const TMBBlock& block, std::uint32_t faces);

    // Empty writing slots.
    void emitSlot(std::uint64_t at, TMBSlotOwner owner, std::uint32_t faces);
    void emptyContainerSlots(std::u16string_view source, const TMBBlock& container,
                             const detail::SlotPrefix& prefix, std::uint32_t faces);
    void slotsBeforeChild(std::u16string_view source, const TMBBlock& container, std::size_t child,
                          const detail::SlotPrefix& prefix, std::uint32_t faces);
    void slotsAfterChildren(std::u16string_view source, const TMBBlock& container,
                            const detail::SlotPrefix& prefix, std::uint32_t faces);
    void leadingDocumentSlots(std::u16string_view source, const TMBBlock& root);
    void documentSlotsBefore(std::u16string_view source, const TMBBlock& root, std::size_t child);
    void trailingDocumentSlots(std::u16string_view source, const TMBBlock& root);
    void documentEndOwners(std::u16string_view source, const TMBBlock& root);
    // Where the blank tail of the one task item under `within` ends, when the last record is its final slot.
    std::optional<std::uint64_t> lastTaskTailEnd(std::u16string_view source, const TMBBlock& within,
                                                 const std::vector<const TMBBlock*>& enclosing) const;

    std::u16string& text;
    TMBVisualRunList& runs;
    TMBVisualBlockList& blocks;
    TMBNativeHtmlSpanList& htmlSpans;
    std::uint64_t& sourceLength;
    TMBCaretPointList& caretPoints;
    TMBSourceOffsetList& runSourceEnds;
    TMBVisualOffsetList& cellStarts;
    // The blocks enclosing the one being projected.
    std::vector<const TMBBlock*> ancestors;
    // The inline nodes inlineNode has still to walk, with the style each takes over from its parent.
    struct PendingInline {
        const TMBInline* node;
        std::uint32_t faces;
        std::u16string_view link;
        bool wiki;
    };
    std::vector<PendingInline> pendingInlines;
    // The attachment of the link the last run in a link was appended in.
    TMBSharedValue<TMBRunAttachment> linkAttachment;
};

} // namespace TMB::Loftra::detail
