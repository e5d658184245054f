#pragma once
// The steps of Return that its routes share: the plain Return, the exit from an empty container, and
// the route for paragraphs with inline HTML emphasis.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

// A copy of the session with its source's `range` replaced and parsed again from the session's own
// parse, so that only the blocks the change touches are read again.
TMBLoftraSession editedCopy(const TMBLoftraSession& session, TMBSlice range, std::u16string replacement);
// Whether the writing text `after` is `before` with the units of `selection` replaced by one line feed.
// Compared piece by piece: the units both texts share are not read, nor the text copied.
bool writesReturn(const TMBPieceText& before, const TMBPieceText& after, TMBSlice selection);
// Who runs the plain Return: the key itself, or the inline HTML route on a candidate it prepared.
enum class ReturnRoute { plain, nativeHtml };
void insertParagraphImpl(TMBLoftraSession& session, TMBSlice selection, ReturnRoute route);
// Return where the caret stands in no paragraph or heading of the tree: leaves the empty container
// at the end of the document, or answers an empty document.
void leaveEmptyContainer(TMBLoftraSession& session, TMBSlice selection, const TMBVisualBlock* target);
// Whether the empty line `target` is the last line of a quote and holds only its markers: Return there
// leaves the quote.
bool onQuoteMarkerLine(const TMBLoftraSession& session, const TMBVisualBlock& target);
// Return in a paragraph or heading that holds inline HTML emphasis.
void nativeHtmlReturn(TMBLoftraSession& session, TMBSlice selection);
// Return inside the text of an autolink: each half reads as what it is, an autolink of its own text
// or plain text. False when no end of the selection lies inside an autolink's text that can be cut.
bool autolinkReturn(TMBLoftraSession& session, TMBSlice selection);

} // namespace TMB::Loftra::detail
