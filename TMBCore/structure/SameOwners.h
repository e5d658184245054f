#pragma once

#include "TMBCore/session/TMBLoftraSession.h"


namespace TMB::Loftra::detail {

// Whether two block trees are equal when the edited block is left out of both. A block the candidate's
// parse took over from the live one unmoved (the same node) stands for itself and its text: its subtree
// is not read. With the candidate's receipt from the live parse (receiptFromLive), only the top-level
// blocks of its run are compared, since the others are the live ones moved by how the parse was made;
// the whole trees are compared when the receipt is null or its run does not hold both edited blocks.
// The texts are read a block at a time, never joined whole.
bool sameOwners(const TMBPieceText& liveText, const TMBBlock& live, const TMBBlock* liveTarget,
                const TMBPieceText& candidateText, const TMBBlock& candidate, const TMBBlock* candidateTarget,
                const TMBParagraphChangeReceipt* receipt);

} // namespace TMB::Loftra::detail
