#pragma once
// The writing page's geometry questions, answered from the flow frame of its installed presentation:
// where a writing offset's caret is drawn, which caret lies nearest a point, which table cell a hit
// lies in, and the character ranges the input method asks about widened to whole composed characters.
// Hits and carets come from the flow layout itself, so the page, its navigation and the input method
// all see the carets the layout drew.

#include "TMBCore/layout/TMBLayout.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace TMB::Loftra {

// A range of the text widened to whole composed character sequences; an empty range inside a sequence
// becomes that sequence. Throws "Protocol query outside projection".
TMBSlice TMBEnvelope(std::u16string_view text, std::uint64_t location, std::uint64_t length);

// The same range over a text held in pieces, read only in the lines around its ends: the text is never
// joined.
TMBSlice TMBEnvelope(const TMBPieceText& text, std::uint64_t location, std::uint64_t length);

// A copy of the set without its bookmark whose spans cover whole composed characters, overlapping and
// touching spans merged; what the selection is painted with.
TMBSelectionSet TMBPaintedSelection(const TMBSelectionSet& set, const TMBPieceText& text);

// The one rectangle of a sequence, or none for no rectangle or an ambiguous caret at a direction boundary.
std::optional<TMBFlowRect> TMBResolveWritingCaret(std::span<const TMBFlowRect> rectangles);

// The caret rectangle (zero width) of a writing offset on one edge; none when it has no single place.
std::optional<TMBFlowRect> TMBScalarRect(const TMBFlowLayoutFrame& frame, std::uint64_t offset, TMBSelectionEdge edge);

// The caret nearest to a point.
std::optional<TMBFlowHitRecord> TMBPageHit(const TMBFlowLayoutFrame& frame, const TMBLoftraSession& session,
                                           TMBFlowPoint point);

// The binding of the table cell a hit lies in.
std::optional<TMBCTTableCellBinding> TMBHitCell(const TMBFlowLayoutFrame& frame, const TMBFlowHitRecord& hit);

// The rectangle the input method places its candidate window at for a writing range, and the range
// it really covers; none when the frame has no geometry for it.
struct TMBCharacterRangeRect {
    TMBFlowRect rect;
    TMBSlice actual;
};
std::optional<TMBCharacterRangeRect> TMBFirstRectForRange(const TMBFlowLayoutFrame& frame,
                                                          const TMBLoftraSession& session, std::uint64_t location,
                                                          std::uint64_t length, const TMBSelectionSet& displayed);

} // namespace TMB::Loftra
