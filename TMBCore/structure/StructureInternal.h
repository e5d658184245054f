#pragma once
// What the structural edits share among their own files: list item markers, the prefix that continues
// a container on a new line, the link-and-image fingerprint that block rewrites must keep, the pipe
// table model and the selection a rewrite records before it.

#include "TMBCore/writing/WritingInternal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra::detail {

// ---- Lists and quotes.

// Where a list item's marker, content and body begin on its first line (the task box belongs to the
// content, the body starts after it).
struct ItemFrame {
    std::size_t markerBegin = 0;
    std::size_t markerEnd = 0;
    std::size_t contentBegin = 0;
    std::size_t bodyBegin = 0;
};
ItemFrame itemFrame(std::u16string_view source, const TMBBlock& item, const TMBBlock& list);

struct PrefixRequest {
    bool increment = false; // the prefix of a following sibling item: next number, unchecked box
    bool indent = false;    // the continuation of the same item: its marker written as blanks
};
// The line prefix that continues the container at `path[index]` (a list item or a block quote); the
// path runs from a top-level block down, the document root not included.
std::u16string continuationPrefix(std::u16string_view source, const std::vector<const TMBBlock*>& path,
                                  std::size_t index, PrefixRequest request);

// The block path (top-level block first, root excluded) of the first block with this kind and slice.
std::vector<const TMBBlock*> blockPathTo(const TMBBlock& root, TMBBlockKind kind, TMBSlice source);

// The container an empty writing paragraph's owner slot names, when exactly one block matches it.
const TMBBlock* soleSlotOwner(const TMBBlock& root, const TMBVisualBlock& slot);

// ---- Proofs shared by the block rewrites.

struct LinkFingerprint {
    TMBInlineKind kind = TMBInlineKind::link;
    std::u16string source;
    std::u16string destination;
    std::u16string title;

    friend bool operator==(const LinkFingerprint&, const LinkFingerprint&) = default;
};
// Every link and image of the document in document order (a link's children searched, an image's not).
std::vector<LinkFingerprint> documentLinks(const TMBLoftraSession& session);

// The selection recorded before an edit given a writing selection: the session's own source selection
// when the writing selection is exactly its projection, else the writing selection mapped to source.
TMBSelectionSet selectionBefore(const TMBLoftraSession& session, const TMBSelectionSet& visual);

// The first line break at or after `offset`; on the last line the one before it; "\n" when the text
// holds none.
std::u16string lineEndingFrom(std::u16string_view source, std::size_t offset);

// The line break that ends `slice` of `source`, or nothing.
std::u16string_view endingOf(std::u16string_view source, TMBSlice slice);

// ---- Pipe tables.

const TMBBlock* tableAt(const TMBBlock& root, std::size_t index);

// One column's cell of the delimiter row, bar included: " :--- |", " :---: |", " ---: |" or " --- |".
std::u16string_view tableDelimiterPiece(std::int32_t alignment);

struct TableSource {
    std::vector<std::vector<std::u16string>> rows;
    std::vector<std::int32_t> alignments;
    std::vector<std::u16string> rowPrefixes;
    std::u16string delimiterPrefix;
    std::u16string lineEnding;
    bool trailingLineBreak = false;
};
TableSource rawTable(const TMBLoftraSession& session, const TMBBlock& table);
// Writes the table over `tableSlice` of the candidate (one revision there) and proves it kept its shape.
void replaceRawTable(TMBLoftraSession& candidate, std::size_t table, TMBSlice tableSlice, const TableSource& source);
// Whether a view no longer describes the session's table.
bool staleTableView(const TMBLoftraSession& session, const TMBTableView& view);

// Comma- or tab-separated text as rows of cells.
std::vector<std::vector<std::u16string>> delimitedCells(std::u16string_view text, char16_t delimiter);

// ---- Moved regions: pieces of an old text found again, unchanged, in a new text.

struct MovedRegion {
    TMBSlice before;
    TMBSlice after;
};
std::vector<TMBSlice> movedSpans(const std::vector<TMBSlice>& spans, const std::vector<MovedRegion>& regions);

// How an offset with no region of its own is answered.
struct PointRule {
    bool skipEmpty = true;
    std::uint64_t oldLength = 0;
    std::uint64_t newLength = 0;
    bool zeroStays = true;
    const char* refusal = "";
    bool outOfRange = false;
};
std::uint64_t movedPoint(std::uint64_t offset, TMBSelectionEdge edge, const std::vector<MovedRegion>& regions,
                         const PointRule& rule);
TMBSelectionSet movedSelection(const TMBSelectionSet& set, const std::vector<MovedRegion>& regions,
                               const PointRule& rule);

// The source slice of a block without its one final line ending.
TMBSlice blockCore(std::u16string_view source, const TMBBlock& block);

} // namespace TMB::Loftra::detail
