#pragma once
// The steps of Return that its routes share: the plain Return, the exit from an empty container, and
// the route for paragraphs with inline HTML emphasis.

#include "TMBCore/structure/StructureInternal.h"

namespace TMB::Loftra::detail {

// The plain Return; `htmlReturn` when the inline HTML route runs it on a candidate it prepared.
void insertParagraphImpl(TMBLoftraSession& session, TMBSlice selection, bool htmlReturn);
// Return where the caret stands in no paragraph or heading of the tree: leaves the empty container
// at the end of the document, or answers an empty document.
void leaveEmptyContainer(TMBLoftraSession& session, TMBSlice selection, const TMBVisualBlock* target);
// Return in a paragraph or heading that holds inline HTML emphasis.
void nativeHtmlReturn(TMBLoftraSession& session, TMBSlice selection);

} // namespace TMB::Loftra::detail
