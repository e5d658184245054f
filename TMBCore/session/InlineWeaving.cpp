// Filling the inline content of every paragraph, heading and table cell of a subtree scanned from the
// session's text, through the Markdown engine's one path from a block to its inlines.

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <utility>

namespace TMB::Loftra {
namespace {

bool holdsInlines(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading || kind == TMBBlockKind::tableCell;
}

} // namespace

void TMBLoftraSession::weaveBlock(TMBBlock& block, std::u16string_view source,
                                  const std::map<std::u16string, TMBReference>& references,
                                  const std::shared_ptr<const std::u16string>& storage) const
{
    // Block nesting is bounded by the scanner's container limit, so recursion over children is safe.
    for (std::size_t index = 0; index < block.children.size(); ++index) {
        // An empty cell still held as its record has nothing to weave, and writing to it would make its
        // block: a wide table pads its short rows with thousands of them.
        if (const auto cell = std::as_const(block.children).cellRecord(index);
            cell && cell->source.begin == cell->source.end)
            continue;
        weaveBlock(block.children[index], source, references, storage);
    }
    if (!holdsInlines(block.kind))
        return;
    // A block without content text keeps the inlines it holds.
    TMBWeaveBlockInlines(block, source, storage, references, TMBDialect::writing, TMBCellCodeSpanEscapes::halved);
}

} // namespace TMB::Loftra
