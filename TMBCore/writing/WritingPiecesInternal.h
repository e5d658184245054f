#pragma once
// What the writing edits that rebuild text from the clipboard's writing pieces share: the pieces of a
// range with its inline HTML spans kept whole, and the record and proof of a merge across blocks.

#include "TMBCore/clipboard/ClipboardInternal.h"
#include "TMBCore/writing/WritingInternal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TMB::Loftra::detail {

// The pieces of writing range `writing`; each span of `spans` that lies wholly in it becomes one piece
// that writes the span's exact source, tags included.
std::vector<WritingPiece> nativeHtmlWritingPieces(const TMBLoftraSession& session, TMBSlice writing,
                                                  const TMBNativeHtmlSpanList& spans);

// One merge of the writing leaves from `first` to `last` over `selection`, with what replaced it.
struct CrossBlockMerge {
    TMBSlice selection;
    WritingLeaf first;
    WritingLeaf last;
    std::size_t firstIndex = 0; // among the session's writing leaves in writing order
    std::size_t lastIndex = 0;
    const std::vector<WritingPiece>& incoming;
    std::uint64_t incomingLength = 0;
};

// Code, breaks, tables, HTML, footnote definitions, math and front matter, reached through quotes and
// lists only, in document order.
std::vector<const TMBBlock*> nonWritingBlocks(const TMBLoftraSession& session);
// Throws the first check the candidate fails: merged context, glyphs, siblings, other blocks, definitions.
void verifyCrossBlockSurvivors(const TMBLoftraSession& session, const TMBLoftraSession& candidate,
                               const CrossBlockMerge& merge);
// The Markdown that reopens the quote and list-item frames of `block` that are not in `shared`, after the
// prefix of the innermost shared quote or item.
std::u16string writingOpeningPrefix(const TMBLoftraSession& session, const TMBBlock* block,
                                    const std::vector<const TMBBlock*>& shared);

} // namespace TMB::Loftra::detail
