#pragma once
// Backspace and Delete at the edge of a block. Inside a block, or across the line feed between two
// paragraphs or headings, they delete as planned. At the start of a heading Backspace makes it a
// paragraph, and at the start of a quoted paragraph it takes the paragraph out of its quote; Delete at
// the end of a paragraph or heading just before a heading joins that heading's text to it. Where the
// block on the other side cannot take the text (a code block, a table cell, a rule, a formula, an HTML
// block, the text of a footnote definition on the other side) the caret moves there and nothing is
// deleted.

#include "TMBCore/session/TMBSession.h"

#include <cstdint>

namespace TMB::Loftra {

enum class TMBEdgeKey { deletePlanned, moveCaret, headingToParagraph, leaveQuote, joinHeading };

// What the caret deletion `deletion` (Backspace when `backward`) does at the caret `caret`.
TMBEdgeKey TMBBlockEdgeKey(const TMBLoftraSession& session, TMBSlice deletion, std::uint64_t caret, bool backward);

} // namespace TMB::Loftra
