// Provisional projection: the writing text is the source itself and every top-level block is one
// record whose writing slice is its source without the trailing line break.

#include "TMBCore/session/TMBVisualMap.h"

namespace TMB::Loftra {
namespace {

std::uint64_t withoutLineBreak(std::u16string_view source, TMBSlice slice)
{
    std::uint64_t end = slice.end;
    if (end > slice.begin && source[end - 1] == u'\n')
        --end;
    if (end > slice.begin && source[end - 1] == u'\r')
        --end;
    return end;
}

}  // namespace

void TMBVisualMap::project(std::u16string_view source, const TMBParseResult& parseResult, const TMBVisualMap* previous)
{
    if (previous && previous != this)
        blocks.reserve(previous->blocks.size() + 8);
    text.assign(source);
    blocks.clear();
    htmlSpans.clear();
    sourceLength = source.size();
    for (const TMBBlock& block : parseResult.root.children) {
        const bool heading = block.kind == TMBBlockKind::heading;
        blocks.push_back({static_cast<std::uint32_t>(block.kind), block.source,
                          {block.source.begin, withoutLineBreak(source, block.source)}, heading ? block.level : 0,
                          block.generated, std::nullopt});
    }
}

bool TMBVisualMap::projectParagraph(std::u16string_view, std::u16string_view, const TMBBlock&, TMBSlice,
                                    const TMBVisualMap*)
{
    return false;
}

}  // namespace TMB::Loftra
