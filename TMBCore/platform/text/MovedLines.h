#pragma once
// A line a typesetter made, read again in an edited copy of its text: a paragraph's edit leaves most of its
// lines as they were, and shaping them again is most of the cost of laying it out after a key.

#include "TMBCore/platform/text/Line.h"

#include <cstdint>
#include <optional>

namespace TMB::Text::detail {

// The units a typesetter reads on either side of a line to make it: HarfBuzz takes five code points of
// context around each item it shapes. A line made again of the same characters and attributes, with these
// many units around it the same as well, is the line made before.
inline constexpr std::size_t lineContextUnits = 10;

// `line`, made by a typesetter of another text, standing `shift` units later in `text`, where the caller
// has compared its characters and attributes, and the lineContextUnits around them, with those it was made
// from; nothing for a line that keeps no glyphs.
std::optional<Line> lineMovedInto(const Line& line, const AttributedString& text, std::ptrdiff_t shift);
// How many lines this thread has moved so (a work counter for tests).
std::size_t linesMoved();

// Whether a typesetter sets every unit of `text` at bidi level 0 on a left-to-right paragraph: no character
// runs right to left, none embeds, overrides or isolates, and the paragraph is not set right to left. Then
// the levels of a stretch depend on nothing outside it.
bool leftToRightThroughout(const AttributedString& text);

} // namespace TMB::Text::detail
