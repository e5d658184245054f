#pragma once
// What the page's keyboard navigation needs of the writing text: composed-character stops near the
// caret, word targets and which way an arrow key moves in the text under the caret. Boundaries come
// from ICU through our text layer, so the page moves by the same graphemes and words it lays out.
// The session's writing text is answered from the units around the caret, never joined whole: a key
// after an edit would otherwise copy the document.

#include "TMBCore/views/TMBCaretCommandPlanner.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

class TMBPieceText;

// A composed-character partition of the text for the caret planner: 0, the neighbouring boundaries of
// the caret and the length. It plans exactly as the full partition would, without walking the whole
// text on every key press.
std::vector<std::uint64_t> TMBCaretStops(std::u16string_view text, std::uint64_t caret);
std::vector<std::uint64_t> TMBCaretStops(const TMBPieceText& text, std::uint64_t caret);

// Every composed-character boundary of the text, 0 and the length included.
std::vector<std::uint64_t> TMBComposedStops(std::u16string_view text);

// The start of the last word starting before the caret (0 when none), and the end of the first word
// ending after it (the length when none).
std::uint64_t TMBWordBackwardTarget(std::u16string_view text, std::uint64_t caret);
std::uint64_t TMBWordForwardTarget(std::u16string_view text, std::uint64_t caret);

enum class TMBArrow : std::int32_t {
    left = 0,
    right = 1,
};

// Whether the text next to the caret runs right to left (the paragraph's bidirectional level at the
// character before the caret, or after it at the start of a paragraph).
bool TMBRightToLeftAtCaret(std::u16string_view text, std::uint64_t caret);
bool TMBRightToLeftAtCaret(const TMBPieceText& text, std::uint64_t caret);

// The caret command of an arrow key: left moves backward in left-to-right text and forward in
// right-to-left text, so the caret always moves the way the arrow points on screen.
TMBCaretCommand TMBArrowCommand(TMBArrow arrow, bool extend, bool rightToLeft);

} // namespace TMB::Loftra
